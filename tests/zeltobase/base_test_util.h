// Helpers shared by the base library's tests: clearing pending signals between tests,
// waiting (without a library wait) until threads are parked in a library wait, error
// texts and capturing log lines.
#ifndef QUOR_TESTS_ZELTOBASE_BASE_TEST_UTIL_H
#define QUOR_TESTS_ZELTOBASE_BASE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltothread.h"

namespace basetest {

// Clears the global signal event, the calling thread's signal event and the stop flag.
inline void clearSignals() {
  Zelto::getSignalWinEventHandle()->reset();
  Zelto::Thread::getSignalWinEventHandle()->reset();
  Zelto::resetHupSignalCatched();
}

// Polls `done` with plain sleeps (never a library wait, which would count as a waiter)
// for at most 30 s; true when it became true.
inline bool eventually(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// True once `n` threads wait on the global signal event.
inline bool globalWaitersReach(int n) {
  return eventually([n] { return Zelto::getSignalWinEventHandle()->waiterCount() >= n; });
}

// Fixture that starts and ends every test with no signal pending.
class SignalClean : public ::testing::Test {
 protected:
  void SetUp() override { clearSignals(); }
  void TearDown() override { clearSignals(); }
};

// A thread whose body is a function; waited for at destruction if still running.
class BodyThread : public Zelto::Thread {
 public:
  explicit BodyThread(std::function<void()> body) : body_(std::move(body)) {}
  ~BodyThread() override {
    if (isRunning()) wait();
  }

 protected:
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

// The message of the Zelto::Exception `fn` throws, expecting an error (priority 3) of the
// zeltostdc++ facility and, when `service` is not null, of that log service.  Adds a
// failure and returns "" when nothing is thrown.
template <typename Fn>
std::string stdCxxErrorOf(Fn fn, const zeltolog_service_st* service = nullptr) {
  try {
    fn();
  } catch (const Zelto::Exception& e) {
    EXPECT_EQ(e.getFacility(), 1);
    EXPECT_EQ(e.getPriority(), 3);
    if (service != nullptr) {
      EXPECT_EQ(e.getService(), service);
    }
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return std::string();
}

inline bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Runs `fn` while capturing standard error; returns what was written.
inline std::string captureLog(const std::function<void()>& fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace basetest

#endif  // QUOR_TESTS_ZELTOBASE_BASE_TEST_UTIL_H
