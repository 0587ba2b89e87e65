// The command-line switches both daemons share: the application name, console mode and
// the requests to stop or query a running instance.
#ifndef COMMON_QUOROPTIONS_H
#define COMMON_QUOROPTIONS_H

#include <string>

namespace Quorvel {

// What the shared switches ask for, after the libraries have taken their own words.
struct DaemonOptions {
  std::string application = "quor";  // "-a NAME" or "-aNAME"
  bool daemonMode = true;            // false with "-n"
  bool kill = false;                 // "-k"
  bool status = false;               // "-s"
};

// Takes argv[i] into `options` when it is one of the shared switches and returns true;
// after "-a NAME" `i` is left on NAME.  Returns false, changing nothing, for any other
// word.  Throws Quorvel::Exception (facility quorveld, priority 3) "No application name
// for option -a given." when "-a" is the last word.
bool parseDaemonOption(int argc, char** argv, int& i, DaemonOptions& options);

// Throws Quorvel::Exception (facility quorveld, priority 3) "Unknown option %s
// specified." for `arg`.
[[noreturn]] void throwUnknownOption(const char* arg);

}  // namespace Quorvel

#endif  // COMMON_QUOROPTIONS_H
