// Start-up checks of the result cache in the serving process: every directory the cache
// writes to must be writable, and one daemon at a time may use a cache.
#ifndef QUORVELD_DAEMON_CACHECHECKS_H
#define QUORVELD_DAEMON_CACHECHECKS_H

#include <string>

#include "zeltofd.h"

namespace Quorvel {

// Makes sure that the 256 cache subdirectories exist and that they and the jobs
// directory can be written, so that a cache the daemon cannot use stops the start
// instead of failing every request.  Throws Quorvel::CException "Cache directory %s
// cannot be written" (or the cache's own error for a directory it cannot make).  Call
// after VEKTRendererCache::init, before the workers start.
void checkCacheWritable();

// An exclusive lock (flock) on the cache's base directory for as long as the object
// lives: a second daemon on the same cache would share its job files and index.
class CacheDirectoryLock {
 public:
  // Throws Quorvel::Exception "Cache directory %s is in use by another quorveld process."
  // when another process holds the lock, Quorvel::CException when the directory cannot
  // be opened.  The descriptor is not inherited by children.
  explicit CacheDirectoryLock(const std::string& baseDir);
  // Releases the lock (closing the descriptor does).
  ~CacheDirectoryLock() = default;
  CacheDirectoryLock(const CacheDirectoryLock&) = delete;
  CacheDirectoryLock& operator=(const CacheDirectoryLock&) = delete;

 private:
  Zelto::UniqueFd fd_;
};

}  // namespace Quorvel

#endif  // QUORVELD_DAEMON_CACHECHECKS_H
