// Child processes with piped standard streams, started from an argument vector in a
// process group of their own, ended with their starter, stopped or killed as a group,
// and waited for in a wait that stop requests can interrupt.
#ifndef ZELTOBASE_ZELTOPROCESS_H
#define ZELTOBASE_ZELTOPROCESS_H

#include "zeltobaseexport.h"

namespace Zelto {

class FileHandle;
class ProcessPrivate;

// One child process.  Not thread-safe: one thread at a time uses it (getId may be read
// under the caller's own lock).  Every child is reaped: by wait(), by kill(9), or, when
// the object lets go of a child that still runs, by a background reaper once it ends
// (or once its starting thread ends, see start).
class ZELTOBASE_EXPORT Process {
 public:
  // No process held.
  Process();
  // Lets go of a held child without waiting; the child goes on running and is reaped by
  // the background reaper when it ends.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // True from a successful start() to the end of the wait() that returns its status.
  bool isStarted() const;
  // The child's process id, -1 when none is held.
  int getId() const;

  // Starts `program` (looked up on PATH when it holds no "/") with the arguments argv[1]
  // up to the terminating null, passed as they are (no shell, no quoting); the child's
  // argv[0] is `program`, and argv[0] given here is not used (argv may be null).  The
  // child runs in a new process group, with default signal dispositions, an empty signal
  // mask, `envp` as its environment (null: the caller's), `workingDir` as its working
  // directory (null: the caller's; a relative program path is then taken from it, and
  // a failed change fails the start like a failed exec), and exactly three open
  // descriptors: pipes whose other ends the three
  // handles receive (the write end of its standard input, the read ends of its standard
  // output and error).  A child held from before is let go as the destructor does.
  // Pipe failures propagate; a failure to start (exec included) throws CException
  // (facility 2, priority 3) "CreateProcess failed" with the system error, and then no
  // process is held.
  //
  // Every child gets SIGKILL as its parent-death signal, so none outlives its starter,
  // not even a kill -9 of it (a program may choose another signal for itself once it
  // runs).  The kernel sends it when the *thread* that called start ends, not only the
  // process: start children only from threads that live at least as long as the child
  // is meant to (the main thread, the daemon's workers), never from a short-lived thread
  // that lets go of a child still running.
  void start(const char* program, const char** argv, FileHandle* stdinWrite,
             FileHandle* stdoutRead, FileHandle* stderrRead,
             const char* const* envp = nullptr, const char* workingDir = nullptr);

  // 9: sends SIGKILL to the child's process group and reaps the child (wait() then
  // returns its status at once).  Any other number: sends SIGTERM to the group.  Does
  // nothing when no process is held or it was killed already.  Throws CException
  // (facility 2, priority 3) "TerminateProcess failed" or
  // "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) failed" when the signal cannot be sent.
  void kill(int signal);

  // Waits without a time limit for the child's end and stores its exit code, or -N when
  // signal N ended it; then no process is held.  Throws Exception (facility 2, priority
  // 3) "Cannot wait for a stopped process." when none is held, and the plain Exception
  // "Wait for end of process has been interrupted by a thread signal" / "... by a
  // global signal" when a signal event ends the wait (the child stays held, so wait()
  // may be called again).  A failure of the system's wait throws CException
  // "GetExitCodeProcess failed" (the child is dropped when it is no longer ours).
  void wait(int* status);

 private:
  ProcessPrivate* d_;
};

// Ends the thread that reaps children let go of while they ran, and joins it, at once
// (nothing when none runs).  Children not yet reaped stay listed: the next child let go
// of starts the thread again.  Call at a program's end.
ZELTOBASE_EXPORT void stopReaper();

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOPROCESS_H
