// One thread of the rendering daemon's worker pool: it runs the jobs assigned to it, one
// at a time, and wakes the requests that wait for them.
#ifndef QUORVELD_RENDERERWORKERTHREAD_H
#define QUORVELD_RENDERERWORKERTHREAD_H

#include "quorvelref.h"
#include "rendererjob.h"
#include "zeltomutex.h"
#include "zeltothread.h"

namespace Quorvel {

// Owned by the pool and, while they wait on it, by the requests whose job it runs, so
// the object outlives every waiter even after the pool has been shut down.  Its thread
// is stopped and joined before the object goes (by shutdown, else by the destructor).
class RendererWorkerThread : public Zelto::Thread {
 public:
  explicit RendererWorkerThread(int index);
  // Stops and joins the thread when it runs, then releases an assigned job.
  ~RendererWorkerThread() override;

  // Takes `job` when idle (the job's worker index becomes this worker's) and wakes the
  // thread; false when busy or stopped.  Safe from any thread; called under the job
  // mutex.
  bool tryAssign(const Ref<RendererJob>& job) EXCLUDES(mutex);
  // Interrupts the running job (its vekt reader, and every interruptible wait of the
  // thread, Ghostscript's among them) and makes the thread end after it, without waiting
  // for that; the request is never lost, whatever the thread is doing.  Safe from any
  // thread.
  void stop() EXCLUDES(mutex);
  // The job assigned now, or null.  Safe from any thread.
  Ref<RendererJob> currentJob() EXCLUDES(mutex);
  // When `expected` still runs here: marks it as stopped by the time bound of `seconds`
  // and interrupts it (the thread's waits only the first time).  True the first time.
  // Safe from any thread.
  bool interruptOverdue(RendererJob* expected, unsigned seconds) EXCLUDES(mutex);
  // Waits once, at most the render time-out, for this worker to finish a job.  The
  // caller holds `m` (the job mutex) exactly once; it is released during the wait.
  void timedWait(Zelto::Mutex* m) REQUIRES(m);
  // The same for at most `ms` milliseconds.
  void timedWait(Zelto::Mutex* m, unsigned ms) REQUIRES(m);
  // Wakes every request waiting in timedWait.
  void wakeWaiters();

  int getIndex() const { return index; }

 protected:
  void run() override EXCLUDES(mutex);

 private:
  const int index;
  Zelto::WaitCondition jobAvailable;
  Zelto::WaitCondition jobDone;
  Zelto::Mutex mutex;
  Ref<RendererJob> job GUARDED_BY(mutex);
  bool stopping_ GUARDED_BY(mutex);
};

}  // namespace Quorvel

#endif  // QUORVELD_RENDERERWORKERTHREAD_H
