// Recursive mutexes, wait conditions (wake order, lost signals, time-outs,
// interruptions), the reader/writer lock and the file mutex.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_test_util.h"
#include "zeltoexception.h"
#include "zeltofilemutex.h"
#include "zeltomutex.h"
#include "zeltothread.h"

using basetest::BodyThread;
using basetest::SignalClean;
using basetest::startsWith;
using Zelto::CException;
using Zelto::Mutex;
using Zelto::MutexLocker;
using Zelto::Thread;
using Zelto::WaitCondition;

namespace {

// Tests compare this and the next text as prefixes of what(), so any detail after them goes
// unchecked.
const char kGlobal[] = "WaitCondition::wait has been interrupted by a global signal";
const char kThread[] = "WaitCondition::wait has been interrupted by a thread signal";

// The mutex is locked twice and unlocked once before the check, so the second thread must stay
// blocked at a hold count of 1; only the second unlock lets it in.
TEST(MutexTest, IsRecursiveAndExcludesOtherThreads) {
  Mutex m;
  EXPECT_EQ(static_cast<void*>(&m), m.handle());
  m.lock();
  m.lock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  m.unlock();
  // Gives the other thread time to get in wrongly. A slow machine can only hide a fault here, not
  // fail a correct mutex.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);  // still held once
  m.unlock();
  other.join();
  EXPECT_TRUE(got);
}

// The counter is a plain long, so two threads inside at once would lose increments and miss 4 *
// 10000 = 40000. The nested lockers also check that each inner release leaves the outer hold in
// place.
TEST(MutexTest, CountsStayExactUnderContention) {
  Mutex m;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        MutexLocker lock(&m);
        MutexLocker again(&m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, counter);
}

// A thread that waits once on a condition and records how the wait ended.
struct Waiter {
  // Set while the mutex is held. A test that sees it true and then gets the mutex knows the waiter
  // gave it up inside the wait.
  std::atomic<bool> waiting{false};
  std::atomic<int> outcome{0};  // 0 still waiting, 1 woken, 2 timed out, 3 interrupted
  std::string message;
};

// A time of 0 selects the untimed wait here, not a zero time-out; the comma expression turns its
// return into true. An exception skips the assignment and is recorded as outcome 3 instead.
void waitOnce(Mutex* m, WaitCondition* c, Waiter* w, unsigned ms) {
  MutexLocker lock(m);
  w->waiting = true;
  try {
    bool woken = ms == 0 ? (c->wait(m), true) : c->timedWait(m, ms);
    w->outcome = woken ? 1 : 2;
  } catch (const CException& e) {
    EXPECT_TRUE(e.isInterrupt());
    w->message = e.what();
    w->outcome = 3;
  }
}

class Condition : public SignalClean {};

// Wake order is last in, first out. The two waits are set up strictly one after the other, since
// otherwise the test would not know which thread was listed last.
TEST_F(Condition, SignalWakesTheLastWaiterFirst) {
  Mutex m;
  WaitCondition c;
  Waiter first, second;
  std::thread t1(waitOnce, &m, &c, &first, 0);
  ASSERT_TRUE(basetest::eventually([&] { return first.waiting.load(); }));
  { MutexLocker lock(&m); }  // t1 has released m inside wait(): it is listed
  std::thread t2(waitOnce, &m, &c, &second, 0);
  ASSERT_TRUE(basetest::eventually([&] { return second.waiting.load(); }));
  { MutexLocker lock(&m); }

  {
    MutexLocker lock(&m);
    c.signal();
  }
  // Joining before the checks makes sure the woken thread has recorded its outcome; the first
  // waiter must still show 0.
  t2.join();
  EXPECT_EQ(1, second.outcome.load());
  EXPECT_EQ(0, first.outcome.load());
  {
    MutexLocker lock(&m);
    c.signal();
  }
  t1.join();
  EXPECT_EQ(1, first.outcome.load());
}

// The waits carry a 60 s limit, so a waiter missed by the broadcast ends with outcome 2 and fails
// the check rather than hanging the join.
TEST_F(Condition, BroadcastWakesEveryWaiter) {
  Mutex m;
  WaitCondition c;
  const int kWaiters = 5;
  std::vector<std::unique_ptr<Waiter>> waiters;
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back(new Waiter);
    threads.emplace_back(waitOnce, &m, &c, waiters.back().get(), 60000);
    ASSERT_TRUE(basetest::eventually([&] { return waiters.back()->waiting.load(); }));
    { MutexLocker lock(&m); }
  }
  {
    MutexLocker lock(&m);
    c.broadcast();
  }
  for (auto& t : threads) t.join();
  for (auto& w : waiters) EXPECT_EQ(1, w->outcome.load());
}

// A signal with nobody listed is not stored: both later waits run into their time-out, including
// the one with 0 ms, which returns at once.
TEST_F(Condition, SignalWithoutWaiterIsLost) {
  Mutex m;
  WaitCondition c;
  c.signal();
  c.broadcast();
  MutexLocker lock(&m);
  EXPECT_FALSE(c.timedWait(&m, 20));
  EXPECT_FALSE(c.timedWait(&m, 0));
}

TEST_F(Condition, TimedWaitReturnsFalseAfterItsTime) {
  Mutex m;
  WaitCondition c;
  MutexLocker lock(&m);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.timedWait(&m, 30));
  // Only the lower bound is checked, because the scheduler may delay the return by any amount.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// Time-outs alternate between 0 and 1 ms while another thread signals without pause, so wake-ups
// often arrive just as a wait gives up. How many waits are woken is left to chance; what counts is
// the state afterwards.
TEST_F(Condition, RacingTimeoutsAndSignalsLeaveNoWakeUpBehind) {
  Mutex m;
  WaitCondition c;
  std::atomic<bool> stop{false};
  std::atomic<int> woken{0};
  // Starts as true, so the final check passes only if the waiter really stored false. It needs no
  // atomic, as it is read after the join.
  bool condSetAfter = true;
  std::thread waiter([&] {
    MutexLocker lock(&m);
    for (int i = 0; i < 3000; ++i)
      if (c.timedWait(&m, i % 2)) ++woken;
    // Ends the signaller's loop; the last zero wait below still holds the mutex.
    stop = true;
    // Whatever the races, no stale wake-up is left on this thread's condition event.
    condSetAfter = Zelto::ThreadEventData::getThreadEventData()->hCond.isSet();
    EXPECT_FALSE(c.timedWait(&m, 0));
  });
  std::thread signaller([&] {
    while (!stop) {
      c.signal();
      std::this_thread::yield();
    }
  });
  waiter.join();
  signaller.join();
  EXPECT_FALSE(condSetAfter);
}

// One global signal is used up by a single wait; the other keeps waiting and needs an ordinary
// signal to end.
TEST_F(Condition, GlobalSignalEndsExactlyOneOfTwoWaits) {
  Mutex m1, m2;
  WaitCondition c1, c2;
  Waiter a, b;
  std::thread ta(waitOnce, &m1, &c1, &a, 0);
  std::thread tb(waitOnce, &m2, &c2, &b, 0);
  ASSERT_TRUE(basetest::globalWaitersReach(2));
  Zelto::sendSignal(15);
  // Neither wait has a time-out, so a sum of 3 can only mean one interrupted (3) and one still
  // waiting (0).
  ASSERT_TRUE(basetest::eventually([&] { return a.outcome + b.outcome == 3; }));
  Waiter& interrupted = a.outcome == 3 ? a : b;
  Waiter& still = a.outcome == 3 ? b : a;
  EXPECT_TRUE(startsWith(interrupted.message, kGlobal)) << interrupted.message;
  EXPECT_EQ(0, still.outcome.load());
  EXPECT_EQ(1, Zelto::getSignalWinEventHandle()->waiterCount());
  {
    // Both conditions are signalled since either thread may be the one left; the signal on the
    // other finds no waiter and is lost.
    MutexLocker l1(&m1);
    c1.signal();
  }
  {
    MutexLocker l2(&m2);
    c2.signal();
  }
  ta.join();
  tb.join();
  EXPECT_EQ(1, still.outcome.load());
}

TEST_F(Condition, ThreadSignalInterruptsAndHoldsTheMutexAgain) {
  Mutex m;
  WaitCondition c;
  std::string message;
  std::atomic<bool> held{false};
  BodyThread t([&] {
    MutexLocker lock(&m);
    try {
      c.wait(&m);
    } catch (const CException& e) {
      message = e.what();
      held = true;
      // Rethrown so that the thread body ends with the interruption, which wait() then reports as
      // 10004.
      throw;
    }
  });
  t.start();
  // The kill must find the thread already inside its wait, so the test first waits until it is
  // counted as a waiter.
  ASSERT_TRUE(basetest::globalWaitersReach(1));
  t.kill(15);
  EXPECT_EQ(10004, t.wait());
  EXPECT_TRUE(held);
  EXPECT_TRUE(startsWith(message, kThread)) << message;
  // The waiter is no longer listed: a signal now is lost and the condition can go.
  c.signal();
  MutexLocker lock(&m);
  EXPECT_FALSE(c.timedWait(&m, 0));
}

TEST_F(Condition, InterruptionWinsOverAWakeUpAndConsumesIt) {
  Mutex m;
  WaitCondition c;
  // Sent before the wait starts, so the signal is pending on entry. The 60 s wait must throw, and
  // the zero wait after it must time out normally, which shows the signal was used up.
  Zelto::sendSignal(2);
  MutexLocker lock(&m);
  // Pending signal: the wait ends at once, interrupted.
  EXPECT_THROW(c.timedWait(&m, 60000), CException);
  EXPECT_FALSE(c.timedWait(&m, 0));
}

// ---- reader/writer lock ----

TEST(RWMutexTest, WriterWaitsForReadersAndTimesOut) {
  // Two read holds are taken, so a writer must time out, and must still be shut out after the
  // first rUnlock. Once the second is released the writer gets in.
  Zelto::RWMutex rw;
  rw.rLock();
  rw.rLock();
  std::atomic<bool> timedOut{false};
  std::thread w1([&] { timedOut = !rw.wLockTimed(20); });
  w1.join();
  EXPECT_TRUE(timedOut);
  // The lock stayed free for readers.
  std::thread r([&] {
    rw.rLock();
    rw.rUnlock();
  });
  r.join();

  std::atomic<bool> writing{false};
  std::thread w2([&] {
    rw.wLock();
    writing = true;
    rw.wUnlock();
  });
  rw.rUnlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(writing);  // one reader still inside
  rw.rUnlock();
  w2.join();
  EXPECT_TRUE(writing);
  // A zero time-out still succeeds on a free lock.
  EXPECT_TRUE(rw.wLockTimed(0));
  rw.wUnlock();
}

// Three writers add 1 three hundred times each, giving 900 if no update is lost. Readers load the
// value twice under one read lock and flag any change between the loads.
TEST(RWMutexTest, WritersExcludeEachOtherAndReaders) {
  Zelto::RWMutex rw;
  long value = 0;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        rw.wLock();
        // Read and write are separate steps, so overlapping writers would overwrite each other's
        // result.
        long v = value;
        value = v + 1;
        rw.wUnlock();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        rw.rLock();
        long a = value;
        long b = value;
        if (a != b) bad = true;
        rw.rUnlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(900, value);
  EXPECT_FALSE(bad);
}

// ---- file mutex ----

std::string tempPath() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/zeltofilemutexXXXXXX";
  EXPECT_NE(nullptr, mkdtemp(dir));
  return std::string(dir) + "/lock";
}

// Each object opens the path for itself, so the exclusion is between two openers of the same file,
// not two users of one object.
TEST(FileMutexTest, ExcludesASecondOpenerUntilUnlocked) {
  std::string path = tempPath();
  Zelto::FileMutex a, b;
  a.open(path.c_str());
  b.open(path.c_str());
  a.lock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    b.lock();
    got = true;
    b.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  a.unlock();
  other.join();  // its next attempt, a second later, succeeds
  EXPECT_TRUE(got);
  a.lock();
  a.unlock();
  // The file goes first because rmdir removes only an empty directory; cutting the path at its
  // last slash gives that directory.
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

TEST(FileMutexTest, OpenFailureNamesThePath) {
  Zelto::FileMutex m;
  try {
    m.open("/nonexistent-dir-zelto/lock");
    ADD_FAILURE() << "no exception";
  } catch (const CException& e) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // system's error text after it is left open.
    EXPECT_EQ(0, std::string(e.what()).rfind("Error opening mutex file </nonexistent-dir-zelto/lock>: ", 0))
        << e.what();
    EXPECT_EQ(static_cast<unsigned>(ENOENT), e.getErrno());
    EXPECT_EQ(4, e.getFacility());
  }
  EXPECT_THROW(m.lock(), CException);  // no file
}

}  // namespace
