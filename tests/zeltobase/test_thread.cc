// Threads: exit codes from the body's exceptions, restarting, sleeping, kill, callbacks
// and thread-specific values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base_test_util.h"
#include "zeltoexception.h"
#include "zeltothread.h"

using basetest::BodyThread;
using basetest::SignalClean;
using basetest::startsWith;
using Zelto::CException;
using Zelto::Exception;
using Zelto::Thread;

namespace {

// Runs small bodies in BodyThread objects and checks what start(), wait(), kill() and msleep()
// make of them, then how callbacks and thread-specific values follow a thread's life. What a body
// throws comes back as the result of wait() and as a log line, so the tests read both. Bodies
// report through captured locals, which the test reads after wait() has joined the thread, or
// through atomics while it still runs. Registered callbacks and factories stay for the rest of the
// process, so the later tests compare against their own counters or a starting count.
struct ExitCase {
  const char* name;
  std::function<void()> body;
  int code;
  const char* logged;  // text expected in the log, or null for none
};

class ThreadExit : public SignalClean {};

TEST_F(ThreadExit, BodyExceptionsBecomeExitCodes) {
  // A CException gives its error number, cut to the low 16 bits: 10004 + 3 * 65536 = 206612
  // becomes 10004. A plain Exception gives -1, a std::exception -2 and anything else -3, so those
  // three cannot be mistaken for an error number.
  const ExitCase cases[] = {
      {"returns", [] {}, 0, nullptr},
      {"interrupt",
       [] { throw CException(Zelto::facThread, 3, Zelto::errInterrupt, "stopped here"); }, 10004,
       "ERROR: stopped here: Unknown error 10004.\n"},
      {"wide number", [] { throw CException(Zelto::log_service, 4, 3, 10004 + 3 * 65536); },
       10004, "ERROR: (null message; out of memory)\n"},
      {"errno", [] { throw CException(Zelto::facLibc, 3, 2, "open"); }, 2, "ERROR: open: "},
      {"exception", [] { throw Exception(Zelto::facThread, 4, "plain %d", 1); }, -1,
       "WARN: plain 1\n"},
      {"std", [] { throw std::runtime_error("boom"); }, -2,
       "ERROR: Caught std::exception: boom.\n"},
      {"int", [] { throw 5; }, -3, "ERROR: Unknown exception caught in a thread.\n"},
  };
  for (const ExitCase& c : cases) {
    BodyThread t(c.body);
    int code = 0;
    // start() and wait() both run inside the capture, because the log line is written when the
    // body ends, at a time only wait() bounds.
    std::string out = basetest::captureLog([&] {
      t.start();
      code = t.wait();
    });
    EXPECT_EQ(c.code, code) << c.name;
    if (c.logged) {
      size_t at = out.find(c.logged);
      EXPECT_NE(std::string::npos, at) << c.name << ": " << out;
      // The search goes on one character after the first hit, so a second copy would be found. If
      // the text is missing, at is npos and at + 1 wraps to 0; this search then finds nothing
      // either and only the check above fails.
      EXPECT_EQ(std::string::npos, out.find(c.logged, at + 1)) << c.name << " logged twice";
    } else {
      EXPECT_EQ("", out) << c.name;
    }
  }
}

TEST_F(ThreadExit, StartWhileRunningThrowsAndRestartAfterWait) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  BodyThread t([&] {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Before start() the object counts as the calling thread. Once started it stands for the new
  // thread, and the same call below gives false.
  EXPECT_TRUE(t.isSelf());
  t.start();
  EXPECT_TRUE(t.isRunning());
  try {
    // The body spins until release is set, so the thread is certain to be running at the second
    // start().
    t.start();
    ADD_FAILURE() << "second start did not throw";
  } catch (const Exception& e) {
    EXPECT_STREQ("Cannot start an already running thread.", e.what());
    EXPECT_EQ(4, e.getFacility());
    EXPECT_EQ(3, e.getPriority());
  }
  EXPECT_FALSE(t.isSelf());
  release = true;
  EXPECT_EQ(0, t.wait());
  EXPECT_FALSE(t.isRunning());
  // The object can be started again once wait() has joined the first run. release is still true,
  // so the second run ends at once and runs reaches 2.
  t.start();
  EXPECT_EQ(0, t.wait());
  EXPECT_EQ(2, runs.load());
}

TEST_F(ThreadExit, WaitWithoutStartThrows) {
  BodyThread t([] {});
  EXPECT_THROW(t.wait(), Exception);
}

TEST_F(ThreadExit, JoinIsNotInterruptedBySignals) {
  std::atomic<bool> stop{false};
  std::atomic<int> interrupted{0};
  std::atomic<bool> done{false};
  BodyThread t([&] {
    while (!stop) {
      try {
        Thread::msleep(20);
      } catch (const CException& e) {
        // The body swallows the interruption and goes on looping, so its exit code stays 0 and the
        // signal shows only in this counter.
        if (e.isInterrupt()) ++interrupted;
      }
    }
    done = true;
  });
  t.start();
  // The test's own thread is blocked in wait(), so another thread has to send the signal and stop
  // the body.
  std::thread helper([&] {
    ASSERT_TRUE(basetest::globalWaitersReach(1));
    Zelto::sendSignal(15);
    // stop is set only after the interruption was counted. Set earlier, it could let the loop end
    // without the signal being seen.
    ASSERT_TRUE(basetest::eventually([&] { return interrupted > 0; }));
    stop = true;
  });
  EXPECT_EQ(0, t.wait());
  // done is the body's last step, so true here shows that wait() lasted to the end and was not cut
  // short by the signal.
  EXPECT_TRUE(done);
  helper.join();
  EXPECT_EQ(1, interrupted.load());
}

TEST_F(ThreadExit, KillEndsTheObjectsThreadWait) {
  std::string message;
  int caught = 0;
  BodyThread t([&] {
    try {
      Thread::msleep(60000);
    } catch (const CException& e) {
      message = e.what();
      // The caught signal is recorded per thread, so it must be read inside the body; the test's
      // thread still reads 0 afterwards.
      caught = Thread::getSignalCatched();
      // Thrown on, the interruption leaves the body and becomes exit code 10004. Swallowed, it
      // would give 0, as in the next test.
      throw;
    }
  });
  t.kill(3);  // not running: nothing happens
  t.start();
  // Wait until the body sleeps: its record exists then and the global event sees it.
  ASSERT_TRUE(basetest::globalWaitersReach(1));
  t.kill(9);
  EXPECT_EQ(10004, t.wait());
  EXPECT_EQ(0, message.rfind("Thread::msleep has been interrupted by a thread signal", 0)) << message;
  EXPECT_EQ(9, caught);
  EXPECT_EQ(0, Thread::getSignalCatched());
  EXPECT_FALSE(Thread::getSignalWinEventHandle()->isSet());
  t.kill(1);  // ended: nothing happens
}

TEST_F(ThreadExit, KillBeforeTheFirstWaitEndsThatWait) {
  std::atomic<bool> go{false};
  std::string message;
  BodyThread t([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    try {
      Thread::msleep(60000);
    } catch (const CException& e) {
      message = e.what();
    }
  });
  t.start();
  // go holds the body back until kill() has returned, so the signal arrives before any wait and
  // must be kept for the first one.
  t.kill(15);
  go = true;
  EXPECT_EQ(0, t.wait());
  EXPECT_EQ(0, message.rfind("Thread::msleep has been interrupted by a thread signal", 0)) << message;
}

TEST_F(ThreadExit, SleepZeroReturnsAtOnceAndEventsExist) {
  EXPECT_NO_THROW(Thread::msleep(0));
  EXPECT_NE(nullptr, Thread::getSignalWinEventHandle());
  EXPECT_NE(nullptr, Thread::getIOWinEventHandle());
  EXPECT_NE(Thread::getSignalWinEventHandle(), Thread::getIOWinEventHandle());
  EXPECT_TRUE(pthread_equal(Thread::currentHandle(), pthread_self()));
}

TEST_F(ThreadExit, GlobalSignalBeforeSleepEndsItAtOnce) {
  Zelto::sendSignal(2);
  auto start = std::chrono::steady_clock::now();
  try {
    Thread::msleep(60000);
    ADD_FAILURE() << "not interrupted";
  } catch (const CException& e) {
    EXPECT_EQ(0, std::string(e.what()).rfind("Thread::msleep has been interrupted by a global signal", 0));
  }
  // The limit lies far below the 60 seconds asked for, yet leaves a slow machine plenty of time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// ---- callbacks and thread-specific values ----

std::atomic<int> g_values{0};  // values alive

// Counts its living instances in g_values, which lets the tests see when a value is deleted
// without touching the deleted object.
class Value : public Thread::Specific {
 public:
  explicit Value(int n) : n_(n) { ++g_values; }
  ~Value() override { --g_values; }
  int n() const { return n_; }

 private:
  int n_;
};

// Factories and callbacks live in the process-wide registry until the end, so they
// keep their own counters.
class ValueFactory : public Thread::SpecificFactory {
 public:
  // Numbers start at 1, so n() tells in which order the values were made.
  Thread::Specific* create() override { return new Value(++made); }
  std::atomic<int> made{0};
};

class CountingCallback : public Thread::Callback {
 public:
  void start() override { ++starts; }
  void leave() override { ++leaves; }
  std::atomic<int> starts{0};
  std::atomic<int> leaves{0};
};

TEST(ThreadCallbacks, RunAroundEveryThreadBody) {
  // A null callback must be accepted and must not disturb the threads started later.
  Thread::registerCallback(nullptr);
  CountingCallback* cb = new CountingCallback;
  Thread::registerCallback(cb);
  // -1 cannot come from the counters, so it would show that the body did not run.
  int seenStarts = -1, seenLeaves = -1;
  BodyThread t([&] {
    seenStarts = cb->starts;
    seenLeaves = cb->leaves;
  });
  t.start();
  EXPECT_EQ(0, t.wait());
  // Inside the body one start and no leave had been counted: start() ran before the body and
  // leave() after it.
  EXPECT_EQ(1, seenStarts);
  EXPECT_EQ(0, seenLeaves);
  EXPECT_EQ(1, cb->starts.load());
  EXPECT_EQ(1, cb->leaves.load());
  std::thread plain([] {});
  plain.join();
  EXPECT_EQ(1, cb->starts.load());  // only threads made by start()
}

TEST(ThreadSpecific, EachThreadGetsItsOwnValue) {
  int before = g_values;
  ValueFactory* factory = new ValueFactory;
  unsigned key = Thread::generateSpecificKey(factory);
  std::atomic<int>& made = factory->made;
  // The calling thread gets its value at once.
  Value* mine = static_cast<Value*>(Thread::Specific::getSpecific(key));
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(1, mine->n());
  EXPECT_EQ(before + 1, g_values.load());

  const int kThreads = 4;
  std::atomic<int> distinct{0};
  std::vector<std::unique_ptr<BodyThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back(new BodyThread([&] {
      Value* v = static_cast<Value*>(Thread::Specific::getSpecific(key));
      ASSERT_NE(nullptr, v);
      // The calling thread took number 1, so the four threads hold 2 to 5 in some order.
      if (v != mine && v->n() > 1) ++distinct;
      // A second lookup must return the same object; a new one would also push made above 5.
      ASSERT_EQ(v, Thread::Specific::getSpecific(key));
    }));
    threads.back()->start();
  }
  for (auto& t : threads) EXPECT_EQ(0, t->wait());
  EXPECT_EQ(kThreads, distinct.load());
  EXPECT_EQ(1 + kThreads, made.load());
  EXPECT_EQ(before + 1, g_values.load());  // each thread's value went with it

  Thread::Specific* other = nullptr;
  // A thread not made by start() gets no value from the factory, and its lookup returns null.
  std::thread plain([&] { other = Thread::Specific::getSpecific(key); });
  plain.join();
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(mine, Thread::Specific::getSpecific(key));
}

TEST(ThreadSpecific, SettingTheSameValueKeepsIt) {
  int before = g_values;
  // Without a factory the key is valid but starts out empty, even for the calling thread.
  unsigned key = Thread::generateSpecificKey(nullptr);
  EXPECT_EQ(nullptr, Thread::Specific::getSpecific(key));
  Value* v = new Value(7);
  Thread::Specific::setSpecific(key, v);
  // Setting a new value deletes the old one, so the same pointer must be recognised; otherwise v
  // would be deleted while still stored.
  Thread::Specific::setSpecific(key, v);
  ASSERT_EQ(v, Thread::Specific::getSpecific(key));
  EXPECT_EQ(7, v->n());  // still alive
  EXPECT_EQ(before + 1, g_values.load());
  Value* w = new Value(8);
  Thread::Specific::setSpecific(key, w);
  EXPECT_EQ(before + 1, g_values.load());  // v was deleted
  EXPECT_EQ(w, Thread::Specific::getSpecific(key));
  // Setting null deletes w and empties the slot, so the test needs no delete of its own and the
  // count returns to where it began.
  Thread::Specific::setSpecific(key, nullptr);
  EXPECT_EQ(before, g_values.load());
  EXPECT_EQ(nullptr, Thread::Specific::getSpecific(key));
}

}  // namespace
