// In-process locks: a recursive mutex, a condition variable whose waits a signal can
// interrupt, and a reader/writer lock built from them.
#ifndef ZELTOBASE_ZELTOMUTEX_H
#define ZELTOBASE_ZELTOMUTEX_H

namespace Zelto {

class MutexPrivate;
class WaitConditionPrivate;

// Recursive mutex: the owner may lock again and must unlock as often.  Locking cannot be
// interrupted.  Safe from any thread.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();
  // An opaque handle: the mutex's own address.
  void* handle() { return this; }

 private:
  MutexPrivate* d_;
};

// Holds a Mutex for a scope.
class MutexLocker {
 public:
  explicit MutexLocker(Mutex* m) : m_(m) { m_->lock(); }
  ~MutexLocker() { m_->unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  Mutex* m_;
};

// Holds `m` for the scope when `m` is not null and does nothing for null, for code that
// runs both under a caller's lock and without one.
class OptionalMutexLocker {
 public:
  explicit OptionalMutexLocker(Mutex* m) : m_(m) {
    if (m_ != nullptr) m_->lock();
  }
  ~OptionalMutexLocker() {
    if (m_ != nullptr) m_->unlock();
  }
  OptionalMutexLocker(const OptionalMutexLocker&) = delete;
  OptionalMutexLocker& operator=(const OptionalMutexLocker&) = delete;

 private:
  Mutex* m_;
};

// Condition variable.  A waiter releases its mutex, waits for signal()/broadcast(), its
// thread signal event or the global signal event, and holds the mutex again when the
// call returns or throws.  The caller holds `m` exactly once (a recursive hold would
// stay in force).  No predicate is rechecked: callers loop on their own condition.
// signal()/broadcast() are safe from any thread; a thread waits on one condition at a
// time.
class WaitCondition {
 public:
  WaitCondition();
  // No thread may be waiting (fatal error otherwise).
  ~WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // Waits without a time limit.  Throws CException (facility 4, priority 3, error 10004)
  // "WaitCondition::wait has been interrupted by a thread signal" / "... by a global
  // signal"; such an interruption consumes a wake-up that came at the same time.
  void wait(Mutex* m);
  // Waits at most `ms` milliseconds (UINT_MAX: no limit); true when woken, false when
  // the time ran out.
  // Interruptions as wait().
  bool timedWait(Mutex* m, unsigned int ms);
  // Wakes the thread that began to wait last; lost when nobody waits.
  void signal();
  // Wakes every waiting thread.
  void broadcast();

 private:
  bool waitFor(Mutex* m, int ms);
  WaitConditionPrivate* d_;
};

// Reader/writer lock: any number of readers, or one writer; a waiting writer holds off
// new readers.  Not recursive for the writer.  Safe from any thread.
class RWMutex {
 public:
  RWMutex();
  ~RWMutex();
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void rLock();
  void rUnlock();
  // Takes the writer lock, waiting for the readers inside to leave.  An interrupted wait
  // leaves both inner locks free and propagates the CException.
  void wLock();
  // The same with at most `ms` milliseconds for the readers; false (lock not taken) when
  // the time ran out.
  bool wLockTimed(int ms);
  void wUnlock();

 private:
  int n_read;
  Mutex mutex_;        // over n_read
  WaitCondition cond_; // a writer waits here for the readers to leave
  Mutex writer_;       // held by a writer; readers pass through it on entry
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOMUTEX_H
