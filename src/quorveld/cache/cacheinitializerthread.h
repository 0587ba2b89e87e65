// The start-up scanner of the result cache: reads the manifests of the 256 cache
// subdirectories back into the index, deletes broken entries and leftovers of
// interrupted stores, and lets lookups scan or wait for the subdirectory they need.
#ifndef QUORVELD_CACHE_CACHEINITIALIZERTHREAD_H
#define QUORVELD_CACHE_CACHEINITIALIZERTHREAD_H

#include <cstdint>
#include <ostream>

#include "vektrenderercachestate.h"
#include "zeltothread.h"

namespace Quorvel {

class CacheInitializerThread : public Zelto::Thread {
 public:
  // States of a subdirectory.
  enum : uint32_t {
    dirUninitialized = 0,
    dirInitializing = 1,
    dirInitialized = 2,
    dirFailed = 3
  };

  // Not started.  The one who starts it first marks every subdirectory unscanned and the
  // scan not finished (s.dirState, s.scanFinished).
  CacheInitializerThread();
  ~CacheInitializerThread() override;

  // Makes sure that subdirectory `d` (0..255) of the cache `s` is scanned and merged:
  // returns at once when it is, waits when another thread scans it, scans it otherwise.
  // Entered with the cache mutex held exactly once and left with it held; released
  // while scanning and waiting.  Throws when the scan fails or failed before, or when
  // the wait is interrupted.
  static void initSubdirectory(VEKTRendererCacheState& s, int d) REQUIRES(s.cacheMutex);

  // Writes the subdirectory states of `s`, one line per run of equal states.
  static void printStatus(const VEKTRendererCacheState& s, std::ostream& os)
      REQUIRES(s.cacheMutex);
  // Writes " directory <first>[-<last>]<state text>" and a line end.
  static void printDirRange(std::ostream& os, uint32_t state, int first, int last);

  // How many threads scan at once, this one included (default 4, at most one per
  // processor).  For tests that must know what the scan holds open; call before
  // startInitializer.
  static void setScanThreads(unsigned n);

 protected:
  // Scans subdirectories 00 to ff, handed out in ascending order to this thread and a few
  // helpers (a failed one is logged and passed over; a set stop flag hands out no more
  // and ends the thread), then sorts the eviction queue by modification time and sets
  // the cache's scanFinished.
  void run() override;
};

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_CACHEINITIALIZERTHREAD_H
