// The daemon object: construction, leaveConsole, the status text, and the operations of
// a second invocation ("-s", "-k").
#include "zeltodaemon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "zeltodevice.h"
#include "zeltofd.h"
#include "zeltopipedir.h"
#include "zeltoserverlist.h"
#include "zeltoservice.h"
#include "zeltosock/zeltodaemonprivate.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"
#include "zeltostatusthread.h"

namespace Zelto {
namespace Sock {

// Gives a daemon process its life cycle and lets a second invocation reach it. The constructor
// claims the pid file in service mode, fork() splits master from workers, leaveConsole() starts
// the status thread, and the destructor undoes these in turn. printInstanceStatus() and
// killInstance() run in another process and find the first one only through paths built from the
// same daemon name. The globals service_instance and service_controlled choose the branch taken,
// so they must be set before these calls.
bool console_left = false;

namespace {

std::string pidFilePath(const char* name) {
  return getPipeDirectory() + "/" + name + ".pid";
}

void writePidFile(const std::string& path) {
  preparePipeDirectory();
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the
  // truncation cannot hit a file elsewhere.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) throw CException(facSock, 3, "Cannot write pid file %s", path.c_str());
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (!writeAll(fd.get(), text, static_cast<size_t>(n))) {
    throw CException(facSock, 3, errno, "Cannot write pid file %s", path.c_str());
  }
}

// Yields 0 for a missing file, text that is no number, or a number too large for long; callers
// treat 0 as "no pid".
long readPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid)) return 0;
  return pid;
}

// True when /proc/<pid>/cmdline holds the words "/service" and `name`.
bool runsServiceNamed(long pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  if (!in) return false;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool service = false, named = false;
  size_t start = 0;
  // The kernel separates the arguments with NUL bytes: "prog\0/service\0abc\0" gives the words
  // "prog", "/service" and "abc". Whole words are compared, so a daemon "abc" does not match
  // "abcd".
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string word = all.substr(start, end - start);
    if (word == "/service") service = true;
    if (word == name) named = true;
    start = end + 1;
  }
  return service && named;
}

}  // namespace

DaemonPrivate::DaemonPrivate(Daemon* d, const char* n) : daemon(d), name(n) {
  pipePath = std::string(pipe_prefix) + name + "_pipe";
  dumpPath = getPipeDirectory() + "/" + name + ".dump";
}

DaemonPrivate::~DaemonPrivate() = default;

void DaemonPrivate::stopStatusThread() {
  if (statusThread == nullptr) return;
  // The flag goes up before the signal, so a thread woken from its wait already finds it set.
  // Deletion must come after wait(), as the thread still uses the object until then.
  statusThread->setStopped(true);
  if (statusThread->isRunning()) {
    // Ends a wait the thread may be in (a slow peer, a child that does not answer).
    statusThread->kill(15);
    statusThread->wait();
  }
  delete statusThread;
  statusThread = nullptr;
}

Daemon::Daemon(const char* name) : d_(new DaemonPrivate(this, name)) {
  if (service_controlled) {
    std::string path = pidFilePath(name);
    try {
      writePidFile(path);
      // Recorded only after a successful write; after a failure the daemon runs on without a pid
      // file, and the destructor has none to remove.
      d_->pidPath = path;
    } catch (const Zelto::Exception& e) {
      e.log();
    }
  }
}

Daemon::~Daemon() {
  // The status thread goes first because getStatus() walks the children that are dismantled below.
  d_->stopStatusThread();
  zeltolog(facSock, 6, "Freeing system resources of Windows Service.");
  set_service_status(serviceStopPending);
  try {
    d_->dismantleChildren(9);
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (...) {
  }
  // A later instance may have overwritten the file with its own pid; it is then left in place.
  if (!d_->pidPath.empty() && readPid(d_->pidPath) == static_cast<long>(getpid()))
    unlink(d_->pidPath.c_str());
  delete d_;
}

const char* Daemon::getName() const { return d_->name; }
std::string Daemon::getPipePath() const { return d_->pipePath; }
std::string Daemon::getDumpPath() const { return d_->dumpPath; }
bool Daemon::consoleLeft() const { return console_left; }

void Daemon::leaveConsole() {
  if (d_->statusThread != nullptr) return;  // done once already
  if (service_instance > 0) {
    StdStatusThread* thread = new StdStatusThread(this);
    d_->statusThread = thread;
    thread->start();
    // The master recognises this exact text on the child's standard error and sets consoleLeft
    // from it, so the wording is part of the protocol between them.
    zeltolog(facSock, 6, "leaveConsole()");
    console_left = true;
  } else if (service_controlled) {
    SocketStatusThread* thread = new SocketStatusThread(this);
    try {
      if (!thread->open(d_->pipePath.c_str()))
        throw Exception(facSock, 3, "%s: Error opening status pipe.", d_->name);
    } catch (...) {
      delete thread;
      throw;
    }
    // Stored only once the pipe is open: after a failed open the pointer stays null and
    // leaveConsole() can be called again.
    d_->statusThread = thread;
    thread->start();
    zeltolog(facSock, 6, "Windows Service has been successfully started.");
    set_service_status(serviceRunning);
    console_left = true;
  }
}

void Daemon::getStatus(std::ostream& os) const {
  os << d_->name;
  int64_t started = d_->statusThread != nullptr ? d_->statusThread->getStartTime() : 0;
  if (started != 0) {
    time_t t = static_cast<time_t>(started);
    char text[64];
    // ctime_r ends its text with a newline, hence the one in the substitute.
    os << " is up since " << (ctime_r(&t, text) != nullptr ? text : "?\n");
  } else {
    os << " is down.\n";
  }
  for (int i = 0; i < d_->nchildren; ++i) d_->getChildStatus(os, i);
  writeServerListStatus(os);
}

void Daemon::printInstanceStatus() {
  try {
    LocalAddress address;
    address.setString(d_->pipePath);
    Device device;
    device.connect(address);
    char buffer[1024];
    for (;;) {
      int n = device.read(buffer, sizeof buffer);
      if (n <= 0) break;
      fwrite(buffer, 1, static_cast<size_t>(n), stdout);
    }
    fflush(stdout);
    exit(0);
  } catch (const Zelto::Exception& e) {
    fprintf(stderr, "Error reading status: %s.\n", e.what());
  } catch (const std::exception& e) {
    fprintf(stderr, "Standard error reading status: %s.\n", e.what());
  } catch (...) {
    fprintf(stderr, "Unknown error reading status.\n");
  }
  exit(1);
}

void Daemon::killInstance() {
  std::string path = pidFilePath(d_->name);
  long pid = readPid(path);
  // Zero and negative values must stop here, since kill() would take them as a process group or as
  // every process it may signal.
  if (pid <= 0) {
    if (access(path.c_str(), F_OK) == 0) errno = EINVAL;
    throw CException(facSock, 3, "Unable to open Win32 service %s", d_->name);
  }
  // A pid file outliving its process may name an unrelated one by now.
  if (!runsServiceNamed(pid, d_->name))
    throw CException(facSock, 3, ESRCH, "Unable to open Win32 service %s", d_->name);
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
    throw CException(facSock, 3, "Error setting status to Win32 service");
  // Ends without waiting for the signalled instance to finish.
  exit(0);
}

void Daemon::instantiate(const char* user, unsigned int seconds) {
  (void)user;
  // Seconds become milliseconds, 30 giving 30000, before start-pending is reported.
  service_status.waitHint = static_cast<unsigned long>(seconds) * 1000UL;
  zeltolog(facSock, 6, "Setting Windows Service start timeout to %us...", seconds);
  set_service_status(serviceStartPending);
}

int Daemon::fork(int n) {
  if (n < 0) throw Exception(facSock, 3, "%s: Invalid nprocesses %d specified.", d_->name, n);
  if (n == 0) return -1;
  if (service_instance == 0) throw Exception(facSock, 3, "%s: Recurive call to fork().", d_->name);
  // A worker runs the same program and arrives here with its own number, which it gets back: with
  // n = 4, instance 4 returns 4 and instance 5 throws.
  if (service_instance > 0) {
    if (n < service_instance)
      throw Exception(facSock, 3, "%s: Invalid /instance argument %d specified (nprocesses=%d).", d_->name,
                      service_instance, n);
    return service_instance;
  }
  d_->children.clear();
  d_->nchildren = 0;
  d_->stdinHandles.reset(new Zelto::FileHandle[n]);
  d_->stdoutHandles.reset(new Zelto::FileHandle[n]);
  d_->stderrHandles.reset(new Zelto::FileHandle[n]);
  for (int i = 0; i < n; ++i) d_->children.emplace_back(new DaemonChild);
  // Raised from 0 only when every slot and handle array exists, because loops over the children
  // run up to this count.
  d_->nchildren = n;
  announceMaster();
  try {
    d_->fork(0, n);
  } catch (...) {
    // Children started before the failing one are stopped and reaped before the error passes on.
    d_->dismantleChildren(15);
    throw;
  }
  return d_->mainLoop();
}

}  // namespace Sock
}  // namespace Zelto
