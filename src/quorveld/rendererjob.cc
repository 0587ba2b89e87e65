// The job's own operations: its status changes, which waiting requests read under the
// job mutex, and the caching step that ends every successful job.
#include "rendererjob.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "jobfailure.h"
#include "vektrenderercache.h"
#include "zeltoevent.h"
#include "zeltoexception.h"

namespace Quorvel {

namespace {

double nowSeconds() { return static_cast<double>(time(nullptr)); }

}  // namespace

RendererJobKey::RendererJobKey(const RendererJob& job)
    : inputUniqueName(job.getInputUniqueName()),
      inputUniqueTag(job.getInputUniqueTag()),
      stamp(job.getStamp()),
      resultKind(job.getJobIdentity().resultKind) {}

RendererJob::RendererJob(const JobIdentity& identity)
    : input(identity),
      workerIndex(-1),
      finished(0.0),
      status(statusFetching),
      clientLost_(false),
      overdueSeconds_(0),
      interrupted_(false) {}

RendererJob::~RendererJob() = default;

void RendererJob::interrupt(Zelto::Mutex* workerMutex) {
  interrupted_ = true;
  // The worker mutex keeps the subjob alive during the call: the runner clears the
  // field under the same mutex.
  Zelto::OptionalMutexLocker lock(workerMutex);
  if (subjob) subjob->interrupt(workerMutex);
}

bool RendererJob::isInterrupted() const {
  // the process's stop flag covers a job that starts while the daemon stops
  return interrupted_ || Zelto::getHupSignalCatched() != 0;
}

int RendererJob::interruptedCallback(void* data) {
  return static_cast<const RendererJob*>(data)->isInterrupted() ? 1 : 0;
}

void RendererJob::releaseInputs() {}

int RendererJob::getStatus() const {
  Zelto::MutexLocker lock(jobMutex());
  return status;
}

std::string RendererJob::getMessage() const {
  Zelto::MutexLocker lock(jobMutex());
  return message;
}

double RendererJob::getFinished() const {
  Zelto::MutexLocker lock(jobMutex());
  return finished;
}

std::string RendererJob::overdueMessage(unsigned seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "Render time limit of %u seconds exceeded.", seconds);
  return text;
}

void RendererJob::setStatus(int newStatus, const char* newMessage) {
  releaseInputs();
  std::string text = newMessage != nullptr ? newMessage : "";
  // Whatever the interrupt made of the render, its requests learn why it ended.
  if (const unsigned bound = overdueSeconds_; bound != 0 && newStatus > statusCached) {
    newStatus = statusVektError;
    text = overdueMessage(bound);
  }
  Ref<RendererJob> forgotten;  // dropped after the lock
  Zelto::MutexLocker lock(jobMutex());
  status = newStatus;
  message.swap(text);
  finished = nowSeconds();
  // in the same hold of the mutex, so that no request joins the failure meanwhile
  if (clientLost_ && newStatus > statusCached) forgotten = takeFromTableLocked(this);
}

void RendererJob::markClientLost() {
  Zelto::MutexLocker lock(jobMutex());
  clientLost_ = true;
}

void RendererJob::setRendering() {
  Zelto::MutexLocker lock(jobMutex());
  status = statusRendering;
  renderingSince_ = std::chrono::steady_clock::now();
}

void RendererJob::interruptOverdue(Zelto::Mutex* workerMutex, unsigned seconds) {
  {
    Zelto::OptionalMutexLocker lock(workerMutex);
    for (RendererJob* j = this; j != nullptr; j = j->subjob.get()) j->overdueSeconds_ = seconds;
  }
  interrupt(workerMutex);
}

void RendererJob::cacheResult() {
  releaseInputs();
  // An interrupted render may have ended as if complete: what it wrote is not stored.
  if (const unsigned bound = overdueSeconds_; bound != 0) {
    std::string text = overdueMessage(bound);
    Zelto::MutexLocker lock(jobMutex());
    message.swap(text);
    workerIndex = -1;
    status = statusVektError;
    finished = nowSeconds();
    return;
  }
  bool diskFull = false;
  const std::string jobFile = VEKTRendererCache::jobFileName(workerIndex);
  try {
    std::string mimeType = getMimeType();
    std::string outputPrettyName = getOutputPrettyName();
    std::string outputUniqueName = getOutputUniqueName();
    VEKTRendererCache::cacheStore(input, jobFile,
                                  outputUniqueName, outputPrettyName, mimeType);
    Zelto::MutexLocker lock(jobMutex());
    workerIndex = -1;
    status = statusCached;
    finished = nowSeconds();
    return;
  } catch (const Zelto::Exception& e) {
    e.log();
    const auto* c = dynamic_cast<const Zelto::CException*>(&e);
    diskFull = c != nullptr && VEKTRendererCache::isDiskFullError(static_cast<int>(c->getErrno()));
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
  } catch (...) {
    logJob(input, ZELTOLOG_ERROR, "Unknown exception caught while caching result.");
  }
  // The operator must make room; the client must not take it for a broken cache.
  std::string text = diskFull ? diskFullFailure(input, jobFile).message : "Cache error.";
  Zelto::MutexLocker lock(jobMutex());
  message.swap(text);
  workerIndex = -1;
  status = statusIoError;
  finished = nowSeconds();
}

}  // namespace Quorvel
