// End-to-end fixtures: a temporary installation of the rendering daemon (registry file,
// configuration files) and a real quorveld process started on it, with its log.
#ifndef QUOR_TESTS_E2E_QUORVELDPROCESS_H
#define QUOR_TESTS_E2E_QUORVELDPROCESS_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "preview.hh"
#include "renderername.h"
#include "tempdir.h"

namespace QuorTest {

// A private installation directory: <dir>/registry.reg names it as "instdir"; the
// configuration files etc/quor.conf and etc/<app>/quor.conf hold the given settings.
class Installation {
 public:
  // `namingPort` becomes corba_ORBInitialPort (host 127.0.0.1); the cache lies in
  // var/cache.  `product` and `application` add or replace settings of the two files.
  Installation(int namingPort, const std::map<std::string, std::string>& product,
               const std::map<std::string, std::string>& application,
               const std::string& app = "quor");
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& dir() const { return dir_.path(); }
  std::string registryFile() const { return dir_.file("registry.reg"); }
  std::string cacheDir() const { return dir_.file("var/cache"); }
  // Where the daemon writes its standard error (one file per start, numbered).
  std::string nextLogFile();

 private:
  TempDir dir_;
  int logs_ = 0;
};

// One quorveld process on an installation: standard output and error go to a log file;
// the environment adds QUOR_REGISTRY and ORBendPoint=giop:tcp:127.0.0.1:.
class QuorveldProcess {
 public:
  // `launcher`, when given, is the program (looked up on PATH) and its words that run
  // quorveld, e.g. in a namespace of its own; pid() is then the launcher's.
  QuorveldProcess(Installation& inst, const std::vector<std::string>& args,
                  const std::vector<std::string>& launcher = {});
  // Kills (SIGKILL) and reaps the process when it still runs.
  ~QuorveldProcess();
  QuorveldProcess(const QuorveldProcess&) = delete;
  QuorveldProcess& operator=(const QuorveldProcess&) = delete;

  // Starts the program; false when it cannot be started.
  bool start();
  pid_t pid() const { return pid_; }
  // Waits up to `ms` for the end; returns the exit status (128 + N for signal N), or -1
  // when the process still runs.
  int waitExit(int ms);
  // Sends `sig` and waits up to `ms` for the end, as waitExit.
  int stop(int sig, int ms);
  // The log written so far.
  std::string log() const;
  // Waits up to `ms` until the log contains `text`.
  bool waitForLog(const std::string& text, int ms) const;

 private:
  Installation& inst_;
  std::vector<std::string> args_;
  std::vector<std::string> launcher_;
  std::string logFile_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs quorveld once to its end with `args` on `inst` and returns its exit status;
// standard output and error go to *output.
int runQuorveld(Installation& inst, const std::vector<std::string>& args, std::string* output);

// The path of the quorveld program under test.
std::string quorveldProgram();

// The pids of the direct children of process `pid` (a master's worker children, say).
std::vector<pid_t> childrenOf(pid_t pid);

// The renderer bound under /<app>.Application/example.quor.corba.preview.VEKTRenderer.Module/
// <host>.Host in the naming service of the test ORB, waiting up to `ms` for it to appear
// (and, with `not_` non-nil, to differ from it).  Nil when it does not.
preview::IHPGLRenderer_ptr waitForRenderer(const std::string& app, int ms,
                                           CORBA::Object_ptr not_ = CORBA::Object::_nil());
// Starts `daemon` and waits up to `ms` for the renderer it binds under "quor"; nil, with
// the daemon's log on standard error, when it does not start or bind (for the benchmarks).
preview::IHPGLRenderer_ptr startServing(QuorveldProcess& daemon, int ms);
// What the renderer's name resolves to now (nil when unbound).
CORBA::Object_ptr resolveRenderer(const std::string& app);
// Binds `object` under the renderer's name (as another instance would).
void rebindRenderer(const std::string& app, CORBA::Object_ptr object);

}  // namespace QuorTest

#endif  // QUOR_TESTS_E2E_QUORVELDPROCESS_H
