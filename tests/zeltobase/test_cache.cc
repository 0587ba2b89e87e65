// Tests of the object cache: hashing, table sizes, ageing and eviction, duplicates,
// readers and writers with their commits and rollbacks, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "testerrors.h"
#include "zeltocache.h"
#include "zeltoexception.h"

namespace {

using QuorTest::errorOf;
using Zelto::Cache;
using Zelto::CacheKey;
using Zelto::CacheObject;
using Zelto::IdCacheKey;
using Zelto::IdCacheObject;

std::atomic<int> g_live{0};  // objects alive

// Bookkeeping of one key: how many of its objects are validated and not invalidated.
struct KeyBook {
  std::atomic<int> current{0};
};

// A key with an explicit hash (to place keys in one bucket) and an optional fetch.
class TestKey : public IdCacheKey {
 public:
  TestKey(const std::string& id, uint64_t h, bool fetches = false)
      : IdCacheKey(id), fetches_(fetches) {
    hash = h;
  }
  CacheObject* fetch() const override;

 private:
  bool fetches_;
};

class Counter : public IdCacheObject {
 public:
  Counter(const IdCacheKey& key, int initial, KeyBook* book = nullptr)
      : IdCacheObject(key), value(initial), check(~initial), book_(book) {
    ++g_live;
  }
  Counter(const Counter& other)
      : IdCacheObject(other), value(other.value), check(other.check), book_(other.book_) {
    ++g_live;
  }
  ~Counter() override { --g_live; }
  CacheObject* clone() const override { return new Counter(*this); }
  void validate() override {
    if (book_ != nullptr) ++book_->current;
  }
  void invalidate() override {
    if (book_ != nullptr) --book_->current;
  }
  void set(int v) {
    value = v;
    check = ~v;
  }

  int value;
  int check;  // always ~value: a torn or freed object shows here

 private:
  KeyBook* book_;
};

CacheObject* TestKey::fetch() const {
  return fetches_ ? new Counter(*this, 99) : nullptr;
}

int valueOf(const Cache::const_reference& r) {
  return static_cast<const Counter*>(r.get())->value;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { g_live = 0; }
  void TearDown() override { EXPECT_EQ(g_live.load(), 0); }
};

TEST(CacheHash, KnownValuesAndSeed) {
  EXPECT_EQ(CacheKey::makeHash("abc", 3, 0), 0x031A73AEu);
  EXPECT_EQ(CacheKey::makeHash("", 0, 12345), 12345u);
  EXPECT_EQ(IdCacheKey::makeHash("abc", 0), 0x031A73AEu);
  EXPECT_EQ(IdCacheKey("abc").hash, 0x031A73AEu);
  EXPECT_NE(CacheKey::makeHash("abc", 3, 1), CacheKey::makeHash("abc", 3, 0));
}

TEST(CacheKeyTest, EqualityNeedsSameKindAndId) {
  class OtherKey : public CacheKey {
   public:
    explicit OtherKey(uint64_t h) { hash = h; }
    bool operator==(const CacheKey&) const override { return false; }
  };
  IdCacheKey a("abc"), b("abc"), c("abd");
  OtherKey o(a.hash);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(a == o);
  EXPECT_EQ(o.getDescription(), "<unknown>");
  EXPECT_EQ(a.getDescription(), "abc");
}

TEST_F(CacheTest, TableSizes) {
  struct Case { uint64_t n, buckets; } cases[] = {{10, 11}, {9, 9}, {1, 1}, {100, 110}};
  for (const Case& c : cases) {
    Cache cache;
    EXPECT_EQ(cache.bucketCount(), 0u);
    cache.reserve(c.n, 3);
    EXPECT_EQ(cache.bucketCount(), c.buckets) << c.n;
    EXPECT_EQ(cache.evictionAge(), c.n);
  }
  Cache cache;
  EXPECT_NE(errorOf([&] { cache.reserve(0, 1); }), "<no error>");
  EXPECT_NE(errorOf([&] { cache.reserve(1, 0); }), "<no error>");
  EXPECT_NE(errorOf([&] { cache.acquireRead(IdCacheKey("x")); }), "<no error>");
}

// Keys 0, 11 and 22 share bucket 0 of an 11-bucket table; key "tick" (hash 5) only moves
// the access counter on.
TEST_F(CacheTest, EvictionByAge) {
  Cache cache;
  cache.reserve(10, 2);
  TestKey tick("tick", 5);
  cache.insert(new Counter(TestKey("a", 0), 1));  // stamp 0
  for (int i = 1; i < 10; ++i) cache.acquireRead(tick);  // counter now 10
  cache.insert(new Counter(TestKey("b", 11), 2));  // stamp 10: 0 + 10 < 10 is false
  EXPECT_TRUE(cache.acquireRead(TestKey("a", 0)));  // stamp 11 renews a
  for (int i = 12; i < 21; ++i) cache.acquireRead(tick);
  // At counter 21: b (stamp 10) is evicted (10 + 10 < 21), a (stamp 11) is not.
  cache.insert(new Counter(TestKey("c", 22), 3));
  EXPECT_FALSE(cache.acquireRead(TestKey("b", 11)));
  EXPECT_TRUE(cache.acquireRead(TestKey("a", 0)));
  EXPECT_TRUE(cache.acquireRead(TestKey("c", 22)));
}

TEST_F(CacheTest, EvictionBoundaryAndReaders) {
  Cache cache;
  cache.reserve(10, 1);
  TestKey tick("tick", 5);
  cache.insert(new Counter(TestKey("a", 0), 1));  // stamp 0
  for (int i = 1; i < 10; ++i) cache.acquireRead(tick);
  cache.insert(new Counter(TestKey("b", 11), 2));  // stamp 10: a stays
  EXPECT_EQ(g_live.load(), 2);
  cache.insert(new Counter(TestKey("c", 22), 3));  // stamp 11: a goes
  EXPECT_EQ(g_live.load(), 2);
  EXPECT_FALSE(cache.acquireRead(TestKey("a", 0)));

  // A version held by a reader is never evicted.
  Cache::const_reference held = cache.acquireRead(TestKey("b", 11));
  for (int i = 0; i < 30; ++i) cache.acquireRead(tick);
  cache.insert(new Counter(TestKey("d", 33), 4));
  EXPECT_EQ(valueOf(held), 2);
  EXPECT_FALSE(cache.acquireRead(TestKey("c", 22)));
}

TEST_F(CacheTest, DuplicateDeletesTheNewObject) {
  Cache cache;
  cache.reserve(10, 1);
  cache.insert(new Counter(IdCacheKey("k1"), 1));
  EXPECT_EQ(errorOf([&] { cache.insert(new Counter(IdCacheKey("k1"), 2)); }),
            "Duplicate entry <k1> in object cache.");
  EXPECT_EQ(g_live.load(), 1);
  EXPECT_EQ(valueOf(cache.acquireRead(IdCacheKey("k1"))), 1);
}

TEST_F(CacheTest, EraseWhileRead) {
  Cache cache;
  cache.reserve(10, 1);
  Cache::const_reference r = cache.insertRead(new Counter(IdCacheKey("k"), 7));
  cache.erase(IdCacheKey("k"));
  EXPECT_EQ(valueOf(r), 7);  // the reader keeps its version
  EXPECT_EQ(errorOf([&] { cache.insert(new Counter(IdCacheKey("k"), 8)); }),
            "Duplicate entry <k> in object cache.");
  EXPECT_FALSE(cache.acquireRead(TestKey("k", IdCacheKey("k").hash, false)));
  EXPECT_EQ(errorOf([&] { cache.acquireRead(TestKey("k", IdCacheKey("k").hash, true)); }),
            "Duplicate entry <k> in object cache.");
  r.release();
  EXPECT_EQ(g_live.load(), 0);
  cache.insert(new Counter(IdCacheKey("k"), 9));
  EXPECT_EQ(valueOf(cache.acquireRead(IdCacheKey("k"))), 9);
}

TEST_F(CacheTest, FetchOnMiss) {
  Cache cache;
  cache.reserve(10, 1);
  TestKey none("n", 3, false), some("s", 4, true);
  EXPECT_FALSE(cache.acquireRead(none));
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_EQ(valueOf(cache.acquireRead(some)), 99);
  EXPECT_EQ(g_live.load(), 1);
  Cache::reference w = cache.acquireWrite(TestKey("w", 4, true));
  ASSERT_TRUE(w);
  EXPECT_EQ(static_cast<Counter*>(w.get())->value, 99);
  // Only an uncommitted copy exists: a read fetches again and meets the duplicate.
  EXPECT_EQ(errorOf([&] { cache.acquireRead(TestKey("w", 4, true)); }),
            "Duplicate entry <w> in object cache.");
  w.commit();
  EXPECT_EQ(valueOf(cache.acquireRead(TestKey("w", 4, true))), 99);
}

TEST_F(CacheTest, NewerWriterCommitsFirst) {
  Cache cache;
  cache.reserve(10, 1);
  IdCacheKey k("id7");
  cache.insert(new Counter(k, 1));
  Cache::reference first = cache.acquireWrite(k);
  Cache::reference second = cache.acquireWrite(k);
  static_cast<Counter*>(first.get())->set(10);
  static_cast<Counter*>(second.get())->set(20);
  second.commit();
  EXPECT_FALSE(second);
  EXPECT_EQ(valueOf(cache.acquireRead(k)), 20);
  EXPECT_EQ(errorOf([&] { first.commit(); }), "Commit for object ID <id7> failed.");
  EXPECT_TRUE(first);
  first = Cache::reference();  // rolls the dangling copy back
  EXPECT_EQ(g_live.load(), 1);
  EXPECT_EQ(valueOf(cache.acquireRead(k)), 20);
}

TEST_F(CacheTest, OlderWriterCommitsFirst) {
  Cache cache;
  cache.reserve(10, 1);
  IdCacheKey k("k");
  cache.insert(new Counter(k, 1));
  Cache::reference first = cache.acquireWrite(k);
  Cache::reference second = cache.acquireWrite(k);
  static_cast<Counter*>(first.get())->set(10);
  static_cast<Counter*>(second.get())->set(20);
  first.commit();
  {
    Cache::const_reference r = cache.acquireRead(k);
    EXPECT_EQ(valueOf(r), 10);  // readable though a newer writer works
    second.commit();
    EXPECT_EQ(valueOf(r), 10);  // outdated, still held
    EXPECT_EQ(g_live.load(), 2);
  }
  EXPECT_EQ(g_live.load(), 1);
  EXPECT_EQ(valueOf(cache.acquireRead(k)), 20);
}

TEST_F(CacheTest, RollbackRestoresTheOldVersion) {
  Cache cache;
  cache.reserve(10, 1);
  IdCacheKey k("k");
  cache.insert(new Counter(k, 1));
  {
    Cache::reference w = cache.acquireWrite(k);
    static_cast<Counter*>(w.get())->set(5);
  }
  EXPECT_EQ(g_live.load(), 1);
  EXPECT_EQ(valueOf(cache.acquireRead(k)), 1);
  // The restored version is valid again: it ages out like any other.
  TestKey tick("t", IdCacheKey("k").hash + 1);
  for (int i = 0; i < 20; ++i) cache.acquireRead(tick);
  cache.insert(new Counter(TestKey("same-bucket", IdCacheKey("k").hash + 11), 2));
  EXPECT_FALSE(cache.acquireRead(k));
}

// A rollback by the writer whose commit overtook an older copy must not bring that older
// copy back: it would then overwrite the newer version.
TEST_F(CacheTest, RollbackNeverRevivesAnOvertakenCopy) {
  KeyBook book;  // outlives the cache, whose destruction still invalidates
  Cache cache;
  cache.reserve(10, 1);
  IdCacheKey k("k");
  cache.insert(new Counter(k, 1, &book));
  Cache::reference a = cache.acquireWrite(k);
  Cache::reference b = cache.acquireWrite(k);
  static_cast<Counter*>(a.get())->set(10);
  static_cast<Counter*>(b.get())->set(20);
  b.commit();
  {
    Cache::reference c = cache.acquireWrite(k);
    static_cast<Counter*>(c.get())->set(30);
  }  // c rolls back
  EXPECT_EQ(errorOf([&] { a.commit(); }), "Commit for object ID <k> failed.");
  a.rollback();
  EXPECT_EQ(valueOf(cache.acquireRead(k)), 20);
  EXPECT_EQ(book.current.load(), 1);
  EXPECT_EQ(g_live.load(), 1);
}

TEST_F(CacheTest, ValidateThrowingDropsTheObject) {
  class Refuses : public Counter {
   public:
    explicit Refuses(const IdCacheKey& k) : Counter(k, 0) {}
    void validate() override { throw Zelto::Exception(Zelto::facCache, 3, "refused"); }
  };
  Cache cache;
  cache.reserve(10, 1);
  EXPECT_EQ(errorOf([&] { cache.insert(new Refuses(IdCacheKey("r"))); }), "refused");
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_FALSE(cache.acquireRead(IdCacheKey("r")));
}

TEST_F(CacheTest, ReferencesTransfer) {
  Cache cache;
  cache.reserve(10, 1);
  Cache::const_reference a = cache.insertRead(new Counter(IdCacheKey("k"), 3));
  Cache::const_reference b(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(valueOf(b), 3);
  cache.erase(IdCacheKey("k"));
  EXPECT_EQ(g_live.load(), 1);
  a = b;  // transfers; the version dies with its one remaining reader
  EXPECT_FALSE(b);
  a = Cache::const_reference();
  EXPECT_EQ(g_live.load(), 0);

  Cache::reference w = cache.insertWrite(new Counter(IdCacheKey("w"), 4));
  EXPECT_FALSE(cache.acquireRead(IdCacheKey("w")));  // not committed yet
  Cache::reference w2(w);
  EXPECT_FALSE(w);
  w2.commit();
  EXPECT_EQ(valueOf(cache.acquireRead(IdCacheKey("w"))), 4);
}

// Many threads read, write, commit and roll back on a few keys.  Every read sees an
// intact object, and once all references are gone each key has exactly one current
// version and nothing else is alive.
TEST_F(CacheTest, ConcurrentReadersAndWriters) {
  const int kKeys = 6, kThreads = 8, kRounds = 3000;
  std::vector<std::unique_ptr<KeyBook>> books;  // outlive the cache
  Cache cache;
  cache.reserve(1000, 3);  // large age: nothing is evicted
  std::vector<IdCacheKey> keys;
  for (int i = 0; i < kKeys; ++i) {
    books.emplace_back(new KeyBook);
    keys.emplace_back("key" + std::to_string(i));
    cache.insert(new Counter(keys.back(), 0, books.back().get()));
  }
  std::atomic<int> commits{0}, failedCommits{0}, torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
      std::vector<Cache::reference> pending;
      for (int round = 0; round < kRounds; ++round) {
        const IdCacheKey& key = keys[rng() % kKeys];
        switch (rng() % 6) {
          case 0:
          case 1: {
            Cache::const_reference r = cache.acquireRead(key);
            const Counter* c = static_cast<const Counter*>(r.get());
            if (c == nullptr || c->check != ~c->value) ++torn;
            break;
          }
          case 2: {
            Cache::reference w = cache.acquireWrite(key);
            if (!w) { ++torn; break; }
            Counter* c = static_cast<Counter*>(w.get());
            c->set(c->value + 1);
            pending.push_back(std::move(w));
            break;
          }
          case 3:
          case 4:
            if (!pending.empty()) {
              size_t i = rng() % pending.size();
              try {
                if (rng() % 3 != 0) {
                  pending[i].commit();
                  ++commits;
                } else {
                  pending[i].rollback();
                }
              } catch (const Zelto::Exception&) {
                ++failedCommits;
              }
              pending.erase(pending.begin() + static_cast<long>(i));
            }
            break;
          default:
            if (pending.size() > 4) pending.clear();
            break;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(commits.load(), 0);
  for (int i = 0; i < kKeys; ++i) {
    EXPECT_EQ(books[i]->current.load(), 1) << keys[i].getId();
    Cache::const_reference r = cache.acquireRead(keys[i]);
    ASSERT_TRUE(r) << keys[i].getId();
  }
  EXPECT_EQ(g_live.load(), kKeys);
}

}  // namespace
