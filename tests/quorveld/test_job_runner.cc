// The job runner with test jobs: sharing of identical requests, the busy pool, render
// time-outs, failures and their hold time, the cache's timestamp tolerance, the round
// robin and the shutdown of a pool with requests still waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "stderrcapture.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltothread.h"
#include "test_job_support.h"

namespace JobTest {
namespace {

using namespace std::chrono_literals;

class JobRunnerTest : public JobFixture {};

// True when another thread can take `m` within a generous bound.  The probe lets go of the
// mutex before it reports, so the caller may destroy the mutex as soon as this returns true.
bool mutexFree(Zelto::Mutex* m) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread([m, done] {
    { Zelto::MutexLocker lock(m); }
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}


TEST_F(JobRunnerTest, IdenticalConcurrentRequestsShareOneJob) {
  startPool(4);
  control_->setGate(false);
  constexpr int kRequests = 50;
  std::vector<Request> results(kRequests);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([this, &results, &started, i] {
      ++started;
      results[i] = runRequest(job("drawing", "tag"));
    });
  }
  // Every request but the one whose job runs joins that job (it keeps its own job only
  // in case the joined one fails for its client); one that comes after the gate opens
  // finds the same entry in the cache.
  ASSERT_TRUE(Control::waitFor([&started] { return started == kRequests; }));
  EXPECT_EQ(RendererJob::getJobTableSize(), 1u);
  control_->setGate(true);
  for (auto& t : threads) t.join();

  EXPECT_EQ(control_->runs, 1);
  for (const Request& r : results) {
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.entry.get(), results[0].entry.get());
  }
  EXPECT_EQ(readFile(results[0].entry->getDataFile()), "PNG of tag");
  EXPECT_EQ(results[0].entry->getOutputPrettyName(), "drawing.png");
  EXPECT_EQ(RendererJob::getJobTableSize(), 0u);
}

struct IdentityCase {
  const char* what;
  std::string name;  // the test job's pretty name is this + ".plt"
  std::string tag;
  std::string stamp;
  std::string error;  // empty: accepted
};

TEST_F(JobRunnerTest, IdentityTextsThatCouldForgeLinesOrAreOverlongAreRefusedBeforeAnyJob) {
  startPool(1);
  const std::string k4096(4096, 's');
  const IdentityCase cases[] = {
      {"line break in the name", "a\r\ninput_unique_name=b", "t", "",
       "IOError: Input unique name holds a control character."},
      {"escape in the tag (an annotation colour)", "a", "t|red:\x1b", "",
       "IOError: Input unique tag holds a control character."},
      {"DEL in the stamp", "a", "t", "x\x7f", "IOError: Stamp holds a control character."},
      {"120 KB name", std::string(120 * 1024, 'n'), "t", "",
       "IOError: Input unique name is too long (122880 bytes, at most 4096)."},
      {"overlong pretty name", std::string(4093, 'n'), "t", "",
       "IOError: Input pretty name is too long (4097 bytes, at most 4096)."},
      {"overlong stamp", "a", "t", k4096 + "s", "IOError: Stamp is too long (4097 bytes, at most 4096)."},
      {"overlong tag", "a", std::string(65537, 't'), "",
       "IOError: Input unique tag is too long (65537 bytes, at most 65536)."},
      {"texts at their bounds", std::string(4092, 'n'), std::string(65536, 't'), k4096, ""},
      {"UTF-8 and blanks", "Zeichnung \xc3\xa4 ", "t", " Entwurf", ""},
  };
  int runs = 0;
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.what);
    Request r = runRequest(new TestJob(control_, c.name, c.tag, 1.0, c.stamp));
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) ++runs;
    EXPECT_EQ(control_->runs, runs);  // a refused request never reaches a worker
    EXPECT_EQ(control_->fetches, runs);
    EXPECT_EQ(RendererJob::getJobTableSize(), 0u);
  }
}

TEST_F(JobRunnerTest, AJobFilePlantedAsALinkIsRemovedBeforeTheJobWritesIt) {
  startPool(1);
  const std::string target = dir_.path() + "/precious";
  std::ofstream(target) << "precious";
  ASSERT_EQ(symlink(target.c_str(), Quorvel::VEKTRendererCache::jobFileName(0).c_str()), 0);
  Request r = runRequest(job("linked", "tag"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(readFile(r.entry->getDataFile()), "PNG of tag");
  EXPECT_EQ(readFile(target), "precious");
}

TEST_F(JobRunnerTest, FailedJobIsSharedWithinHoldTimeAndRetriedAfterPurge) {
  startPool(2);
  control_->outcome = Outcome::vektError;
  EXPECT_EQ(runRequest(job("plan", "a")).error, "VEKTError: bad drawing");
  EXPECT_EQ(runRequest(job("plan", "a")).error, "VEKTError: bad drawing");
  EXPECT_EQ(control_->runs, 1);

  RendererJob::purgeFinishedJobs();
  EXPECT_EQ(RendererJob::getJobTableSize(), 1u);  // still within the hold time

  RendererJob::setHoldTimeout(0);
  // The finish time has whole seconds: the job expires once the clock has moved on.
  ASSERT_TRUE(Control::waitFor([] {
    RendererJob::purgeFinishedJobs();
    return RendererJob::getJobTableSize() == 0;
  }));
  control_->outcome = Outcome::success;
  Request again = runRequest(job("plan", "a"));
  EXPECT_EQ(again.error, "");
  EXPECT_EQ(control_->runs, 2);
}

TEST_F(JobRunnerTest, FullPoolAnswersTimeoutAtOnce) {
  startPool(1);
  control_->setGate(false);
  std::thread busy([this] { EXPECT_EQ(runRequest(job("first", "t")).error, ""); });
  ASSERT_TRUE(Control::waitFor([this] { return control_->runs == 1; }));

  {
    QuorTest::StderrCapture log;
    Request rejected = runRequest(job("second", "t2", 1000.0));
    EXPECT_EQ(rejected.error, "Timeout");
    EXPECT_EQ(rejected.timeoutValue, 30);
    EXPECT_NE(log.text().find("WARN: second(t2;): Too many concurrent requests (max workers 1)."),
              std::string::npos)
        << log.text();
  }

  control_->setGate(true);
  busy.join();
  // Once the worker is idle again the next request is taken.
  Request accepted;
  ASSERT_TRUE(Control::waitFor([&] {
    accepted = runRequest(job("second", "t2"));
    return accepted.error != "Timeout";
  }));
  EXPECT_EQ(accepted.error, "");
}

TEST_F(JobRunnerTest, NoPoolAnswersTimeout) {
  EXPECT_EQ(runRequest(job("nopool", "t")).error, "Timeout");
  EXPECT_EQ(control_->runs, 0);
}

TEST_F(JobRunnerTest, LongDownloadWithShortRenderSucceeds) {
  RendererJob::setRenderTimeout(1);
  startPool(1);
  control_->fetchDelay = 2500ms;  // several render time-outs
  Request r = runRequest(job("slow", "t"));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(control_->runs, 1);
}

TEST_F(JobRunnerTest, LongRenderTimesOutAndRetryIsServedFromCache) {
  RendererJob::setRenderTimeout(1);
  startPool(1);
  control_->setGate(false);
  Ref<RendererJob> running(job("long", "t"));
  Request first = runRequest(running.get());  // the runner takes over the first reference
  EXPECT_EQ(first.error, "Timeout");
  EXPECT_EQ(first.timeoutValue, 1);

  control_->setGate(true);  // the job runs on and stores its result
  ASSERT_TRUE(Control::waitFor([&] { return running->getStatus() == RendererJob::statusCached; }));
  Request retry = runRequest(job("long", "t"));
  ASSERT_EQ(retry.error, "");
  EXPECT_EQ(readFile(retry.entry->getDataFile()), "PNG of t");
  EXPECT_EQ(control_->runs, 1);
}

// How a render ends once the time bound has interrupted it.
struct OverdueCase {
  const char* name;
  // Set up on the test's control before the request; the render then blocks until the
  // interrupt reaches it in that way.
  std::function<void(Control&)> arrange;
};

TEST_F(JobRunnerTest, RenderPastTheTimeBoundFailsWithItsTextForEveryRequestAndIsNotCached) {
  const OverdueCase cases[] = {
      // What Ghostscript's runner does: an interruptible wait that only the thread's own
      // signal ends.
      {"a wait of the worker thread",
       [](Control& c) {
         c.onRender = [](Quorvel::VEKTRendererJob&) { Zelto::Thread::msleep(60000); };
       }},
      {"the reader fails on the interrupt", [](Control& c) { c.setGate(false); }},
      {"the render ends as if complete",
       [](Control& c) {
         c.onRender = [&c](Quorvel::VEKTRendererJob&) {
           std::unique_lock<std::mutex> lock(c.mutex);
           c.cv.wait(lock, [&c] { return c.interrupted; });
         };
       }},
  };
  RendererJob::setMaxRenderTime(1);
  startPool(1);
  int round = 0;
  for (const OverdueCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    control_ = std::make_shared<Control>();
    tc.arrange(*control_);
    const std::string name = "overdue" + std::to_string(round++);
    Request first;
    std::thread request([&] { first = runRequest(job(name, "t")); });
    ASSERT_TRUE(Control::waitFor([this] { return control_->runs == 1; }));
    // A request that comes while the job renders joins it and learns the same.
    Request joined = runRequest(job(name, "t"));
    request.join();
    const std::string expected = "VEKTError: Render time limit of 1 seconds exceeded.";
    EXPECT_EQ(first.error, expected);
    EXPECT_EQ(joined.error, expected);
    EXPECT_EQ(control_->runs, 1);
    EXPECT_FALSE(RendererJob::lookupCache({name, name + ".plt", "t", "", 1000.0}));
    EXPECT_TRUE(Control::waitFor([] {
      return access(Quorvel::VEKTRendererCache::jobFileName(0).c_str(), F_OK) != 0;
    })) << "the job file is left";
  }
  // The bound's signal to the worker thread, left untaken by the last render, does not
  // reach its next job.
  control_ = std::make_shared<Control>();
  control_->onRender = [](Quorvel::VEKTRendererJob&) { Zelto::Thread::msleep(200); };
  RendererJob::setMaxRenderTime(120);
  EXPECT_EQ(runRequest(job("next", "t")).error, "");
}

TEST_F(JobRunnerTest, AFailedRenderLeavesNoJobFile) {
  startPool(1);
  control_->outcome = Outcome::vektError;
  EXPECT_EQ(runRequest(job("failing", "t")).error, "VEKTError: bad drawing");
  EXPECT_TRUE(Control::waitFor([] {
    return access(Quorvel::VEKTRendererCache::jobFileName(0).c_str(), F_OK) != 0;
  })) << "the job file is left";
}

struct StatusCase {
  Outcome outcome;
  int status;
  const char* error;    // as the request sees it
  const char* message;  // as the job keeps it
};

TEST_F(JobRunnerTest, FinalStatusesBecomePreviewExceptions) {
  startPool(2);
  const StatusCase cases[] = {
      {Outcome::vektError, 3, "VEKTError: bad drawing", "bad drawing"},
      {Outcome::readerFailure, 3, "VEKTError: bad drawing", "bad drawing"},
      {Outcome::drmError, 4, "DRMError: locked document", "locked document"},
      {Outcome::ioError, 5, "IOError: broken input", "broken input"},
      {Outcome::stdException, 5, "IOError: odd failure", "odd failure"},
      {Outcome::badAnnotation, 5, "IOError: Invalid access to annotation data.",
       "Invalid access to annotation data."},
      {Outcome::noOutput, 5, "IOError: Cache error.", "Cache error."},
      {Outcome::subjobTimeout, 6, "Timeout", "Timeout in subjob."},
      {Outcome::writeFull, 5, "IOError: Disk full writing the result: No space left on device.",
       "Disk full writing the result: No space left on device."},
      {Outcome::writeOverQuota, 5, "IOError: Disk full writing the result: Disk quota exceeded.",
       "Disk full writing the result: Disk quota exceeded."},
      {Outcome::writeBroken, 3, "VEKTError: Error writing output: Input/output error",
       "Error writing output: Input/output error"},
  };
  int n = 0;
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.error);
    control_->outcome = c.outcome;
    std::string tag = "case" + std::to_string(n++);
    Ref<RendererJob> kept(job("status", tag));
    Request r = runRequest(kept.get());
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(kept->getStatus(), c.status);
    EXPECT_EQ(kept->getMessage(), c.message);
    EXPECT_GT(kept->getFinished(), 0.0);
    if (c.outcome == Outcome::noOutput) {
      EXPECT_EQ(kept->getWorkerIndex(), -1);
    }
  }
  // The inputs' temporary files went with the failures.
  EXPECT_FALSE(std::ifstream(Quorvel::VEKTRendererCache::jobFileName(0, 99)).good());
  EXPECT_FALSE(std::ifstream(Quorvel::VEKTRendererCache::jobFileName(1, 99)).good());
}

// A job that claims success without storing anything.
class NoStoreJob : public RendererJob {
 public:
  NoStoreJob() : RendererJob({"nostore", "nostore.plt", "t", "", 1.0}) {}
  void run(Zelto::Mutex*) override { setStatus(statusCached, ""); }
  std::string getMimeType() override { return "text/plain"; }
  std::string getOutputUniqueName() override { return "nostore"; }
  std::string getOutputPrettyName() override { return "nostore"; }
};

TEST_F(JobRunnerTest, JobEndingWithoutCachedResultIsAnApplicationError) {
  startPool(1);
  EXPECT_EQ(runRequest(new NoStoreJob).error,
            "IOError: Application error: job ended without saving file to cache.");
}

TEST_F(JobRunnerTest, CachedTimestampWithinOneHundredthIsAHit) {
  startPool(1);
  ASSERT_EQ(runRequest(job("ts", "t", 1000.0)).error, "");
  EXPECT_EQ(runRequest(job("ts", "t", 1000.01)).error, "");
  EXPECT_EQ(control_->runs, 1);
  QuorTest::StderrCapture log;
  Request newer = runRequest(job("ts", "t", 1000.011));
  ASSERT_EQ(newer.error, "");
  EXPECT_EQ(control_->runs, 2);
  EXPECT_DOUBLE_EQ(newer.entry->getInputTimestamp(), 1000.011);
  EXPECT_NE(log.text().find("ERROR: ts(t;): found outdated preview."), std::string::npos)
      << log.text();
}

TEST_F(JobRunnerTest, FinalJobOfAnotherTimestampIsReplacedNotJoined) {
  startPool(1);
  control_->outcome = Outcome::vektError;
  EXPECT_EQ(runRequest(job("changed", "t", 1000.0)).error, "VEKTError: bad drawing");
  control_->outcome = Outcome::success;
  // The failed job stays in the table, but a newer input is rendered anew.
  Request newer = runRequest(job("changed", "t", 1005.0));
  ASSERT_EQ(newer.error, "");
  EXPECT_EQ(control_->runs, 2);
  EXPECT_DOUBLE_EQ(newer.entry->getInputTimestamp(), 1005.0);
}

TEST_F(JobRunnerTest, CachedJobLeftInTableDoesNotAnswerForANewerInput) {
  RendererJob::setRenderTimeout(1);
  startPool(1);
  control_->setGate(false);
  Ref<RendererJob> running(job("left", "t", 1000.0));
  EXPECT_EQ(runRequest(running.get()).error, "Timeout");
  control_->setGate(true);
  ASSERT_TRUE(Control::waitFor([&] { return running->getStatus() == RendererJob::statusCached; }));
  ASSERT_EQ(RendererJob::getJobTableSize(), 1u);  // nobody took its result yet

  Request newer = runRequest(job("left", "t", 1007.0));
  ASSERT_EQ(newer.error, "");
  EXPECT_EQ(control_->runs, 2);
  EXPECT_DOUBLE_EQ(newer.entry->getInputTimestamp(), 1007.0);
}

TEST_F(JobRunnerTest, SubjobEndDoesNotEndTheWaitingRequestsSlice) {
  RendererJob::setRenderTimeout(10);
  startPool(1);
  control_->outcome = Outcome::innerSubjob;
  Request r = runRequest(job("outer", "t"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(readFile(r.entry->getDataFile()), "PNG with inner");
  // The subjob's own result is cached under its identity too.
  EXPECT_TRUE(Quorvel::VEKTRendererCache::cacheFind({"inner", "inner.txt", "t", "", 0.0}));
}

TEST_F(JobRunnerTest, RoundRobinOverIdleWorkers) {
  startPool(3);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(runRequest(job("rr", "t" + std::to_string(i))).error, "");
  }
  std::lock_guard<std::mutex> lock(control_->mutex);
  EXPECT_EQ(control_->workers, (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(JobRunnerTest, SecondSetNWorkersThrowsAndKeepsThePool) {
  startPool(2);
  EXPECT_THROW(RendererJob::setNWorkers(5), Zelto::Exception);
  EXPECT_EQ(RendererJob::getNWorkers(), 2u);
  EXPECT_EQ(runRequest(job("pool", "t")).error, "");
}

TEST_F(JobRunnerTest, InterruptWithoutSubjobOrReaderDoesNothing) {
  startPool(1);
  // A job with no subjob and no reader: the interrupt finds nothing to reach, leaves the
  // worker mutex free and the job's state untouched, and the job then runs as usual.
  RendererJob* idle = new JobTest::InnerSubJob("idle");  // one reference, for the runner
  Zelto::Mutex m;
  idle->interrupt(&m);
  idle->interrupt(nullptr);
  EXPECT_TRUE(mutexFree(&m)) << "the interrupt kept the worker mutex";
  EXPECT_EQ(idle->getStatus(), RendererJob::statusFetching);
  EXPECT_EQ(idle->getMessage(), "");
  EXPECT_EQ(idle->getFinished(), 0.0);
  EXPECT_EQ(idle->getWorkerIndex(), -1);

  Request r = runRequest(idle);
  EXPECT_EQ(r.error, "");
  ASSERT_TRUE(r.entry);
  EXPECT_EQ(readFile(r.entry->getDataFile()), "inner");
}

TEST_F(JobRunnerTest, ShutdownWithRunningAndWaitingRequestsEndsCleanly) {
  startPool(2);
  control_->setGate(false);
  auto slow = std::make_shared<Control>();
  slow->fetchDelay = 300ms;
  slow->setGate(false);
  std::vector<Request> results(8);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([this, &results, &started, i] {
      ++started;
      results[i] = runRequest(job("busy", "t"));
    });
  }
  for (int i = 6; i < 8; ++i) {
    threads.emplace_back([&results, &started, slow, i] {
      ++started;
      results[i] = runRequest(new TestJob(slow, "fetching", "t"));
    });
  }
  // A request that has not joined yet when the pool goes meets no pool: a time-out too.
  ASSERT_TRUE(Control::waitFor([this, &started] { return started == 8 && control_->runs == 1; }));
  ASSERT_TRUE(Control::waitFor([slow] { return slow->fetches == 1; }));

  RendererJob::shutdown();
  for (auto& t : threads) t.join();
  for (const Request& r : results) {
    EXPECT_FALSE(r.entry);
    EXPECT_TRUE(r.error == "Timeout" || r.error == "VEKTError: Interrupted.") << r.error;
  }
  EXPECT_EQ(RendererJob::getNWorkers(), 0u);
  EXPECT_EQ(RendererJob::getJobTableSize(), 0u);
  // A new pool can be made afterwards.
  control_->setGate(true);
  startPool(1);
  control_->interrupted = false;
  EXPECT_EQ(runRequest(job("after", "t")).error, "");
}

TEST_F(JobRunnerTest, ShutdownInterruptsThePublishedReader) {
  startPool(1);
  control_->outcome = Outcome::readerRead;
  control_->setGate(false);
  Ref<RendererJob> running(job("reading", "t"));
  std::thread request([&] { runRequest(running.get()); });
  ASSERT_TRUE(Control::waitFor([this] { return control_->readerPublished.load(); }));
  RendererJob::shutdown();
  request.join();
  EXPECT_EQ(running->getStatus(), RendererJob::statusVektError);
  EXPECT_EQ(running->getMessage(), "Interrupted.");
}

TEST_F(JobRunnerTest, ShutdownInterruptsEveryWorkerBeforeItJoinsOne) {
  // Each render, once interrupted, waits for the interrupts of the others: a shutdown
  // that joined a worker before it interrupted the next would keep them waiting.
  constexpr int n = 3;
  std::vector<std::shared_ptr<Control>> controls;
  for (int i = 0; i < n; ++i) controls.push_back(std::make_shared<Control>());
  auto allInterrupted = [&controls] {
    for (auto& c : controls) {
      std::lock_guard<std::mutex> lock(c->mutex);
      if (!c->interrupted) return false;
    }
    return true;
  };
  std::atomic<int> sawAll{0};
  for (auto& c : controls) {
    c->setGate(false);
    // Not a shared reference: the control would keep itself alive.
    Control* own = c.get();
    c->onRender = [&allInterrupted, &sawAll, own](Quorvel::VEKTRendererJob&) {
      std::unique_lock<std::mutex> lock(own->mutex);
      own->cv.wait(lock, [own] { return own->interrupted; });
      lock.unlock();
      if (Control::waitFor(allInterrupted, std::chrono::seconds(10))) ++sawAll;
    };
  }
  startPool(n);
  std::vector<std::thread> requests;
  for (int i = 0; i < n; ++i) {
    requests.emplace_back([&controls, i] {
      runRequest(new TestJob(controls[i], "busy" + std::to_string(i), "t"));
    });
  }
  ASSERT_TRUE(Control::waitFor([&controls] {
    for (auto& c : controls)
      if (c->runs != 1) return false;
    return true;
  }));
  RendererJob::shutdown();
  for (auto& t : requests) t.join();
  EXPECT_EQ(sawAll, n);
}

TEST_F(JobRunnerTest, AStopSignalTakenByAnIdleWorkersWaitIsNoError) {
  // A stop's signal ends one interruptible wait, whichever comes first: here always an
  // idle worker's.
  for (int round = 0; round < 4; ++round) {
    QuorTest::StderrCapture log;
    startPool(3);
    ASSERT_TRUE(Control::waitFor([] { return Zelto::getSignalWinEventHandle()->waiterCount() >= 3; }));
    Zelto::sendSignal(15);
    RendererJob::shutdown();
    Zelto::resetHupSignalCatched();
    Zelto::getSignalWinEventHandle()->reset();
    const std::string text = log.text();
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  }
}

TEST_F(JobRunnerTest, StopNeverLosesTheWorkersWakeUp) {
  // A stop that comes before a fresh worker first waits must still end it.  A lost
  // wake-up would leave the shutdown joining for ever: the rounds run on a thread of
  // their own, and a bound far above their time turns a hang into a failure.
  auto rounds = std::async(std::launch::async, [this] {
    for (int i = 0; i < 100; ++i) {
      startPool(3);
      RendererJob::shutdown();
    }
  });
  if (rounds.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "a shutdown is still joining its workers after 120 s: a stop was lost";
    // The stuck thread cannot be joined; end the program with the failure reported.
    std::fflush(stdout);
    std::_Exit(1);
  }
  rounds.get();
  EXPECT_EQ(RendererJob::getNWorkers(), 0u);
}

TEST_F(JobRunnerTest, JobsDieOutsideTheJobMutex) {
  startPool(1);
  control_->probeJobMutex = true;

  // Joiners drop their own jobs when they leave; the request that took the result drops
  // the table's.
  control_->setGate(false);
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this, &started] {
      ++started;
      EXPECT_EQ(runRequest(job("probe", "ok")).error, "");
    });
  }
  ASSERT_TRUE(Control::waitFor([this, &started] { return started == 4 && control_->runs == 1; }));
  control_->setGate(true);
  for (auto& t : threads) t.join();
  EXPECT_TRUE(Control::waitFor([this] { return control_->destroyed == 4; }));

  // A failed job ends up held by the table alone (another job on the one worker shows
  // that the worker has let go of it); the purge, and else the shutdown, drop it.
  auto failAndFlush = [this](const std::string& tag) {
    control_->outcome = Outcome::vektError;
    EXPECT_EQ(runRequest(job("probe", tag)).error, "VEKTError: bad drawing");
    control_->outcome = Outcome::success;
    EXPECT_EQ(runRequest(job("probe", tag + "-flush")).error, "");
  };
  failAndFlush("purged");
  int before = control_->destroyed;
  RendererJob::setHoldTimeout(0);
  ASSERT_TRUE(Control::waitFor([] {
    RendererJob::purgeFinishedJobs();
    return RendererJob::getJobTableSize() == 0;
  }));
  EXPECT_GT(control_->destroyed, before);

  RendererJob::setHoldTimeout(60);
  failAndFlush("shut");
  before = control_->destroyed;
  RendererJob::shutdown();
  EXPECT_GT(control_->destroyed, before);
  EXPECT_EQ(control_->destroyedUnderJobMutex, 0);
}

// A job that failed because its client's connection broke is that client's failure:
// not held for the hold time, and a request that joined it runs its own job.
TEST_F(JobRunnerTest, AFailureOfTheClientsOwnStreamIsNeverAnotherRequestsAnswer) {
  startPool(2);
  auto lost = std::make_shared<Control>();
  lost->outcome = Outcome::clientLost;
  lost->setGate(false);
  std::future<Request> dying =
      std::async(std::launch::async, [lost] { return runRequest(new TestJob(lost, "shared", "t")); });
  ASSERT_TRUE(Control::waitFor([lost] { return lost->runs == 1; }));
  // joins the dying job while it runs, or comes after its failure: either way the
  // failure is not its answer
  std::future<Request> other =
      std::async(std::launch::async, [this] { return runRequest(job("shared", "t")); });
  lost->setGate(true);
  EXPECT_EQ(dying.get().error, "IOError: COMM_FAILURE");
  Request r = other.get();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(readFile(r.entry->getDataFile()), "PNG of t");
  EXPECT_EQ(control_->runs, 1);
  EXPECT_EQ(RendererJob::getJobTableSize(), 0u);

  // an ordinary failure is still held for the hold time and shared
  lost->outcome = Outcome::ioError;
  EXPECT_EQ(runRequest(new TestJob(lost, "held", "t")).error, "IOError: broken input");
  EXPECT_EQ(runRequest(job("held", "t")).error, "IOError: broken input");
  EXPECT_EQ(RendererJob::getJobTableSize(), 1u);
}

}  // namespace
}  // namespace JobTest
