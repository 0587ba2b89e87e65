// The cache's start-up check: writable directories.
#include "cachechecks.h"

#include <unistd.h>

#include <cstdio>

#include "quorexception.h"
#include "quorlog.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

void checkWritable(const std::string& dir) {
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    throw CException(quorveld, ZELTOLOG_ERROR, "Cache directory %s cannot be written", dir.c_str());
}

}  // namespace

void checkCacheWritable() {
  const std::string cacheDir = VEKTRendererCache::getCacheDir();
  for (int d = 0; d < 256; ++d) {
    char name[8];
    std::snprintf(name, sizeof name, "%2.2x/", d);
    VEKTRendererCache::ensureDirectory(cacheDir + name);
    checkWritable(cacheDir + name);
  }
  checkWritable(VEKTRendererCache::getJobsDir());
}

}  // namespace Quorvel
