// Recursive mutex, interruptible condition variable and reader/writer lock.  A waiter
// of a condition parks on its own thread's condition event; signal() picks the waiter
// that came last and sets that event.
#include "zeltomutex.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "zeltocheck.h"
#include "zeltoevent.h"
#include "zeltoexception.h"

namespace Zelto {

// ---- Mutex ----

class MutexPrivate {
 public:
  pthread_mutex_t mutex;
};

Mutex::Mutex() : d_(new MutexPrivate) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int err = pthread_mutex_init(&d_->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  ZELTO_CHECK(err == 0);
}

Mutex::~Mutex() {
  pthread_mutex_destroy(&d_->mutex);
  delete d_;
}

void Mutex::lock() {
  int err = pthread_mutex_lock(&d_->mutex);
  ZELTO_CHECK(err == 0);
}

void Mutex::unlock() {
  int err = pthread_mutex_unlock(&d_->mutex);
  ZELTO_CHECK(err == 0);
}

// ---- WaitCondition ----

class WaitConditionPrivate {
 public:
  Mutex mutex;                      // over wait_events
  std::vector<Event*> wait_events;  // condition events of the waiters, oldest first
};

WaitCondition::WaitCondition() : d_(new WaitConditionPrivate) {}

WaitCondition::~WaitCondition() {
  ZELTO_CHECK(d_->wait_events.empty());
  delete d_;
}

void WaitCondition::wait(Mutex* m) { waitFor(m, -1); }

bool WaitCondition::timedWait(Mutex* m, unsigned int ms) {
  return waitFor(m, waitTimeoutFromMs(ms));
}

// The caller's hold on `m` is let go and taken again around the wait.
bool WaitCondition::waitFor(Mutex* m, int ms) NO_THREAD_SAFETY_ANALYSIS {
  Event* cond = &ThreadEventData::getThreadEventData()->hCond;
  {
    MutexLocker lock(&d_->mutex);
    d_->wait_events.push_back(cond);
  }
  m->unlock();

  WaitFd obj;
  obj.event = cond;
  int r;
  try {
    r = waitAny(&obj, 1, ms);
  } catch (...) {
    m->lock();
    MutexLocker lock(&d_->mutex);
    auto it = std::find(d_->wait_events.begin(), d_->wait_events.end(), cond);
    if (it != d_->wait_events.end()) d_->wait_events.erase(it);
    throw;
  }
  m->lock();

  bool woken = true;
  if (r != 0) {
    MutexLocker lock(&d_->mutex);
    auto it = std::find(d_->wait_events.begin(), d_->wait_events.end(), cond);
    if (it != d_->wait_events.end()) {
      d_->wait_events.erase(it);  // nobody chose this thread
      woken = false;
    } else {
      cond->reset();  // chosen in the meantime; drop the wake-up it left behind
    }
  }
  if (r == waitThreadSignal || r == waitGlobalSignal)
    throwInterrupted(facThread, r, "WaitCondition::wait");
  return woken;
}

void WaitCondition::signal() {
  MutexLocker lock(&d_->mutex);
  if (d_->wait_events.empty()) return;
  Event* e = d_->wait_events.back();
  d_->wait_events.pop_back();
  e->set();
}

void WaitCondition::broadcast() {
  MutexLocker lock(&d_->mutex);
  while (!d_->wait_events.empty()) {
    Event* e = d_->wait_events.back();
    d_->wait_events.pop_back();
    e->set();
  }
}

// ---- RWMutex ----
// The reader and writer holds are this lock's own; the analysis sees only the inner
// mutexes being left held or let go across calls, so the bodies are not checked.

RWMutex::RWMutex() : n_read(0) {}

RWMutex::~RWMutex() = default;

void RWMutex::rLock() NO_THREAD_SAFETY_ANALYSIS {
  writer_.lock();
  mutex_.lock();
  ++n_read;
  mutex_.unlock();
  writer_.unlock();
}

void RWMutex::rUnlock() {
  MutexLocker lock(&mutex_);
  --n_read;
  ZELTO_CHECK(n_read >= 0);
  if (n_read == 0) cond_.signal();
}

void RWMutex::wLock() NO_THREAD_SAFETY_ANALYSIS {
  writer_.lock();
  mutex_.lock();
  if (n_read != 0) {
    try {
      cond_.wait(&mutex_);
    } catch (...) {
      mutex_.unlock();
      writer_.unlock();
      throw;
    }
    ZELTO_CHECK(n_read == 0);
  }
  mutex_.unlock();
}

bool RWMutex::wLockTimed(int ms) NO_THREAD_SAFETY_ANALYSIS {
  writer_.lock();
  mutex_.lock();
  if (n_read != 0) {
    bool woken;
    try {
      woken = cond_.timedWait(&mutex_, ms < 0 ? UINT_MAX : static_cast<unsigned>(ms));
    } catch (...) {
      mutex_.unlock();
      writer_.unlock();
      throw;
    }
    if (!woken) {
      mutex_.unlock();
      writer_.unlock();
      return false;
    }
    ZELTO_CHECK(n_read == 0);
  }
  mutex_.unlock();
  return true;
}

void RWMutex::wUnlock() NO_THREAD_SAFETY_ANALYSIS { writer_.unlock(); }

}  // namespace Zelto
