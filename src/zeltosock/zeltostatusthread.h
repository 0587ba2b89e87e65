// The daemon's status threads: in a worker child one answers the master's commands on
// standard input and output; in a "/service" process one serves the status pipe.
#ifndef ZELTOSOCK_ZELTOSTATUSTHREAD_H
#define ZELTOSOCK_ZELTOSTATUSTHREAD_H

#include <atomic>
#include <cstdint>

#include "zeltodevice.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltomutex.h"
#include "zeltosockexport.h"
#include "zeltothread.h"

namespace Zelto {
namespace Sock {

class Daemon;

// Base of both: the stopped flag and the time the body began.
class ZELTOSOCK_EXPORT StatusThread : public Zelto::Thread {
 public:
  explicit StatusThread(const Daemon* daemon);
  ~StatusThread() override;

  bool isStopped();
  void setStopped(bool stopped);
  // Seconds since 1970 at which run() began; 0 before.
  int64_t getStartTime() const;

 protected:
  void markStarted();
  // Handles an interrupted wait: quietly true when the thread was stopped; otherwise
  // passes a global stop on to the other waits of the process and throws
  // "Status loop interrupted by HUP signal." (priority 6).
  bool endOnInterrupt(const Zelto::CException& e);

  const Daemon* daemon_;

 private:
  Zelto::Mutex mutex_;
  bool stopped_ GUARDED_BY(mutex_);
  std::atomic<int64_t> startTime_;
};

// Worker child: commands "getStatus()\n" (answered with "Content-Length: %u\n" and the
// status text) and "sendSignal(15)\n" (stops the child) from the master.
class ZELTOSOCK_EXPORT StdStatusThread : public StatusThread {
 public:
  // Throws CException when the standard descriptors cannot be duplicated.
  explicit StdStatusThread(const Daemon* daemon);
  ~StdStatusThread() override;

 protected:
  void run() override;

 private:
  void handleCommand(const char* command, int length);
  void reply();

  Zelto::FileHandle in_;
  Zelto::FileHandle out_;
};

// "/service" process: every client of the status pipe receives the status text and
// the end of the connection.
class ZELTOSOCK_EXPORT SocketStatusThread : public StatusThread {
 public:
  explicit SocketStatusThread(const Daemon* daemon);
  ~SocketStatusThread() override;

  // Binds the device to the pipe `path` and listens (backlog 2); true on success.
  // Throws the bind and listen failures.
  bool open(const char* path);

 protected:
  void run() override;

 private:
  void serveClient();

  Device device_;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSTATUSTHREAD_H
