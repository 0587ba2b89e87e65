// The worker loop: wait for an assigned job, run it without the worker's lock, release
// it and wake the requests that wait for it.
#include "quorveld/rendererworkerthread.h"

#include <unistd.h>

#include <utility>

#include "jobidentity.h"
#include "vektrenderercache.h"
#include "zeltoevent.h"

namespace Quorvel {

RendererWorkerThread::RendererWorkerThread(int workerIndex)
    : index(workerIndex), stopping_(false) {}

RendererWorkerThread::~RendererWorkerThread() {
  if (isRunning()) {
    stop();
    wait();
  }
  Ref<RendererJob> assigned;
  {
    Zelto::MutexLocker lock(&mutex);
    assigned = std::move(job);
  }
}

bool RendererWorkerThread::tryAssign(const Ref<RendererJob>& newJob) {
  {
    Zelto::MutexLocker lock(&mutex);
    if (job || stopping_) return false;
    job = newJob;
    job->workerIndex = index;
  }
  jobAvailable.broadcast();
  return true;
}

void RendererWorkerThread::stop() {
  {
    Zelto::MutexLocker lock(&mutex);
    // Set under the mutex the loop tests before it waits, so the wake-up below cannot
    // fall between the test and the wait.
    stopping_ = true;
    if (job) job->interrupt(&mutex);
  }
  jobAvailable.broadcast();
}

void RendererWorkerThread::timedWait(Zelto::Mutex* m) {
  timedWait(m, RendererJob::getRenderTimeout() * 1000u);
}

void RendererWorkerThread::timedWait(Zelto::Mutex* m, unsigned ms) { jobDone.timedWait(m, ms); }

void RendererWorkerThread::wakeWaiters() { jobDone.broadcast(); }

void RendererWorkerThread::run() {
  for (;;) {
    Ref<RendererJob> current;
    {
      Zelto::MutexLocker lock(&mutex);
      if (stopping_ || Zelto::getHupSignalCatched() != 0) return;
      if (!job) {
        jobAvailable.wait(&mutex);
        if (!job || stopping_) continue;
      }
      current = job;
    }
    logJob(current->getJobIdentity(), ZELTOLOG_DEBUG, "Starting in worker thread %d.", index);
    // Renderers create the job file with a plain open: whatever lies under its name
    // (a leftover, or a planted link they would write through) goes first.
    unlink(VEKTRendererCache::jobFileName(index).c_str());
    current->run(&mutex);
    logJob(current->getJobIdentity(), ZELTOLOG_DEBUG, "Finished in worker thread %d.", index);
    Ref<RendererJob> done;
    {
      Zelto::MutexLocker lock(&mutex);
      done = std::move(job);
    }
    jobDone.broadcast();
    // `done` and `current` are dropped here, with no lock held.
  }
}

}  // namespace Quorvel
