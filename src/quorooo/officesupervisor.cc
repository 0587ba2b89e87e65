// The supervision loop: one pass per run of the office program.  Its output is polled
// and recorded; a stop request reaches the loop only as an interrupted wait, which turns
// into signal 15 for the office and, when that is not enough, signal 9.
#include "officesupervisor.h"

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

// Sends `signal` to the office.  A failure is logged and otherwise ignored: the caller
// goes on, and the escalation to signal 9 still applies.
void signalOffice(Zelto::Process& process, int signal) {
  try {
    process.kill(signal);
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR,
             "Caught unknown exception while sending signal to child process.");
  }
}

// Kills and reaps the office of a run that is left by an exception, so that no office
// outlives the pass that started it.
class OfficeReaper {
 public:
  explicit OfficeReaper(Zelto::Process& process) : process_(process) {}
  ~OfficeReaper() {
    if (!process_.isStarted()) return;
    try {
      logJobInfo(ZELTOLOG_WARN, "Sending signal 9 to child process %d before leaving.",
                 process_.getId());
    } catch (...) {
    }
    signalOffice(process_, 9);
  }
  OfficeReaper(const OfficeReaper&) = delete;
  OfficeReaper& operator=(const OfficeReaper&) = delete;

 private:
  Zelto::Process& process_;
};

void recordOfficeOutput(int priority, const char* text) { logJobInfo(priority, "%s", text); }
void logOfficeNote(int priority, const char* text) { zeltolog(quorveld, priority, "%s", text); }

// The office's lines are kept in the job-information ring as well as logged; the notes
// on its handles only go to the log, as detail.
const ChildOutputLog kOfficeLog = {recordOfficeOutput, logOfficeNote, ZELTOLOG_INFO,
                                   ZELTOLOG_INFO, ZELTOLOG_DEBUG};

// Polls the office's output until both output streams are closed or signal 9 has been
// sent.  Returns true when a stop request arrived meanwhile.
bool pollOffice(Zelto::Process& process, Zelto::FileHandle* handles) {
  bool stopRequested = false;
  time_t requestTime = 0;
  while (handles[kStdout].isOpen() || handles[kStderr].isOpen()) {
    try {
      short events[3] = {0, kInput, kInput};
      if (Zelto::FileHandle::poll(handles, events, 3, kPollMillis) > 0) {
        relayChildPoll(handles, events, kOfficeLog);
      }
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      Zelto::logInterrupt(e);
      if (stopRequested) {
        logJobInfo(ZELTOLOG_WARN, "Sending signal 9 upon repeated interrupt.");
        signalOffice(process, 9);
        break;
      }
      stopRequested = true;
      requestTime = std::time(nullptr);
      logJobInfo(ZELTOLOG_WARN, "Sending signal 15 upon interrupt.");
      signalOffice(process, 15);
      Zelto::resetHupSignalCatched();
    }
    if (stopRequested && std::time(nullptr) > requestTime + kGraceSeconds) {
      logJobInfo(ZELTOLOG_WARN, "Sending signal 9 after 5 seconds timeout.");
      signalOffice(process, 9);
      break;
    }
  }
  return stopRequested;
}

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

// One run of the office program, from its start to its end.  Returns true when the
// supervisor is to stop.
bool runOffice(const OfficeCommand& command) {
  Zelto::Process process;
  Zelto::FileHandle handles[3];
  OfficeReaper reaper(process);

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

  bool stop = pollOffice(process, handles);
  if (waitForOffice(process)) stop = true;
  if (process.isStarted()) {
    logJobInfo(ZELTOLOG_INFO, "Sending signal 9 because all graceful attempts to stop child failed.");
    signalOffice(process, 9);
  }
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
