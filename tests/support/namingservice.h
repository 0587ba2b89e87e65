// A private CORBA naming service for one test: omniNames on a free loopback port with
// its own data directory, started and stopped by the test.
#ifndef QUOR_TESTS_SUPPORT_NAMINGSERVICE_H
#define QUOR_TESTS_SUPPORT_NAMINGSERVICE_H

#include <sys/types.h>

#include <omniORB4/CORBA.h>

#include <memory>
#include <string>
#include <vector>

#include "tempdir.h"

namespace QuorTest {

class NamingService {
 public:
  NamingService();
  // Stops the service when it runs.
  ~NamingService();
  NamingService(const NamingService&) = delete;
  NamingService& operator=(const NamingService&) = delete;

  // Starts omniNames on a free port of 127.0.0.1 and returns once its root context
  // resolves.  Returns false (with the reason in error()) when it does not come up
  // within a generous time.  Call from the thread that will also stop it: the service
  // is killed when that thread ends.
  bool start();
  // Stops the service (SIGTERM, then SIGKILL) and reaps it; nothing when not running.
  void stop();
  // Starts the service again on the port of the last start, with a fresh data directory.
  // Returns false (reason in error()) when it does not come up.
  bool restart();

  bool running() const { return pid_ > 0; }
  // The port; 0 before the first start.
  int port() const { return port_; }
  // "corbaname::127.0.0.1:PORT".
  std::string corbaname() const;
  // "NameService=corbaname::127.0.0.1:PORT", the value of the ORB option InitRef.
  std::string initRef() const;
  // What went wrong in the last start().
  const std::string& error() const { return error_; }

  // Runs nameclt against this service with `args`; returns its exit status (-1 when it
  // could not be run) and its standard output and error in *output.
  int nameclt(const std::vector<std::string>& args, std::string* output) const;

 private:
  bool startOnce();
  bool launch();
  bool rootResolves() const;

  std::unique_ptr<TempDir> dataDir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// A naming-service name of one component.
CosNaming::Name oneName(const char* id, const char* kind);
// The renderer's path: application.Application/module.Module/host.Host.
CosNaming::Name threeLevelName(const char* application, const char* module, const char* host);

// A TCP port of 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Runs `argv` (argv[0] looked up in PATH) with standard input from /dev/null and
// standard output and error into *output; returns the exit status, or -1.
int runProgram(const std::vector<std::string>& argv, std::string* output);

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_NAMINGSERVICE_H
