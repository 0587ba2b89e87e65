// Worker children of the daemon frame: starting them, the master's supervision loop with
// its doubling respawn pause, relaying their standard error, asking them for their
// status, and stopping them in order (command, SIGTERM, SIGKILL).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "zeltochildren.h"
#include "zeltoconfig.h"
#include "zeltodaemon.h"
#include "zeltodevice.h"
#include "zeltoevent.h"
#include "zeltolog.h"
#include "zeltoservice.h"
#include "zeltosock/zeltodaemonprivate.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {

// Keeps a set of worker processes running, each a copy of this program. fork() starts them with
// pipes on their standard streams; mainLoop() polls their standard error, relays it to the log and
// hands a child whose stream has ended to collectChild(), which sets the time of its respawn.
// dismantleChildren() stops them when the loop ends. getChildStatus() may run on another thread,
// so each child's record and pipes are used under that child's mutex, though mainLoop() polls the
// pipes without it.
const char kSelf[] = "/proc/self/exe";
// A child reports that it has left the console by writing this as a whole line to standard error;
// read_line() takes it as a signal and does not log it.
const char kMarker[] = "leaveConsole()";
// This limit and the next count from the same moment, so a child that ignores SIGTERM has 20 more
// seconds before SIGKILL.
const int kTermAfterMs = 10000;     // SIGTERM this long after the stop command
const int kKillAfterMs = 30000;     // SIGKILL this long after it
const int kStatusTimeoutMs = 5000;  // for a child's status reply
// The header line must fit with its line feed. The longest accepted one, "Content-Length: 1677214"
// plus line feed, takes 24 bytes.
const int kHeaderSize = 40;
const int kMaxContentLength = 1677214;

// The respawn pause after a failure at start-up: the first one and the limit.
std::atomic<int64_t> firstPauseMs{1000};
std::atomic<int64_t> maxPauseMs{60000};

// True when process `pid` (our child, not yet reaped) has ended.
bool processEnded(int pid) {
#ifdef SYS_pidfd_open
  // A process descriptor becomes readable when the process ends, even before it is reaped. The
  // check takes no exit status, so the later wait() still finds it. If the kernel refuses the
  // call, the /proc check below decides.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    ::close(fd);
    return r > 0 && (p.revents & POLLIN) != 0;
  }
#endif
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  // The command name in parentheses may itself hold blanks or parentheses, so the last one is
  // searched. In "42 (a b) Z 1" it is at index 7 and the state letter at 9; Z marks a process that
  // has ended but is not reaped.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

// Reads at most `n` bytes, waiting until `deadline`; -1 when the time ran out, 0 at the
// end of the stream.
int readUntil(Zelto::FileHandle* h, char* buffer, int n, int64_t deadline) {
  // Once the deadline has passed, the poll still runs with a zero wait, so data that is already
  // there gets read.
  int64_t left = deadline - monotonicMs();
  short events = 1;
  if (h->poll(&events, left > 0 ? static_cast<int>(left) : 0) == 0) return -1;
  if (!(events & 1)) return 0;
  return h->read(buffer, n);
}

}  // namespace

// The monotonic clock does not jump when the system time is set, so pauses and deadlines built on
// it hold.
int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- respawn pacing ----

void setRespawnPause(int64_t firstMs, int64_t maxMs) {
  // The first pause is at least 1 because 0 means "no failure yet" in next(). The limit is raised
  // to the first pause if smaller: 5000 and 1000 give 5000 for both.
  firstMs = std::max<int64_t>(firstMs, 1);
  firstPauseMs = firstMs;
  maxPauseMs = std::max(maxMs, firstMs);
}

// Successive short lives with the default settings give 1000, 2000, 4000, 8000, 16000, 32000 and
// then 60000 ms. One run of at least kShortLivedMs resets the series and returns 0, an immediate
// respawn.
int64_t RespawnBackoff::next(int64_t livedMs) {
  if (livedMs >= kShortLivedMs) {
    pauseMs_ = 0;
  } else {
    // The limit is read once, so the steps below agree on it even if setRespawnPause() changes it
    // meanwhile. Comparing with half of it before doubling keeps the pause from passing it.
    const int64_t limit = maxPauseMs;
    if (pauseMs_ == 0)
      pauseMs_ = std::min<int64_t>(firstPauseMs, limit);
    else
      pauseMs_ = pauseMs_ >= limit / 2 ? limit : pauseMs_ * 2;
  }
  return pauseMs_;
}

// ---- DaemonChild ----

bool DaemonChild::read_line(Zelto::FileHandle* handle, int k) {
  // There is always room for at least one byte, because a full buffer is emptied at the end of
  // each call. A result below 1 therefore means end of stream or failure, and an unfinished line
  // stays for flushLine().
  int n = handle->read(line + fill, lineSize - fill);
  if (n < 1) {
    zeltolog(facSock, 4, "child %d closed donnection.", k);
    handle->close();
    return false;
  }
  const int end = fill + n;
  int start = 0;
  // The bytes before the old fill were searched by earlier calls and hold no newline, so the scan
  // starts at the new ones.
  for (int i = fill; i < end; ++i) {
    if (line[i] != '\n') continue;
    int len = i - start;
    while (len > 0 && line[start + len - 1] == '\r') --len;
    // The marker counts just once per start and as a complete line; the tail of an overlong line
    // that was logged in pieces cannot pass for it.
    if (!midLine && !consoleLeft && len == static_cast<int>(sizeof kMarker - 1) &&
        memcmp(line + start, kMarker, sizeof kMarker - 1) == 0)
      consoleLeft = true;
    else
      zeltolog(facSock, 4, "child %d: %.*s", k, len, line + start);
    midLine = false;
    start = i + 1;
  }
  // The unfinished rest moves to the front: after "ab", newline, "cd" the line "ab" is handled and
  // "cd" remains with fill 2. The ranges may overlap, hence memmove.
  memmove(line, line + start, static_cast<size_t>(end - start));
  fill = end - start;
  if (fill == lineSize) {
    // A line longer than the buffer goes out in pieces, so the child never waits on us.
    zeltolog(facSock, 4, "child %d: %.*s", k, fill, line);
    fill = 0;
    midLine = true;
  }
  return true;
}

// Logs a last line that came without a newline and resets the buffer. It is called once the child
// has been waited for.
void DaemonChild::flushLine(int k) {
  if (fill > 0) zeltolog(facSock, 6, "child %d: %.*s", k, fill, line);
  fill = 0;
  midLine = false;
}

// ---- starting ----

std::vector<std::string> childArguments(const std::vector<std::string>& given) {
  // The master's parsers take settings first, then the sink switches: a switch word that
  // is the value of a setting stays a value.
  std::vector<char*> words;
  words.push_back(nullptr);  // the program name's place
  for (const std::string& w : given) words.push_back(const_cast<char*>(w.c_str()));
  const int n = static_cast<int>(words.size());
  std::vector<std::string> out;
  for (int i = 1; i < n;) {
    // A positive result is the number of words the setting takes up at this place. They are copied
    // together, so a value is not tested as a switch.
    const int setting = Zelto::ConfigOptions::settingWords(n, words.data(), i);
    if (setting > 0) {
      for (int j = i; j < i + setting; ++j) out.emplace_back(words[j]);
      i += setting;
      continue;
    }
    // The child's own sink is plain standard error, read by its master.
    if (zeltolog_sink_switch(words[i]) < 0) out.emplace_back(words[i]);
    ++i;
  }
  return out;
}

// Starts the children with indexes from `from` up to but not including `to`; a respawn passes i
// and i + 1. Children are numbered from 1 in arguments and log lines.
void DaemonPrivate::fork(int from, int to) {
  const std::vector<std::string> childWords =
      service_args != nullptr ? childArguments(service_args->given) : std::vector<std::string>();
  for (int i = from; i < to; ++i) {
    char number[16];
    snprintf(number, sizeof number, "%d", i + 1);
    std::vector<const char*> args = {kSelf, "/instance", number, "--stderr-plain"};
    // The argument list holds bare pointers into childWords, which therefore must stay unchanged
    // until the last start() call.
    for (const std::string& word : childWords) args.push_back(word.c_str());
    args.push_back(nullptr);
    DaemonChild& c = *children[i];
    // The lock covers the start and the resets together, so the status thread does not see a new
    // process with the state of the old one.
    MutexLocker lock(&c.mutex);
    c.process.start(kSelf, args.data(), &stdinHandles[i], &stdoutHandles[i], &stderrHandles[i]);
    c.fill = 0;
    c.midLine = false;
    c.consoleLeft = false;
    c.ended = false;
    c.startedMs = monotonicMs();
  }
  service_instance = 0;
}

// ---- supervision ----

void DaemonPrivate::collectChild(int i) {
  const int k = i + 1;
  DaemonChild& c = *children[i];
  MutexLocker lock(&c.mutex);
  // The pipes are closed before the wait: a child still reading its standard input then sees the
  // end of the stream instead of waiting for a master that waits for it.
  stdinHandles[i].close();
  stdoutHandles[i].close();
  stderrHandles[i].close();
  int status = 0;
  if (c.process.isStarted()) {
    try {
      c.process.wait(&status);
    } catch (const Zelto::Exception& e) {
      // An interrupted wait is retried on the next pass (the stop flag is seen first).
      if (c.process.isStarted() && strstr(e.what(), "interrupted") != nullptr)
        throw CException(facSock, 3, errInterrupt, "%s", e.what());
      throw;
    }
  }
  c.flushLine(k);
  // While the service state is non-zero, a child that ends before its marker line is not
  // respawned: the exception makes mainLoop() stop the other children and pass it on.
  if (service_status.currentState != 0 && !c.consoleLeft)
    throw Exception(facSock, 3, "child %d failed before leaving console.", k);
  c.consoleLeft = false;
  zeltolog(facSock, 6, "child %d returned with status %d, now respawning...", k, status);
  const int64_t now = monotonicMs();
  c.ended = true;
  // A child that fails at start would otherwise spin and flood the log.
  const int64_t pause = c.backoff.next(now - c.startedMs);
  if (pause > 0)
    zeltolog(facSock, 6, "child %d failed at start-up, respawning in %lld ms.", k,
             static_cast<long long>(pause));
  // With a pause of 2000 at time 50000 the child is due at 52000; with no pause it is due at once.
  c.respawnAtMs = now + pause;
}

// Each pass checks the stop flag, collects and respawns children, polls standard error and handles
// what came. It returns 0 after a stop request; on an error it stops the children and throws.
int DaemonPrivate::mainLoop() {
  std::vector<short> events(static_cast<size_t>(nchildren));
  for (;;) {
    if (Zelto::getHupSignalCatched() != 0) {
      dismantleChildren(15);
      return 0;
    }
    try {
      // The wait is at most a second, so a stop signal that arrives between the flag check and the
      // poll is still noticed soon.
      int timeout = 1000;
      const int64_t now = monotonicMs();
      for (int i = 0; i < nchildren; ++i) {
        DaemonChild& c = *children[i];
        // The status thread reads the record too: its fields are read under its lock.
        bool ended;
        {
          MutexLocker lock(&c.mutex);
          ended = c.ended;
        }
        // A closed pipe on a child not marked as ended means that an earlier collectChild() was
        // interrupted in its wait; this call retries it.
        if (!ended && !stderrHandles[i].isOpen()) collectChild(i);
        int64_t respawnAtMs;
        {
          MutexLocker lock(&c.mutex);
          ended = c.ended;
          respawnAtMs = c.respawnAtMs;
        }
        if (!ended) continue;
        if (now >= respawnAtMs) {
          fork(i, i + 1);
          zeltolog(facSock, 6, "child %d has been successfully respawned.", i + 1);
        } else if (respawnAtMs - now < timeout) {
          timeout = static_cast<int>(respawnAtMs - now);
        }
      }
      // The array carries the request in and the result out, so it is filled anew for each poll.
      // Closed pipes ask for nothing.
      for (int i = 0; i < nchildren; ++i) events[i] = stderrHandles[i].isOpen() ? 1 : 0;
      int r = Zelto::FileHandle::poll(stderrHandles.get(), events.data(),
                                      static_cast<unsigned>(nchildren), timeout);
      zeltolog(facSock, 7, "poll returned %d.", r);
      if (r > 0) {
        for (int i = 0; i < nchildren; ++i) {
          const int k = i + 1;
          DaemonChild& c = *children[i];
          bool ended = false;
          {
            MutexLocker lock(&c.mutex);
            // Readable data comes before hangup: a child that has ended may have left output in
            // the pipe, which is read first.
            if (events[i] & Device::pollIn) {
              ended = !c.read_line(&stderrHandles[i], k);
            } else if (events[i] & Device::pollHup) {
              stderrHandles[i].close();
              zeltolog(facSock, 6, "child %d: stderr reports hangup.", k);
              ended = true;
            } else if (events[i] & Device::pollErr) {
              stderrHandles[i].close();
              zeltolog(facSock, 6, "child %d: stderr reports error.", k);
              ended = true;
            }
          }
          // This stands outside the block above because collectChild() takes the same lock itself.
          if (ended) collectChild(i);
        }
      }
      if (!console_left && service_status.currentState != 0) {
        int left = 0;
        for (int i = 0; i < nchildren; ++i) {
          MutexLocker lock(&children[i]->mutex);
          if (children[i]->consoleLeft) ++left;
        }
        // The master leaves the console when all children have reported; with two of three markers
        // seen it keeps waiting.
        if (left == nchildren) daemon->leaveConsole();
      }
    } catch (const Zelto::CException& e) {
      // An interrupted call is no error: the next pass looks at the stop flag first and ends the
      // loop if it is set.
      if (e.isInterrupt()) continue;
      e.log();
      dismantleChildren(15);
      throw;
    } catch (const Zelto::Exception& e) {
      e.log();
      dismantleChildren(15);
      throw;
    } catch (...) {
      dismantleChildren(15);
      throw;
    }
  }
}

// ---- stopping ----

void DaemonPrivate::reapStopped(int i) {
  const int k = i + 1;
  DaemonChild& c = *children[i];
  MutexLocker lock(&c.mutex);
  if (!c.process.isStarted()) return;
  int status = 0;
  try {
    c.process.wait(&status);
    c.flushLine(k);
    zeltolog(facSock, 6, "child %d returned with status %d.", k, status);
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (...) {
    zeltolog(facSock, 3, "Caught unknown exception while waiting for child %d.", k);
  }
  // The process still counts as started when the wait failed, so it is killed and waited for once
  // more.
  if (c.process.isStarted()) {
    zeltolog(facSock, 6, "Sending signal 9 to child %d after error waiting for process.", k);
    try {
      c.process.kill(9);
      c.process.wait(&status);
    } catch (const Zelto::Exception& e) {
      e.log();
    } catch (...) {
      zeltolog(facSock, 3, "Caught unknown exception while sending signal 9 to child %d.", k);
    }
  }
  c.ended = true;
  stdinHandles[i].close();
  stdoutHandles[i].close();
  stderrHandles[i].close();
}

// Serves as the pause between two checks in dismantleChildren(). Reading meanwhile keeps the pipes
// from filling up, which would block a child that still writes while it shuts down.
void DaemonPrivate::drainWhileStopping(int ms) {
  std::vector<short> events(static_cast<size_t>(nchildren));
  for (int i = 0; i < nchildren; ++i) events[i] = stderrHandles[i].isOpen() ? 1 : 0;
  try {
    int r = Zelto::FileHandle::poll(stderrHandles.get(), events.data(), static_cast<unsigned>(nchildren), ms);
    if (r <= 0) return;
  } catch (const Zelto::CException& e) {
    if (!e.isInterrupt()) e.log();
    return;  // a further stop request changes nothing here
  }
  for (int i = 0; i < nchildren; ++i) {
    DaemonChild& c = *children[i];
    MutexLocker lock(&c.mutex);
    try {
      if (events[i] & Device::pollIn) {
        // The result is not needed: a closed stream does not trigger the reaping here, the caller
        // checks the process itself.
        c.read_line(&stderrHandles[i], i + 1);
      } else if (events[i] & (Device::pollHup | Device::pollErr)) {
        stderrHandles[i].close();
      }
    } catch (const Zelto::Exception& e) {
      e.log();
      // Closing the failed pipe keeps the next round from polling it and logging the same error
      // again.
      stderrHandles[i].close();
    }
  }
}

// Signal 9 kills at once; any other value starts the staged stop, in which the child is sent
// sendSignal(15) whatever the number. Returns when each child has been through reapStopped() or
// was not running.
void DaemonPrivate::dismantleChildren(int signal) {
  if (nchildren == 0) return;
  // Remembers who already got SIGTERM, so the ten-second stage does not send it twice.
  std::vector<bool> termSent(static_cast<size_t>(nchildren), false);
  for (int i = 0; i < nchildren; ++i) {
    const int k = i + 1;
    DaemonChild& c = *children[i];
    MutexLocker lock(&c.mutex);
    if (!c.process.isStarted()) continue;
    zeltolog(facSock, 6, "sending signal %d to child %d...", signal, k);
    bool sent = false;
    try {
      if (signal == 9) {
        c.process.kill(9);
        sent = true;
      } else if (stdinHandles[i].isOpen()) {
        // The child's own orderly stop comes first.
        if (stdinHandles[i].write("sendSignal(15)\n", 15) == 15)
          sent = true;
        else
          zeltolog(facSock, 6, "Error writing sendSignal(15) to stdin of child %d.", k);
      }
    } catch (const Zelto::Exception& e) {
      e.log();
      if (signal != 9) zeltolog(facSock, 6, "Error writing sendSignal(15) to stdin of child %d.", k);
    } catch (...) {
      zeltolog(facSock, 3, "Caught unknown exception while sending signal %d to child %d.", signal, k);
    }
    if (!sent && signal != 9) {
      // The command cannot reach it: go on with SIGTERM at once.
      try {
        c.process.kill(15);
        termSent[i] = true;
      } catch (const Zelto::Exception& e) {
        e.log();
        zeltolog(facSock, 6, "Sending signal 9 to child %d after error sending ordinary signal %d.", k, signal);
        try {
          c.process.kill(9);
        } catch (const Zelto::Exception& e2) {
          e2.log();
        }
      }
    }
  }

  // The clock starts after all children have been told to stop, so they share the same limits and
  // shut down side by side.
  const int64_t start = monotonicMs();
  for (;;) {
    bool running = false;
    for (int i = 0; i < nchildren; ++i) {
      DaemonChild& c = *children[i];
      int pid = -1;
      {
        MutexLocker lock(&c.mutex);
        // The pid is used after the lock is released. That works because an ended child keeps its
        // pid until it is reaped.
        if (c.process.isStarted()) pid = c.process.getId();
      }
      if (pid < 0) continue;
      // After signal 9 no check is needed, as the blocking wait in reapStopped() ends soon.
      if (signal == 9 || processEnded(pid))
        reapStopped(i);
      else
        running = true;
    }
    if (!running) break;
    const int64_t elapsed = monotonicMs() - start;
    if (elapsed >= kKillAfterMs) {
      for (int i = 0; i < nchildren; ++i) {
        DaemonChild& c = *children[i];
        {
          MutexLocker lock(&c.mutex);
          if (!c.process.isStarted()) continue;
          zeltolog(facSock, 6, "Sending signal 9 to child %d after %d seconds.", i + 1, kKillAfterMs / 1000);
          try {
            c.process.kill(9);
          } catch (const Zelto::Exception& e) {
            e.log();
          }
        }
        reapStopped(i);
      }
      break;
    }
    if (elapsed >= kTermAfterMs) {
      for (int i = 0; i < nchildren; ++i) {
        if (termSent[i]) continue;
        DaemonChild& c = *children[i];
        MutexLocker lock(&c.mutex);
        if (!c.process.isStarted()) continue;
        zeltolog(facSock, 6, "Sending signal 15 to child %d after %d seconds.", i + 1, kTermAfterMs / 1000);
        try {
          c.process.kill(15);
        } catch (const Zelto::Exception& e) {
          e.log();
        }
        termSent[i] = true;
      }
    }
    // Waits up to 100 ms, less when output arrives, before the processes are checked again.
    drainWhileStopping(100);
  }
}

// ---- status of a child ----

void DaemonPrivate::getChildStatus(std::ostream& os, int i) const {
  const int k = i + 1;
  DaemonChild& c = *children[i];
  MutexLocker lock(&c.mutex);
  os << "***** Status of child " << k << " (pid " << c.process.getId() << "):\n";
  try {
    Zelto::FileHandle& in = stdinHandles[i];
    Zelto::FileHandle& out = stdoutHandles[i];
    if (!c.process.isStarted() || c.ended) {
      os << "<not running>\n";
      return;
    }
    if (!in.isOpen()) {
      os << "<stdin closed>\n";
      return;
    }
    if (!out.isOpen()) {
      os << "<stdout closed>\n";
      return;
    }
    // Drop what a reply that came too late left behind.
    char junk[2048];
    // A reply that missed its deadline would otherwise be taken for the answer to the new command.
    // The zero wait ends the loop as soon as nothing is pending.
    for (;;) {
      short events = 1;
      if (out.poll(&events, 0) != 1 || !(events & 1)) break;
      if (out.read(junk, sizeof junk) <= 0) break;
    }
    if (in.write("getStatus()\n", 12) != 12) {
      os << "<error writing command to stdin>\n";
      return;
    }
    // One deadline covers header and body together, so a child that sends slowly cannot extend it
    // piece by piece.
    const int64_t deadline = monotonicMs() + kStatusTimeoutMs;
    char header[kHeaderSize];
    int got = 0;
    char* lf = nullptr;
    while (got < kHeaderSize) {
      int n = readUntil(&out, header + got, kHeaderSize - got, deadline);
      if (n < 0) {
        os << "<timeout reading status>\n";
        return;
      }
      if (n == 0) {
        os << "<peer closed stdout while reading header>\n";
        return;
      }
      got += n;
      // The header may arrive in several reads, so the line feed is searched in all bytes received
      // so far.
      lf = static_cast<char*>(memchr(header, '\n', static_cast<size_t>(got)));
      if (lf != nullptr) break;
    }
    if (lf == nullptr) {
      os << "<no linefeed in the first " << kHeaderSize << " header bytes of response>\n";
      return;
    }
    *lf = '\0';
    int length = 0;
    if (sscanf(header, "Content-Length: %d", &length) != 1) {
      os << "<invalid resonse header>\n";
      return;
    }
    if (length < 1 || length > kMaxContentLength) {
      os << "<invalid Content-Length " << length << " in response header>\n";
      return;
    }
    // The last header read may already hold part of the body. With "Content-Length: 50" the header
    // takes 19 bytes, so 40 bytes received include 21 of the body and 29 are left to read.
    int body = got - static_cast<int>(lf + 1 - header);
    if (body > length) body = length;
    os.write(lf + 1, body);
    int left = length - body;
    char piece[2048];
    while (left > 0) {
      // Asking for no more than is left keeps the read from going past the end of this reply.
      int n = readUntil(&out, piece, left < static_cast<int>(sizeof piece) ? left : static_cast<int>(sizeof piece),
                        deadline);
      if (n < 0) {
        os << "<timeout reading status>\n";
        return;
      }
      if (n == 0) {
        os << "<peer closed stdout while reading body>\n";
        return;
      }
      os.write(piece, n);
      left -= n;
    }
  } catch (const Zelto::Exception& e) {
    // A stop that arrives while a child is asked ends the wait for its answer.
    const Zelto::CException* c = dynamic_cast<const Zelto::CException*>(&e);
    if (c != nullptr && c->isInterrupt())
      Zelto::logInterrupt(e);
    else
      e.log();
    os << "<Zelto::Execption caught: " << e.what() << ">\n";
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
    os << "<std::exception caught: " << e.what() << ">\n";
  } catch (...) {
    os << "<unknown exception caught>\n";
  }
}

}  // namespace Sock
}  // namespace Zelto
