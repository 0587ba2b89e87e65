// The entry through which every program starts: runs its main function directly, as a
// worker child ("/instance N"), under the service manager ("/service NAME", systemd
// Type=notify), or installs ("/install") or removes ("/uninstall") a systemd unit.  Also
// the process-wide service state the daemon frame reads.
#ifndef ZELTOSOCK_ZELTOSERVICE_H
#define ZELTOSOCK_ZELTOSERVICE_H

#include <string>
#include <vector>

#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// A program's main function.
typedef int (*ServiceMainFunc)(int argc, char** argv);

// The dispatcher's argument record: word 0 is the placeholder "daemon", then the words
// of the command line; argv[argc] is null.  `mode` is the number of switch words before
// the program's own (0, or 2 after "/service NAME" or "/instance N").  The program's
// main gets a view into `argv`, so argument parsers that remove words in place remove
// them here too.  `given` keeps the program's own words as they were handed to main,
// before any parser took its share: the worker children are started with them, so that
// a child uses every setting and switch its master accepted.
struct ZELTOSOCK_EXPORT ServiceArgs {
  int argc = 0;
  int mode = 0;
  std::vector<char*> argv;
  std::vector<std::vector<char>> storage;  // owns the words' bytes
  std::vector<std::string> given;          // the program's words after the switch words
};

// Service states, numbered as the service manager's protocol numbers them.
enum : unsigned long {
  serviceStopped = 1,
  serviceStartPending = 2,
  serviceStopPending = 3,
  serviceRunning = 4
};

// What has been reported to the service manager.  currentState stays 0 until a state is
// first reported, which happens only in "/service" mode.
struct ZELTOSOCK_EXPORT ServiceStatus {
  unsigned long currentState = 0;
  unsigned long checkPoint = 0;
  unsigned long waitHint = 2000;  // milliseconds
  unsigned long exitCode = 0;
};

// Process-wide state, written by the main thread only.
// service_args is null outside ServiceDispatch; service_instance is -1, the child number
// after "/instance", 0 in a master; service_controlled is true in "/service" mode.
extern ZELTOSOCK_EXPORT ServiceArgs* service_args;
extern ZELTOSOCK_EXPORT ServiceMainFunc service_main_func;
extern ZELTOSOCK_EXPORT int service_instance;
extern ZELTOSOCK_EXPORT ServiceStatus service_status;
extern ZELTOSOCK_EXPORT bool service_controlled;

// Dispatches by argv[1] (when at least two words follow the program name): "/service
// NAME args", "/install NAME [/depends a,b] [/pretty P] [/desc D] [/user U] args",
// "/uninstall NAME", "/instance N args" (N >= 1); anything else runs `main` with
// "daemon" and all words.  The signal handlers (SIGINT, SIGTERM, SIGHUP) are installed
// before main runs, in every mode.  Returns main's status (or 0/1 for install and
// uninstall).  `interactive` has no meaning here.  Call once, from the process's main.
ZELTOSOCK_EXPORT int ServiceDispatch(int argc, char** argv, bool interactive, ServiceMainFunc main);

// Names an environment variable that units written by "/install" set as it is at the
// install (Environment=NAME=value, a relative path made absolute), when it is set and not
// empty: a daemon that found its installation through it finds the same one under
// systemd.  Call from main before ServiceDispatch; `name` must stay valid.
ZELTOSOCK_EXPORT void carryIntoUnits(const char* name);

// Reports `state` to the service manager (sd_notify, when NOTIFY_SOCKET is set):
// start-pending extends the start time-out by the wait hint, running is READY=1,
// stop-pending STOPPING=1.  Does nothing outside "/service" mode.  A failed report
// sends signal 2 and logs "SetServiceStatus failed".
ZELTOSOCK_EXPORT void set_service_status(unsigned long state);

// The master's side of the check a worker child makes at start: puts this process's id
// into the environment its children inherit.  Call on the main thread before the first
// child starts (setenv is not safe beside other threads).
ZELTOSOCK_EXPORT void announceMaster();

// The child's side, run by the dispatcher for "/instance": true while the process that
// started it is still its parent.  The parent is recognised by the id announceMaster
// recorded, never by its number: in a container the master is process 1 of its PID
// namespace, and a subreaper may adopt a child whose master died.  Without a recorded
// id (a child started by hand) there is no master to watch and the answer is true.
// Removes the record from the environment, so that the child's own children never
// inherit it.
ZELTOSOCK_EXPORT bool masterAlive();

// The directory the units are written to: $ZELTO_UNIT_DIR, else /etc/systemd/system.
ZELTOSOCK_EXPORT std::string unitDirectory();
// The unit file name of a service: the name with every byte outside [A-Za-z0-9:_.-]
// (and a leading '.') written as \xNN, then ".service".
ZELTOSOCK_EXPORT std::string unitFileName(const std::string& service);
// One word of an ExecStart= line, quoted so that systemd hands it over unchanged.
ZELTOSOCK_EXPORT std::string quoteExecWord(const std::string& word);
// The value of an Environment= line setting `name` to `value`, quoted so that systemd
// sets it unchanged.
ZELTOSOCK_EXPORT std::string quoteEnvironmentAssignment(const std::string& name,
                                                        const std::string& value);

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSERVICE_H
