// In-process locks: a recursive mutex, a condition variable whose waits a signal can
// interrupt, a reader/writer lock built from them, and a plain non-recursive mutex.  All
// are capabilities for clang's thread-safety analysis (zeltothreadsafety.h).
#ifndef ZELTOBASE_ZELTOMUTEX_H
#define ZELTOBASE_ZELTOMUTEX_H

#include <mutex>

#include "zeltobaseexport.h"
#include "zeltothreadsafety.h"

namespace Zelto {

class MutexPrivate;
class WaitConditionPrivate;

// Recursive mutex: the owner may lock again and must unlock as often.  Locking cannot be
// interrupted.  Safe from any thread.  The analysis does not know it is recursive: a
// function that takes it again while holding it must say why it may.
class CAPABILITY("mutex") ZELTOBASE_EXPORT Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE();
  void unlock() RELEASE();
  // An opaque handle: the mutex's own address.
  void* handle() { return this; }

 private:
  MutexPrivate* d_;
};

// Holds a Mutex for a scope.
class SCOPED_CAPABILITY ZELTOBASE_EXPORT MutexLocker {
 public:
  explicit MutexLocker(Mutex* m) ACQUIRE(m) : m_(m) { m_->lock(); }
  ~MutexLocker() RELEASE() { m_->unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  Mutex* m_;
};

// Holds `m` for the scope when `m` is not null and does nothing for null, for code that
// runs both under a caller's lock and without one.  The analysis counts `m` as held in
// the scope either way.
class SCOPED_CAPABILITY ZELTOBASE_EXPORT OptionalMutexLocker {
 public:
  explicit OptionalMutexLocker(Mutex* m) ACQUIRE(m) : m_(m) {
    if (m_ != nullptr) m_->lock();
  }
  ~OptionalMutexLocker() RELEASE() {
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
class ZELTOBASE_EXPORT WaitCondition {
 public:
  WaitCondition();
  // No thread may be waiting (fatal error otherwise).
  ~WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // Waits without a time limit.  Throws CException (facility 4, priority 3, error 10004)
  // "WaitCondition::wait has been interrupted by a thread signal" / "... by a global
  // signal"; such an interruption consumes a wake-up that came at the same time.
  void wait(Mutex* m) REQUIRES(m);
  // Waits at most `ms` milliseconds (UINT_MAX: no limit); true when woken, false when
  // the time ran out.
  // Interruptions as wait().
  bool timedWait(Mutex* m, unsigned int ms) REQUIRES(m);
  // Wakes the thread that began to wait last; lost when nobody waits.
  void signal();
  // Wakes every waiting thread.
  void broadcast();

 private:
  bool waitFor(Mutex* m, int ms) REQUIRES(m);
  WaitConditionPrivate* d_;
};

// Reader/writer lock: any number of readers, or one writer; a waiting writer holds off
// new readers.  Not recursive for the writer.  Safe from any thread.
class CAPABILITY("mutex") ZELTOBASE_EXPORT RWMutex {
 public:
  RWMutex();
  ~RWMutex();
  RWMutex(const RWMutex&) = delete;
  RWMutex& operator=(const RWMutex&) = delete;

  void rLock() ACQUIRE_SHARED();
  void rUnlock() RELEASE_SHARED();
  // Takes the writer lock, waiting for the readers inside to leave.  An interrupted wait
  // leaves both inner locks free and propagates the CException.
  void wLock() ACQUIRE();
  // The same with at most `ms` milliseconds for the readers; false (lock not taken) when
  // the time ran out.
  bool wLockTimed(int ms) TRY_ACQUIRE(true);
  void wUnlock() RELEASE();

 private:
  Mutex mutex_;                    // over n_read
  int n_read GUARDED_BY(mutex_);
  WaitCondition cond_;             // a writer waits here for the readers to leave
  Mutex writer_ ACQUIRED_BEFORE(mutex_);  // held by a writer; readers pass through it
};

// Holds an RWMutex as a reader for a scope.
class SCOPED_CAPABILITY ZELTOBASE_EXPORT ReadLocker {
 public:
  explicit ReadLocker(RWMutex* m) ACQUIRE_SHARED(m) : m_(m) { m_->rLock(); }
  ~ReadLocker() RELEASE() { m_->rUnlock(); }
  ReadLocker(const ReadLocker&) = delete;
  ReadLocker& operator=(const ReadLocker&) = delete;

 private:
  RWMutex* m_;
};

// A non-recursive mutex over std::mutex, for state whose lock is never taken twice by
// one thread and never waited on by a WaitCondition.  Safe from any thread; it meets
// the standard's Lockable requirements, so std::condition_variable_any can wait on it.
class CAPABILITY("mutex") ZELTOBASE_EXPORT PlainMutex {
 public:
  PlainMutex() = default;
  PlainMutex(const PlainMutex&) = delete;
  PlainMutex& operator=(const PlainMutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a PlainMutex for a scope.  unlock() and lock() let it go and take it again
// within the scope (a condition variable's wait does so through them); the end of the
// scope lets it go only when it is held.
class SCOPED_CAPABILITY ZELTOBASE_EXPORT PlainMutexLocker {
 public:
  explicit PlainMutexLocker(PlainMutex* m) ACQUIRE(m) : m_(m) { m_->lock(); }
  ~PlainMutexLocker() RELEASE() {
    if (held_) m_->unlock();
  }
  PlainMutexLocker(const PlainMutexLocker&) = delete;
  PlainMutexLocker& operator=(const PlainMutexLocker&) = delete;

  void lock() ACQUIRE() {
    m_->lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_->unlock();
  }

 private:
  PlainMutex* m_;
  bool held_ = true;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOMUTEX_H
