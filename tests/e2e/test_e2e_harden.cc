// The rendering daemon attacked end to end: a client that stalls in the middle of its
// download, many short-lived clients at once, a client stream that is gone, settings
// that would hang or cripple the daemon, an unusable cache and a second instance on the
// same cache.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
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
// Far above the daemon's own time-out of a call on a client's stream: a request that
// runs into this one hangs.
constexpr CORBA::ULong requestMillis = 180000;

// What one request answered: "ok", a preview exception's kind and message, or
// "system <name>" for anything else.
std::string outcomeOf(preview::IHPGLRenderer_ptr renderer, preview::IMimeInputStream_ptr input,
                      unsigned long px) {
  try {
    preview::IMimeInputStream_var result =
        renderer->renderPngByPixelSize(input, px, false, 0, "", preview::AnnotationSeq());
    result->close();
    return "ok";
  } catch (const preview::IOError& e) {
    return std::string("IOError ") + e.message.in();
  } catch (const preview::Timeout&) {
    return "Timeout";
  } catch (const preview::VEKTError& e) {
    return std::string("VEKTError ") + e.message.in();
  } catch (const preview::DRMError& e) {
    return std::string("DRMError ") + e.message.in();
  } catch (const CORBA::Exception& e) {
    return std::string("system ") + e._name();
  }
}

// A daemon started with "-n" on its own installation, and its renderer with a generous
// time-out of the test's own calls.
class Daemon {
 public:
  Daemon(const std::map<std::string, std::string>& settings, const std::string& app)
      : inst_(e2eNaming().port(), {}, settings, app), process_(inst_, {"-a" + app, "-n", "--stderr"}) {
    started_ = process_.start();
    if (started_) renderer_ = waitForRenderer(app, startMillis);
    if (!CORBA::is_nil(renderer_.in())) omniORB::setClientCallTimeout(renderer_.in(), requestMillis);
  }
  bool ready() const { return started_ && !CORBA::is_nil(renderer_.in()); }
  preview::IHPGLRenderer_ptr renderer() const { return renderer_.in(); }
  Installation& inst() { return inst_; }
  QuorveldProcess& process() { return process_; }

 private:
  Installation inst_;
  QuorveldProcess process_;
  bool started_ = false;
  preview::IHPGLRenderer_var renderer_;
};

// A drawing of about `bytes` bytes: many short strokes.
std::string largeHpgl(size_t bytes) {
  std::string data = "IN;SP1;";
  for (int i = 0; data.size() < bytes; ++i)
    data += "PU" + std::to_string(i % 4000) + ",0;PD" + std::to_string(i % 4000) + ",2000;";
  return data + "PU;SP0;";
}

// Starts a render of a large drawing whose stream stops answering after its first
// block.  Returns the pending outcome; the stream hangs once this returns.
std::future<std::string> renderWithStalledClient(preview::IHPGLRenderer_ptr renderer,
                                                 ActiveMemoryStream& stream) {
  stream.servant().setDelay(std::chrono::milliseconds(50));
  preview::IMimeInputStream_var input = preview::IMimeInputStream::_duplicate(stream.ref());
  preview::IHPGLRenderer_var target = preview::IHPGLRenderer::_duplicate(renderer);
  std::future<std::string> outcome = std::async(std::launch::async, [target, input] {
    return outcomeOf(target.in(), input.in(), 200);
  });
  while (stream.servant().calls("readBlock") == 0 &&
         outcome.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  stream.servant().setHang(true);
  return outcome;
}

// The targets of the open descriptors of `pid` ("socket:[123]", "/path", …).
std::vector<std::string> openDescriptors(pid_t pid) {
  std::vector<std::string> targets;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return targets;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[4096];
    ssize_t n = readlink((fdDir + e->d_name).c_str(), target, sizeof target - 1);
    targets.emplace_back(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  closedir(dir);
  return targets;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += w + "\n";
  return text;
}

TEST(HardenTest, AStalledClientFailsItsDownloadWithIOErrorAndFreesTheWorker) {
  Daemon daemon({{"quorveld_job_nWorkers", "1"}, {"quorveld_job_renderTimeout", "5"}}, "stall");
  ASSERT_TRUE(daemon.ready()) << daemon.process().log();
  auto stalled = clientStream("stalled", largeHpgl(256 * 1024));
  std::future<std::string> outcome = renderWithStalledClient(daemon.renderer(), *stalled);
  ASSERT_EQ(outcome.wait_for(std::chrono::milliseconds(2 * requestMillis)),
            std::future_status::ready);
  // The daemon's call time-out ends the download, not the test's.
  EXPECT_EQ(outcome.get(), "IOError TIMEOUT") << daemon.process().log();
  EXPECT_GE(stalled->servant().hangingCalls(), 1);
  stalled->servant().setHang(false);

  // The only worker is free again.
  auto next = clientStream("after-stall", rectangleHpgl());
  EXPECT_EQ(outcomeOf(daemon.renderer(), next->ref(), 200), "ok") << daemon.process().log();
  EXPECT_EQ(daemon.process().stop(SIGTERM, startMillis), 0) << daemon.process().log();
}

TEST(HardenTest, SigtermEndsTheDaemonWithinTenSecondsWhileAClientStalls) {
  Daemon daemon({{"quorveld_job_renderTimeout", "5"}}, "stallstop");
  ASSERT_TRUE(daemon.ready()) << daemon.process().log();
  auto stalled = clientStream("stalled-at-stop", largeHpgl(256 * 1024));
  std::future<std::string> outcome = renderWithStalledClient(daemon.renderer(), *stalled);
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
  ASSERT_GE(stalled->servant().hangingCalls(), 1);

  EXPECT_EQ(daemon.process().stop(SIGTERM, 10000), 0) << daemon.process().log();
  EXPECT_NE(daemon.process().log().find("finished with status [0]."), std::string::npos);
  stalled->servant().setHang(false);
  outcome.wait();
}

TEST(HardenTest, ShortLivedClientsSeeNoSystemExceptionAndLeaveNoDescriptorsBehind) {
  Daemon daemon({{"quorveld_job_renderTimeout", "60"}}, "load");
  ASSERT_TRUE(daemon.ready()) << daemon.process().log();
  const pid_t pid = daemon.process().pid();
  const std::string drawing = daemon.inst().dir() + "/load.plt";
  std::ofstream(drawing) << rectangleHpgl();
  const std::string work = daemon.inst().dir() + "/load";
  mkdir(work.c_str(), 0755);
  const auto load = [&](const char* clients, const char* requests, std::string* out) {
    return runProgram({QUORLOAD_PROGRAM, "--naming",
                       "127.0.0.1:" + std::to_string(e2eNaming().port()), "--app", "load",
                       "--clients", clients, "--requests", requests, drawing, work},
                      out);
  };
  // One client first, so that every thread of the daemon has started, then time for
  // the maintenance pass and the ORB's scan to release what it left.
  std::string out;
  ASSERT_EQ(load("1", "1", &out), 0) << out << daemon.process().log();
  std::this_thread::sleep_for(std::chrono::seconds(25));
  const std::vector<std::string> idle = openDescriptors(pid);
  ASSERT_FALSE(idle.empty());

  const int status = load("32", "4", &out);
  EXPECT_EQ(status, 0) << out << daemon.process().log();
  EXPECT_NE(out.find("requests: 128"), std::string::npos) << out;
  EXPECT_EQ(out.find("system"), std::string::npos) << out;

  // Streams are released by the maintenance pass, idle connections to the clients by
  // the ORB's scan: both within seconds.
  std::vector<std::string> now = openDescriptors(pid);
  for (int i = 0; i < 600 && now.size() > idle.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = openDescriptors(pid);
  }
  EXPECT_LE(now.size(), idle.size()) << "idle:\n" << joined(idle) << "now:\n" << joined(now);
  EXPECT_EQ(daemon.process().stop(SIGTERM, startMillis), 0) << daemon.process().log();
}

TEST(HardenTest, AStreamThatIsGoneIsAnIOErrorNotASystemException) {
  Daemon daemon({}, "gone");
  ASSERT_TRUE(daemon.ready()) << daemon.process().log();
  // A reference to a stream its client has already dropped.
  preview::IMimeInputStream_var gone;
  {
    auto dropped = clientStream("dropped", rectangleHpgl());
    gone = preview::IMimeInputStream::_duplicate(dropped->ref());
  }
  EXPECT_EQ(outcomeOf(daemon.renderer(), gone.in(), 300), "IOError OBJECT_NOT_EXIST")
      << daemon.process().log();
  try {
    preview::IMimeInputStream_var pdf = daemon.renderer()->renderPdf(
        gone.in(), preview::PdfInfoSeq(), 0, "", preview::AnnotationSeq());
    ADD_FAILURE() << "renderPdf of a stream that is gone answered a document";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "OBJECT_NOT_EXIST");
  } catch (const CORBA::Exception& e) {
    ADD_FAILURE() << "renderPdf: " << e._name();
  }
  EXPECT_EQ(daemon.process().stop(SIGTERM, startMillis), 0) << daemon.process().log();
}

TEST(HardenTest, RenderTimeoutZeroStillServes) {
  Daemon daemon({{"quorveld_job_renderTimeout", "0"}}, "zero");
  ASSERT_TRUE(daemon.ready()) << daemon.process().log();
  auto stream = clientStream("zero", rectangleHpgl());
  // The request gives up as soon as rendering has begun, but the job runs on; once it
  // is cached the same request is answered.
  std::string outcome;
  for (int i = 0; i < 200; ++i) {
    outcome = outcomeOf(daemon.renderer(), stream->ref(), 300);
    if (outcome != "Timeout") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(outcome, "ok") << daemon.process().log();
  EXPECT_EQ(daemon.renderer()->getLoadFactor(), 100 * sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(daemon.process().stop(SIGTERM, startMillis), 0) << daemon.process().log();
}

TEST(HardenTest, StartUpRefusesNoWorkersAndACacheItCannotWrite) {
  struct Case {
    std::map<std::string, std::string> settings;
    const char* plantedFile;  // a file where the cache needs a directory
    const char* logged;
  } cases[] = {
      {{{"quorveld_job_nWorkers", "0"}}, nullptr, "quorveld_job_nWorkers must be at least 1."},
      {{}, "cache/7f", "/cache/7f/ is no directory."},
  };
  for (const Case& c : cases) {
    Installation inst(e2eNaming().port(), {}, c.settings);
    if (c.plantedFile != nullptr) {
      mkdir(inst.cacheDir().c_str(), 0755);
      mkdir((inst.cacheDir() + "/cache").c_str(), 0755);
      std::ofstream(inst.cacheDir() + "/" + c.plantedFile) << "not a directory";
    }
    // A daemon that starts all the same is stopped when `refused` goes.
    QuorveldProcess refused(inst, {"-n", "--stderr"});
    ASSERT_TRUE(refused.start());
    EXPECT_EQ(refused.waitExit(startMillis), 1) << refused.log();
    const std::string out = refused.log();
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_NE(out.find("finished with status [1]."), std::string::npos) << out;
    // Refused before the renderer was bound.
    EXPECT_EQ(out.find("Bound new CORBA context"), std::string::npos) << out;
  }
}

TEST(HardenTest, ASecondInstanceOnTheSameCacheFailsAndLeavesTheFirstServing) {
  Daemon first({}, "twice");
  ASSERT_TRUE(first.ready()) << first.process().log();
  {
    QuorveldProcess second(first.inst(), {"-atwice", "-n", "--stderr"});
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.waitExit(startMillis), 1) << second.log();
    EXPECT_NE(second.log().find("is in use by another quorveld process."), std::string::npos)
        << second.log();
  }

  CORBA::Object_var bound = resolveRenderer("twice");
  ASSERT_FALSE(CORBA::is_nil(bound.in()));
  EXPECT_TRUE(bound->_is_equivalent(first.renderer()));
  auto stream = clientStream("twice", rectangleHpgl());
  EXPECT_EQ(outcomeOf(first.renderer(), stream->ref(), 200), "ok") << first.process().log();
  EXPECT_EQ(first.process().stop(SIGTERM, startMillis), 0) << first.process().log();
}

}  // namespace
}  // namespace QuorTest
