// Eviction: the oldest entries go until the cache is at or under 95 % of its limit,
// nothing goes while the start-up scanner exists, holders keep their files, and a file
// that a newer entry put under the same name survives the old entry.
#include <sys/stat.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "test_cache_util.h"

namespace {

using namespace CacheTest;

time_t gNow = 1600000000;
time_t fixedNow() { return gNow; }

const size_t kBig = 100 * 1024;  // 101 KiB accounted

class CacheEvict : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    gNow = 1600000000;
    VEKTRendererCache::setTimeSource(fixedNow);
  }

  std::vector<Identity> fill(int n) {
    std::vector<Identity> ids;
    for (int i = 0; i < n; ++i) {
      ids.push_back(Identity{"entry" + std::to_string(i), "e.plt", "t", ""});
      store(ids.back(), std::string(kBig, static_cast<char>('a' + i % 26)));
      ++gNow;
    }
    return ids;
  }
};

TEST_F(CacheEvict, TheOldestEntriesGoUntilTheCacheIsAtMostNinetyFivePercentFull) {
  restart(1);
  std::vector<Identity> ids = fill(12);  // 12 x 101 KiB = 1.18 MB
  std::vector<std::string> data;
  for (const Identity& id : ids) data.push_back(find(id)->getDataFile());
  VEKTRendererCache::collectGarbage();
  // 10 x 101 KiB is still above 0.95 MB, 9 x 101 KiB is not
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 9u);
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 9 * 101 / 1024.0);
  for (size_t i = 0; i < ids.size(); ++i) {
    bool kept = i >= 3;
    EXPECT_EQ(static_cast<bool>(find(ids[i])), kept) << i;
    EXPECT_EQ(exists(data[i]), kept) << i;
    EXPECT_EQ(exists(manifestPath(ids[i])), kept) << i;
  }
  // a cache at or under the mark is left alone
  VEKTRendererCache::collectGarbage();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 9u);
}

TEST_F(CacheEvict, NothingIsEvictedBeforeTheScannerIsJoinedAndThenOldestModificationFirst) {
  restart(1);
  std::vector<Identity> ids = fill(12);
  cache_.reset();
  // give the data files modification times in another order than they were stored
  std::vector<int> age = {5, 11, 0, 7, 2, 9, 1, 10, 3, 8, 4, 6};  // 0 = oldest
  std::vector<std::string> data;
  restart(1);
  for (size_t i = 0; i < ids.size(); ++i) {
    data.push_back(find(ids[i])->getDataFile());
    struct timeval tv[2] = {{1500000000 + age[i] * 100, 0}, {1500000000 + age[i] * 100, 0}};
    ASSERT_EQ(utimes(data.back().c_str(), tv), 0);
  }
  cache_.reset();

  open(1);
  VEKTRendererCache::startInitializer();
  while (VEKTRendererCache::hasInitializer()) {
    VEKTRendererCache::collectGarbage();
    for (const std::string& f : data) ASSERT_TRUE(exists(f)) << "evicted while scanning: " << f;
  }
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 12u);
  VEKTRendererCache::collectGarbage();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 9u);
  for (size_t i = 0; i < ids.size(); ++i) {
    bool kept = age[i] >= 3;
    EXPECT_EQ(static_cast<bool>(find(ids[i])), kept) << i;
    EXPECT_EQ(exists(data[i]), kept) << i;
  }
}

TEST_F(CacheEvict, AHolderKeepsTheFileOfAnEvictedEntry) {
  restart(1);
  std::vector<Identity> ids = fill(12);
  Ref<VEKTRendererCacheEntry> held = find(ids[0]);
  ASSERT_TRUE(held);
  VEKTRendererCache::collectGarbage();
  EXPECT_FALSE(find(ids[0]));
  EXPECT_TRUE(held->isInvalidated());
  EXPECT_FALSE(exists(held->getManifestFile()));
  EXPECT_EQ(QuorTest::readFile(held->getDataFile()), std::string(kBig, 'a'));
  std::string file = held->getDataFile();
  held.reset();
  EXPECT_FALSE(exists(file));
}

TEST_F(CacheEvict, AnEvictedEntryNeverDeletesTheNewerFileUnderItsName) {
  restart(1);
  Identity first{"entry0", "e.plt", "t", ""};
  store(first, std::string(kBig, 'o'));
  Ref<VEKTRendererCacheEntry> held = find(first);
  ASSERT_TRUE(held);
  for (int i = 1; i < 12; ++i) store(Identity{"entry" + std::to_string(i), "e.plt", "t", ""}, std::string(kBig, 'x'));
  VEKTRendererCache::collectGarbage();
  ASSERT_TRUE(held->isInvalidated());
  // stored again within the same second: the evicted entry's file is still held, so the
  // new file takes a name of its own
  store(first, "new content");
  Ref<VEKTRendererCacheEntry> fresh = find(first);
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh->getDataFile(), held->getDataFile());
  const std::string heldFile = held->getDataFile();
  EXPECT_EQ(QuorTest::readFile(heldFile), std::string(kBig, 'o'));
  held.reset();
  EXPECT_FALSE(exists(heldFile));
  EXPECT_EQ(QuorTest::readFile(fresh->getDataFile()), "new content");
  // and it is still there after a restart
  fresh.reset();
  restart(1);
  Ref<VEKTRendererCacheEntry> again = find(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(QuorTest::readFile(again->getDataFile()), "new content");
}

TEST_F(CacheEvict, EvictionStopsAtTheFirstEntryThatReachesTheMark) {
  // a limit of 100 MB: eviction starts above 95 MB and stops at 95 MB or below
  restart(100);
  const size_t mb = 1024 * 1024 - 2047;  // exactly 1024 KiB accounted
  std::vector<Identity> ids;
  for (int i = 0; i < 96; ++i) {
    ids.push_back(Identity{"mb" + std::to_string(i), "m.plt", "t", ""});
    store(ids.back(), std::string(mb, 'm'));
    ++gNow;
  }
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 96.0);
  VEKTRendererCache::collectGarbage();
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 95.0);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 95u);
  EXPECT_FALSE(find(ids[0]));
  EXPECT_TRUE(find(ids[1]));
}

}  // namespace
