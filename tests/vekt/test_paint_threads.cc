// A page drawn by several threads fails as a whole when one of them runs out of memory: a
// helper thread's failure, or the calling thread's while helpers draw, becomes the page's
// error with its text, and the process lives on. Allocations are made to fail by this
// program's own operator new, on the threads a test chooses; each render runs in a child
// process, so that a failure that ends the process fails the test instead of the program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "vekt.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"
#include "vekt_test_env.h"

// The sanitizers bring an operator new of their own, which this program's would clash with.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEKT_TEST_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEKT_TEST_OWN_NEW 0
#endif
#endif
#ifndef VEKT_TEST_OWN_NEW
#define VEKT_TEST_OWN_NEW 1
#endif

namespace {

// Which allocations fail.
enum class Failing {
  kNone,
  // Every allocation off the test's own thread.
  kHelpers,
  // Every allocation on the test's own thread once another thread has allocated.
  kCaller,
};

std::atomic<Failing> g_failing{Failing::kNone};
std::atomic<bool> g_otherAllocated{false};
std::thread::id g_caller;

[[maybe_unused]] bool failHere() {
  const Failing mode = g_failing.load(std::memory_order_relaxed);
  if (mode == Failing::kNone) return false;
  const bool caller = std::this_thread::get_id() == g_caller;
  if (!caller) g_otherAllocated.store(true);
  if (mode == Failing::kHelpers) return !caller;
  return caller && g_otherAllocated.load();
}

#if VEKT_TEST_OWN_NEW
void* allocate(size_t n) {
  if (failHere()) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
#endif

}  // namespace

#if VEKT_TEST_OWN_NEW
void* operator new(size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

std::string tempPng(const std::string& name) {
  return std::string(testing::TempDir()) + "/vekt_threads_" + std::to_string(getpid()) + "_" +
         name + ".png";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An antialiased page of thin lines in many bands, drawn by four threads, its record
// read back from its file by every band: each thread allocates for every band it draws.
// Written with allocations failing as `mode` says. Runs in a child: exit 0 when the page
// failed with an out-of-memory text and left no file behind, 1 when it was written, 2
// when it failed otherwise.
int writeFailingPage(Failing mode, const std::string& png) {
  constexpr int kSide = 600;
  const double box[4] = {0, 0, kSide, kSide};
  vekt_device* dev =
      vekt_new_paint_device(vekt_new_png_image(kSide, kSide, 24, 0, 1), png.c_str(), box, 1);
  if (dev == nullptr) return 3;
  if (vekt_paint_device_set_threads(dev, 4) != 0 || vekt::setPaintBandRows(dev, 8) != 0 ||
      vekt::setPaintRecordResident(dev, 0) != 0) {
    return 3;
  }
  for (int i = 0; i < kSide; i += 3) {
    vekt::moveTo(dev, 0, i);
    vekt::lineTo(dev, kSide, kSide - i);
    if (vekt::stroke(dev) != 0) return 3;
  }
  // Whatever the device still holds is recorded before allocations fail.
  if (vekt::gsave(dev) != 0 || vekt::grestore(dev) != 0) return 3;
  g_caller = std::this_thread::get_id();
  g_failing.store(mode);
  const int rc = vekt_showpage(dev, 0);
  g_failing.store(Failing::kNone);
  const std::string error = vekt_get_error();
  vekt_device_destroy(dev);
  if (rc == 0) return 1;
  if (lower(error).find("out of memory") == std::string::npos) {
    fprintf(stderr, "the page failed with: %s\n", error.c_str());
    return 2;
  }
  return access(png.c_str(), F_OK) == 0 ? 4 : 0;
}

void expectPageFails(Failing mode, const std::string& name) {
  if (!VEKT_TEST_OWN_NEW) GTEST_SKIP() << "allocations cannot be made to fail here";
  const std::string png = tempPng(name);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(writeFailingPage(mode, png));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the page was written; 2: it failed with another text; 4: its file stayed";
  std::remove(png.c_str());
}

TEST(PaintThreads, HelperThreadOutOfMemoryFailsThePage) {
  expectPageFails(Failing::kHelpers, "helpers");
}

TEST(PaintThreads, CallingThreadOutOfMemoryWhileHelpersDrawFailsThePage) {
  expectPageFails(Failing::kCaller, "caller");
}

// The same page without failures is written, so that the failures above are the ones
// the tests make.
TEST(PaintThreads, PageWithoutFailuresIsWritten) {
  const std::string png = tempPng("plain");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(writeFailingPage(Failing::kNone, png));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::remove(png.c_str());
}

}  // namespace
