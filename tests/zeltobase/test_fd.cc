// Tests of the descriptor owner and the whole-buffer write: who closes what, and that a
// write either delivers every byte or fails with the reason.
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zeltofd.h"

namespace {

// write(2) as the kernel may answer it but seldom does on demand: while a script is set,
// each write to kScriptedFd takes the next step, a count of bytes accepted (0 included)
// or a negative errno.  Every other write goes to the kernel.
constexpr int kScriptedFd = 1 << 20;
const std::vector<ssize_t>* g_script = nullptr;
size_t g_calls = 0;
std::string g_accepted;

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  if (g_script == nullptr || fd != kScriptedFd) return syscall(SYS_write, fd, buf, n);
  // Past the end of the script every call fails, so a caller that loops shows in the
  // count instead of hanging the test.
  ssize_t step = g_calls < g_script->size() ? (*g_script)[g_calls] : -EIO;
  ++g_calls;
  if (step < 0) {
    errno = static_cast<int>(-step);
    return -1;
  }
  size_t taken = std::min(static_cast<size_t>(step), n);
  g_accepted.append(static_cast<const char*>(buf), taken);
  return static_cast<ssize_t>(taken);
}

namespace {

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsAndNothingElse) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Zelto::UniqueFd fd(raw);
    EXPECT_TRUE(fd.valid());
    EXPECT_EQ(fd.get(), raw);
  }
  EXPECT_FALSE(isOpen(raw)) << "the owner left its descriptor open";

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Zelto::UniqueFd fd(raw);
    EXPECT_EQ(fd.release(), raw);
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_TRUE(isOpen(raw)) << "a released descriptor was closed";
  close(raw);

  Zelto::UniqueFd none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.close(), 0);
}

TEST(UniqueFd, MovesHandOverAndResetClosesTheOldOne) {
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  Zelto::UniqueFd a(first);
  Zelto::UniqueFd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), first);
  Zelto::UniqueFd c(second);
  c = std::move(b);  // c's own descriptor goes
  EXPECT_FALSE(isOpen(second));
  EXPECT_EQ(c.get(), first);
  c.reset();
  EXPECT_FALSE(isOpen(first));
}

TEST(UniqueFd, ClosesOnlyOnce) {
  Zelto::UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  const int number = fd.get();
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  // The freed number goes to someone else at once, as it would in a busy process; the
  // emptied owner must leave it alone when it goes.
  Zelto::UniqueFd other(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(dup2(other.get(), number), number);
  { Zelto::UniqueFd emptied(std::move(fd)); }
  EXPECT_TRUE(isOpen(number)) << "a closed owner closed its old number again";
  close(number);
}

TEST(UniqueFd, CloseReportsTheFailureOfClose) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  Zelto::UniqueFd fd(raw);
  close(raw);  // behind the owner's back: its own close must now fail
  errno = 0;
  EXPECT_EQ(fd.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(fd.valid());
}

TEST(WriteAll, DeliversMoreThanAPipeHolds) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  Zelto::UniqueFd readEnd(p[0]);
  Zelto::UniqueFd writeEnd(p[1]);
  // More than a pipe holds, so the write waits for the reader before it is done.
  const std::string text(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(readEnd.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(Zelto::writeAll(writeEnd.get(), text));
  writeEnd.reset();
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_EQ(got, text);
  EXPECT_TRUE(Zelto::writeAll(-1, "", 0)) << "nothing to write is no failure";
}

TEST(WriteAll, FailsWithTheSystemsReason) {
  struct Case {
    const char* what;
    int fd;
    int error;
  };
  Zelto::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  Zelto::UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly.valid());
  const Case cases[] = {
      {"a full device", full.get(), ENOSPC},
      {"a descriptor open for reading", readOnly.get(), EBADF},
      {"no descriptor", -1, EBADF},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_FALSE(Zelto::writeAll(c.fd, std::string("data"))) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
}

TEST(WriteAll, ContinuesShortWritesRetriesEintrAndNeverLoopsOnNoProgress) {
  struct Case {
    const char* what;
    std::vector<ssize_t> script;
    bool ok;
    int error;             // errno on failure
    size_t calls;          // writes made
    const char* accepted;  // bytes the writes took, in order
  };
  const Case cases[] = {
      {"short writes", {3, 1, 100}, true, 0, 3, "abcdefghij"},
      {"interrupted before any byte", {-EINTR, -EINTR, 100}, true, 0, 3, "abcdefghij"},
      {"interrupted between short writes", {4, -EINTR, 100}, true, 0, 3, "abcdefghij"},
      {"no progress at the start", {0, 100}, false, ENOSPC, 1, ""},
      {"no progress after a short write", {6, 0, 100}, false, ENOSPC, 2, "abcdef"},
      {"an error after a short write", {2, -EIO}, false, EIO, 2, "ab"},
  };
  for (const Case& c : cases) {
    g_calls = 0;
    g_accepted.clear();
    g_script = &c.script;
    errno = 0;
    bool ok = Zelto::writeAll(kScriptedFd, std::string("abcdefghij"));
    int error = errno;
    g_script = nullptr;
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(g_calls, c.calls) << c.what;
    EXPECT_EQ(g_accepted, c.accepted) << c.what;
  }
}

}  // namespace
