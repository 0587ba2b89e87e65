// Reference-counted objects: counting on one and many threads, and their printable
// identities.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "zeltoobject.h"

namespace {

// Atomic because the destructor runs on whichever thread drops the last reference.
std::atomic<int> g_destroyed{0};

class Counted : public virtual Zelto::Object {
 public:
  ~Counted() override { ++g_destroyed; }
  int payload = 5;
};

class Named : public Zelto::Object {
 public:
  std::string toString() const override { return "named"; }
};

// A new object already holds one reference, so a single deref deletes it and returns true. After
// one extra ref the first deref returns false and the object stays usable.
TEST(Object, LastDerefDeletes) {
  g_destroyed = 0;
  Counted* c = new Counted;
  EXPECT_TRUE(c->deref());
  EXPECT_EQ(1, g_destroyed);

  Counted* d = new Counted;
  d->ref();
  EXPECT_FALSE(d->deref());
  EXPECT_EQ(1, g_destroyed);
  EXPECT_EQ(5, d->payload);
  EXPECT_TRUE(d->deref());
  EXPECT_EQ(2, g_destroyed);
}

// The count starts at 1 and gains 8 before any thread runs. Each round is balanced, and each
// thread then drops its own reference, so the creator's 1 remains and no deref inside the threads
// may report a deletion.
TEST(Object, ManyThreadsShareOneObjectAndExactlyOneDeletes) {
  g_destroyed = 0;
  const int kThreads = 8;
  const int kRounds = 20000;
  Counted* obj = new Counted;
  std::atomic<int> deletions{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) obj->ref();  // one reference handed to each thread
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        obj->ref();
        if (obj->deref()) ++deletions;
      }
      if (obj->deref()) ++deletions;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, deletions.load());
  EXPECT_EQ(0, g_destroyed.load());
  EXPECT_TRUE(obj->deref());  // the creator's reference is the last
  EXPECT_EQ(1, g_destroyed.load());
}

TEST(Object, ConcurrentLastReferencesDeleteOnce) {
  // Repeated 200 times because each round gives the threads just one chance to collide on the
  // final count.
  for (int round = 0; round < 200; ++round) {
    g_destroyed = 0;
    Counted* obj = new Counted;
    obj->ref();
    obj->ref();
    obj->ref();  // four references, dropped by four threads at once
    std::atomic<int> deletions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        if (obj->deref()) ++deletions;
      });
    for (auto& th : threads) th.join();
    ASSERT_EQ(1, deletions.load());
    ASSERT_EQ(1, g_destroyed.load());
  }
}

TEST(Object, ToStringIsTypeNameAtAddress) {
  Counted* a = new Counted;
  Counted* b = new Counted;
  std::string sa = a->toString();
  std::string sb = b->toString();
  std::string name = typeid(Counted).name();
  char addr[40];
  // The cast to Object comes first: with a virtual base, its address may differ from the start of
  // Counted, and the printed address is that of the Object part.
  snprintf(addr, sizeof addr, "@%p", static_cast<void*>(static_cast<Zelto::Object*>(a)));
  EXPECT_EQ(name + addr, sa);
  // The address starts right after the type name and the one character '@'.
  ASSERT_EQ(name.size() + 1, sa.find("0x"));
  EXPECT_EQ(sa.substr(0, name.size() + 1), sb.substr(0, name.size() + 1));
  EXPECT_NE(sa, sb);
  a->deref();
  b->deref();
}

TEST(Object, PointerHelpersAndStream) {
  EXPECT_EQ("null", Zelto::objectPtrToString(nullptr));
  std::ostringstream os;
  // The returned stream is chained, and a null pointer prints as text instead of being
  // dereferenced.
  Zelto::writeObjectPtr(os, nullptr) << "|";
  Named* n = new Named;
  Zelto::writeObjectPtr(os, n) << "|" << *n;
  EXPECT_EQ("null|named|named", os.str());
  EXPECT_EQ("named", Zelto::objectPtrToString(n));
  n->deref();
}

}  // namespace
