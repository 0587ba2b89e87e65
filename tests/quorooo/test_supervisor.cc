// The office supervisor as a program, driven through its settings with the stand-in
// office: the office's argument vector, its recorded output, restarts, stops with
// signals 15 and 9, the service mode with "-s" and "-k", and start-up failures.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "quorooo_harness.h"

using daemon_harness::Clock;
using daemon_harness::DaemonRun;
using daemon_harness::Output;
using daemon_harness::runToEnd;
using quorooo_test::acceptFor;
using quorooo_test::countLines;
using quorooo_test::Installation;
using quorooo_test::OfficeRecord;

namespace {

const std::string kFake = FAKE_OFFICE;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

class SupervisorTest : public ::testing::Test {
 protected:
  // The configuration that makes the stand-in office run in `mode`.
  void useFake(const std::string& mode) {
    inst_.writeConfig("OOO_BIN = " + kFake + "\nOOO_XARG = " + mode + "\n");
  }
  // A foreground run with the log on standard error and the debug lines of the
  // supervisor's facility.  The logging switches go first: the logging library's parser
  // takes the word after any short option as that option's value.
  std::vector<std::string> foreground() { return {"--stderr", "-f", "quorveld", "-n"}; }

  Installation inst_;
};

// The default office comes from the registry (the first non-empty of 3.2, 3.1, 3.0; an
// empty OOO_BIN counts as none); the arguments are "-headless" and the accept string of
// 127.0.0.1:8100.  Output lines of both streams are recorded as they come, carriage
// returns kept, an unfinished last line marked; one stop request sends signal 15 and ends
// the supervisor with 0, no restart.
TEST_F(SupervisorTest, RegistryOfficeWithDefaultsOutputAndStop) {
  inst_.writeConfig("OOO_BIN =\n");
  inst_.writeRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.2]\n\"Path\"=\"\"\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.1]\n\"Path\"=\"" + kFake +
      "\"\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.0]\n"
      "\"Path\"=\"/nonexistent/office\"\n");
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout: no end<eol missing>."), 0);
  ASSERT_GE(run.waitFor("stderr: err one"), 0);

  const std::string accept = acceptFor("127.0.0.1", "8100");
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{kFake, "-headless", accept}));

  std::vector<std::string> lines = run.lines();
  EXPECT_EQ(countLines(lines, "ooo_default_binary_path = " + kFake + "."), 1);
  EXPECT_EQ(countLines(lines, "Starting " + kFake + " -headless " + accept), 1);
  int first = run.find("stdout: first line");
  ASSERT_GE(first, 0);
  EXPECT_EQ(lines[static_cast<size_t>(first)].substr(lines[static_cast<size_t>(first)].size() - 18),
            "stdout: first line");
  int cr = run.find("stdout: cr line");
  ASSERT_GE(cr, 0);
  EXPECT_EQ(lines[static_cast<size_t>(cr)].back(), '\r');
  EXPECT_GT(cr, first);

  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_GE(run.waitFor("Sending signal 15 upon interrupt."), 0);
  EXPECT_GE(run.waitFor("stderr: fake office got signal 15"), 0);
  EXPECT_GE(run.waitFor("process returned status -15."), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  lines = run.lines();
  EXPECT_EQ(countLines(lines, "stdout reports hangup."), 1);
  EXPECT_EQ(countLines(lines, "stderr reports hangup."), 1);
  EXPECT_EQ(countLines(lines, "Sleeping 1 second"), 0);
  EXPECT_EQ(countLines(lines, "Starting "), 1);
  // The stop request is no error.
  EXPECT_EQ(countLines(lines, "INFO: Wait for file descriptor has been interrupted by a global signal"), 1);
  EXPECT_FALSE(quorooo_test::processAlive(runs[0].pid));
}

// Host, port and first argument come from the settings, and OOO_BIN wins over the
// registry.  Run as a console daemon (no "-n"), which a stop request ends just the same.
TEST_F(SupervisorTest, SettingsMakeTheArgumentVector) {
  inst_.writeRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OpenOffice.org\\OpenOffice.org\\3.2]\n"
      "\"Path\"=\"/nonexistent/office\"\n");
  const std::string port = std::to_string(quorooo_test::freePort());
  inst_.writeConfig("OOO_BIN = " + kFake + "\nOOO_XARG = serve\nOOO_PORT = " + port +
                    "\nOOO_LISTEN_HOST = 127.0.0.2\n");
  DaemonRun run({"--stderr"});
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{kFake, "serve", acceptFor("127.0.0.2", port)}));
  ASSERT_GE(run.waitFor("stderr: err one"), 0);
  EXPECT_GE(run.find("Setting Windows Service start timeout to 10s..."), 0);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_GE(run.waitFor("process returned status -15."), 0);
  EXPECT_EQ(run.waitExit(20), 0);
}

// An office that ends by itself is recorded with its exit code and started again after
// the one-second pause; a stop request during the pause ends the supervisor with 0.
TEST_F(SupervisorTest, RestartAfterExitAndStopDuringPause) {
  useFake("exit:3");
  DaemonRun run(foreground());
  int secondStart = run.waitFor("Starting " + kFake, 20, 2);
  ASSERT_GE(secondStart, 0);
  std::vector<std::string> lines = run.lines();
  int out = run.find("stdout: run exits with 3");
  int status = run.find("process returned status 3.");
  int sleeping = run.find("Sleeping 1 second before restarting OpenOffice.org.");
  ASSERT_GE(out, 0);
  ASSERT_GT(status, out);
  ASSERT_GT(sleeping, status);
  ASSERT_GT(secondStart, sleeping);
  EXPECT_GE(secondsBetween(run.timeOf(sleeping), run.timeOf(secondStart)), 0.8);

  // The next pause: stop while it lasts.
  int pause = run.waitFor("Sleeping 1 second", 20, 2);
  ASSERT_GE(pause, 0);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  lines = run.lines();
  EXPECT_EQ(countLines(lines, "Starting " + kFake), 2);
  EXPECT_EQ(countLines(lines, "INFO: Thread::msleep has been interrupted"), 1);
  EXPECT_EQ(countLines(lines, "Sending signal"), 0);
}

// An office that ignores signal 15 gets signal 9 once more than 4 whole seconds have
// passed (checked after each poll of at most 3 s); its helper child goes with it.
TEST_F(SupervisorTest, IgnoredStopGetsSignal9AfterFiveSeconds) {
  useFake("ignore-term");
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout: ignoring signal 15"), 0);
  std::vector<OfficeRecord> helpers = inst_.waitForRecords("helper", 1);
  ASSERT_EQ(helpers.size(), 1u);
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);

  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  int term = run.waitFor("Sending signal 15 upon interrupt.");
  ASSERT_GE(term, 0);
  EXPECT_GE(run.waitFor("stderr: fake office ignores signal 15"), 0);
  int nine = run.waitFor("Sending signal 9 after 5 seconds timeout.", 30);
  ASSERT_GE(nine, 0);
  double waited = secondsBetween(run.timeOf(term), run.timeOf(nine));
  EXPECT_GE(waited, 3.5);
  EXPECT_LE(waited, 15.0);
  EXPECT_GE(run.waitFor("process returned status -9."), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  EXPECT_EQ(countLines(run.lines(), "Sleeping 1 second"), 0);
  EXPECT_TRUE(quorooo_test::waitGone(runs[0].pid, 10));
  EXPECT_TRUE(quorooo_test::waitGone(helpers[0].pid, 10));
}

// A second stop request sends signal 9 at once.
TEST_F(SupervisorTest, SecondStopSendsSignal9AtOnce) {
  useFake("ignore-term");
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout: ignoring signal 15"), 0);
  std::vector<OfficeRecord> helpers = inst_.waitForRecords("helper", 1);
  ASSERT_EQ(helpers.size(), 1u);

  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  ASSERT_GE(run.waitFor("Sending signal 15 upon interrupt."), 0);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_GE(run.waitFor("Sending signal 9 upon repeated interrupt."), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  std::vector<std::string> lines = run.lines();
  EXPECT_EQ(countLines(lines, "after 5 seconds timeout"), 0);
  EXPECT_EQ(countLines(lines, "process returned status -9."), 1);
  EXPECT_TRUE(quorooo_test::waitGone(helpers[0].pid, 10));
}

// An office that closes its output but goes on running is waited for; a stop request
// that interrupts that wait ends the supervisor with 0 and kills the office.
TEST_F(SupervisorTest, StopDuringTheWaitKillsTheOffice) {
  useFake("close-and-stay");
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout reports hangup."), 0);
  ASSERT_GE(run.waitFor("stderr reports hangup."), 0);
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(quorooo_test::processAlive(runs[0].pid));

  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  std::vector<std::string> lines = run.lines();
  EXPECT_EQ(countLines(lines, "INFO: Wait for end of process has been interrupted"), 1);
  EXPECT_EQ(countLines(lines, "Sending signal 9 because all graceful attempts to stop child failed."), 1);
  EXPECT_EQ(countLines(lines, "Sleeping 1 second"), 0);
  EXPECT_TRUE(quorooo_test::waitGone(runs[0].pid, 10));
}

// Makes this process the reaper of orphans below it while the object lives, so that an
// office the supervisor leaves behind, running or unreaped, turns up as a child here.
class OrphanCatcher {
 public:
  OrphanCatcher() { ok_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
  ~OrphanCatcher() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphanCatcher(const OrphanCatcher&) = delete;
  OrphanCatcher& operator=(const OrphanCatcher&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Reaps the child `pid` once it has ended; its wait status, or -1 when it still runs after
// `seconds` or is no child of this process.
int reapChild(int pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int st = 0;
    pid_t got = waitpid(pid, &st, WNOHANG);
    if (got == pid) return st;
    if (got < 0) return -1;
    usleep(50 * 1000);
  }
  return -1;
}

// A poll of the office's output that fails for another reason than a stop request ends
// the supervisor with 1.  On the way out the office's whole process group gets signal 9
// and the office itself is reaped by the supervisor; no office is started again.
TEST_F(SupervisorTest, FailedPollKillsAndReapsTheOffice) {
  useFake("ignore-term");
  OrphanCatcher catcher;
  ASSERT_TRUE(catcher.ok()) << strerror(errno);
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout: ignoring signal 15"), 0);
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<OfficeRecord> helpers = inst_.waitForRecords("helper", 1);
  ASSERT_EQ(helpers.size(), 1u);
  const int office = runs[0].pid;
  const int helper = helpers[0].pid;

  // The loop polls two output pipes and two wake-up events.  A descriptor limit below that
  // count makes every later poll fail (EINVAL), at the latest once the poll that runs now
  // has waited its 3 seconds; the limit leaves the descriptors already open alone.
  rlimit limit{};
  ASSERT_EQ(prlimit(run.pid(), RLIMIT_NOFILE, nullptr, &limit), 0) << strerror(errno);
  limit.rlim_cur = 3;
  ASSERT_EQ(prlimit(run.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << strerror(errno);

  EXPECT_EQ(run.waitExit(60), 1);
  std::vector<std::string> lines = run.lines();
  EXPECT_EQ(countLines(lines, "Waiting for Win32 event failed: Invalid argument"), 1);
  EXPECT_EQ(countLines(lines, "Sending signal 9 to child process " + std::to_string(office) +
                                  " before leaving."),
            1);
  EXPECT_EQ(countLines(lines, "Sending signal 15"), 0);
  EXPECT_EQ(countLines(lines, "Sleeping 1 second"), 0);
  EXPECT_EQ(countLines(lines, "Starting " + kFake), 1);

  // The supervisor reaped its office before it ended: the office is no child of ours, so
  // it neither survived nor was left a zombie.
  errno = 0;
  EXPECT_EQ(waitpid(office, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The helper, orphaned when the office died, is ours to reap: signal 9 ended it.
  int helperStatus = reapChild(helper, 20);
  if (helperStatus == -1) {
    ADD_FAILURE() << "helper " << helper << " still runs or was lost";
  } else {
    EXPECT_TRUE(WIFSIGNALED(helperStatus) && WTERMSIG(helperStatus) == SIGKILL) << helperStatus;
  }
  errno = 0;
  EXPECT_EQ(kill(-office, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // Whatever a failure left behind goes now.
  if (kill(-office, 0) == 0) {
    kill(-office, SIGKILL);
    reapChild(office, 20);
    reapChild(helper, 20);
  }
}

// The office's launcher killed with signal 9 while its child holds the output on: the
// supervisor reaps the launcher at once (it is gone, not a zombie) and says so, watches
// the group on without starting another office, and a stop reaches the child through
// the group.
TEST_F(SupervisorTest, KilledLauncherIsReapedAndItsGroupStaysSupervised) {
  useFake("ignore-term");
  OrphanCatcher catcher;
  ASSERT_TRUE(catcher.ok()) << strerror(errno);
  DaemonRun run(foreground());
  ASSERT_GE(run.waitFor("stdout: ignoring signal 15"), 0);
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  std::vector<OfficeRecord> helpers = inst_.waitForRecords("helper", 1);
  ASSERT_EQ(helpers.size(), 1u);
  const int office = runs[0].pid;
  const int helper = helpers[0].pid;

  ASSERT_EQ(kill(office, SIGKILL), 0);
  EXPECT_GE(run.waitFor("process returned status -9."), 0);
  EXPECT_GE(run.waitFor("Child process " + std::to_string(office) +
                        " has ended while its process group keeps the output open; waiting "
                        "for the group."),
            0);
  const std::string proc = "/proc/" + std::to_string(office);
  EXPECT_NE(access(proc.c_str(), F_OK), 0) << "the launcher is still a zombie";
  EXPECT_TRUE(quorooo_test::processAlive(helper));

  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_GE(run.waitFor("stderr: fake office ignores signal 15"), 0);
  EXPECT_GE(run.waitFor("Sending signal 9 after 5 seconds timeout.", 30), 0);
  EXPECT_EQ(run.waitExit(20), 0);
  std::vector<std::string> lines = run.lines();
  EXPECT_EQ(countLines(lines, "Starting " + kFake), 1);
  EXPECT_EQ(countLines(lines, "process returned status"), 1);
  // The orphaned helper is ours to reap: the group's signal 9 ended it.
  int helperStatus = reapChild(helper, 20);
  if (helperStatus == -1) {
    ADD_FAILURE() << "helper " << helper << " still runs or was lost";
    kill(helper, SIGKILL);
  } else {
    EXPECT_TRUE(WIFSIGNALED(helperStatus) && WTERMSIG(helperStatus) == SIGKILL) << helperStatus;
  }
}

// A missing office program ends the start-up with 1; the log file below the installation
// says which program could not be started.
TEST_F(SupervisorTest, MissingOfficeProgramFails) {
  inst_.writeConfig("OOO_BIN = /nonexistent/office\n");
  Output out = runToEnd({"-n"});
  EXPECT_EQ(out.status, 1);
  std::string log = daemon_harness::readFile(inst_.file("var/log/quorooo.log"));
  EXPECT_NE(log.find("Starting /nonexistent/office -headless"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot start the office program /nonexistent/office."), std::string::npos)
      << log;
  EXPECT_NE(log.find("CreateProcess failed: No such file or directory."), std::string::npos) << log;
  EXPECT_EQ(log.find("Sleeping"), std::string::npos);
}

// Option errors end the program with 1 and their message.
TEST_F(SupervisorTest, OptionErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-n", "--stderr", "-x"}, "Unknown option -x specified."},
      {{"--stderr", "-n", "-a"}, "No application name for option -a given."},
      {{"--stderr", "-nn"}, "Unknown option -nn specified."},
  };
  for (const auto& c : cases) {
    Output out = runToEnd(c.args);
    EXPECT_EQ(out.status, 1) << c.message;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("Starting "), std::string::npos) << out.err;
  }
}

// "-aXY" and "-a XY" read etc/XY/quor.conf (after etc/quor.conf); without "-a" the
// application is "quor"; a missing application file ends the start-up with 1.
TEST_F(SupervisorTest, ApplicationNameChoosesTheConfigurationFile) {
  inst_.writeConfig("OOO_BIN = /nonexistent/for-quor\n");
  inst_.writeConfig("OOO_BIN = /nonexistent/for-XY\n", "XY");
  const struct {
    std::vector<std::string> args;
    std::string program;
  } cases[] = {
      {{"-n", "--stderr", "-aXY"}, "/nonexistent/for-XY"},
      {{"-n", "--stderr", "-a", "XY"}, "/nonexistent/for-XY"},
      {{"-n", "--stderr"}, "/nonexistent/for-quor"},
  };
  for (const auto& c : cases) {
    Output out = runToEnd(c.args);
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("Starting " + c.program + " -headless"), std::string::npos) << out.err;
  }
  Output missing = runToEnd({"-n", "--stderr", "-aNONE"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(inst_.file("etc/NONE/quor.conf")), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find("Starting "), std::string::npos) << missing.err;
}

// Under the service manager the status pipe serves the status text with the latest
// office records; "-k" (which goes before "-s") stops the service, which ends with 0.
TEST_F(SupervisorTest, ServiceModeStatusAndKill) {
  useFake("serve");
  DaemonRun service({"/service", "quor_quorooo", "--stderr"});
  ASSERT_GE(service.waitFor("stdout: no end<eol missing>."), 0);
  ASSERT_GE(service.waitFor("stderr: err one"), 0);
  std::vector<OfficeRecord> runs = inst_.waitForRecords("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  const std::string pidFile = inst_.file("var/run/quor_quorooo.pid");
  EXPECT_EQ(atoi(daemon_harness::readFile(pidFile).c_str()), service.pid());

  Output status = runToEnd({"-s"});
  EXPECT_EQ(status.status, 0) << status.err;
  const std::string& text = status.out;
  EXPECT_EQ(text.rfind("quor_quorooo is up since ", 0), 0u) << text;
  size_t heading = text.find("\n***** Latest job information\n");
  ASSERT_NE(heading, std::string::npos) << text;
  for (const std::string& record :
       {"INFO Starting " + kFake + " serve " + acceptFor("127.0.0.1", "8100") + "\n",
        std::string("INFO stdout: first line\n"), std::string("INFO stdout: cr line\r\n"),
        std::string("INFO stdout: no end<eol missing>.\n"), std::string("INFO stderr: err one\n")}) {
    size_t at = text.find(record);
    EXPECT_NE(at, std::string::npos) << record << " in " << text;
    EXPECT_GT(at, heading);
  }

  Output killed = runToEnd({"-s", "-k"});
  EXPECT_EQ(killed.status, 0) << killed.err;
  EXPECT_EQ(killed.out, "");
  EXPECT_EQ(service.waitExit(15), 0);
  EXPECT_GE(service.find("Sending signal 15 upon interrupt."), 0);
  EXPECT_TRUE(quorooo_test::waitGone(runs[0].pid, 10));
  EXPECT_EQ(daemon_harness::readFile(pidFile), "");

  // With no instance left both fail.
  Output noStatus = runToEnd({"-s"});
  EXPECT_EQ(noStatus.status, 1);
  EXPECT_NE(noStatus.err.find("Error reading status: "), std::string::npos) << noStatus.err;
  Output noKill = runToEnd({"-k", "--stderr"});
  EXPECT_EQ(noKill.status, 1);
  EXPECT_NE(noKill.err.find("Unable to open Win32 service quor_quorooo"), std::string::npos)
      << noKill.err;
}

}  // namespace

// "/install" says where it wrote the unit, and the unit sets the registry file the
// program was given (made absolute, quoted for systemd), so that the service finds the
// same installation; without one the unit sets nothing.
TEST(SupervisorInstall, UnitSaysWhereAndCarriesTheRegistryFile) {
  Installation inst;
  const std::string units = inst.file("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  setenv("ZELTO_UNIT_DIR", units.c_str(), 1);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string odd = inst.file("my 100% \"$reg\".reg");
  const struct {
    const char* registry;  // null: unset
    std::string environment;
  } rows[] = {
      {odd.c_str(), "Environment=\"QUOR_REGISTRY=" + inst.path() +
                        "/my 100%% \\\"$reg\\\".reg\"\n"},
      {"rel/registry.reg", "Environment=\"QUOR_REGISTRY=" + std::string(cwd) +
                               "/rel/registry.reg\"\n"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.registry ? row.registry : "unset");
    if (row.registry) {
      setenv("QUOR_REGISTRY", row.registry, 1);
    } else {
      unsetenv("QUOR_REGISTRY");
    }
    const std::string unit = units + "/quor_quorooo.service";
    Output out = runToEnd({"/install", "quor_quorooo", "/user", "ooorun"});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "Created service unit " + unit +
                           "\nsystemctl daemon-reload && systemctl enable --now "
                           "quor_quorooo.service\n");
    const std::string text = QuorTest::readFile(unit);
    const size_t exec = text.find("\nExecStart=");
    ASSERT_NE(exec, std::string::npos) << text;
    const size_t next = text.find('\n', exec + 1);
    EXPECT_EQ(text.substr(next + 1, row.environment.size() + 5),
              row.environment + "User=")
        << text;
    EXPECT_EQ(unlink(unit.c_str()), 0);
  }
  unsetenv("ZELTO_UNIT_DIR");
}
