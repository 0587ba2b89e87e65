// Service dispatch and the Linux service layer: systemd notifications, unit files for
// "/install" and "/uninstall", and the start of worker children with "/instance".
#include "zeltoservice.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "zeltoevent.h"
#include "zeltofd.h"
#include "zeltosignal.h"
#include "zeltosock/zeltosockutil.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

// Points at the record on ServiceDispatch's stack, so it is valid only while that call runs and
// null again afterwards.
ServiceArgs* service_args = nullptr;
ServiceMainFunc service_main_func = nullptr;
int service_instance = -1;
ServiceStatus service_status;
// Set for "/service" runs alone; while false, set_service_status does nothing, so the same program
// code can run interactively or as a worker child.
bool service_controlled = false;

// ---- status reports ----

void set_service_status(unsigned long state) {
  if (!service_controlled) return;
  // checkPoint restarts at 1 on each change of state and counts up while the same state is
  // reported again: a second report in a row gives 2.
  if (state != service_status.currentState) {
    service_status.currentState = state;
    service_status.checkPoint = 1;
  } else {
    ++service_status.checkPoint;
  }
  char message[64];
  switch (state) {
    case serviceStartPending:
      // waitHint is in milliseconds and systemd expects microseconds: 30000 becomes 30000000. The
      // cast comes before the multiplication so that it is done in 64 bits.
      snprintf(message, sizeof message, "EXTEND_TIMEOUT_USEC=%llu",
               static_cast<unsigned long long>(service_status.waitHint) * 1000ULL);
      break;
    case serviceRunning:
      snprintf(message, sizeof message, "READY=1");
      break;
    case serviceStopPending:
      snprintf(message, sizeof message, "STOPPING=1");
      break;
    default:
      return;  // the end of the process tells the rest
  }
  // sd_notify returns 0 when NOTIFY_SOCKET is not set, so a start by hand with "/service" is not
  // an error. The first argument 0 keeps the variable for later reports.
  if (sd_notify(0, message) < 0) {
    Zelto::sendSignal(2);
    zeltolog(facSock, 3, "SetServiceStatus failed");
  }
}

// ---- the master of a worker child ----

namespace {
const char kMasterPidVariable[] = "ZELTO_MASTER_PID";
}  // namespace

// Must run in the process that will be the direct parent of the workers, before they are started,
// because masterAlive compares the recorded pid with getppid().
void announceMaster() {
  char pid[32];
  snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
  setenv(kMasterPidVariable, pid, 1);
}

// Without the variable there is no master to check and the answer is true. The variable is removed
// once read, so the worker's own children do not inherit it; a second call therefore returns true
// whatever the first one said.
bool masterAlive() {
  const char* recorded = getenv(kMasterPidVariable);
  if (recorded == nullptr) return true;
  errno = 0;
  char* end = nullptr;
  long pid = strtol(recorded, &end, 10);
  // Refuses an empty text, trailing characters, overflow and numbers below 1. It is worked out
  // before unsetenv, which may change errno.
  const bool valid = errno == 0 && end != recorded && *end == '\0' && pid > 0;
  unsetenv(kMasterPidVariable);
  // An orphaned child is given a new parent, so getppid() no longer matches the recorded pid.
  return valid && static_cast<long>(getppid()) == pid;
}

// ---- unit files ----

std::string unitDirectory() {
  const char* dir = getenv("ZELTO_UNIT_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/etc/systemd/system";
}

// Bytes outside the plain set become \xNN, so "my app" gives "my\x20app.service". A "/" becomes
// \x2f, which keeps the file inside the unit directory, and a leading "." is escaped so that the
// file is not hidden.
std::string unitFileName(const std::string& service) {
  std::string out;
  for (size_t i = 0; i < service.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(service[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ':' || c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + ".service";
}

namespace {

// A double-quoted word of a unit line: C escapes for the quote, the backslash and control
// bytes, "%" doubled (specifiers), "$" doubled where the line expands variables.
std::string quoteUnitWord(const std::string& word, bool expandsVariables) {
  // For example, the word 5% "$x" becomes "5%% \"$$x\"" on an ExecStart line, while an
  // Environment= line keeps the single "$". A newline becomes \x0a, so a word cannot begin a new
  // line of the unit.
  std::string out = "\"";
  for (unsigned char c : word) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && expandsVariables) {
      out += "$$";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The variables units carry (carryIntoUnits).
std::vector<const char*>& carriedVariables() {
  static std::vector<const char*> names;
  return names;
}

}  // namespace

std::string quoteExecWord(const std::string& word) {
  // A lone ";" would separate commands.
  if (word == ";") return "\\;";
  return quoteUnitWord(word, true);
}

std::string quoteEnvironmentAssignment(const std::string& name, const std::string& value) {
  return quoteUnitWord(name + "=" + value, false);
}

// Keeps the pointer, not a copy, so the name must live as long as the process, as a string literal
// does. There is no lock: register names at start-up, before an install reads the list.
void carryIntoUnits(const char* name) { carriedVariables().push_back(name); }

namespace {

std::string unitPath(const std::string& service) {
  std::string dir = unitDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + unitFileName(service);
}

// A one-line value of the unit (Description=): no control characters; "%" would start a
// specifier.
std::string unitValue(const std::string& service, const char* option, const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    // A newline here would end the value and let its remainder be read as further unit lines, so
    // control characters are refused rather than escaped.
    if (c < 0x20 || c == 0x7f)
      throw Exception(facSock, 3, "Invalid %s value <%s> for service %s.", option, value.c_str(),
                      service.c_str());
    if (c == '%') out += '%';
    out += static_cast<char>(c);
  }
  return out;
}

// The name goes into User= unquoted, so spaces, "%" and control characters must be kept out. An
// empty name fails too, which catches "/user" given without a value.
bool isUserName(const std::string& user) {
  if (user.empty() || user[0] == '-' || user.size() > 64) return false;
  for (unsigned char c : user)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.' || c == '@'))
      return false;
  return true;
}

std::string executablePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink neither adds a terminating zero nor reports truncation. A result that fills the whole
  // space may have been cut, so it counts as a failure.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path) - 1)
    throw CException(facSock, 3, "Error getting executable path of current process");
  path[n] = '\0';
  return path;
}

// Dependencies from "/depends a,b": unit names, ".service" added to bare names.
std::string dependencyList(const std::string& service, const std::string& depends) {
  std::string out;
  size_t start = 0;
  while (start <= depends.size()) {
    size_t comma = depends.find(',', start);
    std::string dep = depends.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last item start moves past the size, which ends the loop. Empty items are skipped:
    // "a,,b.target" gives "a.service b.target".
    start = comma == std::string::npos ? depends.size() + 1 : comma + 1;
    if (dep.empty()) continue;
    // A bare name is escaped like the service's own file name. A name with a dot is taken as a
    // complete unit name, so the character check below is what keeps spaces and newlines out of
    // it.
    std::string unit = dep.find('.') == std::string::npos ? unitFileName(dep) : dep;
    for (unsigned char c : unit)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
            c == '_' || c == '-' || c == '.' || c == '@' || c == '\\'))
        throw Exception(facSock, 3, "Invalid %s value <%s> for service %s.", "/depends", dep.c_str(),
                        service.c_str());
    if (!out.empty()) out += ' ';
    out += unit;
  }
  return out;
}

// The Environment= lines of the variables units carry, as they are now; a relative
// path is taken from here, since a service starts in "/".
std::string carriedEnvironment() {
  std::string text;
  for (const char* name : carriedVariables()) {
    const char* value = getenv(name);
    // Unset and empty variables get no line, so the service sees them as unset.
    if (value == nullptr || *value == '\0') continue;
    std::string absolute = value;
    // Every carried value is treated as a path: "etc/x" set while in /opt/app is stored as
    // "/opt/app/etc/x".
    if (absolute[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr)
        throw CException(facSock, 3, "Error getting current directory for %s", name);
      absolute = std::string(cwd) + "/" + absolute;
    }
    text += "Environment=" + quoteEnvironmentAssignment(name, absolute) + "\n";
  }
  return text;
}

void writeUnit(const std::string& service, const std::string& path, const std::string& text) {
  // O_EXCL makes an install over an existing unit fail without changing it. It also means that the
  // unlink calls below remove a file this call created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) throw CException(facSock, 3, "Unable to create Win32 service %s", service.c_str());
  if (!writeAll(fd.get(), text)) {
    // errno is saved first, since closing and unlinking may overwrite it. The partial file is
    // removed so that systemd never loads half a unit and a retry is not stopped by O_EXCL.
    int err = errno;
    fd.reset();
    unlink(path.c_str());
    throw CException(facSock, 3, err, "Unable to create Win32 service %s", service.c_str());
  }
  if (fd.close() != 0) {
    int err = errno;
    unlink(path.c_str());
    throw CException(facSock, 3, err, "Unable to create Win32 service %s", service.c_str());
  }
}

// Parses the switches, checks the values and builds the whole text before writeUnit, so refused
// input leaves no file behind. Errors end here as a message on stderr and the exit code 1.
int installService(ServiceArgs* args) {
  try {
    const std::string service = args->argv[2];
    std::string depends, pretty, desc, user;
    bool haveUser = false;
    int i = 3;
    // Switches come in pairs, and the first unknown word ends them. With "/install svc /user bob
    // -p 80" the loop stops at "-p", and "-p 80" becomes the service's own arguments. A repeated
    // switch overwrites the earlier value.
    while (i < args->argc) {
      std::string opt = args->argv[i];
      std::string* target = nullptr;
      if (opt == "/depends") {
        target = &depends;
      } else if (opt == "/pretty") {
        target = &pretty;
      } else if (opt == "/desc") {
        target = &desc;
      } else if (opt == "/user") {
        target = &user;
        haveUser = true;
      } else {
        break;
      }
      *target = i + 1 < args->argc ? args->argv[i + 1] : "";
      i += 2;
    }
    if (service.empty()) throw Exception(facSock, 3, "Invalid service name <%s>.", service.c_str());
    // 255 bytes is the usual Linux limit for a file name. It is tested after escaping, where one
    // byte can grow to four.
    if (unitFileName(service).size() > 255)
      throw Exception(facSock, 3, "Invalid service name <%s>.", service.c_str());

    // The unit starts this same executable with "/service" and the name, which leads back into the
    // "/service" branch of ServiceDispatch.
    std::string exec = quoteExecWord(executablePath()) + " " + quoteExecWord("/service") + " " +
                       quoteExecWord(service);
    for (; i < args->argc; ++i) exec += " " + quoteExecWord(args->argv[i]);

    std::string text = "[Unit]\n";
    const std::string& description = !desc.empty() ? desc : pretty;
    if (!description.empty()) text += "Description=" + unitValue(service, "/desc", description) + "\n";
    std::string deps = dependencyList(service, depends);
    // Requires= alone sets no order; After= makes systemd start the dependencies first.
    if (!deps.empty()) text += "Requires=" + deps + "\nAfter=" + deps + "\n";
    // With Type=notify systemd counts the service as started once READY=1 arrives, so the program
    // must report serviceRunning through set_service_status.
    text += "\n[Service]\nType=notify\nExecStart=" + exec + "\n";
    text += carriedEnvironment();
    if (haveUser) {
      if (!isUserName(user))
        throw Exception(facSock, 3, "Invalid %s value <%s> for service %s.", "/user", user.c_str(),
                        service.c_str());
      text += "User=" + user + "\n";
    }
    // KillMode=mixed sends SIGTERM to the main process alone, which can then end its workers
    // itself; whatever remains in the group is killed afterwards.
    text += "KillMode=mixed\n\n[Install]\nWantedBy=multi-user.target\n";

    const std::string path = unitPath(service);
    writeUnit(service, path, text);
    printf("Created service unit %s\n", path.c_str());
    std::string unit = unitFileName(service);
    // An escaped name holds backslashes that a shell would strip from the printed command. Single
    // quotes are enough, since unitFileName escapes any quote in the name.
    if (unit.find('\\') != std::string::npos) unit = "'" + unit + "'";
    printf("systemctl daemon-reload && systemctl enable --now %s\n", unit.c_str());
    fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "Error installing service.: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "Error installing service.: Unknown exception caught.\n");
  }
  return 1;
}

// Removes the unit file and nothing else: a running service is not stopped and systemd is not told
// to reload. A missing file has its own message, apart from other failures.
int uninstallService(ServiceArgs* args) {
  try {
    const std::string service = args->argv[2];
    std::string path = unitPath(service);
    if (unlink(path.c_str()) != 0) {
      if (errno == ENOENT) throw CException(facSock, 3, "Unable to open Win32 service %s", service.c_str());
      throw CException(facSock, 3, "Error deleting Win32 service");
    }
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "Error removing service.: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "Error removing service.: Unknown exception caught.\n");
  }
  return 1;
}

// A child number: decimal digits only, 1 or more.
bool parseInstance(const char* text, int* number) {
  // strtol would accept leading blanks and a sign, so the first character must be a digit. "12"
  // passes; "+1", "3x" and "0" do not.
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > INT_MAX) return false;
  *number = static_cast<int>(v);
  return true;
}

}  // namespace

// Copies the command line into a record, then picks the mode from its first word: "/service",
// "/install", "/uninstall", "/instance" or a plain run. The switches need a second word, so
// "/service" alone is passed to main as an ordinary argument. The result is meant as the process's
// exit code.
int ServiceDispatch(int argc, char** argv, bool interactive, ServiceMainFunc main) {
  (void)interactive;
  ServiceArgs record;
  // The copy includes the terminating zero, so each stored word is a writable C string that main
  // may edit without touching the caller's argv.
  auto add = [&record](const char* word) {
    record.storage.emplace_back(word, word + strlen(word) + 1);
  };
  add("daemon");
  for (int i = 1; i < argc; ++i) add(argv[i]);
  // Pointers are taken once all words are stored, so growth of the storage cannot leave one stale.
  // The closing null pointer is not counted in argc.
  for (auto& w : record.storage) record.argv.push_back(w.data());
  record.argv.push_back(nullptr);
  record.argc = static_cast<int>(record.storage.size());
  record.mode = 0;
  // Which words are the program's own depends on the switch words; taken once the mode
  // is known, before main's parsers edit the words in place.
  auto keepGiven = [&record] {
    // Starts after the program name and the switch words: from index 1 in mode 0, and from index 3
    // in mode 2, past "/service NAME" or "/instance N".
    for (int i = record.mode + 1; i < record.argc; ++i) record.given.emplace_back(record.argv[i]);
  };
  service_args = &record;
  service_main_func = main;

  // Clears the global on every way out, exceptions included. Being declared after record, it is
  // destroyed first, so service_args never points to a dead record.
  struct Release {
    ~Release() { service_args = nullptr; }
  } release;

  if (record.argc >= 3) {
    const std::string first = record.argv[1];
    if (first == "/service") {
      record.mode = 2;
      keepGiven();
      Zelto::installSignalHandlers();
      // Must come before the first report, which would otherwise be dropped.
      service_controlled = true;
      set_service_status(serviceStartPending);
      // Moving on by two words makes the service name main's argv[0]: "daemon /service svc -p"
      // reaches main as "svc -p".
      int rc = main(record.argc - 2, record.argv.data() + 2);
      // The exit code is stored before the state changes to stopped. That state sends no message;
      // systemd learns the result from the process's exit.
      service_status.exitCode = static_cast<unsigned long>(rc);
      set_service_status(serviceStopped);
      return rc;
    }
    if (first == "/install") return installService(&record);
    if (first == "/uninstall") return uninstallService(&record);
    if (first == "/instance") {
      int number = 0;
      if (!parseInstance(record.argv[2], &number)) {
        fprintf(stderr, "Invalid /instance argument <%s> specified.\n", record.argv[2]);
        return 1;
      }
      // A worker child ends with its master, and never talks to the service manager.  A
      // master that died before the death signal was armed is seen here.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (!masterAlive()) return 1;
      // The socket is inherited from the master; once the variable is gone, sd_notify calls in
      // this child do nothing.
      unsetenv("NOTIFY_SOCKET");
      service_instance = number;
      record.mode = 2;
      keepGiven();
      Zelto::installSignalHandlers();
      // Here the child number stands as main's argv[0], and service_instance holds its parsed
      // value.
      return main(record.argc - 2, record.argv.data() + 2);
    }
  }
  keepGiven();
  Zelto::installSignalHandlers();
  return main(record.argc, record.argv.data());
}

}  // namespace Sock
}  // namespace Zelto
