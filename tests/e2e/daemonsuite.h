// The fixture base of an end-to-end suite that talks to one quorveld for its whole run:
// a temporary installation, the daemon started on it and the renderer it bound, made in
// the suite's SetUpTestSuite and ended in its TearDownTestSuite.
#ifndef QUOR_TESTS_E2E_DAEMONSUITE_H
#define QUOR_TESTS_E2E_DAEMONSUITE_H

#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2eclient.h"
#include "preview.hh"
#include "quorveldprocess.h"

namespace QuorTest {

// `Suite` is the derived fixture itself, so that each suite owns statics of its own.
template <class Suite>
class DaemonSuite : public ::testing::Test {
 protected:
  using Settings = std::map<std::string, std::string>;

  // Generous: the daemon's start and stop never decide a test by their speed.
  static constexpr int kDaemonMillis = 30000;

  // Makes an installation with `product` and `application` settings, starts quorveld on
  // it with `args` and waits for its renderer; a failure is fatal and shows the log.
  static void startDaemon(const Settings& product, const Settings& application,
                          const std::vector<std::string>& args = {"-n", "--stderr"}) {
    inst_ = std::make_unique<Installation>(e2eNaming().port(), product, application);
    daemon_ = std::make_unique<QuorveldProcess>(*inst_, args);
    ASSERT_TRUE(daemon_->start());
    renderer_ = waitForRenderer("quor", kDaemonMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer_)) << daemon_->log();
  }

  // Releases the renderer, stops the daemon with SIGTERM (it must end with status 0) and
  // removes the installation; returns the daemon's whole log (empty when none started).
  static std::string stopDaemon() {
    CORBA::release(renderer_);
    renderer_ = preview::IHPGLRenderer::_nil();
    std::string log;
    if (daemon_ != nullptr) {
      EXPECT_EQ(daemon_->stop(SIGTERM, kDaemonMillis), 0) << daemon_->log();
      log = daemon_->log();
    }
    daemon_.reset();
    inst_.reset();
    return log;
  }

  static std::unique_ptr<Installation> inst_;
  static std::unique_ptr<QuorveldProcess> daemon_;
  static preview::IHPGLRenderer_ptr renderer_;
};

template <class Suite>
std::unique_ptr<Installation> DaemonSuite<Suite>::inst_;
template <class Suite>
std::unique_ptr<QuorveldProcess> DaemonSuite<Suite>::daemon_;
template <class Suite>
preview::IHPGLRenderer_ptr DaemonSuite<Suite>::renderer_ = preview::IHPGLRenderer::_nil();

}  // namespace QuorTest

#endif  // QUOR_TESTS_E2E_DAEMONSUITE_H
