// Test jobs for the job framework's tests: a job whose render step the test steers
// (a gate to hold it, a chosen failure, counters), a holder that plays a slow download,
// and a fixture with a private cache and worker pool.
#ifndef QUOR_TESTS_QUORVELD_TEST_JOB_SUPPORT_H
#define QUOR_TESTS_QUORVELD_TEST_JOB_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jobhelpers.h"
#include "preview.hh"
#include "quorvelvektdata.h"
#include "rendererjob.h"
#include "tempdir.h"
#include "vekt.h"
#include "vektrenderercache.h"
#include "vektrendererjob.h"

namespace JobTest {

using Quorvel::Ref;
using Quorvel::RendererJob;
using Quorvel::VEKTRendererCacheEntry;

// What the render step of a TestJob does once its gate is open.
enum class Outcome {
  success,          // writes the output file, returns 0
  vektError,        // sets the vekt error "bad drawing", returns 1
  drmError,         // throws preview::DRMError "locked document"
  ioError,          // throws preview::IOError "broken input"
  subjobTimeout,    // throws preview::Timeout, as a timed-out subjob would
  stdException,     // throws std::runtime_error "odd failure"
  badAnnotation,    // asks for annotation 0 of a job without annotations
  noOutput,         // returns 0 without writing the output: the cache store fails
  readerFailure,    // publishes a reader over the input, then fails with a vekt error
  copyInput,        // copies the input file to the output
  innerSubjob,      // runs a subjob inline, then renders for a while (300 ms)
  readerRead,       // publishes a reader over the input, waits for the gate, reads
  clientLost,       // a call on the client's stream fails: its connection broke
  writeFull,        // writes its result through vekt to /dev/full (ENOSPC), returns 1
  writeOverQuota,   // fails as a vekt write over the disk quota (EDQUOT), returns 1
  writeBroken       // fails as a vekt write with an input/output error (EIO), returns 1
};

// A subjob that only stores a small file: what a job renders inline on its worker.
class InnerSubJob : public RendererJob {
 public:
  explicit InnerSubJob(const std::string& tag)
      : RendererJob({"inner", "inner.txt", tag, std::string(), 1.0}) {}
  void run(Zelto::Mutex*) override {
    std::ofstream(Quorvel::VEKTRendererCache::jobFileName(getWorkerIndex()), std::ios::binary)
        << "inner";
    cacheResult();
  }
  std::string getMimeType() override { return "text/plain"; }
  std::string getOutputUniqueName() override { return getInputUniqueName(); }
  std::string getOutputPrettyName() override { return getInputPrettyName(); }
};

// Shared by the test and every job made with it.
struct Control {
  std::mutex mutex;
  std::condition_variable cv;
  bool gateOpen = true;
  bool interrupted = false;
  Outcome outcome = Outcome::success;
  std::chrono::milliseconds fetchDelay{0};
  std::atomic<int> fetches{0};
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> lastWorker{-1};
  std::atomic<bool> readerPublished{false};
  std::vector<int> workers;  // worker index of each render, under mutex
  std::string inputSeen;     // input file content at render time, under mutex
  // When set, each destroyed job checks from another thread that the job mutex is free.
  bool probeJobMutex = false;
  // Runs at the start of every render, on the worker.
  std::function<void(Quorvel::VEKTRendererJob&)> onRender;
  std::atomic<int> destroyedUnderJobMutex{0};

  void setGate(bool open) {
    std::lock_guard<std::mutex> lock(mutex);
    gateOpen = open;
    cv.notify_all();
  }
  // Waits until `pred` holds, at most `limit`; true when it does.
  static bool waitFor(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

using QuorTest::readFile;

// A holder that plays the input's download: waits, then writes a small input file.
class SlowFileHolder : public Quorvel::VEKTFileDataHolder {
 public:
  explicit SlowFileHolder(std::shared_ptr<Control> control, std::string content = "IN;PU0,0;")
      : VEKTFileDataHolder(true), control_(std::move(control)), content_(std::move(content)) {}

  void fetch(int worker, int, Zelto::Mutex*, RendererJob*) override {
    if (!fileName.empty()) return;
    ++control_->fetches;
    std::this_thread::sleep_for(control_->fetchDelay);
    std::string path = Quorvel::VEKTRendererCache::jobFileName(worker, 99);
    std::ofstream(path, std::ios::binary) << content_;
    fileName = path;
    mimeType = "image/hpgl";
  }

 private:
  std::shared_ptr<Control> control_;
  std::string content_;
};

class TestJob : public Quorvel::VEKTRendererJob {
 public:
  // A job over a SlowFileHolder.
  TestJob(std::shared_ptr<Control> control, const std::string& name, const std::string& tag,
          double timestamp = 1000.0, const std::string& stamp = std::string())
      : VEKTRendererJob(new SlowFileHolder(control), {name, name + ".plt", tag, stamp, timestamp},
                        preview::AnnotationSeq()),
        control_(std::move(control)) {}
  // A job over a client stream (reached through a download).
  TestJob(std::shared_ptr<Control> control, preview::IMimeInputStream_ptr stream,
          const std::string& name, const std::string& pretty, const std::string& tag,
          double timestamp, const preview::AnnotationSeq& annotations = preview::AnnotationSeq())
      : VEKTRendererJob(stream, {name, pretty, tag, std::string(), timestamp}, annotations),
        control_(std::move(control)) {}

  ~TestJob() override {
    if (control_->probeJobMutex && !jobMutexFree()) ++control_->destroyedUnderJobMutex;
    ++control_->destroyed;
  }

  std::string getMimeType() override { return "image/png"; }
  std::string getOutputUniqueName() override {
    return Quorvel::replaceExtension(getInputUniqueName(), ".png");
  }
  std::string getOutputPrettyName() override {
    return Quorvel::replaceExtension(getInputPrettyName(), ".png");
  }

  void interrupt(Zelto::Mutex* workerMutex) override {
    VEKTRendererJob::interrupt(workerMutex);
    std::lock_guard<std::mutex> lock(control_->mutex);
    control_->interrupted = true;
    control_->cv.notify_all();
  }

  int render(Zelto::Mutex* workerMutex) override {
    ++control_->runs;
    control_->lastWorker = getWorkerIndex();
    if (control_->onRender) control_->onRender(*this);
    vekt_reader* reader = nullptr;
    if (control_->outcome == Outcome::readerRead) {
      reader = vekt_new_reader(getInput()->openStream(), vekt_new_plotsize_device(0, 0), 0, 1);
      if (reader == nullptr) return 1;
      setReader(workerMutex, reader);
      control_->readerPublished = true;
    }
    Outcome outcome;
    {
      std::unique_lock<std::mutex> lock(control_->mutex);
      control_->workers.push_back(getWorkerIndex());
      control_->inputSeen = readFile(getInput()->getFileName());
      control_->cv.wait(lock, [this] { return control_->gateOpen || control_->interrupted; });
      if (control_->interrupted && reader == nullptr) {
        vekt_set_error("Interrupted.");
        return 1;
      }
      outcome = control_->outcome;
    }
    const std::string out = Quorvel::VEKTRendererCache::jobFileName(getWorkerIndex());
    switch (outcome) {
      case Outcome::success:
        std::ofstream(out, std::ios::binary) << "PNG of " << getInputUniqueTag();
        return 0;
      case Outcome::copyInput:
        std::ofstream(out, std::ios::binary) << readFile(getInput()->getFileName());
        return 0;
      case Outcome::vektError:
        vekt_set_error("bad drawing");
        return 1;
      case Outcome::drmError:
        throw preview::DRMError("locked document");
      case Outcome::ioError:
        throw preview::IOError("broken input");
      case Outcome::subjobTimeout:
        throw preview::Timeout(3);
      case Outcome::stdException:
        throw std::runtime_error("odd failure");
      case Outcome::clientLost:
        throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
      case Outcome::writeFull: {
        // the cache's disk has room: only the write's own number says the disk is full
        vekt_ostream* os = vekt_new_file_ostream("/dev/full");
        if (os == nullptr) return 1;
        os->ops->write(os, "PNG", 3);
        vekt_ostream_close(os);
        return 1;
      }
      case Outcome::writeOverQuota:
        return vekt_set_system_error(EDQUOT, "Error writing output: %s", std::strerror(EDQUOT));
      case Outcome::writeBroken:
        return vekt_set_system_error(EIO, "Error writing output: %s", std::strerror(EIO));
      case Outcome::badAnnotation:
        annotationInput(0);
        return 0;
      case Outcome::noOutput:
        return 0;
      case Outcome::readerRead:
        // Fails only when the reader has been interrupted.
        return vekt_read(reader, 1) < 0 ? 1 : 0;
      case Outcome::innerSubjob: {
        Ref<VEKTRendererCacheEntry> inner =
            RendererJob::runJob(Quorvel::makeRef<InnerSubJob>(getInputUniqueTag()), workerMutex,
                                this);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(out, std::ios::binary) << "PNG with " << readFile(inner->getDataFile());
        return 0;
      }
      case Outcome::readerFailure: {
        reader =
            vekt_new_reader(getInput()->openStream(), vekt_new_plotsize_device(0, 0), 0, 1);
        if (reader == nullptr) return 1;
        setReader(workerMutex, reader);
        vekt_set_error("bad drawing");
        return 1;
      }
    }
    return 1;
  }

 private:
  // True when another thread can take the job mutex now (the destroying thread does not
  // hold it).  A blocked probe finishes later, once the mutex is free.
  static bool jobMutexFree() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([done] {
      Zelto::MutexLocker lock(RendererJob::jobMutex());
      done->set_value();
    }).detach();
    return f.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  }

  std::shared_ptr<Control> control_;
};

// The outcome of one runJob call made on a thread of its own.
struct Request {
  Ref<VEKTRendererCacheEntry> entry;
  std::string error;  // "Timeout", "VEKTError: <message>", …; empty on success
  int timeoutValue = 0;
};

// Takes over the one reference of a new `job`.
inline Request runRequest(RendererJob* job) {
  Request r;
  try {
    r.entry = RendererJob::runJob(Ref<RendererJob>::adopt(job), nullptr, nullptr);
  } catch (const preview::Timeout& e) {
    r.error = "Timeout";
    r.timeoutValue = e.value;
  } catch (const preview::VEKTError& e) {
    r.error = std::string("VEKTError: ") + e.message.in();
  } catch (const preview::DRMError& e) {
    r.error = std::string("DRMError: ") + e.message.in();
  } catch (const preview::IOError& e) {
    r.error = std::string("IOError: ") + e.message.in();
  } catch (const std::exception& e) {
    r.error = std::string("other: ") + e.what();
  }
  return r;
}

// A private cache below a temporary directory and a pool of workers, for one test.
class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_.reset(new Quorvel::VEKTRendererCache);
    Quorvel::VEKTRendererCache::init(100, dir_.path());
    // The start-up scan makes the cache's subdirectories (lookups scan theirs first).
    Quorvel::VEKTRendererCache::startInitializer();
    ASSERT_TRUE(Control::waitFor([] {
      Quorvel::VEKTRendererCache::collectGarbage();
      return !Quorvel::VEKTRendererCache::hasInitializer();
    }));
    RendererJob::setRenderTimeout(30);
    RendererJob::setHoldTimeout(60);
    control_ = std::make_shared<Control>();
  }
  void TearDown() override {
    RendererJob::shutdown();
    cache_.reset();
    RendererJob::setRenderTimeout(3);
    RendererJob::setHoldTimeout(60);
    RendererJob::setMaxRenderTime(120);
  }
  void startPool(unsigned n) {
    RendererJob::setNWorkers(n);
    RendererJob::startWorkers();
  }
  TestJob* job(const std::string& name, const std::string& tag, double timestamp = 1000.0) {
    return new TestJob(control_, name, tag, timestamp);
  }

  QuorTest::TempDir dir_;
  std::unique_ptr<Quorvel::VEKTRendererCache> cache_;
  std::shared_ptr<Control> control_;
};

}  // namespace JobTest

#endif  // QUOR_TESTS_QUORVELD_TEST_JOB_SUPPORT_H
