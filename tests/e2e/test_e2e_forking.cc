// The forking daemon end to end: its worker child serves when the master is the first
// process of a PID namespace (as in a container), uses every setting and log switch given
// to its master on the command line, and stops on its master's stop command.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

constexpr int startMillis = 30000;
// The master sends SIGTERM to a child that has not ended 10 s after the stop command; a
// stop that takes this long waited for it.
constexpr int kStopMillis = 8000;

using Settings = std::map<std::string, std::string>;

// The pid of process `pid` in its own PID namespace (the last "NSpid:" field), or -1.
pid_t pidInItsNamespace(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "NSpid:") != 0) continue;
    const size_t last = line.find_last_of(" \t");
    return last == std::string::npos ? -1 : static_cast<pid_t>(std::stol(line.substr(last + 1)));
  }
  return -1;
}

// A rendering of a small drawing, as any client asks for it.
void renderOnce(preview::IHPGLRenderer_ptr renderer, const std::string& name,
                const std::string& path) {
  auto stream = clientStream(name, rectangleHpgl());
  preview::IMimeInputStream_var result = described([&] {
    return renderer->renderPngByResolution(stream->ref(), 96.0, false, 0, "",
                                           preview::AnnotationSeq());
  });
  const Image image = decodePng((fetchResult(result.in(), path), path));
  EXPECT_GT(image.width, 0u);
}

// Clients that keep asking for renderings of sizes not asked for before, each on a
// thread of its own, until the object goes; a failed call (the daemon stopping) only ends
// that turn.
class Load {
 public:
  Load(preview::IHPGLRenderer_ptr renderer, int clients) {
    for (int t = 0; t < clients; ++t) {
      threads_.emplace_back([this, t, r = preview::IHPGLRenderer::_duplicate(renderer)] {
        preview::IHPGLRenderer_var own = r;
        for (int i = 0; !stop_; ++i) {
          try {
            auto stream = clientStream("load-" + std::to_string(t) + "-" + std::to_string(i),
                                       rectangleHpgl());
            preview::IMimeInputStream_var result = own->renderPngByPixelSize(
                stream->ref(), 300 + 10 * i, false, 0, "", preview::AnnotationSeq());
            result->close();
            ++answered_;
          } catch (const CORBA::Exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  // Waits up to `ms` until `n` requests have been answered.
  bool waitAnswered(int n, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (answered_ < n) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::vector<std::thread> threads_;
};

// Milliseconds from SIGTERM to the end of `daemon`, which must end with status 0.
long stopMillis(QuorveldProcess& daemon, pid_t target) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(kill(target, SIGTERM), 0);
  EXPECT_EQ(daemon.waitExit(startMillis), 0) << daemon.log();
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count());
}

TEST(ForkingTest, ServesAsTheFirstProcessOfAPidNamespace) {
  std::string unshared;
  ASSERT_EQ(runProgram({"unshare", "--pid", "--fork", "true"}, &unshared), 0)
      << "a PID namespace of its own needs root: " << unshared;
  Installation inst(e2eNaming().port(), {}, {{"quorveld_no_fork", "false"}}, "pidns");
  // unshare keeps its own SIGTERM to itself: the namespace's first process is stopped
  // directly, and dies with unshare should the test end early.
  QuorveldProcess daemon(inst, {"-apidns", "--stderr"},
                         {"unshare", "--pid", "--fork", "--kill-child"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("pidns", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  renderOnce(renderer.in(), "pidns-drawing", inst.dir() + "/pidns.png");
  EXPECT_EQ(daemon.log().find("now respawning"), std::string::npos) << daemon.log();

  const std::vector<pid_t> first = childrenOf(daemon.pid());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(pidInItsNamespace(first[0]), 1);
  std::printf("stop of the forking daemon as PID 1 of its namespace: %ld ms\n",
              stopMillis(daemon, first[0]));
  CORBA::Object_var left = resolveRenderer("pidns");
  EXPECT_TRUE(CORBA::is_nil(left.in()));
}

TEST(ForkingTest, TheServingChildUsesSettingsAndLogSwitchesOfTheCommandLine) {
  // The cache directory is known from the command line alone.
  Installation inst(e2eNaming().port(), {{"quorveld_cache_baseDir", ""}},
                    {{"quorveld_no_fork", "false"}}, "cmdline");
  const std::string cache = inst.dir() + "/cmdline-cache";
  QuorveldProcess daemon(inst, {"-acmdline", "--stderr", "--quorveld_cache_baseDir=" + cache,
                                "-v", "quor"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("cmdline", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  renderOnce(renderer.in(), "cmdline-drawing", inst.dir() + "/cmdline.png");
  EXPECT_EQ(access((cache + "/cache/00").c_str(), F_OK), 0) << daemon.log();
  // "-v quor" raised the child's level too: its debug lines reach the master.
  EXPECT_NE(daemon.log().find("child 1: Entering main, argc="), std::string::npos)
      << daemon.log();
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
}

TEST(ForkingTest, ASettingRefusedInOneModeIsRefusedInEvery) {
  const std::string refused = "--quorveld_png_thin_alpha=5";
  const char* message = "Thin alpha 5 does not lie in the interval [0.001,1.0].";
  const std::vector<std::vector<std::string>> modes = {
      {"-n", "--stderr", refused},
      {"/service", "quor_quorveld", "--stderr", refused},
  };
  for (const auto& args : modes) {
    Installation inst(e2eNaming().port(), {}, {});
    QuorveldProcess daemon(inst, args);
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitExit(startMillis), 1) << args[0] << "\n" << daemon.log();
    EXPECT_NE(daemon.log().find(message), std::string::npos) << args[0] << "\n" << daemon.log();
    daemon.stop(SIGKILL, startMillis);
  }
  // A forking master in console mode keeps starting its child, which refuses the value
  // every time and never serves.
  Installation inst(e2eNaming().port(), {}, {{"quorveld_no_fork", "false"}});
  QuorveldProcess daemon(inst, {"--stderr", refused});
  ASSERT_TRUE(daemon.start());
  EXPECT_TRUE(daemon.waitForLog(std::string("child 1: ") + message, startMillis)) << daemon.log();
  CORBA::Object_var bound = resolveRenderer("quor");
  EXPECT_TRUE(CORBA::is_nil(bound.in()));
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
}

TEST(ForkingTest, StopsOnItsMastersCommandIdleAndUnderLoad) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool load;
  } cases[] = {
      {"idle", {}, false},
      {"under load", {}, true},
      // "-n" keeps the master in the foreground; its child must still take commands.
      {"idle, -n", {"-n"}, false},
      {"under load, -n", {"-n"}, true},
  };
  Installation inst(e2eNaming().port(), {}, {{"quorveld_no_fork", "false"}}, "stops");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-astops", "--stderr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    QuorveldProcess daemon(inst, args);
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("stops", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    renderOnce(renderer.in(), "stops-first", inst.dir() + "/stops.png");
    std::unique_ptr<Load> load;
    if (c.load) {
      load.reset(new Load(renderer.in(), 4));
      ASSERT_TRUE(load->waitAnswered(8, startMillis)) << daemon.log();
    }
    const long ms = stopMillis(daemon, daemon.pid());
    std::printf("stop of the forking daemon, %s: %ld ms\n", c.what, ms);
    EXPECT_LT(ms, kStopMillis) << daemon.log();
    EXPECT_EQ(daemon.log().find("Sending signal 15 to child"), std::string::npos)
        << daemon.log();
  }
}

}  // namespace
}  // namespace QuorTest
