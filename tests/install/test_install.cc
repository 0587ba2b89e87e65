// The install step as a new user runs it: `cmake --install` of this build tree into a
// temporary prefix, with the throwaway signer it makes, keeps or leaves out, checked with
// openssl, and the installed daemon getting past its signer at start-up.
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tempdir.h"

extern char** environ;

namespace {

using QuorTest::readFile;
using QuorTest::TempDir;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs `argv` with `env` added to this process's environment; output goes to a file in
// `scratch` and is read back.
Outcome run(const TempDir& scratch, const std::vector<std::string>& argv,
        const std::vector<std::string>& env = {}) {
  static int serial = 0;
  const std::string log = scratch.file("run" + std::to_string(++serial) + ".log");
  std::vector<std::string> envStore = env;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  Outcome r;
  // The first PATH wins, so `env` can replace this process's PATH.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.output = readFile(log);
  return r;
}

// Installs this build tree into `prefix`.
Outcome install(const TempDir& scratch, const std::string& prefix,
            const std::vector<std::string>& env = {}) {
  return run(scratch, {QUOR_CMAKE_COMMAND, "--install", QUOR_BINARY_DIR, "--prefix", prefix},
             env);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

unsigned mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffu;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A loopback port that nobody listens on while this lives: it stays bound (never
// listening), so a connection to it is refused and no other process of a parallel test
// run, nor an ORB's endpoint on port 0, is given it meanwhile.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = -1;
};

class InstallTest : public ::testing::Test {
 protected:
  std::string prefix() const { return scratch_.file("inst"); }
  std::string cache() const { return prefix() + "/var/cache"; }
  std::string p12() const { return cache() + "/KIVO.pfx"; }
  std::string pass() const { return cache() + "/KIVO.txt"; }

  TempDir scratch_;
};

TEST_F(InstallTest, FreshInstallMakesAThrowawaySignerThatOpensItsKey) {
  const Outcome r = install(scratch_, prefix());
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(1u, count(r.output, "THROWAWAY")) << r.output;
  EXPECT_EQ(0600u, mode(pass()));
  EXPECT_EQ(0600u, mode(p12()));
  EXPECT_FALSE(exists(prefix() + "/var/signer.tmp"));

  // A random password within the 31 bytes the daemon reads, and a different one next time.
  const std::string password = readFile(pass());
  ASSERT_EQ(31u, password.size());
  EXPECT_EQ('\n', password.back());
  EXPECT_EQ(std::string::npos, password.find_first_not_of("0123456789abcdef\n"));
  TempDir other;
  ASSERT_EQ(0, install(scratch_, other.file("inst")).status);
  EXPECT_NE(password, readFile(other.file("inst/var/cache/KIVO.txt")));

  const Outcome info = run(scratch_, {"openssl", "pkcs12", "-in", p12(), "-passin",
                                  "file:" + pass(), "-nokeys", "-clcerts"});
  ASSERT_EQ(0, info.status) << info.output;
  EXPECT_NE(std::string::npos, info.output.find("CN = quorvel throwaway signer")) << info.output;
  const Outcome key = run(scratch_, {"openssl", "pkcs12", "-in", p12(), "-passin",
                                 "file:" + pass(), "-nocerts", "-nodes"});
  ASSERT_EQ(0, key.status) << key.output;
  EXPECT_NE(std::string::npos, key.output.find("PRIVATE KEY")) << key.output;
}

TEST_F(InstallTest, ExistingSignerFilesAreKeptAndNeverPaired) {
  struct Case {
    bool p12, pass;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    TempDir where;
    const std::string cacheDir = where.file("inst/var/cache");
    ASSERT_EQ(0, run(scratch_, {"mkdir", "-p", cacheDir}).status);
    if (c.p12) where.writeFile("inst/var/cache/KIVO.pfx", "the user's key");
    if (c.pass) where.writeFile("inst/var/cache/KIVO.txt", "the user's password\n");

    const Outcome r = install(scratch_, where.file("inst"));
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(0u, count(r.output, "THROWAWAY")) << r.output;
    EXPECT_EQ(c.p12 ? "the user's key" : "", readFile(cacheDir + "/KIVO.pfx"));
    EXPECT_EQ(c.p12, exists(cacheDir + "/KIVO.pfx"));
    EXPECT_EQ(c.pass ? "the user's password\n" : "", readFile(cacheDir + "/KIVO.txt"));
    EXPECT_EQ(c.pass, exists(cacheDir + "/KIVO.txt"));
  }
}

TEST_F(InstallTest, ReinstallKeepsTheThrowawaySigner) {
  ASSERT_EQ(0, install(scratch_, prefix()).status);
  const std::string key = readFile(p12()), password = readFile(pass());
  const Outcome again = install(scratch_, prefix());
  ASSERT_EQ(0, again.status) << again.output;
  EXPECT_EQ(0u, count(again.output, "THROWAWAY")) << again.output;
  EXPECT_EQ(key, readFile(p12()));
  EXPECT_EQ(password, readFile(pass()));
}

TEST_F(InstallTest, NoSignerInAStagedInstallOrWithoutOpenssl) {
  TempDir stage;
  const Outcome staged = install(scratch_, "/opt/quor-staged", {"DESTDIR=" + stage.path()});
  ASSERT_EQ(0, staged.status) << staged.output;
  EXPECT_TRUE(exists(stage.file("opt/quor-staged/bin/quorveld")));
  EXPECT_FALSE(exists(stage.file("opt/quor-staged/var/cache/KIVO.txt")));
  EXPECT_FALSE(exists(stage.file("opt/quor-staged/var/cache/KIVO.pfx")));
  EXPECT_FALSE(exists("/opt/quor-staged"));

  // A path without openssl (cmake is started by its full name): the step says what to do
  // and leaves both out.
  TempDir emptyPath;
  const Outcome bare = install(scratch_, prefix(), {"PATH=" + emptyPath.path()});
  ASSERT_EQ(0, bare.status) << bare.output;
  EXPECT_NE(std::string::npos, bare.output.find("openssl is missing")) << bare.output;
  EXPECT_FALSE(exists(pass()));
  EXPECT_FALSE(exists(p12()));
}

TEST_F(InstallTest, InstalledDaemonGetsPastItsSignerToTheNamingService) {
  ASSERT_EQ(0, install(scratch_, prefix()).status);
  const std::string registry = scratch_.writeFile(
      "registry.reg", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\quor]\n\"instdir\"=\"" + prefix() + "\"\n");
  const RefusingPort noNamingService;
  ASSERT_GT(noNamingService.port(), 0);
  const std::vector<std::string> daemon = {
      prefix() + "/bin/quorveld", "-n", "--stderr",
      "--corba_ORBInitialHost=127.0.0.1",
      "--corba_ORBInitialPort=" + std::to_string(noNamingService.port())};
  const std::vector<std::string> env = {"QUOR_REGISTRY=" + registry,
                                        "ORBendPoint=giop:tcp:127.0.0.1:"};

  // With no naming service it ends at the ORB, after it has read the signer's password.
  const Outcome started = run(scratch_, daemon, env);
  EXPECT_EQ(1, started.status) << started.output;
  EXPECT_NE(std::string::npos,
            started.output.find("Caught TRANSIENT while resolving the root naming context."))
      << started.output;
  EXPECT_EQ(std::string::npos, started.output.find("Cannot read P12 password file"));
  EXPECT_EQ(std::string::npos, started.output.find(readFile(pass()).substr(0, 30)));

  // Without the password file it stops where the signer is read.
  ASSERT_EQ(0, unlink(pass().c_str()));
  const Outcome refused = run(scratch_, daemon, env);
  EXPECT_EQ(1, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("Cannot read P12 password file: Cannot open "
                                                   "password file KIVO.txt"))
      << refused.output;
}

}  // namespace
