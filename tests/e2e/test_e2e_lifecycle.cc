// The rendering daemon's life end to end: stop by SIGTERM and what it unbinds, the cache
// across a restart, the worker child of a forking daemon, "/service" with "-s" and "-k",
// and the start-up failures that end it with status 1.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

// The upper limit for each wait in these tests, for starting as well as for stopping. The waits
// end as soon as their condition holds, so a large value costs time only when a test fails.
constexpr int startMillis = 30000;

// Two daemons run one after the other over the same installation, each destroyed at the end of its
// block. They also cover both spellings of the option, "-alife" and "-a life".
TEST(LifecycleTest, SigtermEndsWithZeroAndRemovesOnlyItsOwnBinding) {
  Installation inst(e2eNaming().port(), {}, {}, "life");
  {
    QuorveldProcess daemon(inst, {"-alife", "-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("life", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
    EXPECT_NE(daemon.log().find("finished with status [0]."), std::string::npos);
    CORBA::Object_var left = resolveRenderer("life");
    EXPECT_TRUE(CORBA::is_nil(left.in()));
  }
  {
    QuorveldProcess daemon(inst, {"-a", "life", "-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("life", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    // A newer instance takes the name over; the old one must leave it alone.
    auto newer = clientStream("stand-in", "");
    // Only the identity of the bound object matters, so a stream object can stand in for a newer
    // renderer. The comparison after the stop uses _is_equivalent, as a binding that merely exists
    // could still be the old daemon's.
    rebindRenderer("life", newer->ref());
    EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
    CORBA::Object_var left = resolveRenderer("life");
    ASSERT_FALSE(CORBA::is_nil(left.in()));
    EXPECT_TRUE(left->_is_equivalent(newer->ref()));
  }
}

TEST(LifecycleTest, CacheIsKeptAcrossARestart) {
  Installation inst(e2eNaming().port(), {}, {{"quorveld_job_renderTimeout", "30"}}, "again");
  std::string bytes[2];
  for (int run = 0; run < 2; ++run) {
    // The daemon lives for one pass of the loop while the installation outlives both, so what the
    // second process shares with the first is the directory on disk and no memory.
    QuorveldProcess daemon(inst, {"-aagain", "-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("again", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    // A new client object in each pass, with counters that start at zero. The zero reads expected
    // in the second pass therefore speak for the second process alone, and show that name and
    // parameters were enough to find the result.
    auto stream = clientStream("kept", rectangleHpgl());
    preview::IMimeInputStream_var result = described([&] {
      return renderer->renderPngByPixelSize(stream->ref(), 320, false, 0, "",
                                            preview::AnnotationSeq());
    });
    bytes[run] = fetchResult(result.in(), inst.dir() + "/run" + std::to_string(run) + ".png");
    // The second process finds the first one's result on disk.
    if (run == 1) {
      EXPECT_EQ(stream->servant().calls("readBlock"), 0);
    }
    EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
  }
  EXPECT_EQ(bytes[1], bytes[0]);
}

TEST(LifecycleTest, ForkingDaemonRespawnsAKilledWorkerChildWhichBindsAgain) {
  Installation inst(e2eNaming().port(), {}, {{"quorveld_no_fork", "false"}}, "forked");
  QuorveldProcess master(inst, {"-aforked", "--stderr"});
  ASSERT_TRUE(master.start());
  preview::IHPGLRenderer_var first = waitForRenderer("forked", startMillis);
  ASSERT_FALSE(CORBA::is_nil(first.in())) << master.log();
  std::vector<pid_t> children = childrenOf(master.pid());
  ASSERT_EQ(children.size(), 1u) << master.log();
  ASSERT_EQ(kill(children[0], SIGKILL), 0);

  // SIGKILL leaves the child no chance to unbind, so its dead reference is still under the name.
  // Passing `first` makes the wait go on until a different reference appears; otherwise the stale
  // one could be returned at once.
  preview::IHPGLRenderer_var second = waitForRenderer("forked", startMillis, first.in());
  ASSERT_FALSE(CORBA::is_nil(second.in())) << master.log();
  // A call that the new child has to answer, which a reference alone would not prove. With eight
  // processors online the expected value is 800.
  EXPECT_EQ(second->getLoadFactor(), 100 * sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<pid_t> now = childrenOf(master.pid());
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], children[0]);
  EXPECT_EQ(master.stop(SIGTERM, startMillis), 0) << master.log();
}

TEST(LifecycleTest, ServiceModeAnswersStatusAndStopsOnKill) {
  Installation inst(e2eNaming().port(), {}, {}, "svc");
  QuorveldProcess service(inst, {"/service", "svc_quorveld", "-asvc", "--stderr"});
  ASSERT_TRUE(service.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("svc", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << service.log();
  // The master answers once every child has left its console.
  ASSERT_TRUE(service.waitForLog("Windows Service has been successfully started.", startMillis)) << service.log();

  std::string status;
  EXPECT_EQ(runQuorveld(inst, {"-asvc", "-s"}, &status), 0) << status;
  EXPECT_NE(status.find("quorveld 4.2.0-1 ("), std::string::npos) << status;
  EXPECT_NE(status.find("svc_quorveld is up since"), std::string::npos) << status;
  // The master's header and the child's, which adds its job information and the cache
  // statistics.
  const size_t header = status.find("quorveld 4.2.0-1 (");
  // The search starts one character after the first header, so it finds a second one and not the
  // same again.
  EXPECT_NE(status.find("quorveld 4.2.0-1 (", header + 1), std::string::npos) << status;
  EXPECT_NE(status.find("***** Latest job information"), std::string::npos) << status;
  EXPECT_NE(status.find("***** Cache statistics"), std::string::npos) << status;

  std::string killed;
  EXPECT_EQ(runQuorveld(inst, {"-asvc", "-k"}, &killed), 0) << killed;
  // No signal is sent here: the master has to end by itself because of the "-k" call made by
  // another process.
  EXPECT_EQ(service.waitExit(startMillis), 0) << service.log();
  CORBA::Object_var left = resolveRenderer("svc");
  EXPECT_TRUE(CORBA::is_nil(left.in()));
}

TEST(LifecycleTest, AChildThatCannotStartIsRestartedInConsoleModeAndFailsTheService) {
  const std::map<std::string, std::string> noBaseDir{{"quorveld_cache_baseDir", ""}};
  {
    Installation inst(e2eNaming().port(), noBaseDir, {{"quorveld_no_fork", "false"}});
    QuorveldProcess master(inst, {"--stderr"});
    ASSERT_TRUE(master.start());
    // The child ends with status 1 after its start line, again and again.
    ASSERT_TRUE(master.waitForLog("child 1: Starting quorveld", startMillis)) << master.log();
    // Reads the log anew on each call, as it is still growing, and holds once the start line
    // occurs twice. One occurrence would only show the first attempt.
    const auto second = [&] {
      const std::string log = master.log();
      size_t first = log.find("child 1: Starting quorveld");
      return first != std::string::npos &&
             log.find("child 1: Starting quorveld", first + 1) != std::string::npos;
    };
    // At most 300 waits of 100 ms, which is the same 30 seconds as startMillis.
    for (int i = 0; i < 300 && !second(); ++i) usleep(100000);
    EXPECT_TRUE(second()) << master.log();
    EXPECT_EQ(master.stop(SIGTERM, startMillis), 0) << master.log();
  }
  {
    Installation inst(e2eNaming().port(), noBaseDir, {});
    std::string out;
    // The same broken configuration as above, but in service mode the failing child ends the
    // master too. runQuorveld can therefore wait for the exit status, while the console master had
    // to be stopped by a signal.
    EXPECT_EQ(runQuorveld(inst, {"/service", "quor_quorveld", "--stderr"}, &out), 1) << out;
    EXPECT_NE(out.find("child 1 failed before leaving console."), std::string::npos) << out;
  }
}

TEST(LifecycleTest, StartUpFailuresEndWithStatusOne) {
  // `product` holds the configuration keys of the case and `logged` a part of the message it must
  // cause. The text is checked as well as the status, since status 1 alone would also fit a
  // failure for some other reason.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> product;
    const char* logged;
  } cases[] = {
      {{"-n", "--stderr", "-a"}, {}, "No application name for option -a given."},
      {{"--stderr", "-x"}, {}, "Unknown option -x specified."},
      {{"--stderr", "-nx"}, {}, "Unknown option -nx specified."},
      {{"--stderr", "-n"}, {{"quorveld_cache_baseDir", ""}}, "quorveld_cache_baseDir"},
      {{"--stderr", "-n"}, {{"quorveld_png_thin_alpha", "1.5"}},
       "Thin alpha 1.5 does not lie in the interval [0.001,1.0]."},
      {{"--stderr", "-n", "-anoconf"}, {}, "noconf"},
  };
  for (const Case& c : cases) {
    Installation inst(e2eNaming().port(), c.product, {});
    std::string out;
    EXPECT_EQ(runQuorveld(inst, c.args, &out), 1) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_NE(out.find("finished with status [1]."), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace QuorTest
