// End-to-end fixtures: installation directories and quorveld processes.
#include "quorveldprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "orbtestenv.h"
#include "spawnwords.h"

namespace QuorTest {

namespace {

// Writes one "key = value" line per entry, in key order because the map is sorted. An empty map
// still leaves an empty file behind.
void writeSettings(const std::string& path, const std::map<std::string, std::string>& values) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& kv : values) out << kv.first << " = " << kv.second << "\n";
}

// Makes a single level only, so callers must name a parent before its children.
void makeDir(const std::string& path) { mkdir(path.c_str(), 0755); }

// The caller owns the returned reference and should hold it in a _var. The lookup goes through the
// test ORB, so that must already know the naming service.
CosNaming::NamingContext_ptr rootContext() {
  CORBA::Object_var object = testOrb()->resolve_initial_references("NameService");
  return CosNaming::NamingContext::_narrow(object.in());
}

pid_t spawnQuorveld(const Installation& inst, const std::vector<std::string>& args,
                    const std::string& logFile, const std::vector<std::string>& launcher = {}) {
  // The launcher's words come first, so its first word is the program that gets started and
  // quorveld becomes one of its arguments. With no launcher, quorveld itself is word 0.
  std::vector<std::string> words = launcher;
  words.push_back(quorveldProgram());
  words.insert(words.end(), args.begin(), args.end());
  SpawnWords argv(std::move(words));
  SpawnWords envp(environmentWith(
      {"QUOR_REGISTRY=" + inst.registryFile(), "ORBendPoint=giop:tcp:127.0.0.1:"}));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Opened for appending and never truncated, so starting the same QuorveldProcess again adds to
  // its earlier log.
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in the order they were added: descriptor 1 must already be the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits the signal mask of the thread that spawns it. The empty mask makes sure that
  // a signal blocked in the test program, SIGTERM for instance, still reaches the daemon.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv.data()[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// A process killed by SIGKILL gives 128 + 9 = 137, which cannot be told from a plain exit with
// status 137. Values from 0 up mean that the process has ended, and waitExit relies on this.
int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string quorveldProgram() { return QUORVELD_PROGRAM; }

Installation::Installation(int namingPort, const std::map<std::string, std::string>& product,
                           const std::map<std::string, std::string>& application,
                           const std::string& app) {
  {
    // The inner block closes the stream, so the registry file is completely written before the
    // constructor goes on.
    std::ofstream reg(registryFile(), std::ios::trunc);
    reg << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n\"instdir\"=\"" << dir() << "\"\n";
  }
  makeDir(dir_.file("etc"));
  makeDir(dir_.file("etc/" + app));
  // The cache directory below var is only named in the settings, not made here.
  makeDir(dir_.file("var"));
  // What an installation brings along: Ghostscript's script, and the signer's password
  // file that every daemon reads at start-up.
  for (const char* sub : {"share", "share/quor", "share/quor/ps"}) makeDir(dir_.file(sub));
  dir_.writeFile("share/quor/ps/runpdf.ps",
                 readFile(std::string(QUOR_SOURCE_DIR) + "/share/quor/ps/runpdf.ps"));
  const std::string passFile = dir_.writeFile("etc/signer-pass.txt", "e2e-signer\n");
  chmod(passFile.c_str(), 0600);
  std::map<std::string, std::string> productSettings{
      {"quorveld_cache_baseDir", cacheDir()},
      {"quorveld_pdf_signer_pass_file", passFile},
      {"corba_ORBInitialHost", "127.0.0.1"},
      {"corba_ORBInitialPort", std::to_string(namingPort)}};
  // An empty value in `product` removes the built-in setting instead of writing an empty one, so a
  // test can leave out the password file, for example. `application` is written as given, empty
  // values included.
  for (const auto& kv : product) {
    if (kv.second.empty())
      productSettings.erase(kv.first);
    else
      productSettings[kv.first] = kv.second;
  }
  writeSettings(dir_.file("etc/quor.conf"), productSettings);
  writeSettings(dir_.file("etc/" + app + "/quor.conf"), application);
}

// The counter is raised before use, so the first name is quorveld-1.log. QuorveldProcess and
// runQuorveld draw from the same counter and so never share a log on one installation.
std::string Installation::nextLogFile() {
  return dir_.file("quorveld-" + std::to_string(++logs_) + ".log");
}

// Only a reference to the installation is kept, so the installation must outlive this object.
QuorveldProcess::QuorveldProcess(Installation& inst, const std::vector<std::string>& args,
                                 const std::vector<std::string>& launcher)
    : inst_(inst), args_(args), launcher_(launcher), logFile_(inst.nextLogFile()) {}

QuorveldProcess::~QuorveldProcess() {
  // Kills only a process that was started and has not been reaped: once it is reaped, its pid may
  // belong to another process. The wait afterwards keeps it from staying behind as a zombie.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitExit(10000);
  }
}

bool QuorveldProcess::start() {
  pid_ = spawnQuorveld(inst_, args_, logFile_, launcher_);
  // Clears the status of an earlier run, which waitExit would otherwise return at once for the new
  // process. True means only that the program was spawned, not that it is serving yet.
  status_ = -1;
  return pid_ > 0;
}

int QuorveldProcess::waitExit(int ms) {
  // An ended process can be reaped only once, so its status is remembered and later calls return
  // it without asking the system again.
  if (status_ >= 0) return status_;
  if (pid_ <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) return -1;
    // Checked after waitpid, so even a limit of 0 looks at the process once.
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int QuorveldProcess::stop(int sig, int ms) {
  // No signal is sent once the status is known; the call then just returns that status.
  if (status_ < 0 && pid_ > 0) kill(pid_, sig);
  return waitExit(ms);
}

std::string QuorveldProcess::log() const { return readFile(logFile_); }

bool QuorveldProcess::waitForLog(const std::string& text, int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Reads the whole file again each time and looks before it checks the clock, so text already
    // present is found even with a limit of 0.
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int runQuorveld(Installation& inst, const std::vector<std::string>& args, std::string* output) {
  const std::string logFile = inst.nextLogFile();
  pid_t pid = spawnQuorveld(inst, args, logFile);
  if (pid < 0) return -1;
  int status = 0;
  // Waits without a time limit and starts again only when a signal interrupted the call. If the
  // spawn failed, *output has been left untouched.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = readFile(logFile);
  return decode(status);
}

CORBA::Object_ptr resolveRenderer(const std::string& app) {
  try {
    CosNaming::NamingContext_var root = rootContext();
    // An unbound name arrives as an exception and becomes nil, but so does any other CORBA
    // failure, such as a naming service that does not answer.
    return root->resolve(rendererName(app, hostName()));
  } catch (const CORBA::Exception&) {
    return CORBA::Object::_nil();
  }
}

preview::IHPGLRenderer_ptr waitForRenderer(const std::string& app, int ms,
                                           CORBA::Object_ptr not_) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    CORBA::Object_var object = resolveRenderer(app);
    if (!CORBA::is_nil(object.in()) &&
        (CORBA::is_nil(not_) || !object->_is_equivalent(not_))) {
      try {
        preview::IHPGLRenderer_var renderer = preview::IHPGLRenderer::_narrow(object.in());
        // A binding can outlast the process that made it, so the object itself is asked whether it
        // exists. An exception counts as "not ready yet" and leads to another try until the time
        // is up.
        if (!CORBA::is_nil(renderer.in()) && !renderer->_non_existent())
          return renderer._retn();
      } catch (const CORBA::Exception&) {
      }
    }
    if (std::chrono::steady_clock::now() >= end) return preview::IHPGLRenderer::_nil();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

preview::IHPGLRenderer_ptr startServing(QuorveldProcess& daemon, int ms) {
  preview::IHPGLRenderer_var renderer;
  if (daemon.start()) renderer = waitForRenderer("quor", ms);
  if (CORBA::is_nil(renderer.in()))
    std::fprintf(stderr, "quorveld did not start:\n%s\n", daemon.log().c_str());
  // Passes ownership to the caller; the reference is still nil if the start or the wait failed.
  return renderer._retn();
}

void rebindRenderer(const std::string& app, CORBA::Object_ptr object) {
  CosNaming::NamingContext_var root = rootContext();
  // Replaces an existing binding, where bind would fail with AlreadyBound. The contexts above the
  // name must already exist, and exceptions go through to the caller.
  root->rebind(rendererName(app, hostName()), object);
}

std::vector<pid_t> childrenOf(pid_t pid) {
  // Linux lists children per thread, and the main thread's id equals the pid, so children created
  // by other threads are not included. If the file cannot be opened, the result is empty.
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                   "/children");
  std::vector<pid_t> children;
  pid_t child;
  while (in >> child) children.push_back(child);
  return children;
}

}  // namespace QuorTest
