// The supervision loop of the office supervisor: runs the office program with piped
// standard streams, records what it writes, stops it on request and starts it again
// whenever it ends on its own.
#ifndef QUOROOO_OFFICESUPERVISOR_H
#define QUOROOO_OFFICESUPERVISOR_H

#include <string>

namespace Zelto {
class FileHandle;
}

namespace Quorvel {

// What is started for each run: `program` with the two arguments `xarg` and `accept`.
struct OfficeCommand {
  std::string program;
  std::string xarg;
  std::string accept;
};

// The office program's second argument: "-accept=socket,host=<host>,port=<port>;urp;
// StarOffice.ServiceManager".
std::string acceptArgument(const std::string& host, const std::string& port);

// Reads once, at most 2048 bytes, from `handle` and records every line of it as
// "<name>: <line>" (carriage returns kept), a rest without line feed as
// "<name>: <rest><eol missing>.", and an end of input as "<name>: peer closed
// donnection.", after which the handle is closed.  Every record goes to the log and the
// job-information ring.  Blocks while nothing is buffered and the writer stays; throws
// what FileHandle::read throws.
void logChildOutput(Zelto::FileHandle* handle, const char* name);

// Runs the office program again and again until a stop request (an interrupted wait)
// arrives, then stops it (signal 15, signal 9 after 5 seconds or on a second request)
// and returns 0.  An office that ends on its own is started again after a pause of one
// second.  Throws when the program cannot be started or a wait fails for another reason;
// on every way out the office of the current run is killed and reaped.  An office
// program that ends while processes of its group keep its output open is reaped at the
// next idle poll (at most 3 seconds), and the group is supervised until the output
// closes; stop requests then go to the group.  Main thread only.
int superviseOffice(const OfficeCommand& command);

}  // namespace Quorvel

#endif  // QUOROOO_OFFICESUPERVISOR_H
