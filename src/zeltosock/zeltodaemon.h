// The daemon frame: one Daemon object per program instance, with optional worker
// children (the program's own executable started again with "/instance N", supervised
// and respawned by the master), the end of the start-up phase (leaveConsole), a status
// thread, the status text, and "-s"/"-k" for a second invocation.
#ifndef ZELTOSOCK_ZELTODAEMON_H
#define ZELTOSOCK_ZELTODAEMON_H

#include <ostream>
#include <string>

#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

class DaemonPrivate;
class EmailClientTransport;

// Set by leaveConsole once it has done its work (main thread only).
extern ZELTOSOCK_EXPORT bool console_left;

// Programs derive their own daemon class and override getStatus.  The object is driven
// by the main thread; getStatus runs on the status thread as well.
class ZELTOSOCK_EXPORT Daemon {
 public:
  // `name` is kept, not copied, and must outlive the daemon.  In "/service" mode the
  // pid file <pipe directory>/<name>.pid is written (and removed by the destructor).
  explicit Daemon(const char* name);
  // Stops the status thread, reports stop-pending, kills and reaps any children left.
  virtual ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // n == 0: returns -1 (the caller serves).  In a worker child: its number.  Otherwise
  // starts n children and supervises them until a stop request, then stops them and
  // returns 0.  Throws Zelto::Sock::Exception "%s: Invalid nprocesses %d specified.",
  // "%s: Recurive call to fork().", "%s: Invalid /instance argument %d specified
  // (nprocesses=%d).", "child %d failed before leaving console." (service mode) or the
  // failure to start a child, after the children have been stopped.
  int fork(int n);
  // Ends the start-up phase: a child starts its status thread on its standard streams
  // and logs "leaveConsole()"; a process in "/service" mode opens its status pipe and
  // reports running; otherwise nothing.
  virtual void leaveConsole();
  bool consoleLeft() const;
  // Writes the status text: "<name> is up since <ctime>" or "<name> is down.\n", each
  // child's answer, the servers' status.  Never throws towards the caller's stream
  // for a child's failure: it becomes a bracketed note.  Safe from the status thread.
  virtual void getStatus(std::ostream& os) const;
  // Prints the running service instance's status text from its status pipe and ends the
  // process (0; 1 after writing the error to standard error).
  [[noreturn]] void printInstanceStatus();
  // Sends SIGTERM to the running "/service" instance named like this daemon (found by
  // its pid file, checked against its command line) and ends the process with 0.
  // Throws Zelto::Sock::CException "Unable to open Win32 service %s" when no such
  // instance runs, "Error setting status to Win32 service" when it cannot be signalled.
  [[noreturn]] void killInstance();
  // Sets the start time-out to `seconds`, logs it and reports start-pending.  `user` is
  // not used (the unit's User= decides).
  void instantiate(const char* user, unsigned int seconds);

  const char* getName() const;
  // "\\.\pipe\<name>_pipe", the status pipe.
  std::string getPipePath() const;
  // <pipe directory>/<name>.dump, the fallback file of the status mail.
  std::string getDumpPath() const;
  // Composes a mail of `text` and the status text, writes it to getDumpPath() (a
  // failure there is logged) and sends it through `mail`, whose failures pass on.
  void mailStatus(const std::string& text, EmailClientTransport& mail) const;

 private:
  friend class DaemonPrivate;
  DaemonPrivate* d_;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTODAEMON_H
