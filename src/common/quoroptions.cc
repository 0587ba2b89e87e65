// The switches both daemons share, read one word at a time so that each daemon can add
// its own words and logging around them.
#include "quoroptions.h"

#include <cstring>

#include "quorexception.h"
#include "quorlog.h"

namespace Quorvel {

bool parseDaemonOption(int argc, char** argv, int& i, DaemonOptions& options) {
  const char* arg = argv[i];
  if (std::strcmp(arg, "-a") == 0) {
    if (i + 1 >= argc)
      throw Exception(quorveld, ZELTOLOG_ERROR, "No application name for option -a given.");
    options.application = argv[++i];
  } else if (std::strncmp(arg, "-a", 2) == 0) {
    options.application = arg + 2;
  } else if (std::strcmp(arg, "-n") == 0) {
    options.daemonMode = false;
  } else if (std::strcmp(arg, "-k") == 0) {
    options.kill = true;
  } else if (std::strcmp(arg, "-s") == 0) {
    options.status = true;
  } else {
    return false;
  }
  return true;
}

void throwUnknownOption(const char* arg) {
  throw Exception(quorveld, ZELTOLOG_ERROR, "Unknown option %s specified.", arg);
}

}  // namespace Quorvel
