// Status threads of the daemon frame: the child's command loop on its standard streams
// and the service process's status pipe.
#include "zeltostatusthread.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>

#include "zeltodaemon.h"
#include "zeltoevent.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

// ---- StatusThread ----

StatusThread::StatusThread(const Daemon* daemon) : daemon_(daemon), stopped_(false), startTime_(0) {}
StatusThread::~StatusThread() = default;

// Takes the same mutex as setStopped, so a stop requested from another thread is seen at the next
// check.
bool StatusThread::isStopped() {
  MutexLocker lock(&mutex_);
  return stopped_;
}

// Sets the flag and wakes nobody: a run loop notices the change once its current poll returns,
// which the poll's time-out of 500 bounds.
void StatusThread::setStopped(bool stopped) {
  MutexLocker lock(&mutex_);
  stopped_ = stopped;
}

int64_t StatusThread::getStartTime() const { return startTime_.load(); }

void StatusThread::markStarted() { startTime_.store(static_cast<int64_t>(time(nullptr))); }

// Ends in true or in a throw, never in false. The stopped flag is tested first, so an interrupt
// that comes after setStopped(true) ends the thread quietly.
bool StatusThread::endOnInterrupt(const Zelto::CException& e) {
  if (isStopped()) return true;
  // This thread ends here; the stop it swallowed must still reach the program's own
  // wait, so set the global event again.
  if (strstr(e.what(), "global signal") != nullptr) Zelto::getSignalWinEventHandle()->set();
  throw Exception(facSock, 6, "Status loop interrupted by HUP signal.");
}

// ---- StdStatusThread ----

namespace {
// The newline is part of each command, because handleCommand receives a line together with its
// terminator.
const char kGetStatus[] = "getStatus()\n";
const char kSendSignal[] = "sendSignal(15)\n";
const int kCommandBuffer = 256;
}  // namespace

StdStatusThread::StdStatusThread(const Daemon* daemon)
    : StatusThread(daemon), in_(Zelto::FileHandle::stdIn), out_(Zelto::FileHandle::stdOut) {}
StdStatusThread::~StdStatusThread() = default;

void StdStatusThread::run() {
  markStarted();
  char buffer[kCommandBuffer];
  int have = 0;
  while (!isStopped()) {
    short events = Device::pollIn;
    int r;
    try {
      // The time-out brings the loop back to isStopped() even when the master sends nothing.
      r = in_.poll(&events, 500);
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      if (endOnInterrupt(e)) return;
      continue;
    }
    if (r == 0) continue;
    if (r != 1) throw Exception(facSock, 3, "Invalid return value %d from stdin poll.", r);
    // Tested before the read, so an error or hangup ends the thread even if input is reported in
    // the same result.
    if (events & (Device::pollErr | Device::pollHup)) {
      zeltolog(facSock, 3, "Error event from stdin poll: %d", events);
      return;
    }
    try {
      int n = in_.read(buffer + have, kCommandBuffer - have);
      if (n <= 0) {
        zeltolog(facSock, 3, "Master process has closed stdin during read of status command.");
        continue;
      }
      have += n;
      // One read may carry several commands, and a command may come in pieces.
      int start = 0;
      // Runs every complete line and leaves the rest for later. With "getStatus()\nsend" in the
      // buffer, the first 12 bytes are handled, start becomes 12, and "send" waits for the next
      // read to complete it.
      for (int i = 0; i < have; ++i) {
        if (buffer[i] == '\n') {
          handleCommand(buffer + start, i + 1 - start);
          start = i + 1;
        }
      }
      // Moves the unfinished tail to the front, where the next read appends to it. The two ranges
      // may overlap, hence memmove.
      memmove(buffer, buffer + start, static_cast<size_t>(have - start));
      have -= start;
      // The buffer is full without a newline, so no command could be completed: the next read
      // would have room for 0 bytes. The content is dropped to make room again.
      if (have == kCommandBuffer) {
        zeltolog(facSock, 3, "Invalid command from master process.");
        have = 0;
      }
    } catch (const Zelto::Exception& e) {
      e.log();
    }
  }
}

void StdStatusThread::handleCommand(const char* command, int length) {
  // The command is not NUL-terminated, so it is matched by exact length and bytes; an extra blank
  // or a carriage return makes it invalid.
  if (length == static_cast<int>(sizeof kGetStatus - 1) && memcmp(command, kGetStatus, sizeof kGetStatus - 1) == 0) {
    reply();
  } else if (length == static_cast<int>(sizeof kSendSignal - 1) &&
             memcmp(command, kSendSignal, sizeof kSendSignal - 1) == 0) {
    Zelto::sendSignal(15);
  } else {
    zeltolog(facSock, 3, "Invalid command from master process.");
  }
}

// Builds the whole status text first, because the header in front of it must state its length. The
// count excludes the header line: 42 bytes of text give "Content-Length: 42\n". An empty text is
// answered by the header alone.
void StdStatusThread::reply() {
  std::ostringstream os;
  daemon_->getStatus(os);
  const std::string text = os.str();
  char header[40];
  snprintf(header, sizeof header, "Content-Length: %u\n", static_cast<unsigned>(text.size()));
  try {
    if (out_.write(header, static_cast<int>(strlen(header))) <= 0 ||
        (!text.empty() && out_.write(text.data(), static_cast<int>(text.size())) <= 0))
      zeltolog(facSock, 3, "Master process has closed stdout during write of status.");
  } catch (const Zelto::Exception& e) {
    e.log();
    zeltolog(facSock, 3, "Master process has closed stdout during write of status.");
  }
}

// ---- SocketStatusThread ----

SocketStatusThread::SocketStatusThread(const Daemon* daemon) : StatusThread(daemon) {}
SocketStatusThread::~SocketStatusThread() = default;

// Must succeed before the thread starts, since run() polls this device for clients. Failures leave
// as exceptions, so the result is never false.
bool SocketStatusThread::open(const char* path) {
  LocalAddress address;
  address.setString(path);
  device_.bind(address);
  device_.listen(2);
  return true;
}

void SocketStatusThread::run() {
  markStarted();
  for (;;) {
    short events = Device::pollIn;
    int r;
    try {
      r = device_.poll(&events, 500);
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) {
        device_.close();
        throw;
      }
      device_.close();
      if (endOnInterrupt(e)) return;
      continue;
    }
    // Checked after the poll, so a client that arrives together with the stop is no longer served.
    if (isStopped()) {
      device_.close();
      return;
    }
    if (r == 0) continue;
    if (r != 1) {
      device_.close();
      throw Exception(facSock, 3, "Invalid return value %d from poll.", r);
    }
    if (events & (Device::pollErr | Device::pollHup)) {
      zeltolog(facSock, 3, "Error event from status poll: %d", events);
      device_.close();
      return;
    }
    try {
      // A failure with one client is logged here and the loop goes on listening for the next.
      serveClient();
    } catch (const Zelto::Exception& e) {
      e.log();
    }
  }
}

void SocketStatusThread::serveClient() {
  // The unique_ptr deletes the accepted device on every way out, exceptions included. That ends
  // the connection, which is how the client learns that the text is complete, as no length is
  // sent.
  std::unique_ptr<Device> client(device_.accept());
  std::ostringstream os;
  daemon_->getStatus(os);
  const std::string text = os.str();
  if (text.empty()) {
    zeltolog(facSock, 3, "Peer has closed socket during write of status.");
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take part of the text. If 60 of 100 bytes are taken, the next pass starts at
    // offset 60 and offers the remaining 40.
    int n = client->write(text.data() + done, static_cast<int>(text.size() - done));
    if (n <= 0) {
      zeltolog(facSock, 3, "Peer has closed socket during write of status.");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace Sock
}  // namespace Zelto
