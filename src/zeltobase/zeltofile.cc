// File handles and pipes: a descriptor with a read buffer whose poll waits through
// waitAny, so stop requests can end it, and reports the end of a pipe only after its
// last bytes have been handed out.
#include "zeltofile.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "zeltoevent.h"
#include "zeltoexception.h"

namespace Zelto {

namespace {

const short kInput = 1;   // POLLIN in the event words of this library
const short kHangup = 16;  // POLLHUP: the end of the input, nothing buffered

// Numbers the pipes of this process (1, 2, 3, ...) for error messages.
std::atomic<long> pipeCounter{0};

long long monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

class FileHandlePrivate {
 public:
  explicit FileHandlePrivate(unsigned int bufferSize)
      : size(bufferSize == 0 ? 1 : bufferSize) {}
  ~FileHandlePrivate() {
    closeFd();
    free(buffer);
  }

  void closeFd() {
    if (fd >= 0) ::close(fd);  // never retried: the descriptor is gone either way
    fd = -1;
  }

  void ensureBuffer() {
    if (buffer != nullptr) return;
    buffer = static_cast<char*>(malloc(size));
    if (buffer == nullptr) {
      throw Exception(facLibc, 3, "Failed to allocate %u bytes for the read buffer.", size);
    }
  }

  // What a poll reports without waiting: input while bytes are buffered, hang-up at the
  // end of the input; 0 when a read is needed.
  short buffered() const {
    if (count > 0) return kInput;
    if (eof) return kHangup;
    return 0;
  }

  // One read into the empty buffer after poll saw the descriptor ready.  Returns the
  // event word: input, hang-up at the end, or 0 when nothing could be read after all.
  short collect() {
    ensureBuffer();
    ssize_t n;
    do {
      n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      throw CException(facLibc, 3, "Reading data on file descriptor failed");
    }
    start = 0;
    count = static_cast<int>(n);
    if (n == 0) eof = true;
    return buffered();
  }

  int fd = -1;
  unsigned int size;
  char* buffer = nullptr;  // malloc'ed on the first read
  int start = 0;           // offset of the first buffered byte
  int count = 0;           // bytes buffered from `start` on
  bool eof = false;        // the other end is closed or the file has ended
};

FileHandle::FileHandle() : d_(new FileHandlePrivate(4096)) {}

FileHandle::FileHandle(unsigned int size) : d_(new FileHandlePrivate(size)) {}

FileHandle::FileHandle(StdHandle which) : d_(new FileHandlePrivate(4096)) {
  d_->fd = fcntl(static_cast<int>(which), F_DUPFD_CLOEXEC, 3);
}

FileHandle::~FileHandle() { delete d_; }

bool FileHandle::isOpen() const { return d_->fd >= 0; }

int FileHandle::getHandle() const { return d_->fd; }

void FileHandle::open(int fd, Mode /*m*/) {
  d_->closeFd();
  d_->fd = fd;
  d_->start = 0;
  d_->count = 0;
  d_->eof = false;
}

void FileHandle::openFile(const char* path, Mode m) {
  int flags = O_CLOEXEC;
  switch (m) {
    case modeRead:
      flags |= O_RDONLY;
      break;
    case modeWrite:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case modeReadWrite:
      flags |= O_RDWR;
      break;
  }
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw CException(facLibc, 3, "Cannot open file %s", path);
  open(fd, m);
}

void FileHandle::close() { d_->closeFd(); }

void FileHandle::openPipe(FileHandle* readEnd, FileHandle* writeEnd, InheritFlag /*inherit*/) {
  long number = ++pipeCounter;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw CException(facLibc, 3, "creating Win32 pipe zelto_%lu_%ld failed",
                     static_cast<unsigned long>(getpid()), number);
  }
  readEnd->open(fds[0], modeRead);
  writeEnd->open(fds[1], modeWrite);
}

int FileHandle::write(const void* data, int n) {
  if (d_->fd < 0) throw Exception(facLibc, 3, "Cannot write to a closed file descriptor.");
  const char* p = static_cast<const char*>(data);
  int done = 0;
  while (done < n) {
    ssize_t w = ::write(d_->fd, p + done, static_cast<size_t>(n - done));
    if (w > 0) {
      done += static_cast<int>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor someone made non-blocking: wait until the pipe has room.
      struct pollfd pfd = {d_->fd, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else {
      throw CException(facLibc, 3, "Write to file handle failed");
    }
  }
  return done;
}

int FileHandle::read(void* data, int n) {
  if (d_->fd < 0) throw Exception(facLibc, 3, "Cannot read on a closed file descriptor.");
  if (n <= 0) return 0;
  if (d_->count == 0) {
    if (d_->eof) return 0;
    d_->ensureBuffer();
    ssize_t r;
    for (;;) {
      r = ::read(d_->fd, d_->buffer, d_->size);
      if (r >= 0) break;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd pfd = {d_->fd, POLLIN, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      throw CException(facLibc, 3, "Read on Win32 pipe failed");
    }
    d_->start = 0;
    d_->count = static_cast<int>(r);
    if (r == 0) {
      d_->eof = true;
      return 0;
    }
  }
  int k = n < d_->count ? n : d_->count;
  memcpy(data, d_->buffer + d_->start, static_cast<size_t>(k));
  d_->start += k;
  d_->count -= k;
  if (d_->count == 0) d_->start = 0;
  return k;
}

int FileHandle::poll(short* events, int ms) {
  if (d_->fd < 0) throw Exception(facLibc, 3, "Cannot poll a closed file descriptor.");
  return poll(this, events, 1, ms);
}

int FileHandle::poll(FileHandle* handles, short* events, unsigned int n, int ms) {
  // Handles that can answer from their buffer are ready at once; the others are waited
  // for together.
  std::vector<unsigned int> waiting;
  int ready = 0;
  for (unsigned int i = 0; i < n; ++i) {
    bool asked = (events[i] & kInput) != 0;
    events[i] = 0;
    // A handle not asked for input is not touched: another thread may own it meanwhile.
    if (!asked) continue;
    FileHandlePrivate* h = handles[i].d_;
    if (h->fd < 0) continue;
    events[i] = h->buffered();
    if (events[i] != 0) {
      ++ready;
    } else {
      waiting.push_back(i);
    }
  }

  std::vector<WaitFd> objs(waiting.size());
  for (size_t k = 0; k < waiting.size(); ++k) {
    objs[k].fd = handles[waiting[k]].d_->fd;
    objs[k].events = POLLIN;
  }

  if (ready > 0) {
    // Look once at the rest without consuming any signal: a stop request that arrives
    // now must still end the caller's next wait.
    if (waiting.empty()) return ready;
    std::vector<struct pollfd> pfds(waiting.size());
    for (size_t k = 0; k < waiting.size(); ++k) pfds[k] = {objs[k].fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(pfds.data(), pfds.size(), 0);
    } while (r < 0 && errno == EINTR);
    for (size_t k = 0; r > 0 && k < waiting.size(); ++k) {
      if (pfds[k].revents == 0) continue;
      unsigned int i = waiting[k];
      events[i] = handles[i].d_->collect();
      if (events[i] != 0) ++ready;
    }
    return ready;
  }

  long long deadline = ms < 0 ? 0 : monotonicMs() + ms;
  int left = ms;
  for (;;) {
    int r;
    try {
      r = waitAny(objs.data(), static_cast<int>(objs.size()), left);
    } catch (const CException& e) {
      throw CException(facLibc, 3, static_cast<int>(e.getErrno()),
                       "Waiting for Win32 event failed");
    }
    if (r == waitTimeout) return 0;
    if (r == waitThreadSignal || r == waitGlobalSignal) {
      throwInterrupted(facLibc, r, "Wait for file descriptor");
    }
    for (size_t k = 0; k < waiting.size(); ++k) {
      if (objs[k].revents == 0) continue;
      unsigned int i = waiting[k];
      events[i] = handles[i].d_->collect();
      if (events[i] != 0) ++ready;
    }
    if (ready > 0) return ready;
    // Someone else drained the descriptor first: wait for the rest of the time.
    if (ms >= 0) {
      long long now = monotonicMs();
      if (now >= deadline) return 0;
      left = static_cast<int>(deadline - now);
    }
  }
}

}  // namespace Zelto
