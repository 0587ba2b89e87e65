// The daemon frame's tests that take their real time: the stop of children that do not
// stop when asked (SIGTERM after 10 s, SIGKILL after 30 s, every child reaped, the master
// still ends with 0), and the respawn pauses at their default length and after a child
// has served.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <unistd.h>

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

TEST_F(DaemonTest, RespawnPausesStartAtOneSecondAndDouble) {
  DaemonRun d({"-a", name_, "--early-exit"});
  expectRespawnPauses(d, 1, {1000, 2000, 4000}, std::chrono::seconds(20));
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
}

TEST_F(DaemonTest, RespawnPauseStartsOverOnceAChildHasServed) {
  // Children fail at start-up while the file exists.
  const std::string failing = dir_ + "/failing";
  std::ofstream(failing).close();
  DaemonRun d({"-a", name_, "--fail-while", failing, "--respawn-pause", "100,800"});
  expectRespawnPauses(d, 1, {100, 200, 400}, std::chrono::seconds(10));

  // The next child comes up and serves for longer than a failure at start-up lasts.
  ASSERT_EQ(unlink(failing.c_str()), 0);
  int ready = d.waitFor(" ready", 30);
  ASSERT_GE(ready, 0);
  const int child = childPid(d.lines()[static_cast<size_t>(ready)]);
  ASSERT_GT(child, 0);
  sleep(6);

  // It ends: started again at once; the children after it fail again, from the first pause.
  // On a loaded machine one more child may have failed before the file went away, so the
  // respawns are counted from the one that started the serving child.
  int respawns = 0;
  for (const std::string& line : d.lines())
    if (line.find("child 1 has been successfully respawned.") != std::string::npos) ++respawns;
  ASSERT_GE(respawns, 3);
  std::ofstream(failing).close();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  expectRespawnPauses(d, respawns + 1, {0, 100, 200}, std::chrono::seconds(10));
  EXPECT_GE(d.find("child 1 returned with status -9, now respawning..."), 0);
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
}

}  // namespace
