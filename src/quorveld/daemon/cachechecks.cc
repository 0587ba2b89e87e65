// The cache's start-up checks: writable directories and the lock against a second daemon.
#include "quorveld/daemon/cachechecks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "quorexception.h"
#include "quorlog.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

void checkWritable(const std::string& dir) {
  // Creating or removing a file in a directory takes both write and search permission, so either
  // one missing fails the check.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw CException(quorveld, ZELTOLOG_ERROR, "Cache directory %s cannot be written", dir.c_str());
}

}  // namespace

void checkCacheWritable() {
  const std::string cacheDir = VEKTRendererCache::getCacheDir();
  for (int d = 0; d < 256; ++d) {
    char name[8];
    // Two lower-case hex digits and a slash: 10 gives "0a/", 255 gives "ff/", four bytes with the
    // terminating NUL.
    std::snprintf(name, sizeof name, "%2.2x/", d);
    VEKTRendererCache::ensureDirectory(cacheDir + name);
    checkWritable(cacheDir + name);
  }
  checkWritable(VEKTRendererCache::getJobsDir());
}

CacheDirectoryLock::CacheDirectoryLock(const std::string& baseDir)
    : fd_(open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_.valid())
    throw CException(quorveld, ZELTOLOG_ERROR, "Cannot open cache directory %s", baseDir.c_str());
  // LOCK_NB makes a held lock fail at once instead of blocking the start; on success the lock
  // lasts while fd_ stays open.
  if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
  // Saved first, because closing the descriptor in reset() may overwrite errno.
  const int error = errno;
  fd_.reset();
  if (error == EWOULDBLOCK)
    throw Exception(quorveld, ZELTOLOG_ERROR,
                    "Cache directory %s is in use by another quorveld process.", baseDir.c_str());
  throw CException(quorveld, ZELTOLOG_ERROR, error, "Cannot lock cache directory %s",
                   baseDir.c_str());
}

}  // namespace Quorvel
