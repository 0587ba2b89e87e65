// The daemon under renders that take long, end to end: SIGTERM with every worker busy, a
// Ghostscript run past the render time bound (the job runner's tests take vekt's reader),
// and clean stops that log no error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "testtext.h"

namespace QuorTest {
namespace {

// Generous: nothing here is decided by speed.
constexpr int startMillis = 30000;
// The stop with every worker busy must end well within this.
constexpr long kBusyStopMillis = 30000;

// A drawing whose render at a large size keeps a worker busy for several seconds, within
// the bound on what a page may make the rasteriser draw: a sheet of many long random
// vectors, each of them a short drawing item.
std::string slowDrawing() {
  std::ostringstream hpgl;
  hpgl << "IN;SP1;PW0.5;";
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 40000;
  };
  for (int i = 0; i < 70000; ++i) {
    const unsigned x0 = next(), y0 = next(), x1 = next(), y1 = next();
    hpgl << "PU" << x0 << "," << y0 << ";PD" << x1 << "," << y1 << ";";
  }
  hpgl << "PU;SP0;";
  return hpgl.str();
}

// What the daemon answered a request: "ok", the exception's name, or "VEKTError: …".
std::string answer(preview::IHPGLRenderer_ptr renderer, const std::string& name,
                   const std::string& data, const std::string& mimeType, CORBA::Long pixels) {
  auto stream = clientStream(name, data, 1000000000.0, mimeType);
  try {
    preview::IMimeInputStream_var result = renderer->renderPngByPixelSize(
        stream->ref(), pixels, false, 0, "", preview::AnnotationSeq());
    result->close();
    return "ok";
  } catch (const preview::VEKTError& e) {
    return std::string("VEKTError: ") + e.message.in();
  } catch (const CORBA::Exception& e) {
    return e._name();
  }
}

// Milliseconds from SIGTERM to `target` until `daemon` has ended (status in *status).
long stopMillis(QuorveldProcess& daemon, pid_t target, int* status) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(kill(target, SIGTERM), 0);
  *status = daemon.waitExit(120000);
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count());
}

// The log's lines at priority ERROR.
std::vector<std::string> errorLines(const std::string& log) {
  std::vector<std::string> found;
  for (const std::string& line : lines(log))
    if (line.find("ERROR") != std::string::npos) found.push_back(line);
  return found;
}

TEST(StopTest, SigtermWithEveryWorkerBusyEndsTheDaemonSoon) {
  struct Case {
    const char* what;
    const char* noFork;
  } cases[] = {{"one process", "true"}, {"forking master", "false"}};
  const int workers = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst(e2eNaming().port(), {},
                      {{"quorveld_no_fork", c.noFork},
                       {"quorveld_job_nWorkers", std::to_string(workers)},
                       {"quorveld_job_renderTimeout", "1"}},
                      "busy");
    QuorveldProcess daemon(inst, {"-abusy", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("busy", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();

    // Each request leaves with Timeout after a second of rendering; its job renders on.
    std::vector<std::string> answers(workers);
    std::vector<std::thread> requests;
    for (int i = 0; i < workers; ++i) {
      requests.emplace_back([&, i] {
        answers[i] = answer(renderer.in(), "slow-" + std::to_string(i), slowDrawing(),
                            "image/hpgl", 16383);
      });
    }
    for (auto& t : requests) t.join();
    for (const std::string& a : answers) ASSERT_EQ(a, "Timeout") << daemon.log();
    // Every worker is taken.
    EXPECT_EQ(answer(renderer.in(), "one-more", rectangleHpgl(), "image/hpgl", 100), "Timeout");

    int status = -1;
    const long ms = stopMillis(daemon, daemon.pid(), &status);
    std::printf("SIGTERM with %d busy workers (%s): ended after %ld ms\n", workers, c.what, ms);
    EXPECT_LT(ms, kBusyStopMillis) << daemon.log();
    EXPECT_EQ(status, 0) << daemon.log();
  }
}

TEST(StopTest, RenderPastTheTimeBoundFailsWithItsTextAndIsNotCached) {
  TempDir dir;
  // A stand-in for Ghostscript that never ends on its own.
  const std::string script = dir.writeFile("slow-gs", "#!/bin/sh\nsleep 600\n");
  chmod(script.c_str(), 0755);
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_job_nWorkers", "2"},
                     {"quorveld_job_renderTimeout", "60"},
                     {"quorveld_job_maxRenderTime", "2"},
                     {"quorveld_gs_path", script}},
                    "bound");
  QuorveldProcess daemon(inst, {"-abound", "-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("bound", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();

  const std::string pdf =
      readFile(std::string(QUOR_SOURCE_DIR) + "/tests/data/pdf/gs-a4.pdf");
  struct Case {
    const char* what;
    std::string data;
    const char* mimeType;
  } cases[] = {{"a Ghostscript run", pdf, "application/pdf"}};
  const std::string expected = "VEKTError: Render time limit of 2 seconds exceeded.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("bound-") + c.mimeType;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(answer(renderer.in(), name, c.data, c.mimeType, 16383), expected) << daemon.log();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 50) << "the request waited for the render time-out";
    // The failure is held for identical requests; nothing is stored for it.
    EXPECT_EQ(answer(renderer.in(), name, c.data, c.mimeType, 16383), expected);
  }
  EXPECT_NE(daemon.log().find("Interrupted after 2 seconds of rendering."), std::string::npos)
      << daemon.log();
  // The bound's failures left no job file and stored no picture (the inputs' downloads
  // are kept as always).
  std::string jobFiles;
  runProgram({"find", inst.cacheDir(), "-name", "job_*"}, &jobFiles);
  EXPECT_EQ(jobFiles, "");
  std::string pictures;
  runProgram({"grep", "-rl", "mime_type=image/png", inst.cacheDir()}, &pictures);
  EXPECT_EQ(pictures, "");
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
}

TEST(StopTest, ATimeBoundOfZeroIsRefusedAtStartUp) {
  Installation inst(e2eNaming().port(), {}, {{"quorveld_job_maxRenderTime", "0"}}, "nobound");
  QuorveldProcess refused(inst, {"-anobound", "-n", "--stderr"});
  ASSERT_TRUE(refused.start());
  EXPECT_EQ(refused.waitExit(startMillis), 1) << refused.log();
  EXPECT_NE(refused.log().find("quorveld_job_maxRenderTime must be at least 1."),
            std::string::npos)
      << refused.log();
}

TEST(StopTest, RepeatedCleanStopsLogNoError) {
  Installation inst(e2eNaming().port(), {}, {{"quorveld_job_nWorkers", "4"}}, "clean");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    QuorveldProcess daemon(inst, {"-aclean", "-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    preview::IHPGLRenderer_var renderer = waitForRenderer("clean", startMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
    EXPECT_EQ(answer(renderer.in(), "clean-" + std::to_string(round), rectangleHpgl(),
                     "image/hpgl", 200),
              "ok");
    EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
    std::vector<std::string> errors;
    for (const std::string& line : errorLines(daemon.log())) {
      // A stop that comes while the start-up scan still runs ends it with this line, at
      // this priority by design; it is no wait of a stop.
      if (line.find("Cache initialization has been finished before directory") ==
          std::string::npos)
        errors.push_back(line);
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
}

}  // namespace
}  // namespace QuorTest
