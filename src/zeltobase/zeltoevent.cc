// Auto-reset events over eventfd and the one wait loop every interruptible wait uses.
// An event counts its pending settings and the threads waiting on it, so that settings
// made while N threads wait end N waits, while a setting nobody waits for is kept once.
#include "zeltoevent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <vector>

#include "zeltocheck.h"
#include "zeltoexception.h"
#include "zeltomutex.h"

namespace Zelto {

class EventPrivate {
 public:
  int fd = -1;
  mutable PlainMutex mutex;
  // Invariant: the eventfd's counter equals `pending`, and pending <= waiters + 1.
  int pending GUARDED_BY(mutex) = 0;
  int waiters GUARDED_BY(mutex) = 0;

  void writeOne() REQUIRES(mutex) {
    uint64_t one = 1;
    ssize_t n;
    do n = ::write(fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
    ZELTO_CHECK(n == static_cast<ssize_t>(sizeof one));
  }
  void readOne() REQUIRES(mutex) {
    uint64_t value;
    ssize_t n;
    do n = ::read(fd, &value, sizeof value);
    while (n < 0 && errno == EINTR);
    ZELTO_CHECK(n == static_cast<ssize_t>(sizeof value));
  }
  // Drops settings that no waiter is left to take (beyond the one kept for the next).
  void trim() REQUIRES(mutex) {
    while (pending > waiters + 1) {
      readOne();
      --pending;
    }
  }
};

Event::Event() : d_(new EventPrivate) {
  d_->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (d_->fd < 0) {
    int e = errno;
    delete d_;
    throw CException(facThread, 3, e, "Cannot create an event");
  }
}

Event::~Event() {
  ::close(d_->fd);
  delete d_;
}

void Event::set() {
  PlainMutexLocker lock(&d_->mutex);
  if (d_->pending < d_->waiters + 1) {
    ++d_->pending;
    d_->writeOne();
  }
}

bool Event::tryConsume() {
  PlainMutexLocker lock(&d_->mutex);
  if (d_->pending == 0) return false;
  d_->readOne();
  --d_->pending;
  return true;
}

void Event::reset() {
  PlainMutexLocker lock(&d_->mutex);
  while (d_->pending > 0) {
    d_->readOne();
    --d_->pending;
  }
}

bool Event::isSet() const {
  PlainMutexLocker lock(&d_->mutex);
  return d_->pending > 0;
}

int Event::waiterCount() const {
  PlainMutexLocker lock(&d_->mutex);
  return d_->waiters;
}

int Event::fd() const { return d_->fd; }

// Counts the calling thread as a waiter of some events for the length of one wait.
class WaitRegistration {
 public:
  WaitRegistration(Event** events, int n) : events_(events), n_(n) {
    for (int i = 0; i < n_; ++i) {
      EventPrivate* d = events_[i]->d_;
      PlainMutexLocker lock(&d->mutex);
      ++d->waiters;
    }
  }
  ~WaitRegistration() {
    for (int i = 0; i < n_; ++i) {
      EventPrivate* d = events_[i]->d_;
      PlainMutexLocker lock(&d->mutex);
      --d->waiters;
      d->trim();
    }
  }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  Event** events_;
  int n_;
};

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up, at most INT_MAX.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  long long ms = (left + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

int waitAny(WaitFd* objs, int n, int timeoutMs) {
  ThreadEventData* td = ThreadEventData::getThreadEventData();
  Event* threadEvent = &td->hEvent;
  Event* globalEvent = getSignalWinEventHandle();

  std::vector<Event*> events;
  events.reserve(n + 2);
  std::vector<pollfd> pfds(n + 2);
  for (int i = 0; i < n; ++i) {
    objs[i].revents = 0;
    if (objs[i].event) {
      events.push_back(objs[i].event);
      pfds[i] = {objs[i].event->fd(), POLLIN, 0};
    } else {
      pfds[i] = {objs[i].fd, objs[i].events, 0};
    }
  }
  pfds[n] = {threadEvent->fd(), POLLIN, 0};
  pfds[n + 1] = {globalEvent->fd(), POLLIN, 0};
  events.push_back(threadEvent);
  events.push_back(globalEvent);
  WaitRegistration registration(events.data(), static_cast<int>(events.size()));

  const bool forever = timeoutMs < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  for (;;) {
    int wait = forever ? -1 : remainingMs(deadline);
    for (auto& p : pfds) p.revents = 0;
    int rc = ::poll(pfds.data(), pfds.size(), wait);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw CException(facThread, 3, "Waiting for events failed");
    }
    if (rc > 0) {
      for (int i = 0; i < n; ++i) objs[i].revents = pfds[i].revents;
      for (int i = 0; i < n; ++i) {
        if (pfds[i].revents == 0) continue;
        if (!objs[i].event) return i;
        if (objs[i].event->tryConsume()) return i;
      }
      if (pfds[n].revents && threadEvent->tryConsume()) return waitThreadSignal;
      if (pfds[n + 1].revents && globalEvent->tryConsume()) return waitGlobalSignal;
      // Another thread took what woke us: wait on for the rest of the time.
    }
    if (!forever && remainingMs(deadline) == 0) return waitTimeout;
  }
}

int waitTimeoutFromMs(unsigned int ms) {
  if (ms == UINT_MAX) return -1;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

const char* interruptSource(int result) {
  return result == waitThreadSignal ? "a thread signal" : "a global signal";
}

void logInterrupt(const Exception& e) {
  ::zeltolog(e.getService(), e.getFacility(), ZELTOLOG_INFO, "%s", e.what());
}

void throwInterrupted(int facility, int result, const char* what) {
  throw CException(facility, 3, errInterrupt, "%s has been interrupted by %s", what,
                   interruptSource(result));
}

}  // namespace Zelto
