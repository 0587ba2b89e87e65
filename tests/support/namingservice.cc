// Starting and stopping a private omniNames for tests.
#include "namingservice.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace QuorTest {

namespace {

using Clock = std::chrono::steady_clock;

// Forks and execs `argv`; stdout and stderr go to `outFd` (or stay when -1).  The child
// dies with the forking thread, so a crashed test leaves no service behind.
pid_t spawn(const std::vector<std::string>& argv, int outFd) {
  // Runs a private omniNames on a loopback port and uses the nameclt program to find out when it
  // answers. start() picks a free port and makes up to five attempts, while restart() keeps the
  // earlier port, so that corbaname() stays the same. Both lead to launch(), which spawns the
  // service over a new data directory and polls until the root context can be listed. stop() acts
  // only on a positive pid_ and sets it to -1 afterwards, so start(), restart() and stop() can
  // follow each other.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will come; a changed parent pid
  // reveals that.
  if (getppid() != parent) _exit(127);
  int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) dup2(devNull, 0);
  if (outFd >= 0) {
    // dup2 leaves close-on-exec off on the copies, so descriptors 1 and 2 survive the exec while
    // outFd itself may close.
    dup2(outFd, 1);
    dup2(outFd, 2);
  }
  execvp(args[0], args.data());
  // Reached only when exec fails. _exit skips the exit handlers and stdio buffers inherited from
  // the parent.
  _exit(127);
}

// Waits for `pid` for at most `limit`; true when it was reaped (status in *status).
bool waitFor(pid_t pid, Clock::duration limit, int* status) {
  Clock::time_point end = Clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // An error such as ECHILD means there is no child left to wait for, so it ends the wait too,
    // with *status untouched.
    if (r < 0 && errno != EINTR) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

CosNaming::Name oneName(const char* id, const char* kind) {
  CosNaming::Name name;
  name.length(1);
  name[0].id = CORBA::string_dup(id);
  name[0].kind = CORBA::string_dup(kind);
  return name;
}

CosNaming::Name threeLevelName(const char* application, const char* module, const char* host) {
  CosNaming::Name name;
  name.length(3);
  const char* ids[] = {application, module, host};
  const char* kinds[] = {"Application", "Module", "Host"};
  for (CORBA::ULong i = 0; i < 3; ++i) {
    name[i].id = CORBA::string_dup(ids[i]);
    name[i].kind = CORBA::string_dup(kinds[i]);
  }
  return name;
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it chose. Closing the socket
  // releases the port again, so it is only known to have been free a moment ago.
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The parent must close its own write end right after this, or the read loop would never see end
  // of file.
  pid_t pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string text;
  char buffer[4096];
  // Read everything before waiting: a child that fills the pipe blocks until someone reads, and
  // would never exit.
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  // A program that could not be executed gives 127 from spawn(); one ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

NamingService::NamingService() = default;

NamingService::~NamingService() { stop(); }

std::string NamingService::corbaname() const {
  return "corbaname::127.0.0.1:" + std::to_string(port_);
}

std::string NamingService::initRef() const { return "NameService=" + corbaname(); }

int NamingService::nameclt(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv = {"nameclt", "-ORBInitRef", initRef()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, output);
}

bool NamingService::rootResolves() const {
  std::string ignored;
  return nameclt({"list"}, &ignored) == 0;
}

bool NamingService::start() {
  if (running()) return true;
  // The free port may be taken by someone else before omniNames binds it: try again
  // with another one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (startOnce()) return true;
  }
  return false;
}

bool NamingService::startOnce() {
  port_ = freeLoopbackPort();
  if (port_ == 0) {
    error_ = "no free loopback port";
    return false;
  }
  return launch();
}

bool NamingService::restart() {
  if (running()) return true;
  // Port 0 means no port has been chosen yet, so there is none to keep.
  if (port_ == 0) return start();
  return launch();
}

bool NamingService::launch() {
  // omniNames -start expects a directory without an earlier log, so each launch gets a new one;
  // names bound before a restart are gone.
  dataDir_.reset(new TempDir);
  std::string logPath = dataDir_->file("omniNames.out");
  int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string portText = std::to_string(port_);
  pid_ = spawn({"omniNames", "-start", portText, "-datadir", dataDir_->path(), "-ORBendPoint",
                "giop:tcp:127.0.0.1:" + portText},
               out);
  if (out >= 0) ::close(out);
  if (pid_ < 0) {
    error_ = std::string("fork: ") + strerror(errno);
    return false;
  }
  Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    int status = 0;
    // Notices an early exit, for example because the port was taken, without waiting out the 30
    // seconds. The child is reaped here, so pid_ is cleared to keep stop() from signalling a stale
    // pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "omniNames ended at start: " + readFile(logPath);
      return false;
    }
    if (rootResolves()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "omniNames did not answer: " + readFile(logPath);
  stop();
  return false;
}

void NamingService::stop() {
  // Also guards kill(), which takes 0 or a negative pid to mean a group of processes.
  if (pid_ <= 0) return;
  int status = 0;
  kill(pid_, SIGTERM);
  if (!waitFor(pid_, std::chrono::seconds(10), &status)) {
    kill(pid_, SIGKILL);
    waitFor(pid_, std::chrono::seconds(30), &status);
  }
  pid_ = -1;
}

}  // namespace QuorTest
