// Start-up check of the result cache in the serving process: every directory the cache
// writes to must be writable.
#ifndef QUORVELD_CACHECHECKS_H
#define QUORVELD_CACHECHECKS_H

#include <string>

namespace Quorvel {

// Makes sure that the 256 cache subdirectories exist and that they and the jobs
// directory can be written, so that a cache the daemon cannot use stops the start
// instead of failing every request.  Throws Quorvel::CException "Cache directory %s
// cannot be written" (or the cache's own error for a directory it cannot make).  Call
// after VEKTRendererCache::init, before the workers start.
void checkCacheWritable();

}  // namespace Quorvel

#endif  // QUORVELD_CACHECHECKS_H
