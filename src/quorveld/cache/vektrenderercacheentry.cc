// Cache entries: construction and the deletion of an invalidated entry's data file.
#include "vektrenderercacheentry.h"

#include "vektrenderercache.h"

namespace Quorvel {

// Copies the facts about a finished result into an entry that starts out valid. Invalidating it
// later only sets a flag; the destructor reads that flag and hands the path, device and inode to
// the cache, which does the deleting.
VEKTRendererCacheEntry::VEKTRendererCacheEntry(
    const JobIdentity& job, const std::string& dataPath, const std::string& manifestPath,
    const std::string& outUniqueName, const std::string& outPrettyName,
    const std::string& type, double modified, uint64_t bytes, FileIdentity identity)
    : input(job),
      dataFile(dataPath),
      manifestFile(manifestPath),
      outputUniqueName(outUniqueName),
      outputPrettyName(outPrettyName),
      mimeType(type),
      mtime(modified),
      size(bytes),
      invalidated(false),
      identity_(identity) {}

VEKTRendererCacheEntry::~VEKTRendererCacheEntry() {
  // An entry that was never invalidated leaves its file on disk.
  if (isInvalidated()) {
    VEKTRendererCache::removeDataFile(dataFile, identity_.dev, identity_.ino);
  }
}

}  // namespace Quorvel
