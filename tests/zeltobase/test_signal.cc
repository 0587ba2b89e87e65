// The global signal event, the thread signal event and the stop flag: one signal ends
// exactly one wait, precedence of the events, and SIGINT/SIGTERM/SIGHUP from outside.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base_test_util.h"
#include "zeltoexception.h"
#include "zeltosignal.h"
#include "zeltothread.h"

using basetest::BodyThread;
using basetest::SignalClean;
using basetest::startsWith;
using Zelto::CException;
using Zelto::Thread;

namespace {

// Checks which event ends a wait, how many waits one signal ends, and what stays set afterwards.
// Sleepers holds several threads in long sleeps, sleepResult turns each interruption into its
// message, and the tests compare the start of that message to tell a global signal from a thread
// signal. The global event and the stop flag are shared by the whole process, so within a test the
// order of sends and waits decides the result. Tests that signal sleeping threads first wait until
// the global event counts them as waiters.
const char kGlobal[] = "Thread::msleep has been interrupted by a global signal";
const char kThread[] = "Thread::msleep has been interrupted by a thread signal";

// The message of the interruption msleep(ms) throws, or "" when it returns.
std::string sleepResult(unsigned ms) {
  try {
    Thread::msleep(ms);
    return "";
  } catch (const CException& e) {
    // Both kinds of interruption must carry the same error number, facility and priority; only the
    // message tells them apart.
    EXPECT_TRUE(e.isInterrupt());
    EXPECT_EQ(10004u, e.getErrno());
    EXPECT_EQ(4, e.getFacility());
    EXPECT_EQ(3, e.getPriority());
    return e.what();
  }
}

// The sleeping threads and the test share results_ under mutex_, so finished() can be polled while
// some threads still sleep. Results stand in the order the sleeps ended, not the order the threads
// started.
class Sleepers {
 public:
  // Starts n threads that each sleep (up to a minute) once and record how it ended.
  explicit Sleepers(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        // The sleep runs before the lock is taken. Held during the sleep, the mutex would block
        // finished() and the other threads' results for up to a minute.
        std::string r = sleepResult(60000);
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(r);
      });
  }
  // The threads use mutex_ and results_, so they must end before the members are destroyed. A test
  // left early by a failed ASSERT may therefore stay here until the sleeps run out.
  ~Sleepers() { join(); }
  void join() {
    // A joined thread is no longer joinable, so calling join() in a test and again from the
    // destructor does no harm.
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  size_t finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.size();
  }
  std::vector<std::string> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> results_;
  std::vector<std::thread> threads_;
};

using SignalEvent = SignalClean;

TEST_F(SignalEvent, SendSignalSetsFlagLogsAndEndsTheNextWait) {
  std::string out = basetest::captureLog([] { Zelto::sendSignal(15); });
  EXPECT_NE(std::string::npos, out.find("INFO: Sending signal 15.\n")) << out;
  EXPECT_EQ(15, Zelto::getHupSignalCatched());
  // Even a sleep of 0 ms looks at the events, which makes it a quick probe for a pending signal.
  EXPECT_TRUE(startsWith(sleepResult(0), kGlobal));
  EXPECT_EQ("", sleepResult(0));  // consumed by the first wait
  // Ending a wait consumes the event but not the stop flag, which keeps 15 until it is reset
  // explicitly.
  EXPECT_EQ(15, Zelto::getHupSignalCatched());
  Zelto::resetHupSignalCatched();
  EXPECT_EQ(0, Zelto::getHupSignalCatched());
}

TEST_F(SignalEvent, SignalsWithoutWaiterEndOnlyTheNextWait) {
  Zelto::sendSignal(2);
  Zelto::sendSignal(2);
  EXPECT_TRUE(Zelto::getSignalWinEventHandle()->isSet());
  // Two sends without a waiter leave a single setting: this wait ends early, and the 1 ms sleep
  // below runs out undisturbed.
  EXPECT_TRUE(startsWith(sleepResult(10000), kGlobal));
  EXPECT_FALSE(Zelto::getSignalWinEventHandle()->isSet());
  EXPECT_EQ("", sleepResult(1));
}

TEST_F(SignalEvent, OneSignalEndsExactlyOneOfTwoWaits) {
  Sleepers sleepers(2);
  ASSERT_TRUE(basetest::globalWaitersReach(2));
  Zelto::sendSignal(15);
  ASSERT_TRUE(basetest::eventually([&] { return sleepers.finished() == 1; }));
  EXPECT_EQ(1, Zelto::getSignalWinEventHandle()->waiterCount());  // the other waits on
  EXPECT_EQ(1u, sleepers.finished());
  EXPECT_EQ(15, Zelto::getHupSignalCatched());
  // The second signal frees the remaining sleeper; without it join() would last until that
  // thread's minute is over.
  Zelto::sendSignal(15);
  sleepers.join();
  for (const auto& r : sleepers.results()) EXPECT_TRUE(startsWith(r, kGlobal)) << r;
  EXPECT_FALSE(Zelto::getSignalWinEventHandle()->isSet());
}

TEST_F(SignalEvent, NSignalsToNWaitersEndNWaits) {
  const int kWaiters = 6;
  Sleepers sleepers(kWaiters);
  // All six must be waiting before the first send. Signals sent without a waiter merge into one
  // setting, so a late thread could miss its signal and sleep out the minute.
  ASSERT_TRUE(basetest::globalWaitersReach(kWaiters));
  for (int i = 0; i < kWaiters; ++i) Zelto::sendSignal(2);
  sleepers.join();
  auto results = sleepers.results();
  ASSERT_EQ(static_cast<size_t>(kWaiters), results.size());
  for (const auto& r : results) EXPECT_TRUE(startsWith(r, kGlobal)) << r;
  // Nothing is left over for a later wait.
  EXPECT_FALSE(Zelto::getSignalWinEventHandle()->isSet());
  EXPECT_EQ("", sleepResult(0));
}

TEST_F(SignalEvent, OneMoreSignalThanWaitersIsKeptForTheNextWait) {
  Sleepers sleepers(3);
  ASSERT_TRUE(basetest::globalWaitersReach(3));
  // Of five signals, three end the three waits and the other two merge into one setting. The next
  // sleep is thus interrupted and the one after it is not.
  for (int i = 0; i < 5; ++i) Zelto::sendSignal(1);
  sleepers.join();
  EXPECT_EQ(3u, sleepers.results().size());
  EXPECT_TRUE(startsWith(sleepResult(0), kGlobal));
  EXPECT_EQ("", sleepResult(0));
}

TEST_F(SignalEvent, ThreadEventWinsAndLeavesTheGlobalOneSet) {
  std::string first, second, third;
  int caught = 0;
  // The body needs a pointer to its own thread object, which exists only after construction. It is
  // set before start(), so the body sees it.
  BodyThread* self = nullptr;
  BodyThread t([&] {
    // Both events are pending before the first wait. The waits then take the thread signal 7, the
    // global signal 2 and nothing, in that order.
    self->kill(7);
    Zelto::sendSignal(2);
    first = sleepResult(30000);
    caught = Thread::getSignalCatched();
    second = sleepResult(30000);
    third = sleepResult(0);
  });
  self = &t;
  t.start();
  EXPECT_EQ(0, t.wait());
  EXPECT_TRUE(startsWith(first, kThread)) << first;
  EXPECT_TRUE(startsWith(second, kGlobal)) << second;
  EXPECT_EQ("", third);
  EXPECT_EQ(7, caught);
  EXPECT_EQ(0, Thread::getSignalCatched());  // the caller's own record is untouched
}

TEST_F(SignalEvent, WaitAnyObjectWinsOverSignalsAndOnlyTheWinnerIsConsumed) {
  Zelto::Event own;
  own.set();
  Zelto::sendSignal(15);
  Zelto::WaitFd obj;
  obj.event = &own;
  // Both the object and the global signal are ready. The result is the object's index 0 and only
  // own is consumed, so the second call still finds the signal and the third finds nothing.
  EXPECT_EQ(0, Zelto::waitAny(&obj, 1, 1000));
  EXPECT_FALSE(own.isSet());
  EXPECT_TRUE(Zelto::getSignalWinEventHandle()->isSet());
  EXPECT_EQ(Zelto::waitGlobalSignal, Zelto::waitAny(&obj, 1, 1000));
  EXPECT_EQ(Zelto::waitTimeout, Zelto::waitAny(&obj, 1, 0));
}

TEST_F(SignalEvent, WaitAnyReportsPlainDescriptorsWithoutConsuming) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  Zelto::Event never;
  Zelto::WaitFd objs[2];
  objs[0].event = &never;
  // The descriptor sits at index 1 behind an event that is not set, so a result of 1 can only mean
  // the descriptor.
  objs[1].fd = fds[0];
  objs[1].events = POLLIN;
  EXPECT_EQ(Zelto::waitTimeout, Zelto::waitAny(objs, 2, 10));
  ASSERT_EQ(1, write(fds[1], "x", 1));
  EXPECT_EQ(1, Zelto::waitAny(objs, 2, 1000));
  EXPECT_TRUE(objs[1].revents & POLLIN);
  EXPECT_EQ(1, Zelto::waitAny(objs, 2, 1000));  // still readable
  // With the write end closed and the byte read, poll reports POLLHUP although only POLLIN was
  // asked for, and that too counts as ready.
  close(fds[1]);
  char c;
  ASSERT_EQ(1, read(fds[0], &c, 1));
  EXPECT_EQ(1, Zelto::waitAny(objs, 2, 1000));
  EXPECT_TRUE(objs[1].revents & POLLHUP);
  close(fds[0]);
}

TEST_F(SignalEvent, TimedWaitRunsItsTime) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", sleepResult(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // No objects at all is a valid call; the wait then depends on the signals and the time-out
  // alone.
  EXPECT_EQ(Zelto::waitTimeout, Zelto::waitAny(nullptr, 0, 0));
}

TEST_F(SignalEvent, SignalFromAnotherThreadEndsAnEndlessWait) {
  std::thread sender([] {
    ASSERT_TRUE(basetest::globalWaitersReach(1));
    Zelto::sendSignal(15);
  });
  // A time-out of -1 has no end, so the sender's signal is what lets this call return.
  EXPECT_EQ(Zelto::waitGlobalSignal, Zelto::waitAny(nullptr, 0, -1));
  sender.join();
}

TEST_F(SignalEvent, ThreadThatNeverWaitsMakesNoEventRecord) {
  auto countFds = [] {
    int n = 0;
    // F_GETFD fails on a closed descriptor, so this counts the open ones. Only the differences
    // between counts matter.
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) ++n;
    return n;
  };
  int before = -1, after = -1, afterWait = -1;
  BodyThread t([&] {
    before = countFds();
    // Reading the stop flag must not open descriptors; the first wait does, even one of 0 ms.
    Zelto::getHupSignalCatched();
    after = countFds();
    Thread::msleep(0);
    afterWait = countFds();
  });
  t.start();
  EXPECT_EQ(0, t.wait());
  EXPECT_EQ(before, after);
  EXPECT_EQ(before + 3, afterWait);  // signal, I/O and condition events
}

class OutsideSignals : public SignalClean, public ::testing::WithParamInterface<int> {};

TEST_P(OutsideSignals, SetStopFlagLogAndEndOneWait) {
  Zelto::installSignalHandlers();
  Zelto::installSignalHandlers();  // a second call changes nothing
  const int sig = GetParam();
  const int expected = sig == SIGINT ? 2 : sig == SIGTERM ? 15 : 1;
  ::testing::internal::CaptureStderr();
  Sleepers sleepers(2);
  ASSERT_TRUE(basetest::globalWaitersReach(2));
  ASSERT_EQ(0, kill(getpid(), sig));
  ASSERT_TRUE(basetest::eventually([&] { return sleepers.finished() == 1; }));
  EXPECT_EQ(expected, Zelto::getHupSignalCatched());
  EXPECT_EQ(1, Zelto::getSignalWinEventHandle()->waiterCount());
  // The signal from outside ended one sleep; this one ends the other so that join() returns soon.
  Zelto::sendSignal(expected);
  sleepers.join();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("INFO: Caught signal " + std::to_string(expected) + ".\n"))
      << out;
  for (const auto& r : sleepers.results()) EXPECT_TRUE(startsWith(r, kGlobal)) << r;
}

INSTANTIATE_TEST_SUITE_P(Base, OutsideSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST_F(SignalEvent, AStoppedWatcherKeepsSignalsForTheNextOne) {
  Zelto::installSignalHandlers();
  Zelto::stopSignalWatcher();
  Zelto::stopSignalWatcher();  // a second stop changes nothing
  ::testing::internal::CaptureStderr();
  // A signal sent to the own process reaches a thread before kill returns.
  ASSERT_EQ(0, kill(getpid(), SIGHUP));
  // With no watcher running the signal is not handled yet, so the flag is still 0. The next
  // watcher picks it up.
  EXPECT_EQ(0, Zelto::getHupSignalCatched());
  Zelto::installSignalHandlers();
  // The event is set last, after the flag and the log line.
  ASSERT_TRUE(basetest::eventually([] { return Zelto::getSignalWinEventHandle()->isSet(); }));
  EXPECT_EQ(1, Zelto::getHupSignalCatched());
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("INFO: Caught signal 1.\n")) << out;
}

TEST_F(SignalEvent, BrokenPipeDoesNotEndTheProcess) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Here
  // write must fail with EPIPE instead.
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(-1, write(fds[1], "x", 1));
  EXPECT_EQ(EPIPE, errno);
  close(fds[1]);
}

TEST(EventTest, AutoResetKeepsOneSettingWithoutWaiters) {
  Zelto::Event e;
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(e.tryConsume());
  e.set();
  e.set();
  e.set();
  EXPECT_TRUE(e.isSet());
  EXPECT_EQ(0, e.waiterCount());
  EXPECT_TRUE(e.tryConsume());
  EXPECT_FALSE(e.tryConsume());
  e.set();
  e.reset();
  EXPECT_FALSE(e.isSet());
  EXPECT_GE(e.fd(), 0);
  EXPECT_TRUE(fcntl(e.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(EventTest, UnsignedTimeOuts) {
  EXPECT_EQ(-1, Zelto::waitTimeoutFromMs(UINT_MAX));
  // UINT_MAX alone means endless. Other values above INT_MAX are capped: 4294967294 and 2147483648
  // both become 2147483647 and do not turn negative.
  EXPECT_EQ(INT_MAX, Zelto::waitTimeoutFromMs(UINT_MAX - 1));
  EXPECT_EQ(INT_MAX, Zelto::waitTimeoutFromMs(static_cast<unsigned>(INT_MAX) + 1));
  EXPECT_EQ(0, Zelto::waitTimeoutFromMs(0));
  EXPECT_EQ(250, Zelto::waitTimeoutFromMs(250));
}

TEST_F(SignalEvent, EndlessSleepEndsOnlyBySignal) {
  std::thread sender([] {
    ASSERT_TRUE(basetest::globalWaitersReach(1));
    Zelto::sendSignal(1);
  });
  EXPECT_TRUE(startsWith(sleepResult(UINT_MAX), kGlobal));
  sender.join();
}

}  // namespace
