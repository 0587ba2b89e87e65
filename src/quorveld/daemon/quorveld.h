// The rendering daemon's program: its daemon class with the status text, the logger
// handed to the rendering library, and the main function that starts, serves and stops.
#ifndef QUORVELD_DAEMON_QUORVELD_H
#define QUORVELD_DAEMON_QUORVELD_H

#include <stdarg.h>

#include <atomic>
#include <ostream>

#include "zeltodaemon.h"

namespace Quorvel {

// The version text and the build time (UTC, "YYYY-MM-DDTHH:MM:SS+0000").
extern const char quorveldVersion[];
extern const char quorveldBuildTime[];

// The daemon object of quorveld: the frame's daemon plus the program's header line, and,
// in the process that serves requests, the latest job messages and cache statistics.
class MyDaemon : public Zelto::Sock::Daemon {
 public:
  // `name` is kept, not copied (see Zelto::Sock::Daemon).
  explicit MyDaemon(const char* name);
  ~MyDaemon() override;
  MyDaemon(const MyDaemon&) = delete;
  MyDaemon& operator=(const MyDaemon&) = delete;

  // Marks this process as the one that serves requests.  Main thread, once.
  void setRunning() { running.store(true); }
  bool isRunning() const { return running.load(); }

  // Header line, the frame's status and, when running, the job information and the cache
  // statistics.  Safe from the status thread.
  void getStatus(std::ostream& os) const override;

 private:
  std::atomic<bool> running;
};

// The rendering library's log receiver: one DEBUG line with the facility quorvelvekt
// through the product service's filter.  Safe from any thread.
void vektLogCallback(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

// The program: start-up, the maintenance loop and shutdown.  `argv` is the dispatcher's
// record ("daemon" and the command-line words).  Returns 0 after an orderly end and 1
// when an exception ended it.  Call once, through the service dispatcher.
int main(int argc, char** argv);

}  // namespace Quorvel

#endif  // QUORVELD_DAEMON_QUORVELD_H
