// Cache entries: construction and the deletion of an invalidated entry's data file.
#include "vektrenderercacheentry.h"

#include "vektrenderercache.h"

namespace Quorvel {

// Keeps the facts of one cached result as given at construction, when the entry counts as valid.
// Destroying an entry deletes its data file only if it was invalidated by then, so one that is
// still valid leaves the file on disk.
VEKTRendererCacheEntry::VEKTRendererCacheEntry(
    const std::string& inputUniqueName, const std::string& inputPrettyName,
    const std::string& inputUniqueTag, const std::string& stamp, double inputTimestamp,
    const std::string& dataFile, const std::string& manifestFile,
    const std::string& outputUniqueName, const std::string& outputPrettyName,
    const std::string& mimeType, double mtime, uint64_t size, FileIdentity identity)
    : inputUniqueName(inputUniqueName),
      inputPrettyName(inputPrettyName),
      inputUniqueTag(inputUniqueTag),
      stamp(stamp),
      inputTimestamp(inputTimestamp),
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
    // The device and inode kept at construction go along with the path, because a path alone does
    // not tell one file from another later written under its name.
    VEKTRendererCache::removeDataFile(dataFile, identity_.dev, identity_.ino);
  }
}

}  // namespace Quorvel
