// The Ghostscript runner: argument vector, child process, output logging and the
// escalation from an interrupt (or the stop flag, or the time limit) to signal 15 and
// signal 9 for the child's whole process group.
#include "gsrunner.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pngshrink.h"
#include "quorchildoutput.h"
#include "quorexception.h"
#include "quorlog.h"
#include "vekt.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltoprocess.h"
#include "zeltothread.h"

namespace Quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// One poll of the child's output waits this long, so time limits are looked at often.
constexpr int kPollMillis = 1000;
// Pause between looks at a child that closed its output but has not ended yet.
constexpr unsigned kExitPollMillis = 50;
// How long a child may take to end after signal 15 before signal 9 follows.
constexpr auto kTermGrace = std::chrono::seconds(5);

// Poll event bits as the file handles report them.
constexpr short kInput = 1;

enum { kStdin = 0, kStdout = 1, kStderr = 2 };

std::string& programPath() {
  static std::string path;
  return path;
}

std::string& scriptPath() {
  static std::string path;
  return path;
}

std::atomic<unsigned> timeLimitSeconds{300};

// `path` when absolute, else joined to the working directory.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return path;
  std::string out(cwd);
  std::free(cwd);
  if (path.empty()) return out;
  if (out.back() != '/') out += '/';
  return out + path;
}

// Ghostscript expands "%d" and friends in its output file name; a literal "%" is "%%".
std::string escapePercent(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[128];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(n, sizeof buf - 1));
}

// True once the child has ended, without reaping it (the Process object does that).
bool hasEnded(int pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;  // nothing left to wait for here; Process::wait reports why
  }
  return info.si_pid != 0;
}

// One child and what has been done to end it.  Its destructor kills the group and reaps
// the child when a path out of the runner leaves it running.
class Child {
 public:
  explicit Child(unsigned limitSeconds)
      : deadline_(Clock::now() + std::chrono::seconds(limitSeconds)),
        limitSeconds_(limitSeconds) {}
  ~Child() {
    if (process_.isStarted() && sent_ < 9) send(9);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Zelto::Process& process() { return process_; }
  bool killed() const { return sent_ == 9; }
  bool timedOut() const { return timedOut_; }
  unsigned limitSeconds() const { return limitSeconds_; }

  // An interrupted wait: signal 15 the first time, signal 9 after that.
  void interrupt() {
    if (sent_ == 0) {
      zeltolog(quorvelgs, ZELTOLOG_WARN, "Sending signal 15 upon interrupt.");
      send(15);
    } else if (sent_ == 15) {
      zeltolog(quorvelgs, ZELTOLOG_WARN, "Sending signal 9 upon repeated interrupt.");
      send(9);
    }
  }

  // Acts on the stop flag, the time limit and the grace after signal 15.
  void check() {
    if (sent_ == 9) return;
    Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      zeltolog(quorvelgs, ZELTOLOG_WARN, "Sending signal 9 after %u seconds time limit.",
               limitSeconds_);
      timedOut_ = true;
      send(9);
    } else if (sent_ == 15 && now >= termTime_ + kTermGrace) {
      zeltolog(quorvelgs, ZELTOLOG_WARN, "Sending signal 9 after 5 seconds timeout.");
      send(9);
    } else if (sent_ == 0 && Zelto::getHupSignalCatched() != 0) {
      // A stop that another thread's wait took still ends the child.
      interrupt();
    }
  }

 private:
  void send(int signal) {
    sent_ = signal;
    termTime_ = Clock::now();
    try {
      process_.kill(signal);
    } catch (const Zelto::Exception& e) {
      e.log();
    }
  }

  Zelto::Process process_;
  Clock::time_point deadline_;
  Clock::time_point termTime_;
  unsigned limitSeconds_;
  int sent_ = 0;  // the strongest signal sent so far (0, 15 or 9)
  bool timedOut_ = false;
};

// A fresh, empty directory of mode 0700 for one run, removed with whatever the run left
// in it.  -dSAFER lets Ghostscript read its temporary directory: this one holds nothing
// but its own files, so a document cannot name a file of anyone else through it.
// The directory the runs' own directories are made in.
std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base != nullptr && base[0] == '/' ? base : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

// Run directories are named "quorveld-gs-<pid>-XXXXXX" after the daemon that made them,
// so that one left by a daemon killed with signal 9 can be told from a running one's.
const char kTempPrefix[] = "quorveld-gs-";

class PrivateTempDir {
 public:
  PrivateTempDir() {
    std::string pattern =
        tempBase() + kTempPrefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      throw CException(quorvelgs, ZELTOLOG_ERROR,
                       "Cannot create a temporary directory for ghostscript from %s",
                       pattern.c_str());
    }
    path_ = name.data();
  }
  ~PrivateTempDir() {
    int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (DIR* dir = fdopendir(fd)) {
        while (struct dirent* e = readdir(dir)) {
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlinkat(fd, e->d_name, 0);
        }
        closedir(dir);
      } else {
        ::close(fd);
      }
    }
    if (rmdir(path_.c_str()) != 0) {
      zeltolog(quorvelgs, ZELTOLOG_WARN, "Cannot remove temporary directory %s: %s.",
               path_.c_str(), std::strerror(errno));
    }
  }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ghostscript's whole environment: nothing of the daemon's (its settings, the names of
// its files), a plain PATH, and every name a program may take its temporary directory
// from pointing at `dir`.
std::vector<std::string> ghostscriptEnvironment(const std::string& dir) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) env.push_back(std::string(name) + "=" + dir);
  return env;
}

void logGhostscript(int priority, const char* text) {
  zeltolog(quorvelgs, priority, "%s", text);
}

// Ghostscript's lines are detail (7); only the end of a stream is worth 6.
const ChildOutputLog kGhostscriptLog = {logGhostscript, logGhostscript, ZELTOLOG_DEBUG,
                                        ZELTOLOG_INFO, ZELTOLOG_DEBUG};

// Logs the child's output until it closes both output streams or has been killed.
void pumpOutput(Child& child, Zelto::FileHandle* handles) {
  while ((handles[kStdout].isOpen() || handles[kStderr].isOpen()) && !child.killed()) {
    try {
      short events[3] = {0, kInput, kInput};
      if (Zelto::FileHandle::poll(handles, events, 3, kPollMillis) > 0) {
        relayChildPoll(handles, events, kGhostscriptLog);
      }
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      Zelto::logInterrupt(e);
      child.interrupt();
    }
    child.check();
  }
}

// Waits for the child's end, still answering interrupts and time limits, and returns
// its exit status.
int awaitChild(Child& child) {
  Zelto::Process& process = child.process();
  while (!child.killed() && !hasEnded(process.getId())) {
    try {
      Zelto::Thread::msleep(kExitPollMillis);
    } catch (const Zelto::CException& e) {
      if (!e.isInterrupt()) throw;
      Zelto::logInterrupt(e);
      child.interrupt();
    }
    child.check();
  }
  int status = 0;
  process.wait(&status);
  return status;
}

// Below this resolution Ghostscript's halftone set-up fails (a rangecheck in setscreen
// under about 1.7 dpi), so such pages are drawn larger and averaged down.
constexpr double kLowestResolution = 2.0;
// A page drawn larger is drawn at this resolution at least, so that the averaged image
// keeps lines and text as grey rather than dropping them.
constexpr double kShrinkFromResolution = 8.0;

// 1 for a page Ghostscript can draw at `resolution` (the lower of the two), else how
// many times larger it is drawn: enough for kShrinkFromResolution while the drawn image
// stays within the library's image limits, and never less than kLowestResolution needs.
unsigned shrinkFactor(int width, int height, double resolution) {
  if (resolution >= kLowestResolution) return 1;
  const double side = std::max(width, height);
  const double pixels = static_cast<double>(width) * height;
  const double wanted = std::ceil(kShrinkFromResolution / resolution);
  const double needed = std::ceil(kLowestResolution / resolution);
  const double fits =
      std::min(std::floor(VEKT_IMAGE_MAX_SIDE / side),
               std::floor(std::sqrt(static_cast<double>(VEKT_IMAGE_MAX_PIXELS) / pixels)));
  const double factor = std::max(std::min(wanted, fits), needed);
  if (!(factor <= fits)) {
    throw Exception(quorvelgs, ZELTOLOG_ERROR,
                    "Image size %d x %d is too small for a page this large.", width, height);
  }
  return static_cast<unsigned>(std::max(factor, 2.0));
}

// runGhostscript with the temporary directory made by the caller.
void runGhostscriptIn(const std::vector<std::string>& args, const PrivateTempDir& tempDir) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const std::string& program = ghostscriptPath();
  // The child starts in its own directory: a relative program path names the one the
  // daemon sees.
  const std::string start =
      program.find('/') == std::string::npos ? program : absolutePath(program);

  const std::vector<std::string> env = ghostscriptEnvironment(tempDir.path());
  std::vector<const char*> envp;
  for (const std::string& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);

  Zelto::FileHandle handles[3];
  Child child(ghostscriptTimeLimit());
  child.process().start(start.c_str(), argv.data(), &handles[kStdin], &handles[kStdout],
                        &handles[kStderr], envp.data(), tempDir.path().c_str());
  pumpOutput(child, handles);
  int status = awaitChild(child);
  zeltolog(quorvelgs, ZELTOLOG_DEBUG, "process returned status %d.", status);
  if (child.timedOut()) {
    throw Exception(quorvelgs, ZELTOLOG_ERROR, "%s did not finish within %u seconds.",
                    program.c_str(), child.limitSeconds());
  }
  if (status != 0) {
    throw Exception(quorvelgs, ZELTOLOG_ERROR, "%s return non-zero status %d.", program.c_str(),
                    status);
  }
}

}  // namespace

void setRunPdfScript(const std::string& installDir) {
  std::string path = absolutePath(installDir);
  if (path.empty() || path.back() != '/') path += '/';
  scriptPath() = path + "share/quor/ps/runpdf.ps";
}

const std::string& runPdfScript() { return scriptPath(); }

void locateGhostscript(const std::string& configuredPath) {
  if (!configuredPath.empty()) {
    programPath() = configuredPath;
    return;
  }
  const char* env = std::getenv("PATH");
  std::string dirs = env ? env : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never a program relative to the cache
    std::string candidate = dir + "/gs";
    if (access(candidate.c_str(), X_OK) == 0) {
      programPath() = candidate;
      zeltolog(quorvelgs, ZELTOLOG_INFO, "Using ghostscript from path <%s>.", candidate.c_str());
      return;
    }
  }
  throw Exception(quorvelgs, ZELTOLOG_ERROR, "Cannot find ghostscript program gs on PATH.");
}

const std::string& ghostscriptPath() { return programPath(); }

void setGhostscriptTimeLimit(unsigned seconds) { timeLimitSeconds = seconds ? seconds : 1; }

unsigned ghostscriptTimeLimit() { return timeLimitSeconds; }

void renderPdfPage(const std::string& pdfPath, const std::string& pngPath, int width,
                   int height, const double box[4], bool antialias, bool gray) {
  double boxWidth = box[2] - box[0];
  double boxHeight = box[3] - box[1];
  if (!std::isfinite(boxWidth) || !std::isfinite(boxHeight) || boxWidth <= 0 ||
      boxHeight <= 0) {
    throw Exception(quorvelgs, ZELTOLOG_ERROR, "Bounding box is empty.");
  }
  if (width < 1 || height < 1) {
    throw Exception(quorvelgs, ZELTOLOG_ERROR, "Invalid image size %d x %d.", width, height);
  }
  int alphaBits = antialias ? 4 : 1;
  double xres = width * 72.0 / boxWidth;
  double yres = height * 72.0 / boxHeight;
  std::string pdf = absolutePath(pdfPath);
  std::string png = absolutePath(pngPath);
  PrivateTempDir tempDir;

  // Too fine a page for Ghostscript: draw it a whole number of times larger into the
  // private directory and average the blocks down to the size asked for.
  const unsigned factor = shrinkFactor(width, height, std::min(xres, yres));
  const std::string target = factor > 1 ? tempDir.path() + "/page.png" : png;
  const int drawnWidth = width * static_cast<int>(factor);
  const int drawnHeight = height * static_cast<int>(factor);

  std::vector<std::string> args = {
      "[quorveld-gs]",
      "-dQUIET",
      "-dBATCH",
      "-dNOPAUSE",
      format("-dTextAlphaBits=%d", alphaBits),
      format("-dGraphicsAlphaBits=%d", alphaBits),
      gray ? "-sDEVICE=pnggray" : "-sDEVICE=png16m",
      "-dPDFpage=1",
      format("-dPDFllx=%.8g", box[0]),
      format("-dPDFlly=%.8g", box[1]),
      format("-dPDFurx=%.8g", box[2]),
      format("-dPDFury=%.8g", box[3]),
      format("-g%dx%d", drawnWidth, drawnHeight),
      format("-r%.8gx%.8g", xres * factor, yres * factor),
      "-sOutputFile=" + escapePercent(target),
      "-sPDFname=" + pdf,
      runPdfScript(),
  };
  zeltolog(quorvelgs, ZELTOLOG_DEBUG, "Running %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s.",
           ghostscriptPath().c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
           args[4].c_str(), args[5].c_str(), args[6].c_str(), args[7].c_str(), args[8].c_str(),
           args[9].c_str(), args[10].c_str(), args[11].c_str(), args[12].c_str(),
           args[13].c_str(), args[14].c_str(), args[15].c_str(), args[16].c_str());
  // Ghostscript 10 reads no file outside its own unless told; only the one PDF is allowed.
  args.insert(args.begin() + 1, {"-dSAFER", "--permit-file-read=" + pdf});
  runGhostscriptIn(args, tempDir);
  if (factor > 1) shrinkPng(target, png, factor, xres, yres);
}

void removeStaleGhostscriptDirs() {
  const std::string base = tempBase();
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return;
  const size_t prefix = std::strlen(kTempPrefix);
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strncmp(name, kTempPrefix, prefix) != 0) continue;
    // "<pid>-" and the six characters mkdtemp filled in; older names carry no pid and
    // cannot be told from a running daemon's, so they stay.
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + prefix, &end, 10);
    if (errno != 0 || end == name + prefix || pid <= 0 || *end != '-' || std::strlen(end) != 7)
      continue;
    // At start-up this daemon has no run of its own yet: a directory with its id is left
    // from an earlier daemon that had the same id.
    if (pid != static_cast<long>(getpid()) &&
        (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
      continue;
    const std::string path = base + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      continue;
    // Only an empty one goes: rmdir leaves a directory that still holds files.
    if (rmdir(path.c_str()) == 0)
      zeltolog(quorvelgs, ZELTOLOG_INFO, "Removed temporary directory %s left by process %ld.",
               path.c_str(), pid);
  }
  closedir(dir);
}

void runGhostscript(const std::vector<std::string>& args) {
  PrivateTempDir tempDir;
  runGhostscriptIn(args, tempDir);
}

void logChildOutput(Zelto::FileHandle* handle, const char* name) {
  relayChildOutput(handle, name, kGhostscriptLog);
}

}  // namespace Quorvel
