// Small helpers shared by the socket library's tests: the message of a failing call,
// what a call writes to standard error, and a private pipe directory per test.
#ifndef QUOR_TESTS_ZELTOSOCK_SOCK_TEST_UTIL_H
#define QUOR_TESTS_ZELTOSOCK_SOCK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "testerrors.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltopipedir.h"

namespace sock_test {

// The pipe name prefix, backslash, backslash, '.', backslash, "pipe", backslash.
const std::string kPrefix = "\\\\.\\pipe\\";

// The what() of the Zelto::Exception `f` throws, "<no error>" when it throws none.
using QuorTest::errorOf;

// What `f` writes to standard error.
inline std::string stderrOf(const std::function<void()>& f) {
  char path[] = "/tmp/zsock-stderr-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(fd, 2);
  f();
  fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  unlink(path);
  return text;
}

// A fixture whose local pipes live in a private directory, removed afterwards; the
// process-wide stop state is cleared before and after each test.
class PipeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zsock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Zelto::Sock::setPipeDirectory(dir_);
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
  }
  void TearDown() override {
    Zelto::Sock::setPipeDirectory("");
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  std::string dir_;
};

}  // namespace sock_test

#endif  // QUOR_TESTS_ZELTOSOCK_SOCK_TEST_UTIL_H
