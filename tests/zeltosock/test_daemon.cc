// The daemon frame as a whole, through the small test daemon: the master and its worker
// child in console mode, "/service" mode with the systemd notifications, the pid file,
// "-s" and "-k", and "/install", "/uninstall", "/instance".
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon_harness.h"

namespace {

using namespace daemon_harness;

TEST_F(DaemonTest, ForkModeRelaysRespawnsAndStopsInOrder) {
  DaemonRun d({"-a", name_, "--long-line", "--stderr"});  // "--stderr" is the master's alone
  int ready = d.waitFor("child 1: testdaemon child 1 pid ");
  ready = d.waitFor(" ready");
  ASSERT_GE(ready, 0);
  int first = childPid(d.lines()[static_cast<size_t>(ready)]);
  ASSERT_GT(first, 0);

  // The long line arrived in pieces and the lines after it still came through.
  std::vector<std::string> lines = d.lines();
  // The 5000 characters are relayed as 2048 + 2048 + 904, so two full pieces are expected. The 9
  // is the length of "child 1: ", and matching from the end of the line ignores whatever stands
  // before that prefix.
  int pieces = 0;
  for (const auto& l : lines) {
    if (l.size() >= 2048 + 9 && l.compare(l.size() - 2048 - 9, 9, "child 1: ") == 0 &&
        l.find_first_not_of('x', l.size() - 2048) == std::string::npos)
      ++pieces;
    // The child writes "leaveConsole()" on its standard error as a message for the master, which
    // must consume it and not relay it as a log line.
    EXPECT_EQ(l.find("child 1: leaveConsole()"), std::string::npos) << l;
  }
  EXPECT_EQ(pieces, 2);
  EXPECT_GE(d.find("child 1: after the long line"), 0);

  // A killed child is started again, after the pause for a short-lived child.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // A child ended by a signal is reported with the negated signal number, so SIGKILL gives -9,
  // whereas an ordinary exit gives its exit code.
  int returned = d.waitFor("child 1 returned with status -9, now respawning...");
  int respawned = d.waitFor("child 1 has been successfully respawned.");
  ASSERT_GE(returned, 0);
  ASSERT_GT(respawned, returned);
  // The first pause is 1000 ms by default. Only half of it is demanded, as the times are those of
  // the log lines, and no upper bound is set because a busy machine may take longer.
  EXPECT_GE(d.timeOf(respawned) - d.timeOf(returned), std::chrono::milliseconds(500));
  // Asks for the second match, since the " ready" line of the killed child is still among the
  // lines.
  int again = d.waitFor(" ready", 20, 2);
  ASSERT_GE(again, 0);
  int second = childPid(d.lines()[static_cast<size_t>(again)]);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);

  // A stop: the command first, the child stops by itself, the master ends with 0.
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
  // The three positions prove the order: the master announces the command, the child acts on it,
  // and only then is the child reaped.
  int command = d.find("sending signal 15 to child 1...");
  int childStops = d.find("child 1: Sending signal 15.");
  int reaped = d.find("child 1 returned with status 0.");
  ASSERT_GE(command, 0);
  EXPECT_GT(childStops, command);
  EXPECT_GT(reaped, childStops);
  EXPECT_LT(d.find("after 10 seconds"), 0);
  // Signal 0 delivers nothing and only tests whether the process exists. A zombie would still
  // count as existing, so this also shows that the master has reaped the child.
  EXPECT_NE(::kill(second, 0), 0);  // the child is gone
}

TEST_F(DaemonTest, ConsoleModeRestartsAChildThatFailsEarly) {
  DaemonRun d({"-a", name_, "--early-exit"});
  // Waiting for the second report shows that the respawned child failed as well and that the
  // master still carried on. Status 3 is what the test daemon returns for "--early-exit", before
  // it calls leaveConsole().
  ASSERT_GE(d.waitFor("child 1 returned with status 3, now respawning...", 20, 2), 0);
  EXPECT_LT(d.find("failed before leaving console"), 0);
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
}

TEST_F(DaemonTest, ServiceModeFailsWhenAChildFailsBeforeLeavingConsole) {
  bindNotifySocket();
  DaemonRun d({"/service", name_, "-a", name_, "--early-exit"});
  // The same early failure that console mode answers with a respawn ends the master here, with
  // status 1, because the service never finished starting.
  EXPECT_EQ(d.waitExit(60), 1);
  EXPECT_GE(d.find("child 1 failed before leaving console."), 0);
  EXPECT_LT(d.find("now respawning"), 0);
  struct stat st;
  EXPECT_NE(stat((dir_ + "/run/" + name_ + ".pid").c_str(), &st), 0);
  // Drains the notifications that have already arrived, without waiting for more; none of them may
  // claim that the service became ready.
  std::string n;
  while (!(n = nextNotification(0)).empty()) EXPECT_NE(n, "READY=1");
}

TEST_F(DaemonTest, ServiceModeNotifiesServesStatusAndStopsOnKill) {
  bindNotifySocket();
  DaemonRun d({"/service", name_, "-a", name_});
  // The values are microseconds, so 2 s and then 10 s more are requested. Each call takes the next
  // message, which makes the order up to READY=1 part of the test.
  EXPECT_EQ(nextNotification(), "EXTEND_TIMEOUT_USEC=2000000");
  EXPECT_EQ(nextNotification(), "EXTEND_TIMEOUT_USEC=10000000");
  ASSERT_EQ(nextNotification(), "READY=1");

  const std::string pidFile = dir_ + "/run/" + name_ + ".pid";
  // The pid file names the master, not the worker child; "-k" below depends on that.
  EXPECT_EQ(atoi(readFile(pidFile).c_str()), d.pid());
  int ready = d.waitFor(" ready");
  ASSERT_GE(ready, 0);
  int child = childPid(d.lines()[static_cast<size_t>(ready)]);

  // The daemon already has its own copy of the environment. Removing the variable here keeps the
  // "-s" and "-k" runs from inheriting the socket and mixing their messages with the daemon's.
  unsetenv("NOTIFY_SOCKET");
  Output status = runToEnd({"-s", "-a", name_});
  EXPECT_EQ(status.status, 0) << status.err;
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(status.out.rfind(name_ + " is up since ", 0), 0u) << status.out;
  // One request to the master returns both texts, the child's under a heading with its pid. The
  // getStatus() override prints getpid(), so the next two checks tell which process wrote which
  // part.
  EXPECT_NE(status.out.find("***** Status of child 1 (pid " + std::to_string(child) + "):\n" + name_ +
                            " is up since "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("testdaemon status of pid " + std::to_string(child) + "\n"), std::string::npos);
  EXPECT_NE(status.out.find("testdaemon status of pid " + std::to_string(d.pid()) + "\n"), std::string::npos);

  Output kill = runToEnd({"-k", "-a", name_});
  EXPECT_EQ(kill.status, 0) << kill.err;
  EXPECT_EQ(d.waitExit(60), 0);
  // This must be the very next message after READY=1, so nothing else may be sent while the
  // service is running.
  EXPECT_EQ(nextNotification(), "STOPPING=1");
  struct stat st;
  // A clean stop removes the pid file and, checked on the next line, the socket behind the status
  // pipe.
  EXPECT_NE(stat(pidFile.c_str(), &st), 0);
  EXPECT_NE(stat((dir_ + "/run/" + name_ + "_pipe").c_str(), &st), 0);

  // Nobody serves the status any more.
  Output late = runToEnd({"-s", "-a", name_});
  EXPECT_EQ(late.status, 1);
  // Only the beginning is compared, as the rest of the message is the reason for the failed
  // connect.
  EXPECT_EQ(late.err.rfind("Error reading status: connect to Win32 pipe \\\\.\\pipe\\" + name_ + "_pipe failed: ", 0),
            0u)
      << late.err;
}

TEST_F(DaemonTest, KillSignalsOnlyTheNamedService) {
  Output none = runToEnd({"-k", "-a", name_});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("Unable to open Win32 service " + name_), std::string::npos) << none.err;

  // A pid file naming a process that is not that service (this test) is not followed.
  ASSERT_EQ(mkdir((dir_ + "/run").c_str(), 0700), 0);
  // The pid belongs to a live process, so it cannot be refused for being stale; the process itself
  // has to be compared with the service. The mismatch is reported as ESRCH, as if no such process
  // existed.
  std::ofstream(dir_ + "/run/" + name_ + ".pid") << getpid() << "\n";
  Output other = runToEnd({"-k", "-a", name_});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("Unable to open Win32 service " + name_ + ": " + strerror(ESRCH) + "."), std::string::npos)
      << other.err;
}

TEST_F(DaemonTest, InstallAndUninstallWriteAndRemoveAUnit) {
  ASSERT_EQ(mkdir((dir_ + "/units").c_str(), 0755), 0);
  // The arguments cover what a unit file treats specially: a blank in the name, dependencies with
  // and without a suffix, a percent sign, a double quote and a dollar sign.
  Output in = runToEnd({"/install", "my svc", "/depends", "net,b.target", "/pretty", "Pretty name", "/desc",
                        "Renders 100% of it", "/user", "svcuser", "arg one", "q\"uote", "$HOME", "%h"});
  ASSERT_EQ(in.status, 0) << in.err;
  // The blank in the service name becomes the four characters \x20 in the file name. The printed
  // command puts the name in single quotes so that a shell keeps the backslash.
  const std::string unit = dir_ + "/units/my\\x20svc.service";
  EXPECT_EQ(in.out, "Created service unit " + unit +
                        "\nsystemctl daemon-reload && systemctl enable --now 'my\\x20svc.service'\n");
  // ExecStart holds the resolved path of the program, so the expected text is built from
  // realpath() in case TEST_DAEMON contains links or relative parts.
  char real[PATH_MAX];
  ASSERT_NE(realpath(TEST_DAEMON, real), nullptr);
  // "net" gains ".service" while "b.target" already has a suffix and stays. Percent and dollar
  // signs are doubled so that systemd takes them literally, and the "/desc" text is used for
  // Description rather than the "/pretty" one.
  EXPECT_EQ(readFile(unit),
            "[Unit]\n"
            "Description=Renders 100%% of it\n"
            "Requires=net.service b.target\n"
            "After=net.service b.target\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStart=\"" + std::string(real) + "\" \"/service\" \"my svc\" \"arg one\" \"q\\\"uote\" \"$$HOME\" \"%%h\"\n"
            "User=svcuser\n"
            "KillMode=mixed\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  struct stat st;
  ASSERT_EQ(stat(unit.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: writable by the owner, readable
  // by everybody.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing unit is not overwritten.
  Output twice = runToEnd({"/install", "my svc"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err.rfind("Error installing service.: Unable to create Win32 service my svc: ", 0), 0u) << twice.err;

  Output out = runToEnd({"/uninstall", "my svc"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_NE(stat(unit.c_str(), &st), 0);
  // The first removal deleted the unit, so the second finds no file and reports ENOENT.
  Output again = runToEnd({"/uninstall", "my svc"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, std::string("Error removing service.: Unable to open Win32 service my svc: ") +
                           strerror(ENOENT) + ".\n");

  // Values that would break the unit are refused.
  Output bad = runToEnd({"/install", "x", "/desc", "two\nlines"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("Invalid /desc value"), std::string::npos) << bad.err;
  Output badUser = runToEnd({"/install", "x", "/user", "a b"});
  EXPECT_EQ(badUser.status, 1);
  // A refused value must be noticed before anything is written, so no unit for "x" may exist.
  EXPECT_NE(stat((dir_ + "/units/x.service").c_str(), &st), 0);
}

// A child knows its master by the pid the master recorded for it, not by the number of
// its parent: one whose recorded master is not its parent (the master died and the child
// was adopted) ends at once, before it logs anything.
TEST_F(DaemonTest, ChildWhoseMasterIsNotItsParentEndsAtOnce) {
  // The values are a running process that is not the parent, a number beyond the pids Linux hands
  // out, and two texts that are no number.
  for (const char* recorded : {"1", "999999999", "x", ""}) {
    ASSERT_EQ(setenv("ZELTO_MASTER_PID", recorded, 1), 0);
    DaemonRun child({"/instance", "1", "-a", name_});
    EXPECT_EQ(child.waitExit(20), 1) << recorded;
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(child.lines().empty()) << recorded << ": " << child.lines().front();
  }
  // The variable sits in the test process's own environment and would otherwise be passed on to
  // the daemons of later tests.
  unsetenv("ZELTO_MASTER_PID");
}

TEST_F(DaemonTest, InstanceNeedsANumberOfOneOrMore) {
  // The whole argument has to be a number, so "1x" is refused although it starts with a valid one.
  for (const char* bad : {"0", "-1", "1x", "", "x"}) {
    Output o = runToEnd({"/instance", bad, "-a", name_});
    EXPECT_EQ(o.status, 1) << bad;
    EXPECT_EQ(o.err, std::string("Invalid /instance argument <") + bad + "> specified.\n");
  }
}

}  // namespace

namespace {

using namespace daemon_harness;

// Gone, or a zombie waiting for whoever adopted it.
bool processGone(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain blanks or a ')', so the last ')'
  // is the one to look for. In "12 (a) b) Z 1" the state letter is two characters after it.
  size_t paren = stat.rfind(')');
  // Text without a ')' or without a state after it counts as gone, which covers a process whose
  // stat file can no longer be read.
  return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

TEST_F(DaemonTest, SingleServiceProcessServesItsStatus) {
  // With "-N 0" there is no worker: the process that was started prints the ready line and answers
  // "-s" itself, so the status has its pid and no child heading.
  DaemonRun d({"/service", name_, "-a", name_, "-N", "0"});
  ASSERT_GE(d.waitFor(" ready"), 0);
  Output status = runToEnd({"-s", "-a", name_});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.rfind(name_ + " is up since ", 0), 0u) << status.out;
  EXPECT_EQ(status.out.find("***** Status of child"), std::string::npos);
  EXPECT_NE(status.out.find("testdaemon status of pid " + std::to_string(d.pid()) + "\n"), std::string::npos);
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
}

TEST_F(DaemonTest, StopDuringTheRespawnPause) {
  DaemonRun d({"-a", name_});
  int ready = d.waitFor(" ready");
  ASSERT_GE(ready, 0);
  int child = childPid(d.lines()[static_cast<size_t>(ready)]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // This line is logged before the pause of 1000 ms begins, so the SIGTERM that follows arrives
  // while no child is running.
  ASSERT_GE(d.waitFor("child 1 returned with status -9, now respawning..."), 0);
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
  EXPECT_GE(d.find("testdaemon master done"), 0);
}

TEST_F(DaemonTest, AChildThatKeepsFailingIsRespawnedAfterDoublingPauses) {
  // With the naming service down a child fails at once, every time; the pauses here are
  // a tenth of the defaults' so that the limit is reached in seconds.
  DaemonRun d({"-a", name_, "--early-exit", "--respawn-pause", "100,800"});
  // The pause doubles from 100 ms until the limit: 100, 200, 400, 800, and then 800 again for each
  // further failure.
  expectRespawnPauses(d, 1, {100, 200, 400, 800, 800, 800}, std::chrono::seconds(10));
  ASSERT_EQ(::kill(d.pid(), SIGTERM), 0);
  EXPECT_EQ(d.waitExit(60), 0);
}

TEST_F(DaemonTest, SighupEndsALongRespawnPauseAtOnce) {
  // First pause and limit are equal, so the very first pause lasts two minutes, four times as long
  // as the wait for the exit below.
  DaemonRun d({"-a", name_, "--early-exit", "--respawn-pause", "120000,120000"});
  int paused = d.waitFor("child 1 failed at start-up, respawning in 120000 ms.");
  ASSERT_GE(paused, 0);
  ASSERT_EQ(::kill(d.pid(), SIGHUP), 0);
  EXPECT_EQ(d.waitExit(30), 0);  // well inside the pause
  EXPECT_GE(d.find("testdaemon master done"), 0);
  // The signal ends the pause by stopping the master, not by bringing the respawn forward.
  EXPECT_LT(d.find("successfully respawned"), 0);
}

TEST_F(DaemonTest, ChildrenEndWithTheirMaster) {
  DaemonRun d({"-a", name_});
  int ready = d.waitFor(" ready");
  ASSERT_GE(ready, 0);
  int child = childPid(d.lines()[static_cast<size_t>(ready)]);
  // SIGKILL cannot be caught, so the master has no chance to tell its child to stop; the child has
  // to notice the loss on its own.
  ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);
  EXPECT_EQ(d.waitExit(60), 128 + SIGKILL);
  bool gone = false;
  // At most 400 checks 50 ms apart, about 20 s. The orphan is not a child of this test, so
  // waitpid() cannot be used and /proc is asked instead.
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = processGone(child);
    if (!gone) usleep(50 * 1000);
  }
  EXPECT_TRUE(gone);
}

}  // namespace

namespace {

using namespace daemon_harness;

// Reads from `fd` until `text` has arrived (or 20 s have passed); returns all read.
std::string readUntil(int fd, const std::string& text, std::string* have) {
  // The search covers what earlier calls left in `have`, so text that has already arrived returns
  // at once without another read.
  for (int i = 0; i < 400 && have->find(text) == std::string::npos; ++i) {
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // 0 means that the writers have closed the pipe and a negative value that the read failed;
    // either way no more text can be expected.
    if (n <= 0) break;
    have->append(buf, static_cast<size_t>(n));
  }
  return *have;
}

TEST_F(DaemonTest, ChildAnswersCommandsOnItsStandardStreams) {
  int in[2], out[2], err[2];
  // The test plays the master here and holds the other end of each stream. O_CLOEXEC closes the
  // original pipe ends in the child, while the copies made by dup2 stay open as its descriptors 0
  // to 2.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> args = {TEST_DAEMON, "/instance", "1", "--stderr-plain", "-a", name_};
  std::vector<char*> argv = argvOf(args);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, TEST_DAEMON, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  std::string errText, outText;
  // The child must send its message to the master before it reports that it is ready.
  ASSERT_NE(readUntil(err[0], " ready\n", &errText).find("leaveConsole()\n"), std::string::npos) << errText;

  // Two commands and a bad one in a single write.
  const char commands[] = "getStatus()\nbogus\ngetStatus()\n";
  // The size minus 1 leaves out the terminating zero. With three commands in one write, the child
  // has to split its input at the newlines.
  ASSERT_EQ(write(in[1], commands, sizeof commands - 1), static_cast<ssize_t>(sizeof commands - 1));
  const std::string text = name_ + " is up since ";
  readUntil(out[0], "\n", &outText);
  ASSERT_EQ(outText.rfind("Content-Length: ", 0), 0u) << outText;
  // The header text "Content-Length: " has 16 characters, so the number starts at offset 16. The
  // body begins right after the first newline, which makes one answer body + length bytes long.
  size_t length = static_cast<size_t>(atoi(outText.c_str() + 16));
  size_t body = outText.find('\n') + 1;
  for (int i = 0; i < 400 && outText.size() < 2 * (body + length); ++i) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    outText.append(buf, static_cast<size_t>(n));
  }
  // An exact size shows that "bogus" produced nothing on standard output; its complaint goes to
  // standard error, where it cannot disturb the answers.
  ASSERT_EQ(outText.size(), 2 * (body + length)) << outText;
  EXPECT_EQ(outText.substr(0, body + length), outText.substr(body + length));
  EXPECT_EQ(outText.compare(body, text.size(), text), 0) << outText;
  EXPECT_NE(readUntil(err[0], "Invalid command from master process.\n", &errText).find("Invalid command from master process.\n"),
            std::string::npos);

  const char stop[] = "sendSignal(15)\n";
  ASSERT_EQ(write(in[1], stop, sizeof stop - 1), static_cast<ssize_t>(sizeof stop - 1));
  int status = -1;
  for (int i = 0; i < 400; ++i) {
    // WNOHANG keeps a child that does not stop from blocking the test for good. In that case
    // status stays -1, which WIFEXITED() does not accept as a normal exit.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    usleep(50 * 1000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
}

}  // namespace
