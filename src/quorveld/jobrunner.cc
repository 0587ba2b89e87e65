// The central job runner and its process-wide state: the job table, the worker pool
// with its round-robin start, the render and hold time-outs, and the purge.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "preview.hh"
#include "quorexception.h"
#include "quorlog.h"
#include "quorveld/rendererworkerthread.h"
#include "rendererjob.h"
#include "rendererjobtable.h"
#include "vektrenderercache.h"
#include "zeltoevent.h"
#include "zeltothread.h"

namespace Quorvel {

namespace {

// How often the pool's watchdog looks for jobs past the render time bound: the bound is
// kept to within this.
constexpr auto kWatchdogPeriod = std::chrono::milliseconds(500);

// Interrupts the jobs that render past the time bound, so that no input keeps a worker
// for longer.  Its wait is not an interruptible one: it must not take the stop's signal
// from the waits that end the daemon.
class JobWatchdog : public Zelto::Thread {
 public:
  JobWatchdog() = default;
  ~JobWatchdog() override { finish(); }

  // Ends the thread and joins it.  Called by the thread that started it.
  void finish() EXCLUDES(mu_) {
    {
      Zelto::PlainMutexLocker lock(&mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (isRunning()) wait();
  }

 protected:
  void run() override EXCLUDES(mu_) {
    for (;;) {
      {
        Zelto::PlainMutexLocker lock(&mu_);
        if (!stopping_) cv_.wait_for(lock, kWatchdogPeriod);
        if (stopping_) return;
      }
      RendererJob::interruptOverdueJobs();
    }
  }

 private:
  Zelto::PlainMutex mu_;
  std::condition_variable_any cv_;
  bool stopping_ GUARDED_BY(mu_) = false;
};

// Everything below jobMutex is guarded by it.  Made once and never destroyed, since
// request and worker threads may still use it while the process ends.
struct JobRunnerState {
  Zelto::Mutex jobMutex;
  RendererJobTable jobTable GUARDED_BY(jobMutex);
  bool poolExists GUARDED_BY(jobMutex) = false;
  // Shared with the requests that wait on a worker, so that a worker outlives them.
  std::vector<std::shared_ptr<RendererWorkerThread>> workers GUARDED_BY(jobMutex);
  unsigned nWorkers GUARDED_BY(jobMutex) = 0;
  unsigned nextWorker GUARDED_BY(jobMutex) = 0;
  std::atomic<unsigned> renderTimeout{3};
  std::atomic<unsigned> holdTimeout{60};
  std::atomic<unsigned> maxRenderTime{120};
  // Made and ended by the thread that starts and shuts down the pool.
  std::unique_ptr<JobWatchdog> watchdog;
};

JobRunnerState& state() {
  static JobRunnerState* s = new JobRunnerState;
  return *s;
}

// The shortest wait slice of a request: short enough that a render time-out of 0 still
// answers at once, long enough that a waiting request costs no CPU.
constexpr long long minSliceMillis = 100;

// The worker at `index` while the pool that made it exists; null otherwise.
std::shared_ptr<RendererWorkerThread> workerAt(JobRunnerState& st, int index)
    REQUIRES(st.jobMutex) {
  if (!st.poolExists || index < 0 || static_cast<unsigned>(index) >= st.workers.size()) {
    return nullptr;
  }
  return st.workers[static_cast<size_t>(index)];
}

}  // namespace

Zelto::Mutex* RendererJob::jobMutex() { return &state().jobMutex; }

void RendererJob::setRenderTimeout(unsigned seconds) { state().renderTimeout = seconds; }
unsigned RendererJob::getRenderTimeout() { return state().renderTimeout; }
void RendererJob::setHoldTimeout(unsigned seconds) { state().holdTimeout = seconds; }
unsigned RendererJob::getHoldTimeout() { return state().holdTimeout; }
void RendererJob::setMaxRenderTime(unsigned seconds) { state().maxRenderTime = seconds; }
unsigned RendererJob::getMaxRenderTime() { return state().maxRenderTime; }

size_t RendererJob::getJobTableSize() {
  Zelto::MutexLocker lock(&state().jobMutex);
  return state().jobTable.size();
}

unsigned RendererJob::getNWorkers() {
  Zelto::MutexLocker lock(&state().jobMutex);
  return state().nWorkers;
}

Ref<VEKTRendererCacheEntry> RendererJob::lookupCache(const JobIdentity& input) {
  Ref<VEKTRendererCacheEntry> entry = VEKTRendererCache::cacheFind(input);
  if (entry && std::fabs(entry->getInputTimestamp() - input.inputTimestamp) > 0.01) {
    logJob(input, ZELTOLOG_ERROR, "found outdated preview.");
    entry.reset();
  }
  return entry;
}

Ref<VEKTRendererCacheEntry> RendererJob::runJob(Ref<RendererJob> job, Zelto::Mutex* workerMutex,
                                                RendererJob* parent) {
  JobRunnerState& st = state();
  const bool subjobCall = workerMutex != nullptr && parent != nullptr;
  // Texts that could forge manifest or log lines never reach the cache, the job table or
  // a log line; the texts themselves are not logged for the same reason.
  const std::string fault = identityTextFault(job->input);
  if (!fault.empty()) {
    zeltolog(quorveld, ZELTOLOG_WARN, "Request refused: %s", fault.c_str());
    throw preview::IOError(fault.c_str());
  }
  const RendererJobKey key(*job);

  Ref<VEKTRendererCacheEntry> hit = lookupCache(job->input);
  if (hit) return hit;

  // The caller's own job while it waits on an identical one: when that one fails for
  // its own client, this request runs its own job instead, once.
  Ref<RendererJob> own;
  bool mayJoin = true;
  for (;;) {
    bool entered = false;
    bool joined = false;
    {
      // Declared before the lock, so that they are dropped after it is released.
      Ref<RendererJob> replaced;
      Ref<RendererJob> found;
      Zelto::MutexLocker lock(&st.jobMutex);
      found = st.jobTable.find(key);
      // Only a job of the same input version is joined, running or final: another
      // timestamp is another input.  A cached job is not joined when the cache has just
      // missed it: its result has left the cache since.
      bool join = mayJoin && found && found->status != statusCached &&
                  std::fabs(found->input.inputTimestamp - job->input.inputTimestamp) <= 0.01;
      if (join) {
        own = std::move(job);
        job = std::move(found);
        joined = true;
      } else if (subjobCall) {
        job->workerIndex = parent->workerIndex;
        replaced = st.jobTable.put(key, job);
        entered = true;
      } else {
        const unsigned n = st.nWorkers;
        bool assigned = false;
        for (unsigned i = 0; i < n; ++i) {
          unsigned w = (i + st.nextWorker) % n;
          if (st.workers[w]->tryAssign(job)) {
            st.nextWorker = (i + st.nextWorker + 1) % n;
            replaced = st.jobTable.put(key, job);
            assigned = true;
            break;
          }
        }
        if (!assigned) {
          logJob(job->input, ZELTOLOG_WARN, "Too many concurrent requests (max workers %u).", n);
          throw preview::Timeout(static_cast<CORBA::Long>(getRenderTimeout()));
        }
      }
    }

    if (subjobCall && entered) {
      const int parentWorker = parent->workerIndex;
      logJob(job->input, ZELTOLOG_DEBUG, "Starting subjob in worker thread %d.", parentWorker);
      {
        Zelto::MutexLocker lock(workerMutex);
        parent->subjob = job;
        // an interrupt that came before the subjob reaches it too
        if (parent->interrupted_) job->interrupted_ = true;
      }
      job->run(workerMutex);
      Ref<RendererJob> finishedSubjob;
      {
        Zelto::MutexLocker lock(workerMutex);
        finishedSubjob = std::move(parent->subjob);
      }
      logJob(job->input, ZELTOLOG_DEBUG, "Finished subjob in worker thread %d.", parentWorker);
      // the parent fails for its client's own streams as well
      if (failedForItsClient(job.get())) parent->markClientLost();
      // Other jobs that joined this subjob wait on the parent's worker, which signals only
      // when its whole job ends: wake them now.
      std::shared_ptr<RendererWorkerThread> worker;
      {
        Zelto::MutexLocker lock(&st.jobMutex);
        worker = workerAt(st, parentWorker);
      }
      if (worker) worker->wakeWaiters();
    } else {
      waitForJob(job.get(), subjobCall);
    }
    if (joined && own && failedForItsClient(job.get())) {
      job = std::move(own);
      mayJoin = false;
      continue;
    }
    break;
  }

  throwForStatus(job.get());
  Ref<VEKTRendererCacheEntry> entry = lookupCache(job->input);
  if (!entry) throw preview::IOError("Application error: job ended without saving file to cache.");
  Ref<RendererJob> removed;
  {
    Zelto::MutexLocker lock(&st.jobMutex);
    removed = st.jobTable.removeIfSame(key, job.get());
  }
  return entry;
}

void RendererJob::waitForJob(RendererJob* job, bool subjobCall) {
  JobRunnerState& st = state();
  // Keeps the worker alive while this request waits on it; dropped after the lock.
  std::shared_ptr<RendererWorkerThread> worker;
  Zelto::MutexLocker lock(&st.jobMutex);
  const int index = job->workerIndex;
  if (index < 0 || job->status > statusRendering) return;
  worker = workerAt(st, index);
  for (;;) {
    // One slice of the render time-out.  The worker also wakes its waiters when a
    // subjob it ran inline ends; such a wake-up does not end the slice.  A slice always
    // waits, which releases jobMutex: with a time-out of 0 it would otherwise spin
    // holding the mutex that the worker needs to go on.
    const long long sliceMillis =
        std::max(1000LL * static_cast<long long>(getRenderTimeout()), minSliceMillis);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(sliceMillis);
    bool stop = true;
    while (worker && workerAt(st, index) == worker) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        stop = Zelto::getHupSignalCatched() != 0;
        break;
      }
      worker->timedWait(&st.jobMutex, static_cast<unsigned>(left.count()));
      stop = Zelto::getHupSignalCatched() != 0;
      if (stop || job->status > statusRendering) break;
    }
    const int s = job->status;
    if (stop) {
      if (s <= statusRendering) throw preview::Timeout(static_cast<CORBA::Long>(getRenderTimeout()));
      return;
    }
    if (subjobCall) {
      if (s <= statusRendering) continue;
      return;
    }
    if (s == statusFetching) continue;
    if (s == statusRendering) throw preview::Timeout(static_cast<CORBA::Long>(getRenderTimeout()));
    return;
  }
}

// The header cannot name the state's mutex; every caller holds it (see there).
Ref<RendererJob> RendererJob::takeFromTableLocked(RendererJob* job) NO_THREAD_SAFETY_ANALYSIS {
  return state().jobTable.removeIfSame(RendererJobKey(*job), job);
}

bool RendererJob::failedForItsClient(const RendererJob* job) {
  Zelto::MutexLocker lock(&state().jobMutex);
  return job->clientLost_ && job->status > statusCached;
}

void RendererJob::throwForStatus(const RendererJob* job) {
  switch (job->status) {
    case statusVektError:
      throw preview::VEKTError(job->message.c_str());
    case statusDrmError:
      throw preview::DRMError(job->message.c_str());
    case statusIoError:
      throw preview::IOError(job->message.c_str());
    case statusTimeout:
      throw preview::Timeout(static_cast<CORBA::Long>(getRenderTimeout()));
    default:
      return;
  }
}

void RendererJob::setNWorkers(unsigned n) {
  JobRunnerState& st = state();
  Zelto::MutexLocker lock(&st.jobMutex);
  if (st.poolExists) {
    throw Exception(quorveld, 3, "RendererJob::setNWorkers called multiple times.");
  }
  std::vector<std::shared_ptr<RendererWorkerThread>> workers;
  workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    workers.push_back(std::make_shared<RendererWorkerThread>(static_cast<int>(i)));
  }
  st.workers = std::move(workers);
  st.nWorkers = n;
  st.nextWorker = 0;
  st.poolExists = true;
}

void RendererJob::startWorkers() {
  std::vector<std::shared_ptr<RendererWorkerThread>> workers;
  {
    Zelto::MutexLocker lock(&state().jobMutex);
    workers = state().workers;
  }
  for (auto& worker : workers) worker->start();
  JobRunnerState& st = state();
  if (!st.watchdog) {
    st.watchdog = std::make_unique<JobWatchdog>();
    st.watchdog->start();
  }
}

void RendererJob::interruptOverdueJobs() {
  JobRunnerState& st = state();
  const unsigned bound = getMaxRenderTime();
  // Declared before the lock, so that the references are dropped after it.
  std::vector<std::pair<std::shared_ptr<RendererWorkerThread>, Ref<RendererJob>>> overdue;
  {
    Zelto::MutexLocker lock(&st.jobMutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& worker : st.workers) {
      Ref<RendererJob> job = worker->currentJob();
      if (job && job->status == statusRendering &&
          now - job->renderingSince_ >= std::chrono::seconds(bound)) {
        overdue.emplace_back(worker, std::move(job));
      }
    }
  }
  for (auto& [worker, job] : overdue) {
    if (worker->interruptOverdue(job.get(), bound))
      logJob(job->input, ZELTOLOG_WARN, "Interrupted after %u seconds of rendering.", bound);
  }
}

void RendererJob::purgeFinishedJobs() {
  const double now = static_cast<double>(time(nullptr));
  const double hold = static_cast<double>(getHoldTimeout());
  std::vector<Ref<RendererJob>> removed;
  Zelto::MutexLocker lock(&state().jobMutex);
  removed = state().jobTable.removeIf([now, hold](const RendererJob& job) {
    return job.status > statusRendering && now - job.finished > hold;
  });
  // `lock` is released before `removed` drops its references.
}

void RendererJob::shutdown() {
  JobRunnerState& st = state();
  if (st.watchdog) {
    st.watchdog->finish();
    st.watchdog.reset();
  }
  std::vector<Ref<RendererJob>> jobs;
  std::vector<std::shared_ptr<RendererWorkerThread>> workers;
  {
    Zelto::MutexLocker lock(&st.jobMutex);
    workers.swap(st.workers);
    st.nWorkers = 0;
    st.nextWorker = 0;
    st.poolExists = false;
    jobs = st.jobTable.takeAll();
  }
  jobs.clear();
  // Every render hears its interrupt before the first join: the stop then lasts as long
  // as the slowest of them, not as long as all of them together.
  for (auto& worker : workers) worker->stop();
  for (auto& worker : workers) {
    if (worker->isRunning()) worker->wait();
    // Requests waiting on this worker learn now that the pool is gone.
    worker->wakeWaiters();
    worker.reset();
  }
}

}  // namespace Quorvel
