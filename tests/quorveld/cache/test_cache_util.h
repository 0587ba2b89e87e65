// Helpers shared by the cache tests: a fixture owning a cache over a private directory,
// writers of job files and of entries made by hand, and small file checks.
#ifndef QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_UTIL_H
#define QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_UTIL_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorjobinfo.h"
#include "tempdir.h"
#include "vektrenderercache.h"

namespace CacheTest {

using Quorvel::Ref;
using Quorvel::VEKTRendererCache;
using Quorvel::VEKTRendererCacheEntry;
using Quorvel::VEKTRendererCacheKey;

// One identity of a cached result.
struct Identity {
  std::string name;
  std::string pretty;
  std::string tag;
  std::string stamp;
  VEKTRendererCacheKey key() const { return VEKTRendererCacheKey(name, pretty, tag, stamp); }
  Quorvel::JobIdentity identity(double timestamp) const {
    return {name, pretty, tag, stamp, timestamp};
  }
};

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void writeBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  ASSERT_TRUE(static_cast<bool>(out)) << path;
}

inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* de = readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// An identity whose key falls into subdirectory `subdir`, made from `prefix` and a
// counter that the call advances.
inline Identity identityIn(unsigned subdir, const std::string& prefix, unsigned& counter) {
  for (;;) {
    Identity id{prefix + std::to_string(counter++), "drawing.plt", "tag;0deg", ""};
    if (id.key().crc8 == subdir) return id;
  }
}

// A test owning the cache over a private base directory.
class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override { Quorvel::setJobInfoSize(0); }

  void TearDown() override {
    cache_.reset();
    VEKTRendererCache::setTimeSource(nullptr);
    VEKTRendererCache::setRemoveJobFiles(true);
  }

  // A new cache object over the directory, without the start-up scan.
  void open(unsigned mbytes = 100) {
    cache_.reset();
    cache_.reset(new VEKTRendererCache);
    VEKTRendererCache::init(mbytes, base());
  }

  // Waits until the maintenance pass has joined the scanner (generous bound).
  static void finishScan() {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (VEKTRendererCache::hasInitializer()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the start-up scan did not end";
      VEKTRendererCache::collectGarbage();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A new cache object, scanned completely: what the daemon has after a restart.
  void restart(unsigned mbytes = 100) {
    open(mbytes);
    VEKTRendererCache::startInitializer();
    finishScan();
  }

  std::string base() const { return dir_.path() + "/base"; }
  std::string cacheDir() const { return dir_.path() + "/base/cache/"; }
  std::string subdir(const VEKTRendererCacheKey& key) const { return cacheDir() + key.crc8Hex() + "/"; }
  std::string manifestPath(const Identity& id) const {
    return subdir(id.key()) + id.key().crc64Hex() + ".manifest";
  }

  // Writes `content` as worker 0's job file and stores it under `id`.
  void store(const Identity& id, const std::string& content, double timestamp = 12.5,
             const std::string& mime = "image/png") {
    std::string job = VEKTRendererCache::jobFileName(0);
    writeBytes(job, content);
    VEKTRendererCache::cacheStore(id.identity(timestamp), job,
                                  id.name + ".png", id.pretty + ".png", mime);
  }

  Ref<VEKTRendererCacheEntry> find(const Identity& id) {
    return VEKTRendererCache::cacheFind(id.identity(0.0));
  }

  // Writes an entry by hand, as an earlier run of the daemon would have left it.
  void writeEntry(const Identity& id, const std::string& content, const std::string& diskFile) {
    std::string dir = subdir(id.key());
    mkdir(cacheDir().c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    writeBytes(dir + diskFile, content);
    writeBytes(manifestPath(id),
               VEKTRendererCache::manifestText(id.identity(12.5), id.name + ".png", id.pretty + ".png", "image/png",
                                               diskFile));
  }

  QuorTest::TempDir dir_;
  std::unique_ptr<VEKTRendererCache> cache_;
};

}  // namespace CacheTest

#endif  // QUOR_TESTS_QUORVELD_CACHE_TEST_CACHE_UTIL_H
