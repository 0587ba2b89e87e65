// Private state of the daemon frame, shared by its source units (daemon object, worker
// children, status mail).  Not part of the library's interface.
#ifndef ZELTOSOCK_ZELTODAEMONPRIVATE_H
#define ZELTOSOCK_ZELTODAEMONPRIVATE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "zeltochildren.h"
#include "zeltofile.h"
#include "zeltomutex.h"
#include "zeltoprocess.h"

namespace Zelto {
namespace Sock {

class Daemon;
class StatusThread;

// One worker child.  `mutex` guards the record and the child's three handles; the
// master loop and the status thread take it, never two children's at once.
struct DaemonChild {
  enum : int { lineSize = 2048 };

  Zelto::Mutex mutex;
  Zelto::Process process GUARDED_BY(mutex);
  char line[lineSize] GUARDED_BY(mutex);  // the unfinished standard-error line
  int fill GUARDED_BY(mutex) = 0;
  bool consoleLeft GUARDED_BY(mutex) = false;  // "leaveConsole()" seen in the current run
  bool midLine GUARDED_BY(mutex) = false;  // the buffer continues a line logged in part
  int64_t startedMs GUARDED_BY(mutex) = 0;    // monotonic start of the current run
  bool ended GUARDED_BY(mutex) = false;       // the run is over and the process reaped
  int64_t respawnAtMs GUARDED_BY(mutex) = 0;  // when an ended child is started again
  RespawnBackoff backoff GUARDED_BY(mutex);   // the pause before that start

  // Reads the child's standard error and logs its whole lines ("child %d: %.*s"); the
  // marker line "leaveConsole()" sets consoleLeft instead.  False when the stream ended.
  bool read_line(Zelto::FileHandle* handle, int k) REQUIRES(mutex);
  // Logs a rest of a line left in the buffer and empties it.
  void flushLine(int k) REQUIRES(mutex);
};

class DaemonPrivate {
 public:
  DaemonPrivate(Daemon* daemon, const char* name);
  ~DaemonPrivate();

  // Starts children [from, to).  Throws the failure to start one.
  void fork(int from, int to);
  // The master's supervision loop; 0 after a stop request.
  int mainLoop();
  // Writes child i's status into `os`; failures become bracketed notes.
  void getChildStatus(std::ostream& os, int i) const;
  // Stops every child: with 15 the "sendSignal(15)\n" command first, SIGTERM after 10 s,
  // SIGKILL after 30 s; with 9 at once.  Reaps them all.
  void dismantleChildren(int signal);
  // Stops and deletes the status thread.
  void stopStatusThread();

  Daemon* daemon;
  const char* name;
  std::string pipePath;
  std::string dumpPath;
  std::string pidPath;  // written in "/service" mode, empty otherwise
  StatusThread* statusThread = nullptr;
  int nchildren = 0;
  std::vector<std::unique_ptr<DaemonChild>> children;
  // Child i's standard input (write end), output and error (read ends).
  std::unique_ptr<Zelto::FileHandle[]> stdinHandles;
  std::unique_ptr<Zelto::FileHandle[]> stdoutHandles;
  std::unique_ptr<Zelto::FileHandle[]> stderrHandles;

 private:
  // Collects child i once its standard error has ended; throws in service mode when it
  // ended before leaving its console.
  void collectChild(int i);
  // Drains the children's standard error for up to `ms` milliseconds while they stop.
  void drainWhileStopping(int ms);
  void reapStopped(int i);
};

// Monotonic milliseconds.
int64_t monotonicMs();

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTODAEMONPRIVATE_H
