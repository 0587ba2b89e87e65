// The supervision loop: one pass per run of the office program.  Its output is polled
// and recorded; a stop request reaches the loop only as an interrupted wait, which turns
// into signal 15 for the office and, when that is not enough, signal 9.
#include "officesupervisor.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "quorchildoutput.h"
#include "quorjobinfo.h"
#include "quorlog.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltoprocess.h"
#include "zeltothread.h"

namespace Quorvel {

namespace {

// How long one poll of the office's output waits.
constexpr int kPollMillis = 3000;
// Whole seconds after the first stop request beyond which signal 9 follows.
constexpr time_t kGraceSeconds = 4;
// Pause before the office is started again.
constexpr unsigned kRestartPauseMillis = 1000;

// Poll event bits as the file handles report them.
constexpr short kInput = 1;

// Indexes of the office's three standard streams in the handle array.
enum { kStdin = 0, kStdout = 1, kStderr = 2 };

// One run of the office: the launcher the supervisor started, and its process group,
// which lives on in the office's own processes once the launcher has ended and been
// reaped.
struct OfficeRun {
  Zelto::Process process;
  int group = -1;
};

// Sends `signal` to the office: through the launcher while it is held, else straight to
// the process group it leaves behind.  A failure is logged and otherwise ignored: the
// caller goes on, and the escalation to signal 9 still applies.
void signalOffice(OfficeRun& run, int signal) {
  if (!run.process.isStarted()) {
    if (run.group > 0 && ::kill(-run.group, signal == 9 ? SIGKILL : SIGTERM) != 0 &&
        errno != ESRCH) {
      zeltolog(quorveld, ZELTOLOG_ERROR, "Cannot send signal %d to process group %d: %s",
               signal, run.group, std::strerror(errno));
    }
    return;
  }
  try {
    run.process.kill(signal);
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR,
             "Caught unknown exception while sending signal to child process.");
  }
}

// True when the held launcher has ended; it stays waitable.
bool launcherEnded(const Zelto::Process& process) {
  if (!process.isStarted()) return false;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(process.getId()), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == process.getId();
}

// Kills and reaps the office of a run that is left by an exception, so that no office
// outlives the pass that started it.
class OfficeReaper {
 public:
  explicit OfficeReaper(OfficeRun& run) : run_(run) {}
  ~OfficeReaper() {
    if (!run_.process.isStarted()) {
      // An office whose launcher was reaped before goes with its group.
      signalOffice(run_, 9);
      return;
    }
    try {
      logJobInfo(ZELTOLOG_WARN, "Sending signal 9 to child process %d before leaving.",
                 run_.process.getId());
    } catch (...) {
    }
    signalOffice(run_, 9);
  }
  OfficeReaper(const OfficeReaper&) = delete;
  OfficeReaper& operator=(const OfficeReaper&) = delete;

 private:
  OfficeRun& run_;
};

void recordOfficeOutput(int priority, const char* text) { logJobInfo(priority, "%s", text); }
void logOfficeNote(int priority, const char* text) { zeltolog(quorveld, priority, "%s", text); }

// The office's lines are kept in the job-information ring as well as logged; the notes
// on its handles only go to the log, as detail.
const ChildOutputLog kOfficeLog = {recordOfficeOutput, logOfficeNote, ZELTOLOG_INFO,
                                   ZELTOLOG_INFO, ZELTOLOG_DEBUG};

// Waits for the office's end and records its exit code.  Returns true when a stop
// request interrupted the wait.
bool waitForOffice(Zelto::Process& process) {
  try {
    int status = 0;
    process.wait(&status);
    logJobInfo(ZELTOLOG_INFO, "process returned status %d.", status);
  } catch (const Zelto::CException& e) {
    e.log();
  } catch (const Zelto::Exception& e) {
    // The interruption of this wait is the one plain exception it throws while the
    // process is still held.
    if (!process.isStarted()) {
      e.log();
      return false;
    }
    Zelto::logInterrupt(e);
    return true;
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "Caught unknown exception while waiting for child process.");
  }
  return false;
}

// Polls the office's output until both output streams are closed or signal 9 has been
// sent.  Returns true when a stop request arrived meanwhile.
bool pollOffice(OfficeRun& run, Zelto::FileHandle* handles) {
  bool stopRequested = false;
  time_t requestTime = 0;
  // A stop request: signal 15 for the first, 9 for the next.  True when polling ends.
  auto requestStop = [&]() {
    if (stopRequested) {
      logJobInfo(ZELTOLOG_WARN, "Sending signal 9 upon repeated interrupt.");
      signalOffice(run, 9);
      return true;
    }
    stopRequested = true;
    requestTime = std::time(nullptr);
    logJobInfo(ZELTOLOG_WARN, "Sending signal 15 upon interrupt.");
    signalOffice(run, 15);
    Zelto::resetHupSignalCatched();
    return false;
  };
  while (handles[kStdout].isOpen() || handles[kStderr].isOpen()) {
    bool idle = false;
    try {
      short events[3] = {0, kInput, kInput};
      if (Zelto::FileHandle::poll(handles, events, 3, kPollMillis) > 0) {
        relayChildPoll(handles, events, kOfficeLog);
      } else {
        idle = true;
      }
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      Zelto::logInterrupt(e);
      if (requestStop()) break;
    }
    // A launcher killed on its own leaves the office's processes holding its output:
    // it is reaped now, not when they end, and the group is watched on.  Only an idle
    // poll tells: a launcher that ended with its output shows a hang-up first.
    if (idle && launcherEnded(run.process)) {
      if (waitForOffice(run.process) && requestStop()) break;
      if (!run.process.isStarted()) {
        logJobInfo(ZELTOLOG_WARN,
                   "Child process %d has ended while its process group keeps the output "
                   "open; waiting for the group.",
                   run.group);
      }
    }
    if (stopRequested && std::time(nullptr) > requestTime + kGraceSeconds) {
      logJobInfo(ZELTOLOG_WARN, "Sending signal 9 after 5 seconds timeout.");
      signalOffice(run, 9);
      break;
    }
  }
  return stopRequested;
}

// One run of the office program, from its start to its end.  Returns true when the
// supervisor is to stop.
bool runOffice(const OfficeCommand& command) {
  OfficeRun run;
  Zelto::Process& process = run.process;
  Zelto::FileHandle handles[3];
  OfficeReaper reaper(run);

  logJobInfo(ZELTOLOG_INFO, "Starting %s %s %s", command.program.c_str(), command.xarg.c_str(),
             command.accept.c_str());
  const char* argv[] = {command.program.c_str(), command.xarg.c_str(), command.accept.c_str(),
                        nullptr};
  try {
    process.start(command.program.c_str(), argv, &handles[kStdin], &handles[kStdout],
                  &handles[kStderr]);
  } catch (...) {
    logJobInfo(ZELTOLOG_ERROR, "Cannot start the office program %s.", command.program.c_str());
    throw;
  }

  run.group = process.getId();  // the launcher leads a process group of its own
  bool stop = pollOffice(run, handles);
  if (process.isStarted() && waitForOffice(process)) stop = true;
  if (process.isStarted()) {
    logJobInfo(ZELTOLOG_INFO, "Sending signal 9 because all graceful attempts to stop child failed.");
    signalOffice(run, 9);
  }
  // The run has ended in order; what the reaper does is for the ways out by exception.
  run.group = -1;
  return stop;
}

}  // namespace

std::string acceptArgument(const std::string& host, const std::string& port) {
  return "-accept=socket,host=" + host + ",port=" + port + ";urp;StarOffice.ServiceManager";
}

void logChildOutput(Zelto::FileHandle* handle, const char* name) {
  relayChildOutput(handle, name, kOfficeLog);
}

int superviseOffice(const OfficeCommand& command) {
  for (;;) {
    if (runOffice(command)) return 0;
    logJobInfo(ZELTOLOG_INFO, "Sleeping 1 second before restarting OpenOffice.org.");
    try {
      Zelto::Thread::msleep(kRestartPauseMillis);
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      // A stop request during the pause ends the supervisor like one during a run.
      Zelto::logInterrupt(e);
      return 0;
    }
  }
}

}  // namespace Quorvel
