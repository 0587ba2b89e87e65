// The daemon frame's stop of children that do not stop when asked: SIGTERM after 10 s,
// SIGKILL after 30 s, every child reaped, the master still ends with 0.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "daemon_harness.h"

namespace {

using namespace daemon_harness;

TEST_F(DaemonTest, StubbornChildrenGetSigtermThenSigkill) {
  // Child 1 ignores the command but stops on SIGTERM; child 2 ignores both.
  DaemonRun d({"-a", name_, "-N", "2", "--ignore-stops"});
  ASSERT_GE(d.waitFor("child 1: testdaemon child 1 pid "), 0);
  ASSERT_GE(d.waitFor("child 2: testdaemon child 2 pid "), 0);
  ASSERT_GE(d.waitFor(" ready", 20, 2), 0);
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(120), 0);
  int command = d.find("sending signal 15 to child 1...");
  int ignored = d.find("child 1: testdaemon child 1 ignores stop 1");
  int term = d.find("Sending signal 15 to child 1 after 10 seconds.");
  int stopped = d.find("child 1 returned with status 0.");
  int kill2 = d.find("Sending signal 9 to child 2 after 30 seconds.");
  int reaped2 = d.find("child 2 returned with status -9.");
  ASSERT_GE(command, 0);
  EXPECT_GT(ignored, command);
  EXPECT_GT(term, ignored);
  EXPECT_GT(stopped, term);
  EXPECT_GT(kill2, stopped);
  EXPECT_GT(reaped2, kill2);
  EXPECT_GE(d.timeOf(term) - d.timeOf(command), std::chrono::seconds(9));
  EXPECT_GE(d.timeOf(kill2) - d.timeOf(command), std::chrono::seconds(29));
}

}  // namespace
