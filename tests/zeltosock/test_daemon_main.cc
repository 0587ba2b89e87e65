// Small daemon built on the frame, for the process-level tests: a master with worker
// children (or one process), the status text, "-s" and "-k", and switches that make a
// child misbehave in the ways the tests need.
// Usage: zeltosock_testdaemon [-a NAME] [-N CHILDREN] [-k] [-s] [--early-exit]
//        [--fail-while FILE] [--long-line] [--ignore-stops] [--respawn-pause FIRST,MAX]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "zeltochildren.h"
#include "zeltodaemon.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltolog.h"
#include "zeltoservice.h"
#include "zeltosocklog.h"
#include "zeltothread.h"

namespace {

class TestDaemon : public Zelto::Sock::Daemon {
 public:
  explicit TestDaemon(const char* name) : Daemon(name) {}
  void getStatus(std::ostream& os) const override {
    Daemon::getStatus(os);
    os << "testdaemon status of pid " << getpid() << "\n";
  }
};

int run(int argc, char** argv) {
  zeltolog_init(0, "zeltosock_testdaemon", &argc, argv);
  Zelto::zeltolog_parse_arg(&argc, argv);
  Zelto::Sock::zeltolog_parse_arg(&argc, argv);

  std::string name = "testd";
  std::string failWhile;  // a child fails at start-up while this file exists
  int nchildren = 1;
  bool kill = false, status = false, earlyExit = false, longLine = false, ignoreStops = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-a" && i + 1 < argc) name = argv[++i];
    else if (a == "-N" && i + 1 < argc) nchildren = atoi(argv[++i]);
    else if (a == "-k") kill = true;
    else if (a == "-s") status = true;
    else if (a == "--early-exit") earlyExit = true;
    else if (a == "--fail-while" && i + 1 < argc) failWhile = argv[++i];
    else if (a == "--respawn-pause" && i + 1 < argc) {
      long long first = 0, max = 0;
      if (sscanf(argv[++i], "%lld,%lld", &first, &max) != 2) {
        fprintf(stderr, "Invalid --respawn-pause %s specified.\n", argv[i]);
        return 2;
      }
      Zelto::Sock::setRespawnPause(first, max);
    }
    else if (a == "--long-line") longLine = true;
    else if (a == "--ignore-stops") ignoreStops = true;
    else {
      fprintf(stderr, "Unknown option %s specified.\n", argv[i]);
      return 2;
    }
  }

  int result = 1;
  try {
    TestDaemon daemon(name.c_str());
    if (kill) daemon.killInstance();
    if (status) daemon.printInstanceStatus();
    daemon.instantiate("nobody", 10);
    int r = daemon.fork(nchildren);
    if (r == 0) {
      zeltolog(Zelto::log_service, 1, 6, "testdaemon master done");
      return 0;
    }
    zeltolog(Zelto::log_service, 1, 6, "testdaemon child %d pid %d started", r, static_cast<int>(getpid()));
    struct stat st;
    if (earlyExit || (!failWhile.empty() && stat(failWhile.c_str(), &st) == 0)) return 3;
    if (longLine) {
      std::string line(5000, 'x');
      zeltolog(Zelto::log_service, 1, 6, "%s", line.c_str());
      zeltolog(Zelto::log_service, 1, 6, "after the long line");
    }
    daemon.leaveConsole();
    zeltolog(Zelto::log_service, 1, 6, "testdaemon child %d pid %d ready", r, static_cast<int>(getpid()));
    int ignored = 0;
    for (;;) {
      if (Zelto::getHupSignalCatched() != 0) {
        // Child k lets its first k stop requests pass.
        if (!ignoreStops || ignored >= r) break;
        ++ignored;
        zeltolog(Zelto::log_service, 1, 6, "testdaemon child %d ignores stop %d", r, ignored);
        Zelto::resetHupSignalCatched();
      }
      try {
        Zelto::Thread::msleep(200);
      } catch (const Zelto::CException& e) {
        if (!e.isInterrupt()) throw;
      }
    }
    zeltolog(Zelto::log_service, 1, 6, "testdaemon child %d stops on signal %d", r, Zelto::getHupSignalCatched());
    result = 0;
  } catch (const Zelto::Exception& e) {
    e.log();
    result = 1;
  }
  zeltolog_closelog();
  return result;
}

}  // namespace

int main(int argc, char** argv) { return Zelto::Sock::ServiceDispatch(argc, argv, false, run); }
