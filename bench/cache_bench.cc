// Result-cache benchmark: lays out a cache of many entries on disk (100,000 by default),
// times the start-up scan that reads it back and the first lookup that arrives while the
// scan has just begun (it scans its own subdirectory), then measures cache hits per second
// with 1, 8 and 32 threads looking up random entries at once.
//
// Usage: bench_cache [entries] [seconds per thread count] [directory to keep]
//   (defaults 100000, 3 and a temporary directory removed at the end; a kept directory
//   that already holds a cache of that size is scanned as it is, without laying out again)
#include <fcntl.h>
#include <time.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorjobinfo.h"
#include "vektrenderercache.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quorvel::VEKTRendererCache;

std::string uniqueName(unsigned i) { return "bench-stream-" + std::to_string(i); }
const char kPretty[] = "drawing.plt";
const char kTag[] = "150;1;0deg";

bool writeFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return close(fd) == 0 && ok;
}

// Writes the entries as an earlier run of the daemon would have left them.
bool layOut(const std::string& cacheDir, unsigned n) {
  for (unsigned d = 0; d < 256; ++d) {
    char sub[4];
    std::snprintf(sub, sizeof sub, "%02x", d);
    mkdir((cacheDir + sub).c_str(), 0755);
  }
  const std::string data(2000, 'p');
  for (unsigned i = 0; i < n; ++i) {
    Quorvel::VEKTRendererCacheKey key(uniqueName(i), kPretty, kTag, "");
    std::string stem = cacheDir + key.crc8Hex() + "/" + key.crc64Hex();
    std::string diskFile = key.crc64Hex() + "_5f5e1000";
    if (!writeFile(stem + "_5f5e1000", data) ||
        !writeFile(stem + ".manifest",
                   VEKTRendererCache::manifestText({uniqueName(i), kPretty, kTag, "", 1.0 * i},
                                                   "out.png", "drawing.png", "image/png",
                                                   diskFile))) {
      std::perror("write");
      return false;
    }
  }
  return true;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

double hitsPerSecond(unsigned entries, int threads, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> hits{0}, misses{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
      long h = 0, m = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        unsigned i = rng() % entries;
        if (VEKTRendererCache::cacheFind({uniqueName(i), kPretty, kTag, "", 0.0})) {
          ++h;
        } else {
          ++m;
        }
      }
      hits += h;
      misses += m;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& th : pool) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (misses.load() != 0) std::printf("  (%ld lookups missed)\n", misses.load());
  return static_cast<double>(hits.load()) / elapsed;
}

}  // namespace

double processCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// One start of the cache over `base`: the scan runs in the background while one lookup
// of an entry in the last subdirectory the scan reaches is timed.  Returns the scan's
// wall time; *cpu gets the process's CPU time meanwhile (on a busy machine the better
// measure of the scan's own cost), *firstHit the lookup's time (seconds), *found whether
// it hit.
double timedStart(const std::string& base, unsigned entries, double* cpu, double* firstHit,
                  bool* found) {
  VEKTRendererCache cache;
  VEKTRendererCache::init(100000, base);
  // the entry of the highest subdirectory among the first few hundred
  unsigned probe = 0;
  for (unsigned i = 0, best = 0; i < std::min(entries, 2000u); ++i) {
    unsigned d = Quorvel::VEKTRendererCacheKey(uniqueName(i), kPretty, kTag, "").crc8;
    if (d >= best) {
      best = d;
      probe = i;
    }
  }
  auto s0 = Clock::now();
  const double c0 = processCpuSeconds();
  VEKTRendererCache::startInitializer();
  auto h0 = Clock::now();
  *found = static_cast<bool>(VEKTRendererCache::cacheFind({uniqueName(probe), kPretty, kTag, "", 0.0}));
  *firstHit = std::chrono::duration<double>(Clock::now() - h0).count();
  while (VEKTRendererCache::hasInitializer()) {
    VEKTRendererCache::collectGarbage();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double scan = std::chrono::duration<double>(Clock::now() - s0).count();
  *cpu = processCpuSeconds() - c0;
  if (VEKTRendererCache::getEntryCount() != entries) {
    std::printf("  (the scan found %zu entries)\n", VEKTRendererCache::getEntryCount());
  }
  return scan;
}

int main(int argc, char** argv) {
  unsigned entries = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  if (entries == 0) entries = 1;
  const bool keep = argc > 3;
  std::string base;
  if (keep) {
    base = argv[3];
    mkdir(base.c_str(), 0750);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorbench-XXXXXX";
    if (mkdtemp(&base[0]) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
  }
  int status = 0;
  try {
    Quorvel::setJobInfoSize(32);  // as the daemon runs
    {
      VEKTRendererCache cache;
      VEKTRendererCache::init(100000, base);
      struct stat st;
      const std::string marker = base + "/laid-out-" + std::to_string(entries);
      if (!keep || stat(marker.c_str(), &st) != 0) {
        std::printf("laying out %u entries below %s ...\n", entries, base.c_str());
        auto t0 = Clock::now();
        if (!layOut(VEKTRendererCache::getCacheDir(), entries)) return 1;
        writeFile(marker, "");
        std::printf("  %.2f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
      }
    }
    // The page cache holds the files (dropping it needs privileges): these are warm starts.
    std::vector<double> scans, cpus, hits;
    for (int round = 0; round < 5; ++round) {
      double hit = 0.0, cpu = 0.0;
      bool found = false;
      scans.push_back(timedStart(base, entries, &cpu, &hit, &found));
      cpus.push_back(cpu);
      hits.push_back(hit);
      if (!found) std::printf("  (the first lookup missed)\n");
    }
    std::sort(scans.begin(), scans.end());
    std::sort(hits.begin(), hits.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("start-up scan of %u entries: median %.3f s, best %.3f s (%.0f entries/s); "
                "CPU time median %.3f s\n",
                entries, scans[2], scans[0], entries / scans[2], cpus[2]);
    std::printf("first hit while the scan runs: median %.2f ms, worst %.2f ms\n",
                1e3 * hits[2], 1e3 * hits[4]);

    VEKTRendererCache cache;
    VEKTRendererCache::init(100000, base);
    VEKTRendererCache::startInitializer();
    while (VEKTRendererCache::hasInitializer()) {
      VEKTRendererCache::collectGarbage();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int threads : {1, 8, 32}) {
      double rate = hitsPerSecond(entries, threads, seconds);
      std::printf("cache hits with %2d threads: %12.0f per second\n", threads, rate);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cache: %s\n", e.what());
    status = 1;
  }
  if (!keep) nftw(base.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return status;
}
