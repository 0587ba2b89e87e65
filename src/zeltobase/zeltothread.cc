// Threads: the entry that runs callbacks and the body and turns exceptions into exit
// codes, the interruptible sleep, thread-specific values, and the per-thread event
// record that interruptible waits and Thread::kill use.
#include "zeltothread.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "zeltocheck.h"
#include "zeltoexception.h"
#include "zeltomutex.h"

namespace Zelto {

// ---- per-thread event record ----

class ThreadEventAccess {
 public:
  static std::shared_ptr<ThreadEventData> make() {
    return std::shared_ptr<ThreadEventData>(new ThreadEventData);
  }
};

class ThreadPrivate {
 public:
  std::atomic<bool> running{false};
  // Guards what kill() may touch from other threads.
  PlainMutex mutex;
  pthread_t handle GUARDED_BY(mutex) = pthread_self();
  bool alive GUARDED_BY(mutex) = false;   // between start() and the end of the body
  // The running thread's event record, if made.
  std::shared_ptr<ThreadEventData> rec GUARDED_BY(mutex);
};

namespace {

// The record lives as long as its thread, or as long as a Thread object still refers
// to it (kill() may race with the end of the thread).
thread_local std::shared_ptr<ThreadEventData> tl_record;
// The Thread object whose body runs on this thread, if any.
thread_local ThreadPrivate* tl_owner = nullptr;

}  // namespace

ThreadEventData::ThreadEventData() = default;
ThreadEventData::~ThreadEventData() = default;

ThreadEventData* ThreadEventData::getThreadEventData() {
  if (!tl_record) {
    if (tl_owner) {
      // kill() may have made the record before the thread's first wait.
      PlainMutexLocker lock(&tl_owner->mutex);
      if (!tl_owner->rec) tl_owner->rec = ThreadEventAccess::make();
      tl_record = tl_owner->rec;
    } else {
      tl_record = ThreadEventAccess::make();
    }
  }
  return tl_record.get();
}

// ---- callbacks ----

namespace {

class ThreadCallbackRegistry {
 public:
  // The analysis cannot follow a lock taken only when the wait was not interrupted.
  ~ThreadCallbackRegistry() NO_THREAD_SAFETY_ANALYSIS {
    bool locked = true;
    try {
      lock_.wLock();
    } catch (...) {
      locked = false;  // an interrupted unload still releases the callbacks
    }
    for (Thread::Callback* cb : callbacks_) delete cb;
    callbacks_.clear();
    if (locked) lock_.wUnlock();
  }

  void add(Thread::Callback* cb) {
    lock_.wLock();
    callbacks_.push_back(cb);
    lock_.wUnlock();
  }

  // Calls start() (or leave()) of every callback in registration order.
  void callAll(bool starting) {
    ReadLocker hold(&lock_);
    for (Thread::Callback* cb : callbacks_) {
      if (!cb) continue;
      if (starting)
        cb->start();
      else
        cb->leave();
    }
  }

 private:
  RWMutex lock_;
  std::vector<Thread::Callback*> callbacks_ GUARDED_BY(lock_);
};

ThreadCallbackRegistry& static_cb_registry() {
  static ThreadCallbackRegistry registry;
  return registry;
}

// One thread-specific key: makes the value when a thread starts, deletes it when the
// thread leaves, and frees the key with the registry.
class SpecificCallbackPrivate : public Thread::Callback {
 public:
  SpecificCallbackPrivate(unsigned key, Thread::SpecificFactory* factory)
      : key_(key), factory_(factory) {}
  ~SpecificCallbackPrivate() override {
    Thread::Specific::setSpecific(key_, nullptr);
    pthread_key_delete(key_);
    delete factory_;
  }
  void start() override {
    if (factory_) Thread::Specific::setSpecific(key_, factory_->create());
  }
  void leave() override { Thread::Specific::setSpecific(key_, nullptr); }

 private:
  unsigned key_;
  Thread::SpecificFactory* factory_;
};

}  // namespace

// ---- the thread entry ----

class ThreadStarter {
 public:
  static void* startThread(void* arg);
};

void* ThreadStarter::startThread(void* arg) {
  Thread* self = static_cast<Thread*>(arg);
  ThreadPrivate* d = self->d_;
  tl_owner = d;
  int code = 0;
  try {
    static_cb_registry().callAll(true);
    self->run();
  } catch (const CException& e) {
    e.log();
    code = static_cast<int>(e.getErrno());
  } catch (const Exception& e) {
    e.log();
    code = -1;
  } catch (const std::exception& e) {
    Exception::log(e);
    code = -2;
  } catch (...) {
    zeltolog(facThread, 3, "Unknown exception caught in a thread.");
    code = -3;
  }
  try {
    static_cb_registry().callAll(false);
  } catch (const Exception& e) {
    e.log();
  } catch (const std::exception& e) {
    Exception::log(e);
  } catch (...) {
    zeltolog(facThread, 3, "Unknown exception caught leaving a thread.");
  }
  {
    PlainMutexLocker lock(&d->mutex);
    d->alive = false;
    d->rec.reset();
  }
  tl_owner = nullptr;
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

// ---- Thread ----

Thread::Thread() : d_(new ThreadPrivate) {}

Thread::~Thread() {
  ZELTO_CHECK(!d_->running);
  delete d_;
}

void Thread::start() {
  if (d_->running) throw Exception(facThread, 3, "Cannot start an already running thread.");
  {
    PlainMutexLocker lock(&d_->mutex);
    d_->alive = true;
    d_->rec.reset();
  }
  pthread_t th;
  int err = pthread_create(&th, nullptr, ThreadStarter::startThread, this);
  if (err != 0) {
    {
      PlainMutexLocker lock(&d_->mutex);
      d_->alive = false;
    }
    throw CException(facThread, 3, err, "Error starting thread");
  }
  {
    PlainMutexLocker lock(&d_->mutex);
    d_->handle = th;
  }
  d_->running = true;
}

int Thread::wait() {
  if (!d_->running) throw Exception(facThread, 3, "Cannot wait for a thread that is not running.");
  void* result = nullptr;
  int err = pthread_join(handle(), &result);
  ZELTO_CHECK(err == 0);
  d_->running = false;
  return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

bool Thread::isRunning() const { return d_->running; }

pthread_t Thread::handle() const {
  PlainMutexLocker lock(&d_->mutex);
  return d_->handle;
}

pthread_t Thread::currentHandle() { return pthread_self(); }

bool Thread::isSelf() const { return pthread_equal(handle(), pthread_self()) != 0; }

void Thread::kill(int signal) {
  PlainMutexLocker lock(&d_->mutex);
  if (!d_->alive) return;
  if (!d_->rec) d_->rec = ThreadEventAccess::make();
  d_->rec->signal = signal;
  d_->rec->hEvent.set();
}

void Thread::msleep(unsigned int ms) {
  int r = waitAny(nullptr, 0, waitTimeoutFromMs(ms));
  if (r == waitThreadSignal || r == waitGlobalSignal) throwInterrupted(facThread, r, "Thread::msleep");
}

void Thread::registerCallback(Callback* cb) {
  if (cb) static_cb_registry().add(cb);
}

unsigned Thread::generateSpecificKey(SpecificFactory* factory) {
  pthread_key_t key;
  int err = pthread_key_create(&key, nullptr);
  if (err != 0) {
    delete factory;
    throw CException(facThread, 3, err, "TlsAlloc failed");
  }
  SpecificCallbackPrivate* cb = new SpecificCallbackPrivate(key, factory);
  try {
    if (factory) Specific::setSpecific(key, factory->create());
    registerCallback(cb);
  } catch (...) {
    delete cb;
    throw;
  }
  return key;
}

Event* Thread::getSignalWinEventHandle() { return &ThreadEventData::getThreadEventData()->hEvent; }

Event* Thread::getIOWinEventHandle() { return &ThreadEventData::getThreadEventData()->hIO; }

int Thread::getSignalCatched() { return ThreadEventData::getThreadEventData()->signal; }

// ---- thread-specific values ----

Thread::Specific* Thread::Specific::getSpecific(unsigned key) {
  return static_cast<Specific*>(pthread_getspecific(key));
}

void Thread::Specific::setSpecific(unsigned key, Specific* value) {
  Specific* old = getSpecific(key);
  if (old == value) return;  // storing the present value must not delete it
  pthread_setspecific(key, value);
  delete old;
}

}  // namespace Zelto
