// Threads with a virtual body, their exit codes, an interruptible sleep, callbacks at the
// start and end of every such thread, and thread-specific values built on them.
#ifndef ZELTOBASE_ZELTOTHREAD_H
#define ZELTOBASE_ZELTOTHREAD_H

#include <pthread.h>

#include "zeltobaseexport.h"
#include "zeltoevent.h"

namespace Zelto {

class ThreadPrivate;

// Derive, implement run(), start() it, make run() return (most bodies loop until the
// stop flag is set or their wait is interrupted), then wait().  Whatever run() throws
// becomes the exit code and a log line; nothing escapes the thread.  A Thread object is
// driven by one controlling thread (start, wait, destruction); kill() may come from any.
class ZELTOBASE_EXPORT Thread {
 public:
  // Called on every thread made by start(): start() before run(), leave() after it.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void start() = 0;
    virtual void leave() = 0;
  };

  // Base of thread-specific values; a value belongs to one thread and one key.
  class Specific {
   public:
    virtual ~Specific() = default;
    // The calling thread's value for `key`, null when none.
    static Specific* getSpecific(unsigned key);
    // Deletes the calling thread's present value for `key` (if any and not `value`
    // itself) and stores `value`, which the slot then owns.
    static void setSpecific(unsigned key, Specific* value);
  };

  // Makes the value of a key for each new thread.
  class SpecificFactory {
   public:
    virtual ~SpecificFactory() = default;
    // A new value for the calling thread; the caller owns it.
    virtual Specific* create() = 0;
  };

  // Not running; the handle names the constructing thread.
  Thread();
  // The thread must have been waited for (fatal error otherwise).
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a new thread that runs run().  Throws Exception (facility 4, priority 3)
  // "Cannot start an already running thread." when running, CException "Error starting
  // thread" when no thread can be made.  May be called again after wait().
  void start();
  // Blocks until the thread has ended (no time limit, no interruption) and returns its
  // exit code: 0, a CException's getErrno(), -1 for another Exception, -2 for another
  // std::exception, -3 for anything else.  Throws Exception (facility 4, priority 3)
  // when the thread was not started.
  int wait();
  // True from a successful start() to the end of wait().
  bool isRunning() const;
  // Before start() the constructing thread, afterwards the started one.
  pthread_t handle() const;
  static pthread_t currentHandle();
  // True when the calling thread is the one handle() names.
  bool isSelf() const;
  // Records `signal` in this object's thread's event record and sets its thread signal
  // event, ending one (present or next) interruptible wait of that thread.  Nothing
  // happens when the thread is not running.  Safe from any thread.
  void kill(int signal);

  // Sleeps `ms` milliseconds (UINT_MAX: no limit).  Throws CException (facility 4, priority 3, error 10004)
  // "Thread::msleep has been interrupted by a thread signal" / "... by a global signal"
  // when the calling thread's or the global signal event ends it (consumed).
  static void msleep(unsigned int ms);

  // Appends `cb` (owned from now on; null ignored) to the process-wide callback list.
  static void registerCallback(Callback* cb);
  // Allocates a thread-specific key whose value the factory (owned from now on) makes
  // for the calling thread now and for every thread start() makes; the value is deleted
  // when such a thread ends.  Throws CException (facility 4, priority 3) "TlsAlloc
  // failed" when no key is left.
  static unsigned generateSpecificKey(SpecificFactory* factory);

  // The calling thread's signal event, I/O event, and the number kill() recorded.
  static Event* getSignalWinEventHandle();
  static Event* getIOWinEventHandle();
  static int getSignalCatched();

 protected:
  // The thread's body.
  virtual void run() = 0;

 private:
  friend class ThreadStarter;
  ThreadPrivate* d_;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOTHREAD_H
