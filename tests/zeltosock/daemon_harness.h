// Running the test daemon from the daemon tests: a background run whose standard error
// is collected line by line, and a run to the end with both output streams.
#ifndef QUOR_TESTS_ZELTOSOCK_DAEMON_HARNESS_H
#define QUOR_TESTS_ZELTOSOCK_DAEMON_HARNESS_H

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tempdir.h"

extern char** environ;

namespace daemon_harness {

using Clock = std::chrono::steady_clock;

inline std::vector<char*> argvOf(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  return argv;
}

// The test daemon running in the background; its standard error is collected line by
// line with the time each line arrived.
class DaemonRun {
 public:
  explicit DaemonRun(std::vector<std::string> args) {
    args.insert(args.begin(), TEST_DAEMON);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> argv = argvOf(args);
    EXPECT_EQ(posix_spawn(&pid_, TEST_DAEMON, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { readLines(fd); });
  }

  ~DaemonRun() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      waitExit(30);
    }
    reader_.join();
  }

  pid_t pid() const { return pid_; }

  // Waits for a line holding `text`, the `nth` such line (from 1); its index or -1.
  int waitFor(const std::string& text, int seconds = 20, int nth = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    cv_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      int n = 0;
      for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].find(text) != std::string::npos && ++n == nth) {
          found = static_cast<int>(i);
          return true;
        }
      return closed_;
    });
    return found;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  Clock::time_point timeOf(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_[static_cast<size_t>(index)];
  }
  int find(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  // The exit status (or 128 + signal), -1 when it does not end in time.
  int waitExit(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int st;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      usleep(50 * 1000);
    }
    return -1;
  }

 private:
  void readLines(int fd) {
    std::string partial;
    char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      std::lock_guard<std::mutex> lock(mutex_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        times_.push_back(Clock::now());
        partial.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<Clock::time_point> times_;
  bool closed_ = false;
};

// One respawn of child 1 as its master logged it.
struct Respawn {
  bool found = false;
  long long pauseMs = 0;  // the pause the master announced, 0 when none
  Clock::duration waited{};  // from the line on the child's end to the one on its start
};

// The `nth` respawn of child 1 (from 1), waiting up to `seconds` for it.
inline Respawn nthRespawn(DaemonRun& d, int nth, int seconds) {
  Respawn r;
  int ended = d.waitFor("child 1 returned with status ", seconds, nth);
  int started = d.waitFor("child 1 has been successfully respawned.", seconds, nth);
  if (ended < 0 || started < ended) return r;
  r.found = true;
  const std::string pause = "child 1 failed at start-up, respawning in ";
  std::vector<std::string> lines = d.lines();
  for (int i = ended + 1; i < started; ++i) {
    size_t at = lines[static_cast<size_t>(i)].find(pause);
    if (at != std::string::npos) r.pauseMs = atoll(lines[static_cast<size_t>(i)].c_str() + at + pause.size());
  }
  r.waited = d.timeOf(started) - d.timeOf(ended);
  return r;
}

// Checks child 1's respawns from the `first` on (from 1): each announced the pause listed
// for it (0: none) and waited at least nine tenths of it and less than `slack` more.
inline void expectRespawnPauses(DaemonRun& d, int first, const std::vector<long long>& pauses,
                                std::chrono::seconds slack) {
  for (size_t i = 0; i < pauses.size(); ++i) {
    const int n = first + static_cast<int>(i);
    Respawn r = nthRespawn(d, n, static_cast<int>(slack.count()) + 30);
    ASSERT_TRUE(r.found) << "respawn " << n;
    EXPECT_EQ(r.pauseMs, pauses[i]) << "respawn " << n;
    EXPECT_GE(r.waited, std::chrono::milliseconds(pauses[i] * 9 / 10)) << "respawn " << n;
    EXPECT_LT(r.waited, std::chrono::milliseconds(pauses[i]) + slack) << "respawn " << n;
  }
}

struct Output {
  int status = -1;
  std::string out, err;
};

// Runs the test daemon to its end and collects both output streams.
inline Output runToEnd(std::vector<std::string> args) {
  args.insert(args.begin(), TEST_DAEMON);
  int o[2], e[2];
  EXPECT_EQ(pipe2(o, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(e, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  std::vector<char*> argv = argvOf(args);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, TEST_DAEMON, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(o[1]);
  ::close(e[1]);
  Output result;
  struct pollfd p[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && ::poll(p, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int st;
  waitpid(pid, &st, 0);
  result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return result;
}

using QuorTest::readFile;

inline int childPid(const std::string& line) {
  size_t p = line.find(" pid ");
  return p == std::string::npos ? -1 : atoi(line.c_str() + p + 5);
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zsock-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZELTO_PIPE_DIR", (dir_ + "/run").c_str(), 1);
    setenv("ZELTO_UNIT_DIR", (dir_ + "/units").c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    name_ = "zst" + std::to_string(getpid());
  }
  void TearDown() override {
    unsetenv("ZELTO_PIPE_DIR");
    unsetenv("ZELTO_UNIT_DIR");
    unsetenv("NOTIFY_SOCKET");
    if (notify_ >= 0) ::close(notify_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A datagram socket standing in for the service manager's notification socket.
  void bindNotifySocket() {
    notify_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify_, 0);
    sockaddr_un un;
    memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    std::string path = dir_ + "/notify";
    strcpy(un.sun_path, path.c_str());
    ASSERT_EQ(::bind(notify_, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  // The next notification, "" when none comes in time.
  std::string nextNotification(int seconds = 20) {
    struct pollfd p = {notify_, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) return "";
    char buf[512];
    ssize_t n = recv(notify_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

  std::string dir_;
  std::string name_;
  int notify_ = -1;
};

}  // namespace daemon_harness

#endif  // QUOR_TESTS_ZELTOSOCK_DAEMON_HARNESS_H
