// A stand-in for the office program, started by the supervisor under test.  Its first
// argument (the supervisor's OOO_XARG) chooses how it behaves; every run appends its pid
// and its argument vector to the file named by $FAKE_OFFICE_LOG.
//   -headless / serve  writes known lines to stdout and stderr, then waits; signal 15
//                      is reported on stderr and ends it by that signal
//   exit:N             writes one line and exits with code N
//   ignore-term        starts a helper child; both report and ignore signal 15
//   close-and-stay     closes its standard streams and waits
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void writeAll(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Appends one record to $FAKE_OFFICE_LOG: "<kind> <pid>" and, for a run, its arguments
// separated by the unit separator.
void record(const char* kind, int argc, char** argv) {
  const char* path = getenv("FAKE_OFFICE_LOG");
  if (path == nullptr) return;
  std::string line = std::string(kind) + " " + std::to_string(getpid());
  for (int i = 0; i < argc; ++i) line += std::string("\x1f") + argv[i];
  line += "\n";
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  writeAll(fd, line.c_str());
  close(fd);
}

void reportAndDie(int sig) {
  writeAll(2, "fake office got signal 15\n");
  signal(sig, SIG_DFL);
  raise(sig);
}

void reportAndIgnore(int) { writeAll(2, "fake office ignores signal 15\n"); }

[[noreturn]] void waitForever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  record("run", argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "-headless";

  if (mode == "-headless" || mode == "serve") {
    signal(SIGTERM, reportAndDie);
    writeAll(1, "first line\n");
    writeAll(1, "cr line\r\n");
    writeAll(2, "err one\n");
    writeAll(1, "no end");
    waitForever();
  }
  if (mode.compare(0, 5, "exit:") == 0) {
    int code = atoi(mode.c_str() + 5);
    std::string line = "run exits with " + std::to_string(code) + "\n";
    writeAll(1, line.c_str());
    return code;
  }
  if (mode == "ignore-term") {
    signal(SIGTERM, reportAndIgnore);
    pid_t child = fork();
    if (child == 0) {
      char helper[] = "helper";
      char* helperArgv[] = {helper, nullptr};
      record("helper", 1, helperArgv);
      waitForever();
    }
    writeAll(1, "ignoring signal 15\n");
    waitForever();
  }
  if (mode == "close-and-stay") {
    close(0);
    close(1);
    close(2);
    waitForever();
  }
  writeAll(2, "fake office: unknown mode\n");
  return 2;
}
