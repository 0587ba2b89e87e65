// The rendering daemon attacked end to end: a client that stalls in the middle of its
// download.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace QuorTest
