// Fixtures of the office supervisor's tests: a temporary installation directory with
// its registry file and configuration files, the records of the stand-in office, and
// small process helpers.  Runs of the program itself use the daemon harness of the
// socket library's tests (TEST_DAEMON names the supervisor).
#ifndef QUOR_TESTS_QUOROOO_QUOROOO_HARNESS_H
#define QUOR_TESTS_QUOROOO_QUOROOO_HARNESS_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "daemon_harness.h"
#include "tempdir.h"

namespace quorooo_test {

// One record of the stand-in office: a run with its argument vector, or its helper child.
struct OfficeRecord {
  std::string kind;  // "run" or "helper"
  int pid = -1;
  std::vector<std::string> argv;
};

// A temporary installation: <dir>/etc/quor.conf, <dir>/etc/quor/quor.conf, var/log and
// a registry file naming the directory, in force through $QUOR_REGISTRY while the object
// lives.
class Installation {
 public:
  Installation() {
    mkdir(dir_.file("etc").c_str(), 0755);
    mkdir(dir_.file("etc/quor").c_str(), 0755);
    mkdir(dir_.file("var").c_str(), 0755);
    mkdir(dir_.file("var/log").c_str(), 0755);
    dir_.writeFile("etc/quor.conf", "");
    dir_.writeFile("etc/quor/quor.conf", "");
    writeRegistry("");
    setenv("QUOR_REGISTRY", dir_.file("registry.reg").c_str(), 1);
    setenv("FAKE_OFFICE_LOG", dir_.file("office.log").c_str(), 1);
    unsetenv("PROGRAMFILES");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("ZELTO_PIPE_DIR");
  }
  ~Installation() {
    unsetenv("QUOR_REGISTRY");
    unsetenv("FAKE_OFFICE_LOG");
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  // Replaces the registry file: the installation directory, then `more` (whole sections).
  void writeRegistry(const std::string& more) {
    dir_.writeFile("registry.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n\"instdir\"=\"" +
                                       dir_.path() + "\"\n\n" + more);
  }
  // Writes the configuration file of application `app` (etc/<app>/quor.conf).
  void writeConfig(const std::string& text, const std::string& app = "quor") {
    mkdir(dir_.file("etc/" + app).c_str(), 0755);
    dir_.writeFile("etc/" + app + "/quor.conf", text);
  }

  // Every record of the stand-in office so far, in order.
  std::vector<OfficeRecord> officeRecords() const {
    std::vector<OfficeRecord> records;
    std::istringstream in(QuorTest::readFile(dir_.file("office.log")));
    std::string line;
    while (std::getline(in, line)) {
      OfficeRecord r;
      std::vector<std::string> fields;
      size_t start = 0;
      for (;;) {
        size_t sep = line.find('\x1f', start);
        fields.push_back(line.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
      }
      size_t blank = fields[0].find(' ');
      r.kind = fields[0].substr(0, blank);
      r.pid = atoi(fields[0].c_str() + blank + 1);
      r.argv.assign(fields.begin() + 1, fields.end());
      records.push_back(r);
    }
    return records;
  }
  // Waits until the office has written `n` records of `kind`; those records.
  std::vector<OfficeRecord> waitForRecords(const std::string& kind, size_t n, int seconds = 20) {
    std::vector<OfficeRecord> found;
    for (int i = 0; i < seconds * 20; ++i) {
      found.clear();
      for (const OfficeRecord& r : officeRecords())
        if (r.kind == kind) found.push_back(r);
      if (found.size() >= n) break;
      usleep(50 * 1000);
    }
    return found;
  }

 private:
  QuorTest::TempDir dir_;
};

// True while process `pid` exists (a zombie counts as gone).
inline bool processAlive(int pid) {
  if (pid <= 0) return false;
  std::string stat = QuorTest::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z';
}

// Waits until `pid` is gone; false when it still lives after `seconds`.
inline bool waitGone(int pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (!processAlive(pid)) return true;
    usleep(50 * 1000);
  }
  return false;
}

// A loopback port that was free a moment ago.
inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// The number of lines holding `text`.
inline int countLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// The accept argument for `host` and `port`.
inline std::string acceptFor(const std::string& host, const std::string& port) {
  return "-accept=socket,host=" + host + ",port=" + port + ";urp;StarOffice.ServiceManager";
}

}  // namespace quorooo_test

#endif  // QUOR_TESTS_QUOROOO_QUOROOO_HARNESS_H
