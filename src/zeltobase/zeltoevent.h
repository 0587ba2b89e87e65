// Events and interruptible waits.  An event is an auto-reset flag over an eventfd; every
// interruptible wait of the libraries goes through waitAny, which also watches the
// calling thread's signal event and the process-wide global signal event, so that one
// signal ends exactly one wait.  Also the stop flag and sendSignal.
#ifndef ZELTOBASE_ZELTOEVENT_H
#define ZELTOBASE_ZELTOEVENT_H

#include <atomic>

#include "zeltobaseexport.h"

namespace Zelto {

class EventPrivate;
class Exception;

// Auto-reset event.  set() marks it; the one wait that wins it (waitAny) or tryConsume()
// clears it again.  While nobody waits, setting twice leaves it set once; while N threads
// wait on it, up to N + 1 settings are kept: one to end each of those waits and one for
// the next wait to begin.  All operations are safe from any thread.  The descriptor is
// close-on-exec and non-blocking.
class ZELTOBASE_EXPORT Event {
 public:
  // Throws CException (facility 4, priority 3) when no eventfd can be made.
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event (wakes one waiter, or stays set for the next wait).
  void set();
  // Takes one setting when there is one; true when taken.
  bool tryConsume();
  // Clears every pending setting.
  void reset();
  // True when at least one setting is pending (not consumed).
  bool isSet() const;
  // Number of threads now inside a waitAny that includes this event (diagnostics).
  int waiterCount() const;
  // The descriptor to poll for POLLIN; readable while a setting is pending.  Owned by
  // the event; never read it directly, use tryConsume().
  int fd() const;

 private:
  friend class WaitRegistration;
  EventPrivate* d_;
};

// One object of a waitAny: either an event (consumed when it wins) or a plain descriptor
// (pipe, socket) polled for `events`, whose readiness is reported but not consumed.
struct ZELTOBASE_EXPORT WaitFd {
  int fd = -1;          // descriptor to poll (ignored when `event` is set)
  short events = 0;     // poll events wanted for a plain descriptor (POLLIN, POLLOUT)
  short revents = 0;    // out: what poll reported for it in the last round
  Event* event = nullptr;  // when set, wait for this event instead of fd/events
};

// Results of waitAny besides the index of the winning object.
enum : int {
  waitTimeout = -1,       // the time ran out
  waitThreadSignal = -2,  // the calling thread's signal event ended the wait (consumed)
  waitGlobalSignal = -3   // the global signal event ended the wait (consumed)
};

// Waits until one of `n` objects is ready, the calling thread's signal event or the
// global signal event is set, or `timeoutMs` milliseconds have passed (-1: no limit,
// 0: look once).  Precedence when several are ready: the objects in order, then the
// thread event, then the global one.  Only the winning event is consumed; when another
// thread consumed an event first, the wait goes on.  Returns the winner's index (>= 0) or
// one of the values above.  Creates the calling thread's event record.  Throws
// CException (facility 4, priority 3) when poll itself fails.
ZELTOBASE_EXPORT int waitAny(WaitFd* objs, int n, int timeoutMs);

// The waitAny time-out for a wait of `ms` milliseconds given as unsigned: the largest
// value means no limit (as the system's infinite time-out), others are capped at INT_MAX.
ZELTOBASE_EXPORT int waitTimeoutFromMs(unsigned int ms);

// Throws the interruption of a wait that waitAny ended with waitThreadSignal or
// waitGlobalSignal: CException (facility, priority 3, error 10004) "<what> has been
// interrupted by a thread signal" or "... by a global signal".
[[noreturn]] void throwInterrupted(int facility, int result, const char* what);
// Logs an interruption caught by a caller that goes on to stop (the message through the
// exception's own service and facility) at INFO: an interrupted wait is how a stop
// request arrives, not an error, whatever priority the exception carries.
ZELTOBASE_EXPORT void logInterrupt(const Exception& e);
// "a thread signal" or "a global signal" for such a result (for callers that throw
// exceptions of their own class).
ZELTOBASE_EXPORT const char* interruptSource(int result);

// Per-thread record of three auto-reset events, created on first use by its thread and
// freed when the thread ends.  Its own thread uses it; other threads only set its events
// (through Thread::kill, WaitCondition::signal).
class ZELTOBASE_EXPORT ThreadEventData {
 public:
  // The calling thread's record, created on first use.  Never null.
  static ThreadEventData* getThreadEventData();

  ThreadEventData(const ThreadEventData&) = delete;
  ThreadEventData& operator=(const ThreadEventData&) = delete;
  ~ThreadEventData();

  std::atomic<int> signal{0};  // number recorded by Thread::kill
  Event hEvent;                // the thread signal event
  Event hIO;                   // for the thread's own I/O waits
  Event hCond;                 // wakes the thread from a WaitCondition

 private:
  friend class ThreadEventAccess;
  ThreadEventData();
};

// The process-wide global signal event: set by sendSignal and the signal handlers, one
// setting ends one wait in the process.  Never null; lives until the process ends.
ZELTOBASE_EXPORT Event* getSignalWinEventHandle();

// The stop flag: the number of the last signal caught or sent, 0 for none.  Atomic;
// safe from any thread.
ZELTOBASE_EXPORT int getHupSignalCatched();
ZELTOBASE_EXPORT void resetHupSignalCatched();
// Two further numbers that nothing in the system sets.
ZELTOBASE_EXPORT int getStopSignalCatched();
ZELTOBASE_EXPORT void resetStopSignalCatched();
ZELTOBASE_EXPORT int getUsrSignalCatched();
ZELTOBASE_EXPORT void resetUsrSignalCatched();

// Records `n` as the stop flag, logs "Sending signal %d." (facility 2, priority 6) and
// sets the global signal event.  Safe from any thread.
ZELTOBASE_EXPORT void sendSignal(int n);

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOEVENT_H
