// Child processes: posix_spawn from an argument vector into a new process group with a
// clean signal state and only the three piped standard descriptors; waits on a pidfd
// through waitAny; children let go of while running are reaped in the background.
#include "zeltoprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"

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

  // Takes over `pid` and its descriptor (may be -1).
  void adopt(pid_t pid, int pidfd) {
    if (reapIfEnded(pid, nullptr)) {
      if (pidfd >= 0) ::close(pidfd);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    orphans_.push_back({pid, pidfd});
    if (!started_) startLocked();
    if (wake_ >= 0) {
      uint64_t one = 1;
      ssize_t w = ::write(wake_, &one, sizeof one);
      (void)w;  // a full counter wakes the thread just as well
    }
  }

 private:
  struct Orphan {
    pid_t pid;
    int pidfd;
  };

  void startLocked() {
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread inherits a full mask: process signals go to threads that expect them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread(&Reaper::run, this).detach();
      started_ = true;
    } catch (...) {
      // No thread now: the next adoption tries again; orphans stay listed meanwhile.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void run() {
    for (;;) {
      std::vector<Orphan> snapshot;
      {
        std::lock_guard<std::mutex> lock(mu_);
        snapshot = orphans_;
      }
      std::vector<struct pollfd> pfds;
      bool blind = wake_ < 0;
      if (wake_ >= 0) pfds.push_back({wake_, POLLIN, 0});
      for (const Orphan& o : snapshot) {
        if (o.pidfd >= 0) {
          pfds.push_back({o.pidfd, POLLIN, 0});
        } else {
          blind = true;
        }
      }
      int r = ::poll(pfds.data(), pfds.size(), blind ? kReapPollMs : -1);
      if (r > 0 && wake_ >= 0 && pfds[0].revents != 0) {
        uint64_t count;
        ssize_t n = ::read(wake_, &count, sizeof count);
        (void)n;
      }
      for (const Orphan& o : snapshot) {
        if (!reapIfEnded(o.pid, nullptr)) continue;
        std::lock_guard<std::mutex> lock(mu_);
        for (size_t i = 0; i < orphans_.size(); ++i) {
          if (orphans_[i].pid != o.pid) continue;
          if (orphans_[i].pidfd >= 0) ::close(orphans_[i].pidfd);
          orphans_.erase(orphans_.begin() + static_cast<long>(i));
          break;
        }
      }
    }
  }

  std::mutex mu_;
  std::vector<Orphan> orphans_;  // guarded by mu_
  int wake_ = -1;                // eventfd that tells the thread about new orphans
  bool started_ = false;         // guarded by mu_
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

// posix_spawn's attribute and file-action records, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOk_ = posix_spawnattr_init(&attr) == 0;
    actionsOk_ = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) posix_spawnattr_destroy(&attr);
    if (actionsOk_) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Fills the records; returns 0 or the error number of the step that failed.
  int prepare(int in, int out, int err) {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    return rc;
  }

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;

 private:
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

}  // namespace

class ProcessPrivate {
 public:
  ProcessPrivate(pid_t pid, int pidfd) : pid(pid), pidfd(pidfd) {}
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

Process::Process() : d_(nullptr) {}

Process::~Process() { dropRecord(d_); }

bool Process::isStarted() const { return d_ != nullptr; }

int Process::getId() const { return d_ == nullptr ? -1 : static_cast<int>(d_->pid); }

void Process::start(const char* program, const char** argv, FileHandle* stdinWrite,
                    FileHandle* stdoutRead, FileHandle* stderrRead) {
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

  std::vector<char*> args;
  args.push_back(const_cast<char*>(program));
  if (argv != nullptr && argv[0] != nullptr) {
    for (const char** a = argv + 1; *a != nullptr; ++a) args.push_back(const_cast<char*>(*a));
  }
  args.push_back(nullptr);

  SpawnSetup setup;
  int rc = setup.prepare(childIn.getHandle(), childOut.getHandle(), childErr.getHandle());
  pid_t pid = -1;
  if (rc == 0) {
    rc = posix_spawnp(&pid, program, &setup.actions, &setup.attr, args.data(), environ);
  }
  if (rc != 0) throw CException(facLibc, 3, rc, "CreateProcess failed");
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
