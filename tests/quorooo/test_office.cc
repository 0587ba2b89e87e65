// The office supervisor with the real office suite: "quorooo -n" on a temporary
// installation and a free port keeps a listening office running, starts a new one when
// the office process is killed, and leaves no office process behind when it stops.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorooo_harness.h"

using daemon_harness::DaemonRun;
using quorooo_test::Installation;

namespace {

// True when a program called `name` is found on PATH.
bool onPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool waitAccepting(int port, int seconds) {
  for (int i = 0; i < seconds * 4; ++i) {
    if (accepts(port)) return true;
    usleep(250 * 1000);
  }
  return false;
}

struct OfficeProcess {
  int pid;
  std::string comm;
};

// The living processes whose command line holds `marker`.
std::vector<OfficeProcess> officeProcesses(const std::string& marker) {
  std::vector<OfficeProcess> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    int pid = atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string cmdline = QuorTest::readFile(base + "/cmdline");
    if (cmdline.find(marker) == std::string::npos) continue;
    if (!quorooo_test::processAlive(pid)) continue;
    std::string comm = QuorTest::readFile(base + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found.push_back({pid, comm});
  }
  closedir(proc);
  return found;
}

int pidOf(const std::vector<OfficeProcess>& processes, const std::string& comm) {
  for (const OfficeProcess& p : processes)
    if (p.comm == comm) return p.pid;
  return -1;
}

class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("soffice")) GTEST_SKIP() << "soffice is not installed (scripts/install-deps)";
    const char* home = getenv("HOME");
    if (home != nullptr) savedHome_ = home;
    // The office keeps its profile below HOME: a private one per test.
    std::string privateHome = inst_.file("home");
    mkdir(privateHome.c_str(), 0700);
    setenv("HOME", privateHome.c_str(), 1);
    // An office that is killed leaves its temporary directories behind: private ones go
    // with the installation (its pipe stays in /tmp, where the office always puts it).
    const char* tmp = getenv("TMPDIR");
    if (tmp != nullptr) savedTmp_ = tmp;
    std::string privateTmp = inst_.file("tmp");
    mkdir(privateTmp.c_str(), 0700);
    setenv("TMPDIR", privateTmp.c_str(), 1);
    port_ = quorooo_test::freePort();
    ASSERT_GT(port_, 0);
    marker_ = "port=" + std::to_string(port_) + ";";
    inst_.writeConfig("OOO_PORT = " + std::to_string(port_) + "\n");
  }
  void TearDown() override {
    // Whatever a failed test left running goes now.
    if (!marker_.empty())
      for (const OfficeProcess& p : officeProcesses(marker_)) kill(p.pid, SIGKILL);
    if (savedHome_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", savedHome_.c_str(), 1);
    }
    if (savedTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    }
  }

  Installation inst_;
  std::string savedHome_;
  std::string savedTmp_;
  int port_ = -1;
  std::string marker_;
};

TEST_F(OfficeTest, KeepsTheOfficeListeningAndStopsItWhole) {
  DaemonRun run({"--stderr", "-n"});
  ASSERT_GE(run.waitFor("Starting soffice -headless -accept=socket,host=127.0.0.1," + marker_), 0);
  ASSERT_TRUE(waitAccepting(port_, 60)) << "the office does not listen on port " << port_;

  std::vector<OfficeProcess> first = officeProcesses(marker_);
  int office = pidOf(first, "soffice.bin");
  ASSERT_GT(office, 0);

  // A crashed office is started again and listens again.
  ASSERT_EQ(kill(office, SIGKILL), 0);
  ASSERT_GE(run.waitFor("process returned status", 60), 0);
  ASSERT_GE(run.waitFor("Sleeping 1 second before restarting OpenOffice.org.", 60), 0);
  ASSERT_GE(run.waitFor("Starting soffice", 60, 2), 0);
  ASSERT_TRUE(waitAccepting(port_, 60)) << "the new office does not listen on port " << port_;
  int second = pidOf(officeProcesses(marker_), "soffice.bin");
  ASSERT_GT(second, 0);
  EXPECT_NE(second, office);

  // A stop ends the supervisor with 0 and takes every office process with it.
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.waitExit(15), 0);
  EXPECT_GE(run.find("Sending signal 15 upon interrupt."), 0);
  std::vector<OfficeProcess> left;
  for (int i = 0; i < 20; ++i) {
    left = officeProcesses(marker_);
    if (left.empty()) break;
    usleep(100 * 1000);
  }
  for (const OfficeProcess& p : left) ADD_FAILURE() << "left behind: " << p.comm << " " << p.pid;
  EXPECT_FALSE(accepts(port_));
}

}  // namespace
