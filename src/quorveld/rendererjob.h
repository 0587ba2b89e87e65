// The abstract job of the rendering daemon and the central job runner: every request
// ends in RendererJob::runJob, which answers from the result cache, lets identical
// requests share one job and gives new jobs to a fixed pool of worker threads.
#ifndef QUORVELD_RENDERERJOB_H
#define QUORVELD_RENDERERJOB_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "jobidentity.h"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "zeltomutex.h"
#include "zeltoobject.h"

namespace Quorvel {

class RendererJob;

// The job table's key: copies of a job's input unique name, input unique tag, stamp and
// result kind (jobs of different kinds may have equal tags).  Ordered by the four texts
// in turn, each compared as unsigned bytes.
struct RendererJobKey {
  RendererJobKey() = default;
  RendererJobKey(const std::string& uniqueName, const std::string& uniqueTag,
                 const std::string& stampText, const std::string& kind)
      : inputUniqueName(uniqueName), inputUniqueTag(uniqueTag), stamp(stampText),
        resultKind(kind) {}
  explicit RendererJobKey(const RendererJob& job);

  std::string inputUniqueName;
  std::string inputUniqueTag;
  std::string stamp;
  std::string resultKind;
};

inline bool operator<(const RendererJobKey& a, const RendererJobKey& b) {
  if (int c = a.inputUniqueName.compare(b.inputUniqueName)) return c < 0;
  if (int c = a.inputUniqueTag.compare(b.inputUniqueTag)) return c < 0;
  if (int c = a.stamp.compare(b.stamp)) return c < 0;
  return a.resultKind.compare(b.resultKind) < 0;
}
inline bool operator==(const RendererJobKey& a, const RendererJobKey& b) {
  return a.inputUniqueName == b.inputUniqueName && a.inputUniqueTag == b.inputUniqueTag &&
         a.stamp == b.stamp && a.resultKind == b.resultKind;
}

class RendererWorkerThread;

// One unit of rendering work.  Reference-counted (count 1 after construction; hand that
// reference to runJob).  The identity fields never change.  status, message and
// finished are written under the job mutex and read by waiting requests; everything
// else belongs to the thread that runs the job.
class RendererJob : public virtual Zelto::Object {
 public:
  enum Status {
    statusFetching = 0,
    statusRendering = 1,
    statusCached = 2,
    statusVektError = 3,
    statusDrmError = 4,
    statusIoError = 5,
    statusTimeout = 6
  };

  explicit RendererJob(const JobIdentity& input);
  ~RendererJob() override;
  RendererJob(const RendererJob&) = delete;
  RendererJob& operator=(const RendererJob&) = delete;

  // ---- what a concrete job provides ----

  // Does the whole job on its worker (or inline on the parent's worker for a subjob);
  // `workerMutex` is that worker's mutex.  Never throws: every failure becomes a final
  // status.
  virtual void run(Zelto::Mutex* workerMutex) = 0;
  // Forwards an interruption to the subjob that runs now, if any (under `workerMutex`
  // when not null).  Safe from any thread.
  virtual void interrupt(Zelto::Mutex* workerMutex);
  // True once the job was interrupted (a stop, the time bound) or the daemon stops.
  // Safe from any thread; takes no mutex.
  bool isInterrupted() const;
  // For libraries that poll a C callback: interruptedCallback(interruptedData()) is
  // isInterrupted() as an int.
  static int interruptedCallback(void* data);
  void* interruptedData() { return this; }
  // MIME type, unique name and pretty name of the output (stored in the manifest).
  virtual std::string getMimeType() = 0;
  virtual std::string getOutputUniqueName() = 0;
  virtual std::string getOutputPrettyName() = 0;
  // Drops whatever input the job holds (their temporary files go with them).
  virtual void releaseInputs();

  // ---- identity (plain reads, any thread) ----
  const JobIdentity& getJobIdentity() const { return input; }
  const std::string& getInputUniqueName() const { return input.inputUniqueName; }
  const std::string& getInputPrettyName() const { return input.inputPrettyName; }
  const std::string& getInputUniqueTag() const { return input.inputUniqueTag; }
  const std::string& getStamp() const { return input.stamp; }
  double getInputTimestamp() const { return input.inputTimestamp; }
  // The worker the job runs on; -1 before assignment and after the caching step.  Read
  // on the job's own thread.
  int getWorkerIndex() const { return workerIndex; }

  // ---- status (each takes the job mutex; safe from any thread) ----
  int getStatus() const;
  std::string getMessage() const;
  // Whole seconds since 1970 at which the status became final; 0 until then.
  double getFinished() const;

  // Releases the inputs, then stores a final `status` with its `message` and the time.
  // A failure marked as its client's own (markClientLost) leaves the job table at once.
  void setStatus(int status, const char* message);
  // Marks the coming failure as one of the requesting client's own streams (its
  // connection broke or its object is gone): no other request may be answered with it,
  // so the failed job is not held in the job table, and a request that has joined it
  // runs its own job instead.  Call before setStatus.
  void markClientLost();
  // Marks the start of rendering (all inputs are local files); the render's time bound
  // counts from here.
  void setRendering();
  // Marks this job and the subjob it runs now as stopped by the render time bound of
  // `seconds` and interrupts them: whatever final failure follows becomes the bound's
  // failure, and a result is no longer stored.  Safe from any thread; `workerMutex` is
  // the mutex of the worker that runs the job.
  void interruptOverdue(Zelto::Mutex* workerMutex, unsigned seconds);
  // Moves the worker's job file into the cache with this job's identity and output
  // names and marks the job cached; a failure leaves status 5 "Cache error.".  Never
  // throws.
  void cacheResult();

  // ---- the central job runner ----

  // Runs `job` (the caller's reference is taken over) and returns the cache entry of
  // its result, never null.  Top-level requests pass neither `workerMutex` nor
  // `parent`; a job that needs a subjob passes its worker mutex and itself, and the
  // subjob then runs inline on this thread.  Throws preview::Timeout, VEKTError,
  // DRMError, IOError, and what an interrupted wait throws.  Safe from any thread.
  static Ref<VEKTRendererCacheEntry> runJob(Ref<RendererJob> job, Zelto::Mutex* workerMutex,
                                            RendererJob* parent);
  // The cached entry of `input`'s texts whose stored input timestamp is within 0.01 of
  // its timestamp; an outdated one is logged and reported as a miss (null).
  static Ref<VEKTRendererCacheEntry> lookupCache(const JobIdentity& input);

  // Creates the pool of `n` workers (threads not started).  Throws Quorvel::Exception
  // "RendererJob::setNWorkers called multiple times." while a pool exists.
  static void setNWorkers(unsigned n);
  // Starts every worker thread, in index order.
  static void startWorkers();
  // Drops every finished job whose final status is older than the hold time-out.
  static void purgeFinishedJobs();
  // Interrupts every worker's job that has been rendering for longer than the render
  // time bound (a watchdog thread of the pool calls it; tests may call it directly).
  static void interruptOverdueJobs();
  // Empties the job table, then stops and joins every worker.  Requests still waiting
  // leave with their answer or preview::Timeout; a later setNWorkers makes a new pool.
  static void shutdown();

  // Static settings, in seconds; set at start-up before the workers start.
  static void setRenderTimeout(unsigned seconds);
  static unsigned getRenderTimeout();
  static void setHoldTimeout(unsigned seconds);
  static unsigned getHoldTimeout();
  // The longest a job may render before it is interrupted and fails (default 120).
  static void setMaxRenderTime(unsigned seconds);
  static unsigned getMaxRenderTime();
  // The failure text of a job stopped by a time bound of `seconds`.
  static std::string overdueMessage(unsigned seconds);

  // Number of jobs in the job table and of workers in the pool (status and tests).
  static size_t getJobTableSize();
  static unsigned getNWorkers();

  // The job mutex (job table, pool, every job's status, message and finish time).
  static Zelto::Mutex* jobMutex();

 private:
  friend class RendererWorkerThread;

  // Waits on the job's worker, in slices of the render time-out, until the job is final
  // (or, for a top-level request, until it renders past a slice).  Holds jobMutex.
  static void waitForJob(RendererJob* job, bool subjobCall);
  // Turns a final failure into its preview exception; returns for the other statuses.
  static void throwForStatus(const RendererJob* job);
  // Removes `job` from the job table while its key still names it; returns the removed
  // reference for the caller to drop after the job mutex.  Holds jobMutex.
  static Ref<RendererJob> takeFromTableLocked(RendererJob* job);
  // True when `job` ended in a failure of its own client's streams.  Takes jobMutex.
  static bool failedForItsClient(const RendererJob* job);

  const JobIdentity input;
  int workerIndex;
  double finished;  // under jobMutex
  int status;       // under jobMutex
  std::string message;  // under jobMutex
  bool clientLost_;     // under jobMutex
  std::chrono::steady_clock::time_point renderingSince_;  // under jobMutex
  // The time bound that stopped the job, 0 while none has.
  std::atomic<unsigned> overdueSeconds_;
  std::atomic<bool> interrupted_;
  Ref<RendererJob> subjob;  // under the mutex of the worker that runs this job
};

}  // namespace Quorvel

#endif  // QUORVELD_RENDERERJOB_H
