// Start-up of the office supervisor: installation directory, log, settings, options,
// daemon object, configuration files and the office command, then the supervision loop.
// Everything runs on the main thread but MyDaemon::getStatus.
#include "quorooo.h"

#include <exception>
#include <memory>

#include "officesupervisor.h"
#include "quorexception.h"
#include "quorinstdir.h"
#include "quorjobinfo.h"
#include "quorlog.h"
#include "quoroptions.h"
#include "zeltoconfig.h"
#include "zeltoexception.h"
#include "zeltolog.h"
#include "zeltopipedir.h"
#include "zeltosignal.h"
#include "zeltosocklog.h"

namespace Quorvel {

namespace {

// Registry keys that may name the office program, the newest release first.
const char* const kOfficeKeys[] = {
    "SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.2",
    "SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.1",
    "SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.0",
};

// The office program when neither the settings nor the registry name one.
const char kOfficeOnPath[] = "soffice";

// Seconds the service manager grants the start-up.
constexpr unsigned kStartSeconds = 10;
// Slots of the job-information ring.
constexpr unsigned kJobInfoSlots = 32;

// Steps from the configuration files to the end of the supervision loop.
int supervise(const std::string& instdir, const ProgramOptions& options,
              Zelto::ConfigOptions& config, MyDaemon& daemon) {
  config.loadFile(productConfigFile(instdir));
  config.loadFile(applicationConfigFile(instdir, options.application));

  const std::string registered = registryOfficeProgram();
  zeltolog(quorveld, ZELTOLOG_DEBUG, "ooo_default_binary_path = %s.", registered.c_str());

  const std::string user = config.getValue("OOO_USER", "ooorun");
  const std::string port = config.getValue("OOO_PORT", "8100");
  const std::string host = config.getValue("OOO_LISTEN_HOST", "127.0.0.1");
  OfficeCommand command;
  // An empty setting counts as none, like an empty registry value.
  command.program = config.getValue("OOO_BIN", registered);
  if (command.program.empty()) command.program = registered;
  if (command.program.empty()) command.program = kOfficeOnPath;
  command.xarg = config.getValue("OOO_XARG", "-headless");
  command.accept = acceptArgument(host, port);

  if (options.daemonMode) daemon.instantiate(user.c_str(), kStartSeconds);
  setJobInfoSize(kJobInfoSlots);
  if (options.daemonMode) daemon.leaveConsole();
  return superviseOffice(command);
}

}  // namespace

MyDaemon::MyDaemon(const char* name) : Zelto::Sock::Daemon(name) {}

MyDaemon::~MyDaemon() = default;

void MyDaemon::getStatus(std::ostream& os) const {
  Zelto::Sock::Daemon::getStatus(os);
  printJobInfo(os);
}

ProgramOptions parseOptions(int argc, char** argv) {
  ProgramOptions options;
  for (int i = 1; i < argc; ++i)
    if (!parseDaemonOption(argc, argv, i, options)) throwUnknownOption(argv[i]);
  return options;
}

std::string registryOfficeProgram() {
  for (const char* key : kOfficeKeys) {
    std::string path = readRegistryString(key, "Path");
    if (!path.empty()) return path;
  }
  return std::string();
}

int main(int argc, char** argv) {
  int result = 1;
  // Declared before the objects that keep a pointer to them.
  std::string daemonName;
  std::unique_ptr<Zelto::ConfigOptions> config;
  std::unique_ptr<MyDaemon> daemon;
  try {
    const std::string instdir = installationDirectory();
    zeltolog_set_log_path(logDirectory(instdir).c_str());
    config.reset(new Zelto::ConfigOptions("quorooo"));
    config->parseCmdLine(argc, argv);
    zeltolog_init(1, "quorooo", &argc, argv);
    zeltolog_parse_arg(&argc, argv);
    Zelto::zeltolog_parse_arg(&argc, argv);
    Zelto::Sock::zeltolog_parse_arg(&argc, argv);

    const ProgramOptions options = parseOptions(argc, argv);
    if (!options.daemonMode) Zelto::installSignalHandlers();

    // The status pipe, the pid file and "-s"/"-k" of any user meet in the installation.
    Zelto::Sock::setPipeDirectory(instdir + "/var/run");
    daemonName = options.application + "_quorooo";
    daemon.reset(new MyDaemon(daemonName.c_str()));
    if (options.kill) daemon->killInstance();
    if (options.status) daemon->printInstanceStatus();

    result = supervise(instdir, options, *config, *daemon);
  } catch (const Zelto::Exception& e) {
    e.log();
    result = 1;
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
    result = 1;
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "Caught unknown exception.");
    result = 1;
  }
  daemon.reset();
  config.reset();
  zeltolog_closelog();
  return result;
}

}  // namespace Quorvel
