// Child processes: fork and exec from an argument vector into a new process group with a
// clean signal state, the parent-death signal and only the three piped standard
// descriptors; waits on a pidfd through waitAny; children let go of while running are
// reaped in the background.
#include "zeltoprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <limits.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltomutex.h"

namespace Zelto {

namespace {

// How often a child is looked at when the kernel offers no pidfd.
const int kReapPollMs = 50;

// A process descriptor for `pid`, -1 when the kernel has none.  The child is ours and not
// yet reaped, so the id cannot have been reused.
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The exit code of a wait status, or -N for a child ended by signal N.
int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return st;
}

// Reaps `pid` if it has ended.  True when it is reaped now or is no longer ours to reap.
bool reapIfEnded(pid_t pid, int* status) {
  int st = 0;
  pid_t got;
  do {
    got = waitpid(pid, &st, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid) {
    if (status != nullptr) *status = decodeStatus(st);
    return true;
  }
  return got < 0;  // ECHILD: someone else reaped it
}

// Reaps children that their Process objects let go of while they still ran.  One per
// process, never destroyed (its thread may run until the process ends).
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  // Takes over `child` and its descriptor `childFd` (may be -1).
  void adopt(pid_t child, int childFd) EXCLUDES(mu_) {
    if (reapIfEnded(child, nullptr)) {
      if (childFd >= 0) ::close(childFd);
      return;
    }
    PlainMutexLocker lock(&mu_);
    orphans_.push_back({child, childFd});
    // During a stop the orphan waits for the thread of the next adoption.
    if (!thread_.joinable() && !stopping_) startLocked();
    wakeLocked();
  }

  // Wakes the thread and joins it; the orphans stay listed for a thread that the next
  // adoption starts.
  void stop() EXCLUDES(mu_) {
    std::thread running;
    {
      PlainMutexLocker lock(&mu_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      running = std::move(thread_);
      wakeLocked();
    }
    running.join();
    PlainMutexLocker lock(&mu_);
    stopping_ = false;
  }

 private:
  struct Orphan {
    pid_t pid;
    int pidfd;
  };

  void wakeLocked() REQUIRES(mu_) {
    if (wake_ < 0) return;  // the thread then looks every kReapPollMs
    uint64_t one = 1;
    ssize_t w = ::write(wake_, &one, sizeof one);
    (void)w;  // a full counter wakes the thread just as well
  }

  void startLocked() REQUIRES(mu_) {
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread inherits a full mask: process signals go to threads that expect them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread(&Reaper::run, this);
    } catch (...) {
      // No thread now: the next adoption tries again; orphans stay listed meanwhile.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void run() EXCLUDES(mu_) {
    for (;;) {
      std::vector<Orphan> snapshot;
      int wake;
      {
        PlainMutexLocker lock(&mu_);
        if (stopping_) return;
        snapshot = orphans_;
        wake = wake_;
      }
      std::vector<struct pollfd> pfds;
      bool blind = wake < 0;
      if (wake >= 0) pfds.push_back({wake, POLLIN, 0});
      for (const Orphan& o : snapshot) {
        if (o.pidfd >= 0) {
          pfds.push_back({o.pidfd, POLLIN, 0});
        } else {
          blind = true;
        }
      }
      int r = ::poll(pfds.data(), pfds.size(), blind ? kReapPollMs : -1);
      if (r > 0 && wake >= 0 && pfds[0].revents != 0) {
        uint64_t count;
        ssize_t n = ::read(wake, &count, sizeof count);
        (void)n;
      }
      for (const Orphan& o : snapshot) {
        if (!reapIfEnded(o.pid, nullptr)) continue;
        PlainMutexLocker lock(&mu_);
        for (size_t i = 0; i < orphans_.size(); ++i) {
          if (orphans_[i].pid != o.pid) continue;
          if (orphans_[i].pidfd >= 0) ::close(orphans_[i].pidfd);
          orphans_.erase(orphans_.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }

  PlainMutex mu_;
  std::vector<Orphan> orphans_ GUARDED_BY(mu_);
  int wake_ GUARDED_BY(mu_) = -1;  // eventfd that tells the thread about new orphans
  std::thread thread_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;  // the thread is to end
};

// A child end that landed on 0..2 (the caller runs with a standard descriptor closed)
// would be overwritten by the child's other dup2 calls: move it above them.
void liftAboveStd(FileHandle* h, FileHandle::Mode m) {
  int fd = h->getHandle();
  if (fd >= 3) return;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw CException(facLibc, 3, "CreateProcess failed");
  h->open(moved, m);
}

// Everything the child needs between fork and exec, prepared by the parent: after a
// fork in a threaded process the child may only make async-signal-safe calls.
struct ExecPlan {
  std::vector<std::string> paths;  // where to look for the program, in order
  std::vector<char*> argv;         // null-terminated
  char* const* envp;
  const char* cwd;   // the child's working directory; null: the caller's
  int in, out, err;  // the child's ends, all above 2
  int report;        // close-on-exec pipe end that carries a failed exec's error
  pid_t parent;
  int maxFd;  // where closing stops when the kernel cannot close a range
};

// The candidate paths of `program`: itself when it names a directory, else each entry
// of PATH (the system's default path without one) joined with it, as execvp looks.
std::vector<std::string> programPaths(const char* program) {
  std::vector<std::string> paths;
  if (strchr(program, '/') != nullptr) {
    paths.push_back(program);
    return paths;
  }
  std::string dirs;
  if (const char* env = getenv("PATH")) {
    dirs = env;
  } else {
    dirs = "/bin:/usr/bin";
  }
  size_t begin = 0;
  for (;;) {
    size_t colon = dirs.find(':', begin);
    std::string dir = dirs.substr(begin, colon == std::string::npos ? std::string::npos
                                                                    : colon - begin);
    paths.push_back(dir.empty() ? std::string(program) : dir + "/" + program);
    if (colon == std::string::npos) break;
    begin = colon + 1;
  }
  return paths;
}

// Closes every descriptor from `from` up to `to` (inclusive).
void closeRange(int from, int to, int maxFd) {
  if (from > to) return;
  if (syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0)
    return;
  for (int fd = from; fd <= to && fd <= maxFd; ++fd) ::close(fd);
}

// The child's side of start: clean signal state, own group, the parent-death signal,
// the three standard descriptors and nothing else, then exec.  Async-signal-safe only.
[[noreturn]] void execChild(const ExecPlan& plan) {
  // Handlers of the parent must never run here: they would write to its self-pipe.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) sigaction(s, &dfl, nullptr);
  }
  int err = 0;
  if (setpgid(0, 0) != 0) err = errno;
  // Nothing started here may outlive the one who started it, even after a kill -9; a
  // parent that died before this line already is seen by its id.
  if (err == 0 && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  if (err == 0 && getppid() != plan.parent) _exit(127);
  if (err == 0 && (dup2(plan.in, 0) < 0 || dup2(plan.out, 1) < 0 || dup2(plan.err, 2) < 0))
    err = errno;
  if (err == 0 && plan.cwd != nullptr && chdir(plan.cwd) != 0) err = errno;
  if (err == 0) {
    closeRange(3, plan.report - 1, plan.maxFd);
    closeRange(plan.report + 1, INT_MAX, plan.maxFd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    for (const std::string& path : plan.paths) {
      execve(path.c_str(), plan.argv.data(), plan.envp);
      err = errno;
      if (err == EACCES) denied = true;
      if (err != ENOENT && err != ENOTDIR && err != EACCES) break;
    }
    if (denied && (err == ENOENT || err == ENOTDIR)) err = EACCES;
  }
  ssize_t w = write(plan.report, &err, sizeof err);
  (void)w;
  _exit(127);
}

// Signals blocked in the calling thread for as long as the object lives: a fork child
// must not take a signal before it has reset the handlers it inherited.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

// Forks and execs as `plan` says; returns the child's id, or throws "CreateProcess
// failed" with the error of the fork or of the exec (the failed child is reaped).
pid_t spawnChild(ExecPlan& plan) {
  FileHandle reportRead;
  FileHandle reportWrite;
  FileHandle::openPipe(&reportRead, &reportWrite, FileHandle::inheritNone);
  liftAboveStd(&reportWrite, FileHandle::modeWrite);
  plan.report = reportWrite.getHandle();
  pid_t pid;
  int forkError = 0;
  {
    BlockedSignals blocked;
    pid = fork();
    if (pid == 0) execChild(plan);
    if (pid < 0) forkError = errno;
  }
  if (pid < 0) throw CException(facLibc, 3, forkError, "CreateProcess failed");
  reportWrite.close();
  int err = 0;
  ssize_t got;
  do {
    got = ::read(reportRead.getHandle(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return pid;  // the exec closed the pipe: the program runs
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  throw CException(facLibc, 3, err != 0 ? err : EIO, "CreateProcess failed");
}

}  // namespace

class ProcessPrivate {
 public:
  ProcessPrivate(pid_t child, int childFd) : pid(child), pidfd(childFd) {}
  ~ProcessPrivate() {
    if (pidfd >= 0) ::close(pidfd);
  }
  ProcessPrivate(const ProcessPrivate&) = delete;
  ProcessPrivate& operator=(const ProcessPrivate&) = delete;

  pid_t pid;
  int pidfd;            // -1 without kernel support, or once the child is reaped
  bool reaped = false;  // kill(9) or wait reaped the child: nothing left to signal
  int status = 0;       // the reaped child's status, valid when reaped
};

namespace {

// waitAny with the failure of the wait itself reported as this library's wait for a child.
int waitForChild(WaitFd* objs, int n, int timeoutMs) {
  try {
    return waitAny(objs, n, timeoutMs);
  } catch (const CException& e) {
    throw CException(facLibc, 3, static_cast<int>(e.getErrno()),
                     "Waiting for end of process failed.");
  }
}

// Lets go of the record; a child that may still run goes to the reaper.
void dropRecord(ProcessPrivate*& d) {
  if (d == nullptr) return;
  if (!d->reaped) {
    Reaper::instance().adopt(d->pid, d->pidfd);
    d->pidfd = -1;
  }
  delete d;
  d = nullptr;
}

}  // namespace

void stopReaper() { Reaper::instance().stop(); }

Process::Process() : d_(nullptr) {}

Process::~Process() { dropRecord(d_); }

bool Process::isStarted() const { return d_ != nullptr; }

int Process::getId() const { return d_ == nullptr ? -1 : static_cast<int>(d_->pid); }

void Process::start(const char* program, const char** argv, FileHandle* stdinWrite,
                    FileHandle* stdoutRead, FileHandle* stderrRead, const char* const* envp,
                    const char* workingDir) {
  // The child's ends live here and are closed on every path once the child has its own.
  FileHandle childIn;
  FileHandle childOut;
  FileHandle childErr;
  FileHandle::openPipe(&childIn, stdinWrite, FileHandle::inheritRead);
  FileHandle::openPipe(stdoutRead, &childOut, FileHandle::inheritWrite);
  FileHandle::openPipe(stderrRead, &childErr, FileHandle::inheritWrite);

  dropRecord(d_);

  if (program == nullptr) throw CException(facLibc, 3, EINVAL, "CreateProcess failed");
  liftAboveStd(&childIn, FileHandle::modeRead);
  liftAboveStd(&childOut, FileHandle::modeWrite);
  liftAboveStd(&childErr, FileHandle::modeWrite);

  ExecPlan plan;
  plan.paths = programPaths(program);
  plan.argv.push_back(const_cast<char*>(program));
  if (argv != nullptr && argv[0] != nullptr) {
    for (const char** a = argv + 1; *a != nullptr; ++a) plan.argv.push_back(const_cast<char*>(*a));
  }
  plan.argv.push_back(nullptr);
  plan.envp = envp != nullptr ? const_cast<char* const*>(envp) : environ;
  plan.cwd = workingDir;
  plan.in = childIn.getHandle();
  plan.out = childOut.getHandle();
  plan.err = childErr.getHandle();
  plan.parent = getpid();
  long openMax = sysconf(_SC_OPEN_MAX);
  plan.maxFd = openMax > 0 && openMax < (1L << 20) ? static_cast<int>(openMax) - 1 : (1 << 20) - 1;
  pid_t pid = spawnChild(plan);
  d_ = new ProcessPrivate(pid, openPidFd(pid));
}

void Process::kill(int signal) {
  if (d_ == nullptr || d_->reaped) return;
  pid_t pid = d_->pid;
  if (signal == 9) {
    // The group first, so a grandchild cannot outlive the child; then the child itself,
    // in case it moved to a group of its own.
    int groupRc = ::kill(-pid, SIGKILL);
    int childRc = ::kill(pid, SIGKILL);
    if (groupRc != 0 && childRc != 0) throw CException(facLibc, 3, "TerminateProcess failed");
    int st = 0;
    pid_t got;
    do {
      got = waitpid(pid, &st, 0);
    } while (got < 0 && errno == EINTR);
    d_->status = got == pid ? decodeStatus(st) : -9;
    d_->reaped = true;
    if (d_->pidfd >= 0) ::close(d_->pidfd);
    d_->pidfd = -1;
    return;
  }
  if (::kill(-pid, SIGTERM) != 0) {
    // A child that left its group is still asked directly.
    if (errno != ESRCH || ::kill(pid, SIGTERM) != 0) {
      throw CException(facLibc, 3, "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) failed");
    }
  }
}

void Process::wait(int* status) {
  if (d_ == nullptr) throw Exception(facLibc, 3, "Cannot wait for a stopped process.");
  if (d_->reaped) {
    *status = d_->status;
    dropRecord(d_);
    return;
  }
  for (;;) {
    int r;
    if (d_->pidfd >= 0) {
      WaitFd w;
      w.fd = d_->pidfd;
      w.events = POLLIN;
      r = waitForChild(&w, 1, -1);
      if (r == 0) break;
    } else {
      // No pidfd: look at the child now and then, still interruptible.
      int st = 0;
      pid_t got;
      do {
        got = waitpid(d_->pid, &st, WNOHANG);
      } while (got < 0 && errno == EINTR);
      if (got == d_->pid) {
        *status = decodeStatus(st);
        d_->reaped = true;
        dropRecord(d_);
        return;
      }
      if (got < 0) break;  // reported by the blocking wait below
      r = waitForChild(nullptr, 0, kReapPollMs);
      if (r == waitTimeout) continue;
    }
    if (r == waitThreadSignal || r == waitGlobalSignal) {
      throw Exception(facLibc, 3, "Wait for end of process has been interrupted by %s",
                      interruptSource(r));
    }
  }
  int st = 0;
  pid_t got;
  do {
    got = waitpid(d_->pid, &st, 0);
  } while (got < 0 && errno == EINTR);
  if (got != d_->pid) {
    int err = errno;
    if (err == ECHILD) {
      // Reaped elsewhere: nothing is left to wait for or to signal.
      d_->reaped = true;
      dropRecord(d_);
    }
    throw CException(facLibc, 3, err, "GetExitCodeProcess failed");
  }
  *status = decodeStatus(st);
  d_->reaped = true;
  dropRecord(d_);
}

}  // namespace Zelto
