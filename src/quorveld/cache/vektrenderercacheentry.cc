// Cache entries: construction and the deletion of an invalidated entry's data file.
#include "vektrenderercacheentry.h"

#include "vektrenderercache.h"

namespace Quorvel {

VEKTRendererCacheEntry::VEKTRendererCacheEntry(
    const JobIdentity& input, const std::string& dataFile, const std::string& manifestFile,
    const std::string& outputUniqueName, const std::string& outputPrettyName,
    const std::string& mimeType, double mtime, uint64_t size, FileIdentity identity)
    : input(input),
      dataFile(dataFile),
      manifestFile(manifestFile),
      outputUniqueName(outputUniqueName),
      outputPrettyName(outputPrettyName),
      mimeType(mimeType),
      mtime(mtime),
      size(size),
      invalidated(false),
      identity_(identity) {}

VEKTRendererCacheEntry::~VEKTRendererCacheEntry() {
  if (isInvalidated()) {
    VEKTRendererCache::removeDataFile(dataFile, identity_.dev, identity_.ino);
  }
}

}  // namespace Quorvel
