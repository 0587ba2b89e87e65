// The global signal event, the stop flag and sendSignal; the handlers that turn SIGINT,
// SIGTERM and SIGHUP into them; the memory reserve.  A signal handler may do almost
// nothing safely, so it only writes the number to a pipe, and a watcher thread does the
// rest (flag, log line, event).
#include "zeltosignal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "zeltoexception.h"
#include "zeltomutex.h"

namespace Zelto {

namespace {

std::atomic<int> last_hup_signal_catched{0};
std::atomic<int> last_stop_signal_catched{0};
std::atomic<int> last_usr_signal_catched{0};

// Write end of the self-pipe, -1 until the handlers are installed.
std::atomic<int> signal_pipe_write{-1};
// Its read end, which the watcher reads; kept for a watcher started again.
std::atomic<int> signal_pipe_read{-1};

Mutex& new_handler_mutex() {
  static Mutex mutex;
  return mutex;
}

// Memory given up when an allocation fails.
void* reserved_memory GUARDED_BY(new_handler_mutex()) = nullptr;

// Created when the library is loaded, so that the first signal finds everything ready.
struct LoadTimeSetup {
  LoadTimeSetup() {
    // Writes to a closed pipe or socket must fail with EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    getSignalWinEventHandle();
    new_handler_mutex();
  }
} load_time_setup;

void handle_hup_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  int fd = signal_pipe_write.load();
  if (fd >= 0) {
    ssize_t n = ::write(fd, &b, 1);
    (void)n;  // a full pipe already holds a stop request
  }
  errno = saved;
}

// Forwards what the handlers write to `readFd` until `stopFd` becomes readable.
void watchSignals(int readFd, int stopFd) {
  for (;;) {
    struct pollfd pfds[2] = {{readFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(pfds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (pfds[1].revents != 0) return;
    if (pfds[0].revents == 0) continue;
    unsigned char b;
    ssize_t n = ::read(readFd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    last_hup_signal_catched = b;
    zeltolog(facLibc, 6, "Caught signal %d.", static_cast<int>(b));
    getSignalWinEventHandle()->set();
  }
}

// Owns the watcher thread, so that a program's end can join it.  Never destroyed: a
// program that ends without stopping it leaves a thread that cannot be joined then.
class SignalWatcher {
 public:
  static SignalWatcher& instance() {
    static SignalWatcher* watcher = new SignalWatcher;
    return *watcher;
  }

  // Starts the thread over the self-pipe's `readFd` unless it runs.  Throws
  // std::system_error when no thread or descriptor can be had.
  void start(int readFd) EXCLUDES(mu_) {
    PlainMutexLocker lock(&mu_);
    if (thread_.joinable()) return;
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) throw std::system_error(errno, std::generic_category());
    try {
      thread_ = std::thread(watchSignals, readFd, stopFd);
    } catch (...) {
      ::close(stopFd);
      throw;
    }
    stopFd_ = stopFd;
  }

  // Wakes the thread and joins it; nothing when none runs.
  void stop() EXCLUDES(mu_) {
    PlainMutexLocker lock(&mu_);
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    ssize_t w = ::write(stopFd_, &one, sizeof one);
    (void)w;  // a counter that is already set wakes the thread just as well
    thread_.join();  // the thread never takes mu_
    ::close(stopFd_);
    stopFd_ = -1;
  }

 private:
  SignalWatcher() = default;

  PlainMutex mu_;
  std::thread thread_ GUARDED_BY(mu_);
  int stopFd_ GUARDED_BY(mu_) = -1;  // eventfd that ends the thread
};

void extra_new_handler() {
  mallocFailHandler();
  throw std::bad_alloc();
}

}  // namespace

Event* getSignalWinEventHandle() {
  // Never destroyed: the watcher thread and late waits may use it until the very end.
  static Event* event = new Event;
  return event;
}

int getHupSignalCatched() { return last_hup_signal_catched; }
void resetHupSignalCatched() { last_hup_signal_catched = 0; }
int getStopSignalCatched() { return last_stop_signal_catched; }
void resetStopSignalCatched() { last_stop_signal_catched = 0; }
int getUsrSignalCatched() { return last_usr_signal_catched; }
void resetUsrSignalCatched() { last_usr_signal_catched = 0; }

void sendSignal(int n) {
  last_hup_signal_catched = n;
  zeltolog(facLibc, 6, "Sending signal %d.", n);
  getSignalWinEventHandle()->set();
}

void installSignalHandlers() {
  static PlainMutex install_mutex;
  PlainMutexLocker lock(&install_mutex);
  if (signal_pipe_write >= 0) {
    try {
      SignalWatcher::instance().start(signal_pipe_read);
    } catch (const std::system_error& e) {
      throw CException(facLibc, 3, e.code().value(), "Cannot start the signal watcher");
    }
    return;
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw CException(facLibc, 3, "Cannot start the signal watcher");
  // The handler must never block on a full pipe.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  try {
    SignalWatcher::instance().start(fds[0]);
  } catch (const std::system_error& e) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw CException(facLibc, 3, e.code().value(), "Cannot start the signal watcher");
  }
  signal_pipe_read = fds[0];
  signal_pipe_write = fds[1];

  static const struct {
    int number;
    const char* text;
  } kSignals[] = {{SIGINT, "signal (2)"}, {SIGTERM, "signal (15)"}, {SIGHUP, "signal (1)"}};
  for (const auto& s : kSignals) {
    struct sigaction sa = {};
    sa.sa_handler = handle_hup_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(s.number, &sa, nullptr) != 0) throw CException(facLibc, 3, "%s", s.text);
  }
}

void stopSignalWatcher() { SignalWatcher::instance().stop(); }

void installNewHandler(unsigned long long size) {
  {
    MutexLocker lock(&new_handler_mutex());
    if (reserved_memory) throw Exception(facLibc, 3, "installNewHandler() called twice.");
    void* block = size <= SIZE_MAX ? malloc(static_cast<size_t>(size)) : nullptr;
    if (!block) {
      errno = ENOMEM;  // also for a size beyond the address space, which malloc never saw
      throw CException(facLibc, 3, "Cannot malloc %lu bytes of extra memory for new_handler",
                       static_cast<unsigned long>(size));
    }
    // Touch every page, or the reserve would be an empty promise of the kernel.
    memset(block, 0, static_cast<size_t>(size));
    reserved_memory = block;
  }
  std::set_new_handler(extra_new_handler);
}

void mallocFailHandler() {
  {
    MutexLocker lock(&new_handler_mutex());
    free(reserved_memory);
    reserved_memory = nullptr;
  }
  sendSignal(2);
}

}  // namespace Zelto
