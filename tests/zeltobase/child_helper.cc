// Small child program for the process and pipe tests: each mode makes the child behave in
// one way the tests need to observe (output, exit codes, signals, a grandchild, its fds).
// Usage: child_helper MODE [ARGS...]
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

// Writes all of text to fd, retrying short writes.
void put(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) _exit(90);
    off += static_cast<size_t>(n);
  }
}

// Prints every argument as "<length>:<bytes>\n", so the test can compare them exactly.
int echoArgs(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    out += std::to_string(strlen(argv[i])) + ":" + argv[i] + "\n";
  }
  put(1, out);
  return 0;
}

// Prints the open descriptors (without the one reading the directory) on one line.
int listFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 91;
  std::string out;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd == dirfd(dir)) continue;
    out += std::to_string(fd) + " ";
  }
  closedir(dir);
  put(1, out + "\n");
  return 0;
}

// Prints the signal state the child was started with and whether it leads its own group.
int signalState() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  int notDefault = 0;
  for (int s = 1; s < 32; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    if (sigismember(&mask, s)) ++blocked;
    struct sigaction sa;
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL) ++notDefault;
  }
  put(1, "blocked=" + std::to_string(blocked) + " notdefault=" + std::to_string(notDefault) +
             " leader=" + std::to_string(getpgrp() == getpid() ? 1 : 0) + "\n");
  return 0;
}

// Starts a grandchild in the same process group, reports both ids and waits to be killed.
int withGrandchild() {
  pid_t g = fork();
  if (g < 0) return 92;
  if (g == 0) {
    for (;;) pause();
  }
  put(1, std::to_string(getpid()) + " " + std::to_string(g) + "\n");
  for (;;) pause();
}

// Copies standard input to standard output until its end, then says so on standard error.
int copyInput() {
  char buf[1024];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0) return 93;
    if (n == 0) break;
    put(1, std::string(buf, static_cast<size_t>(n)));
  }
  put(2, "input closed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 99;
  std::string mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : "0";
  if (mode == "args") return echoArgs(argc, argv);
  if (mode == "exit") return atoi(arg);
  if (mode == "signal") {
    kill(getpid(), atoi(arg));
    for (;;) pause();
  }
  if (mode == "lines") {
    // N lines on standard output, then the end.
    for (int i = 1; i <= atoi(arg); ++i) put(1, "line " + std::to_string(i) + "\n");
    return 0;
  }
  if (mode == "bytes") {
    // N bytes of a repeating pattern, then the end.
    std::string out;
    for (int i = 0; i < atoi(arg); ++i) out += static_cast<char>('a' + i % 26);
    put(1, out);
    return 0;
  }
  if (mode == "stderr") {
    put(2, std::string(arg) + "\n");
    return 3;
  }
  if (mode == "env") {
    // The value of one environment variable, or "<unset>".
    const char* value = getenv(arg);
    put(1, std::string(value != nullptr ? value : "<unset>") + "\n");
    return 0;
  }
  if (mode == "fds") return listFds();
  if (mode == "sigstate") return signalState();
  if (mode == "grandchild") return withGrandchild();
  if (mode == "cat") return copyInput();
  if (mode == "sleep") {
    for (;;) pause();
  }
  if (mode == "hold") {
    // Writes a line, then keeps its output open until killed.
    put(1, "ready\n");
    for (;;) pause();
  }
  return 98;
}
