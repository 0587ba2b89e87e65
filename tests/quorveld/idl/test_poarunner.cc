// The ORB thread's life: start, the loop's log lines, shutdown and join by the
// destructor, a runner that never started, and one whose thread had already ended.
// Each scenario needs an ORB of its own, so each runs in a child process.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "memorymimeinputstream.h"
#include "poarunner.h"
#include "stderrcapture.h"

namespace {

// In the child a failed check ends the process with status 1 and says why.
#define CHILD_CHECK(cond)                                             \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      fflush(stderr);                                                 \
      _exit(1);                                                       \
    }                                                                 \
  } while (0)

const char* kOptions[][2] = {{"nativeCharCodeSet", "UTF-8"}, {nullptr, nullptr}};

bool orbIsShutDown(CORBA::ORB_ptr orb) {
  try {
    CORBA::Object_var poa = orb->resolve_initial_references("RootPOA");
  } catch (const CORBA::BAD_INV_ORDER&) {
    return true;
  }
  return false;
}

// Waits, with a generous bound, until `capture` shows `text`.
bool logShows(const QuorTest::StderrCapture& capture, const char* text) {
  for (int i = 0; i < 1000; ++i) {
    if (capture.text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void startServeAndDestroy() {
  std::string log;
  {
    QuorTest::StderrCapture capture;
    char a0[] = "quorveld", a1[] = "-ORBendPoint", a2[] = "giop:tcp:127.0.0.1:", a3[] = "-n";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    int argc = 4;
    {
      // A runner that never started gives its ORB back without shutting it down.
      PoaRunner unstarted(argc, argv, "omniORB4", kOptions);
      CHILD_CHECK(argc == 2);
      CHILD_CHECK(std::string(argv[1]) == "-n");
    }
    CHILD_CHECK(capture.text().find("poa_run") == std::string::npos);

    int argc2 = 1;
    char* argv2[] = {a0, nullptr};
    PoaRunner* runner = new PoaRunner(argc2, argv2, "omniORB4", kOptions);
    CORBA::ORB_var orb = CORBA::ORB::_duplicate(runner->orb());
    CHILD_CHECK(!orbIsShutDown(orb.in()));
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    QuorTest::MemoryStreamContent content;
    content.data = "served";
    {
      QuorTest::ActiveMemoryStream stream(poa.in(), content);
      runner->start();
      CHILD_CHECK(logShows(capture, "INFO: poa_run: Starting servant loop."));
      CHILD_CHECK(stream.ref()->getStreamSize() == 6);
    }
    delete runner;  // shuts the ORB down and joins the thread
    CHILD_CHECK(capture.text().find("INFO: poa_run: Servant loop finished.") != std::string::npos);
    CHILD_CHECK(orbIsShutDown(orb.in()));
    log = capture.text();
  }
  fputs(log.c_str(), stderr);
  fflush(stderr);
  _exit(0);
}

void destroyAfterTheThreadEnded() {
  std::string log;
  {
    QuorTest::StderrCapture capture;
    char a0[] = "quorveld";
    char* argv[] = {a0, nullptr};
    int argc = 1;
    PoaRunner runner(argc, argv, "omniORB4", kOptions);
    runner.start();
    CHILD_CHECK(logShows(capture, "poa_run: Starting servant loop."));
    runner.orb()->shutdown(true);
    CHILD_CHECK(logShows(capture, "poa_run: Servant loop finished."));
    log = capture.text();
  }  // the destructor shuts down once more and joins the ended thread
  fputs(log.c_str(), stderr);
  fputs("runner destroyed\n", stderr);
  fflush(stderr);
  _exit(0);
}

TEST(PoaRunner, StartServeAndDestroy) {
  EXPECT_EXIT(startServeAndDestroy(), ::testing::ExitedWithCode(0),
              "Starting servant loop\\.(.|\n)*Servant loop finished\\.");
}

TEST(PoaRunner, DestroyAfterTheThreadEndedReturns) {
  EXPECT_EXIT(destroyAfterTheThreadEnded(), ::testing::ExitedWithCode(0), "runner destroyed");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Every scenario starts a fresh process, so that each has an ORB of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
