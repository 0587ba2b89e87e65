// The process-wide state of the result cache, shared by the cache's operations and its
// start-up scanner.  Internal to the cache: include it nowhere else.
#ifndef QUORVELD_CACHE_VEKTRENDERERCACHESTATE_H
#define QUORVELD_CACHE_VEKTRENDERERCACHESTATE_H

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <string>

#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "vektrenderercachekey.h"
#include "zeltomutex.h"

namespace Quorvel {

class CacheInitializerThread;

struct VEKTRendererCacheState {
  Zelto::Mutex cacheMutex;
  Zelto::WaitCondition cacheCondition;  // broadcast when a subdirectory scan ends
  double maxMBytes GUARDED_BY(cacheMutex) = 100.0;
  double curMBytes GUARDED_BY(cacheMutex) = 0.0;
  std::string baseDir GUARDED_BY(cacheMutex);
  std::string cacheDir GUARDED_BY(cacheMutex);
  std::string jobsDir GUARDED_BY(cacheMutex);
  // Every identity of a key, in the order of their stores: the last one's manifest is
  // the one on disk (earlier identities of the key live on until evicted, but not across
  // a restart).
  std::multimap<VEKTRendererCacheKey, Ref<VEKTRendererCacheEntry>> entryIndex
      GUARDED_BY(cacheMutex);
  // oldest first
  std::deque<Ref<VEKTRendererCacheEntry>> evictionQueue GUARDED_BY(cacheMutex);
  CacheInitializerThread* initializer GUARDED_BY(cacheMutex) = nullptr;
  // The scan's progress: a CacheInitializerThread::dir* state per subdirectory, and
  // whether the scan has ended.
  uint32_t dirState[256] GUARDED_BY(cacheMutex) = {};
  bool scanFinished GUARDED_BY(cacheMutex) = false;
  // The settings that shape results, as the daemon hands them over (empty: not
  // checked), and since when they hold (seconds since 1970; 0: not checked): results
  // other than downloads stored before then were made under other settings.
  std::string resultSettings GUARDED_BY(cacheMutex);
  double resultSettingsSince GUARDED_BY(cacheMutex) = 0.0;
  std::atomic<bool> removeJobFiles{true};
  std::atomic<time_t (*)()> now{nullptr};  // null: the system clock
};

// The one state record; made on first use and never destroyed, so that entries dying
// late in the process can still take its mutex.
VEKTRendererCacheState& cacheState();

// The file in the cache directory that holds the result settings its entries are made
// under; its modification time is when they took effect.
constexpr char kResultSettingsFile[] = "settings";


// The size an entry adds to the accounted total, in MB.
inline double entryMBytes(const VEKTRendererCacheEntry& e) {
  return static_cast<double>(e.getKiloBytes()) * (1.0 / 1024.0);
}

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_VEKTRENDERERCACHESTATE_H
