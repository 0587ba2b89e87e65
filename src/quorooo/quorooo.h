// The office supervisor's program: its daemon class with the status text, its command
// line, where it finds the office program, and the main function that starts it.
#ifndef QUOROOO_QUOROOO_H
#define QUOROOO_QUOROOO_H

#include <ostream>
#include <string>

#include "quoroptions.h"
#include "zeltodaemon.h"

namespace Quorvel {

// The daemon object of quorooo: the frame's daemon whose status text ends with the
// latest job information (the office's starts, output lines and exits).
class MyDaemon : public Zelto::Sock::Daemon {
 public:
  // `name` is kept, not copied (see Zelto::Sock::Daemon).
  explicit MyDaemon(const char* name);
  ~MyDaemon() override;
  MyDaemon(const MyDaemon&) = delete;
  MyDaemon& operator=(const MyDaemon&) = delete;

  // The frame's status, then the job-information ring.  Safe from the status thread.
  void getStatus(std::ostream& os) const override;
};

// What the command line asks for, after the libraries have taken their own words: only
// the switches both daemons share.
using ProgramOptions = DaemonOptions;

// Reads the options from argv[1] on.  Throws Quorvel::Exception (facility quorveld,
// priority 3) "No application name for option -a given." or "Unknown option %s
// specified.".
ProgramOptions parseOptions(int argc, char** argv);

// The office program named in the registry: value "Path" of the first of the keys
// SOFTWARE\OpenOffice.org\OpenOffice.org\3.2, 3.1 and 3.0 that has a non-empty one;
// empty when none has.
std::string registryOfficeProgram();

// The program: start-up, the supervision loop and the end.  `argv` is the dispatcher's
// record; the libraries' switches are removed from it.  Returns 0 after a stop request,
// 1 after an error.  Call once, through the service dispatcher.
int main(int argc, char** argv);

}  // namespace Quorvel

#endif  // QUOROOO_QUOROOO_H
