// The worker loop: wait for an assigned job, run it without the worker's lock, release
// it and wake the requests that wait for it.
#include "quorveld/rendererworkerthread.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "jobidentity.h"
#include "vektrenderercache.h"
#include "zeltoevent.h"
#include "zeltoexception.h"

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
    if (job) {
      job->interrupt(&mutex);
      // Ghostscript and the other waits of a job hear the thread's own signal.
      kill(15);
    }
  }
  jobAvailable.broadcast();
}

Ref<RendererJob> RendererWorkerThread::currentJob() {
  Zelto::MutexLocker lock(&mutex);
  return job;
}

bool RendererWorkerThread::interruptOverdue(RendererJob* expected, unsigned seconds) {
  Zelto::MutexLocker lock(&mutex);
  if (!job || job.get() != expected || stopping_) return false;
  const bool first = expected->overdueSeconds_ == 0;
  // Again on later passes: a reader published after the first interrupt hears it so.
  expected->interruptOverdue(&mutex, seconds);
  if (first) kill(15);
  return first;
}

void RendererWorkerThread::timedWait(Zelto::Mutex* m) {
  timedWait(m, RendererJob::getRenderTimeout() * 1000u);
}

void RendererWorkerThread::timedWait(Zelto::Mutex* m, unsigned ms) { jobDone.timedWait(m, ms); }

void RendererWorkerThread::wakeWaiters() { jobDone.broadcast(); }

namespace {

// Removes what a failed job left under the worker's job file name (an empty file made
// for the render, or part of a result), so that it does not lie there until the next job
// of this worker or the next start.
void removeFailedJobFile(int worker) {
  const std::string path = VEKTRendererCache::jobFileName(worker);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) VEKTRendererCache::removeJobFile(path);
}

}  // namespace

void RendererWorkerThread::run() {
  for (;;) {
    Ref<RendererJob> current;
    {
      Zelto::MutexLocker lock(&mutex);
      if (stopping_ || Zelto::getHupSignalCatched() != 0) return;
      if (!job) {
        try {
          jobAvailable.wait(&mutex);
        } catch (const Zelto::CException& e) {
          if (!e.isInterrupt()) throw;
          // The stop's signal, taken by this wait instead of another one: the loop's
          // test above ends the thread.
          Zelto::logInterrupt(e);
          continue;
        }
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
    if (current->getStatus() > RendererJob::statusCached) removeFailedJobFile(index);
    Ref<RendererJob> done;
    {
      Zelto::MutexLocker lock(&mutex);
      done = std::move(job);
      // A time bound's signal that the job did not take must not end the next wait;
      // once the job is gone, no further one comes for it.
      if (!stopping_) Zelto::Thread::getSignalWinEventHandle()->reset();
    }
    jobDone.broadcast();
    done.reset();
    current.reset();
    // A large render leaves its pages in the allocator's free lists: hand them back to
    // the system, with no lock held.
    malloc_trim(0);
  }
}

}  // namespace Quorvel
