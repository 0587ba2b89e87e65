// Devices over TCP and Unix-domain sockets.  Every descriptor is non-blocking and
// close-on-exec; whenever the peer is not ready the device waits through waitAny, so
// each wait can be interrupted.
#include "zeltodevice.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "zeltoevent.h"
#include "zeltopipedir.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

// Keeps one stream socket in a private record holding descriptor, address, listening flag and the
// identity of a socket file. The record is filled by bind, by connect or from an AcceptHandle, and
// close empties it so that the device can be opened again. bind and connect work on a local
// descriptor and store it only at their end. The accept, read and write loops try the system call
// first, go to waitFor only on EAGAIN and then try again. Whether the address is local selects the
// error texts and, in poll, what is waited for. A server calls bind, listen and accept in that
// order.
class DevicePrivate {
 public:
  int fd = -1;
  // Owned by the device and deleted in close; null means there is neither a connection nor a bound
  // socket.
  Address* address = nullptr;
  bool listening = false;
  // The socket file this device made by binding, removed again when it closes.
  bool ownsFile = false;
  // Device and inode number of that file, read right after the bind. They mean something only
  // while ownsFile is true.
  dev_t fileDev = 0;
  ino_t fileIno = 0;

  // Without an address the answer is false, so errors of an unopened device use the socket texts.
  bool isPipe() const { return address != nullptr && address->addrDomain() == Address::domainLocal; }
};

namespace {

// Waits for `events` on `fd`; returns the reported events, 0 when the time ran out.
// An interruption throws with the texts of a pipe or a socket wait.
short waitFor(int fd, short events, int timeoutMs, bool pipe) {
  WaitFd w;
  w.fd = fd;
  w.events = events;
  // A negative fd gives a count of 0, so the wait can end only by time-out or interruption.
  // connect uses this as a pause that a signal can cut short.
  int r = waitAny(&w, fd >= 0 ? 1 : 0, timeoutMs);
  // A ready descriptor without reported bits answers with the requested ones, so that 0 keeps its
  // single meaning of a time-out.
  if (r == 0) return w.revents != 0 ? w.revents : events;
  if (r == waitTimeout) return 0;
  if (pipe)
    throw CException(facSock, 3, errInterrupt, "Wait for named pipe was interrupted by %s",
                     interruptSource(r));
  if (r == waitThreadSignal)
    throw CException(facSock, 3, errInterrupt,
                     "Wait for socket event was interrupted by a thread signal");
  throw CException(facSock, 3, errInterrupt,
                   "poll(2) on a Windowss socket has ben interrupted by a global signal");
}

int newSocket(int domain) {
  return ::socket(domain == Address::domainLocal ? AF_UNIX : AF_INET,
                  SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// Milliseconds left of a time-out that began at `start` (-1 stays -1).
int remainingMs(int timeoutMs, const struct timespec& start) {
  if (timeoutMs < 0) return -1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and still gives the right sum: from 1.9 s to 2.1 s it is
  // 1000 - 800 = 200 ms. With a time-out of 500 ms, 300 are left.
  long long used = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
  return used >= timeoutMs ? 0 : static_cast<int>(timeoutMs - used);
}

// True when someone accepts connections on the socket file `path`.
bool socketFileIsLive(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Without a socket nothing can be tested. Answering true keeps the file, since bind unlinks it
  // on false.
  if (fd < 0) return true;
  sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  // At most one byte less than the field is copied, so the zero set by memset still ends the path.
  memcpy(un.sun_path, path.c_str(), path.size() < sizeof un.sun_path ? path.size() : sizeof un.sun_path - 1);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un);
  int err = errno;
  ::close(fd);
  // Only a refused connection shows that nobody listens. Any other error, such as EAGAIN from a
  // full queue, counts as live, because a wrong false would remove a file in use.
  return !(rc != 0 && err == ECONNREFUSED);
}

}  // namespace

// ---- AcceptHandle ----

Device::AcceptHandle::AcceptHandle() : handle_(-1), peer_(nullptr) {}
Device::AcceptHandle::AcceptHandle(int handle, Address* peer) : handle_(handle), peer_(peer) {}
Device::AcceptHandle::AcceptHandle(AcceptHandle&& other) noexcept
    : handle_(other.handle_), peer_(other.peer_) {
  other.handle_ = -1;
  other.peer_ = nullptr;
}
Device::AcceptHandle& Device::AcceptHandle::operator=(AcceptHandle&& other) noexcept {
  // Moving a handle onto itself must do nothing; otherwise it would close the descriptor it is
  // about to keep.
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    delete peer_;
    handle_ = other.handle_;
    peer_ = other.peer_;
    other.handle_ = -1;
    other.peer_ = nullptr;
  }
  return *this;
}
Device::AcceptHandle::~AcceptHandle() {
  if (handle_ >= 0) ::close(handle_);
  delete peer_;
}
int Device::AcceptHandle::takeHandle() {
  int h = handle_;
  handle_ = -1;
  return h;
}
Address* Device::AcceptHandle::takeAddress() {
  Address* a = peer_;
  peer_ = nullptr;
  return a;
}

// ---- Device ----

Device::Device() : d_(new DevicePrivate) {}

Device::Device(AcceptHandle& handle) : d_(new DevicePrivate) {
  // Both parts are taken out of the handle, so its destructor finds -1 and null and does not close
  // the descriptor a second time.
  d_->fd = handle.takeHandle();
  d_->address = handle.takeAddress();
}

Device::~Device() {
  // An exception must not leave a destructor. The call names Device::close because overrides of a
  // derived class are no longer reachable here.
  try {
    Device::close();
  } catch (...) {
  }
  delete d_;
}

const Address* Device::getAddr() const { return d_->address; }

void Device::bind(const Address& address) {
  if (d_->fd >= 0)
    throw Exception(facSock, 3, "Cannot bind a busy socket to %s.", address.toString().c_str());
  const bool local = address.addrDomain() == Address::domainLocal;
  std::string path;
  if (local) {
    const LocalAddress& la = static_cast<const LocalAddress&>(address);
    path = la.socketPath();
    if (la.isPipeName()) preparePipeDirectory();
    struct stat st;
    // The path is unlinked only if it is a socket and nobody answers on it. lstat does not follow
    // a symbolic link, so a link or a plain file stays and makes the bind below fail.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !socketFileIsLive(path))
      unlink(path.c_str());
  }
  int fd = newSocket(address.addrDomain());
  if (fd < 0) throw CException(facSock, 3, "connect: socket(2) failed");
  if (!local) {
    // Rebinding a port whose old connections linger must work, as it does elsewhere.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd, address.sockAddr(), address.sockLen()) != 0) {
    // errno is saved first, because ::close may overwrite it before the exception is built.
    int err = errno;
    ::close(fd);
    throw CException(facSock, 3, err, "bind: bind(2) failed");
  }
  Address* own = nullptr;
  if (local) {
    chmod(path.c_str(), 0660);
    struct stat st;
    // The identity is recorded so that close can tell this file from one that another process
    // later makes under the same path.
    if (stat(path.c_str(), &st) == 0) {
      d_->ownsFile = true;
      d_->fileDev = st.st_dev;
      d_->fileIno = st.st_ino;
    }
    own = address.dup();
  } else {
    // Keep the port the system chose when asked for port 0.
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    // For a bind to port 0 the stored address thus shows the real port. If the query fails, a copy
    // of the requested address is kept.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) == 0 && len == sizeof sin)
      own = new IP4Address(sin);
    else
      own = address.dup();
  }
  d_->fd = fd;
  d_->address = own;
  d_->listening = false;
}

void Device::connect(const Address& address, int timeoutMs) {
  if (d_->fd >= 0)
    throw Exception(facSock, 3, "Cannot connect a busy socket to %s.", address.toString().c_str());
  const bool local = address.addrDomain() == Address::domainLocal;
  int fd = newSocket(address.addrDomain());
  if (fd < 0) throw CException(facSock, 3, "connect: socket(2) failed");
  // Closes the local descriptor before throwing, so a failed connect leaves the device without a
  // handle and it can be used for another attempt.
  auto fail = [&](int err) {
    ::close(fd);
    if (local)
      throw CException(facSock, 3, err, "connect to Win32 pipe %s failed", address.toString().c_str());
    throw CException(facSock, 3, err, "connect: connect(2) failed");
  };
  struct timespec start;
  // The monotonic clock is read once, so all retries and waits below share one time limit.
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (::connect(fd, address.sockAddr(), address.sockLen()) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN && local) {
      // The listener's queue is full: try again shortly.
      int left = remainingMs(timeoutMs, start);
      if (left == 0) fail(ETIMEDOUT);
      try {
        // Pauses for 50 ms, or for the rest of the time if that is shorter: with 20 ms left it
        // waits 20. No descriptor is passed, as there is no event to wait for.
        waitFor(-1, 0, left < 0 || left > 50 ? 50 : left, local);
      } catch (...) {
        ::close(fd);
        throw;
      }
      continue;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error here is final.
    if (err != EINPROGRESS) fail(err);
    short ev;
    try {
      ev = waitFor(fd, POLLOUT, remainingMs(timeoutMs, start), local);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (ev == 0) fail(ETIMEDOUT);
    // Writability only says that the attempt has ended. SO_ERROR tells how: 0 means connected,
    // anything else is the error that connect would have returned.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) fail(soerr);
    break;
  }
  d_->fd = fd;
  d_->address = address.dup();
  d_->listening = false;
}

void Device::listen(int backlog) {
  // Without a preceding bind the descriptor is -1 and the system call fails with EBADF, which is
  // then thrown.
  if (::listen(d_->fd, backlog) != 0) throw CException(facSock, 3, "listen(2) failed");
  d_->listening = true;
}

Device::AcceptHandle Device::accept_fd(int timeoutMs) {
  if (d_->address == nullptr) throw Exception(facSock, 3, "Cannot acccept from a socket w/o address.");
  const bool pipe = d_->isPipe();
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int fd = accept4(d_->fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      // The client end of a local connection normally has no name, so the device's own address
      // stands for the peer.
      if (pipe) return AcceptHandle(fd, d_->address->dup());
      try {
        return AcceptHandle(fd, Address::create(reinterpret_cast<sockaddr*>(&ss), static_cast<int>(len)));
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    int err = errno;
    // A connection that the peer gave up while it was queued is no fault of the listener; the loop
    // goes on to the next one.
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EAGAIN) {
      int left = remainingMs(timeoutMs, start);
      // After a wait that reports readiness, accept4 is tried again and may find nothing, for
      // instance when another process was faster. The next wait then gets only the time still
      // left.
      if (left != 0 && waitFor(d_->fd, POLLIN, left, pipe) != 0) continue;
      err = ETIMEDOUT;
    }
    if (pipe) throw CException(facSock, 3, err, "Accepting connection on Win32 pipe failed");
    throw CException(facSock, 3, err, "accept(2) failed");
  }
}

Device* Device::accept() {
  // If creating the device throws, the handle still owns the descriptor and closes it.
  AcceptHandle h = accept_fd();
  return new Device(h);
}

void Device::close() {
  if (d_->fd >= 0) {
    if (d_->ownsFile && d_->address != nullptr) {
      // Remove the file only while it still is the one this device made.
      std::string path = static_cast<const LocalAddress*>(d_->address)->socketPath();
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && st.st_dev == d_->fileDev && st.st_ino == d_->fileIno)
        unlink(path.c_str());
    }
    ::close(d_->fd);
  }
  // Everything is reset even if there was no descriptor, so a second close does nothing and bind
  // or connect is allowed again.
  d_->fd = -1;
  delete d_->address;
  d_->address = nullptr;
  d_->listening = false;
  d_->ownsFile = false;
}

int Device::read(void* buffer, int length) {
  const bool pipe = d_->isPipe();
  for (;;) {
    // A negative length is turned into 0, as the cast to size_t would otherwise make it huge.
    ssize_t n = ::recv(d_->fd, buffer, length > 0 ? static_cast<size_t>(length) : 0, 0);
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      waitFor(d_->fd, POLLIN, -1, pipe);
      continue;
    }
    if (pipe) {
      // A pipe reader sees a reset connection as the end of the data, while a TCP reader gets an
      // exception.
      if (err == ECONNRESET) return 0;
      throw CException(facSock, 3, err, "Read on Win32 pipe failed");
    }
    throw CException(facSock, 3, err, "recv(2) failed");
  }
}

int Device::write(const void* buffer, int length) {
  const bool pipe = d_->isPipe();
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into the error EPIPE; without it SIGPIPE would
    // by default end the process.
    ssize_t n = ::send(d_->fd, buffer, length > 0 ? static_cast<size_t>(length) : 0, MSG_NOSIGNAL);
    // The count may be smaller than the length, so callers loop until all is sent.
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      waitFor(d_->fd, POLLOUT, -1, pipe);
      continue;
    }
    if (pipe) throw CException(facSock, 3, err, "Write on Win32 pipe failed");
    throw CException(facSock, 3, err, "send(2) failed");
  }
}

int Device::poll(short* events, int timeoutMs) {
  if (d_->fd < 0) throw CException(facSock, 3, EBADF, "WSAEventSelect failed");
  const bool pipe = d_->isPipe();
  short want;
  if (pipe || d_->listening)
    want = pipe ? POLLIN : static_cast<short>(*events & POLLIN);
  else
    want = static_cast<short>(*events & (POLLIN | POLLOUT));
  if (pipe && d_->listening) *events = 0;
  // If nothing usable was asked for, for example only pollOut on a listening TCP device, -1 is
  // passed and the call just waits for a signal or the time-out.
  short rev = waitFor(want != 0 ? d_->fd : -1, want, timeoutMs, pipe);
  if (rev == 0) {
    if (!pipe) *events = 0;
    return 0;
  }
  short bits = 0;
  // Hang-up and error count as readable, so that the caller goes on to read and learns there of
  // the end or the error.
  if ((want & POLLIN) && (rev & (POLLIN | POLLHUP | POLLERR))) bits |= POLLIN;
  if ((want & POLLOUT) && (rev & (POLLOUT | POLLHUP | POLLERR))) bits |= POLLOUT;
  // An error on a device asked for pollOut gives 4 + 8 = 12, so a caller that compares with
  // pollOut alone notices it.
  if (bits != 0 && (rev & POLLERR)) bits |= POLLERR;
  *events = bits;
  return 1;
}

void Device::statusInfo(std::ostream& os) const {
  if (d_->address == nullptr) {
    os << "not connected.";
    return;
  }
  os << (d_->listening ? "listening: " : "connected: ") << d_->address->toString();
}

int Device::getSockHandle() const {
  if (d_->isPipe()) throw Exception(facSock, 3, "Windows sockets do have an integer handle.");
  if (d_->address == nullptr) throw Exception(facSock, 3, "Try to fecth handle of an unconnected socket.");
  return d_->fd;
}

int Device::bytesAvailable() const {
  int n = 0;
  if (ioctl(d_->fd, FIONREAD, &n) != 0) throw CException(facSock, 3, "ioctl(FIONREAD) failed");
  return n;
}

}  // namespace Sock
}  // namespace Zelto
