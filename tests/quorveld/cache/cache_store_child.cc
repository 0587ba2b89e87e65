// The storing program of the crash test: starts a cache over the given directory and
// stores and evicts entries for ever, until it is killed.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "test_cache_crash_data.h"
#include "vektrenderercache.h"

// Draws pseudo-random keys from SEED, writes each key's content to one reused job file and hands
// that to the cache, collecting garbage after each store. Storing starts only once the cache's
// initializer is gone.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BASEDIR SEED\n", argv[0]);
    return 2;
  }
  // The kernel kills this process when its parent dies, so an aborted test leaves no writer
  // behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  using Quorvel::VEKTRendererCache;
  std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[2])));
  try {
    VEKTRendererCache cache;
    VEKTRendererCache::init(CacheCrash::kLimitMBytes, argv[1]);
    VEKTRendererCache::startInitializer();
    while (VEKTRendererCache::hasInitializer()) {
      VEKTRendererCache::collectGarbage();
      usleep(1000);
    }
    const std::string job = VEKTRendererCache::jobFileName(0);
    for (int round = 0; round < 1000000; ++round) {
      int k = static_cast<int>(rng() % CacheCrash::kKeys);
      {
        // The inner scope closes the stream, so the content is flushed before cacheStore gets the
        // file's name.
        std::ofstream out(job, std::ios::binary | std::ios::trunc);
        out << CacheCrash::contentOf(k);
      }
      // Key 7 gives "crash7", "drawing7.plt", "res=2;0deg", "COPY" and input timestamp 7.0, which
      // the check after the kill compares.
      VEKTRendererCache::cacheStore({CacheCrash::uniqueName(k), CacheCrash::prettyName(k),
                                     CacheCrash::uniqueTag(k), CacheCrash::stamp(k), 1.0 * k},
                                    job,
                                    "out", "out.png", "image/png");
      VEKTRendererCache::collectGarbage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cache_store_child: %s\n", e.what());
    // A normal exit fails the parent's WIFSIGNALED check, so an error here can't pass for a kill.
    return 1;
  }
  return 0;
}
