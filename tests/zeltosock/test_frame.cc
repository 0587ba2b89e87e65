// Parts of the daemon frame on their own: fork's argument checks, the relay of a child's
// standard-error lines, the status exchange with a child (played by a shell), and the
// helpers that write systemd units.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sock_test_util.h"
#include "zeltodaemon.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltoservice.h"
#include "zeltosock/zeltodaemonprivate.h"
#include "zeltostatusthread.h"

using Zelto::FileHandle;
using Zelto::Sock::DaemonChild;
using Zelto::Sock::DaemonPrivate;

namespace {

using sock_test::errorOf;
using sock_test::stderrOf;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(FrameTest, ForkArgumentChecks) {
  Zelto::Sock::Daemon daemon("frametest");
  EXPECT_EQ(errorOf([&] { daemon.fork(-1); }), "frametest: Invalid nprocesses -1 specified.");
  EXPECT_EQ(daemon.fork(0), -1);
  Zelto::Sock::service_instance = 3;
  EXPECT_EQ(errorOf([&] { daemon.fork(2); }),
            "frametest: Invalid /instance argument 3 specified (nprocesses=2).");
  EXPECT_EQ(daemon.fork(3), 3);
  Zelto::Sock::service_instance = 0;
  EXPECT_EQ(errorOf([&] { daemon.fork(1); }), "frametest: Recurive call to fork().");
  Zelto::Sock::service_instance = -1;
  EXPECT_EQ(daemon.getPipePath(), "\\\\.\\pipe\\frametest_pipe");
  // No cut of long names: the socket path limit applies instead.
  const char* longName = "a_daemon_name_of_30_characters";
  EXPECT_EQ(Zelto::Sock::Daemon(longName).getPipePath(), std::string("\\\\.\\pipe\\") + longName + "_pipe");
}

TEST(FrameTest, StatusOfADaemonWithoutStatusThread) {
  Zelto::Sock::Daemon daemon("quiet");
  std::ostringstream os;
  daemon.getStatus(os);
  EXPECT_EQ(os.str(), "quiet is down.\n");
  daemon.leaveConsole();  // a console process: nothing happens
  EXPECT_FALSE(daemon.consoleLeft());
}

class ReadLineTest : public ::testing::Test {
 protected:
  void SetUp() override { FileHandle::openPipe(&r_, &w_, FileHandle::inheritNone); }
  // Polls and relays until nothing more is buffered.
  // The record's lock is recursive: the test may hold it as well.
  std::string relay(DaemonChild* c) {
    return stderrOf([&] {
      Zelto::MutexLocker lock(&c->mutex);
      for (;;) {
        short ev = 1;
        if (r_.poll(&ev, 0) != 1 || !(ev & 1)) break;
        ASSERT_TRUE(c->read_line(&r_, 1));
      }
    });
  }
  void put(const std::string& text) {
    ASSERT_EQ(w_.write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  }
  FileHandle r_, w_;
};

TEST_F(ReadLineTest, LinesMarkerAndRest) {
  DaemonChild c;
  Zelto::MutexLocker lock(&c.mutex);
  put("abc\r\r\nleaveConsole()\nxyz");
  std::string log = relay(&c);
  EXPECT_NE(log.find("WARN: child 1: abc\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("leaveConsole"), std::string::npos) << log;
  EXPECT_TRUE(c.consoleLeft);
  EXPECT_EQ(std::string(c.line, c.fill), "xyz");

  // The rest joins the next read; a second marker in the same run is an ordinary line.
  put("123\n\nleaveConsole()\n");
  log = relay(&c);
  EXPECT_NE(log.find("child 1: xyz123\n"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN: child 1: \n"), std::string::npos) << log;  // an empty line too
  EXPECT_NE(log.find("child 1: leaveConsole()\n"), std::string::npos) << log;
  EXPECT_EQ(c.fill, 0);

  w_.close();
  log = stderrOf([&] {
    Zelto::MutexLocker again(&c.mutex);
    EXPECT_FALSE(c.read_line(&r_, 1));
  });
  EXPECT_NE(log.find("WARN: child 1 closed donnection.\n"), std::string::npos) << log;
}

TEST_F(ReadLineTest, LongLinesGoOutInPieces) {
  DaemonChild c;
  Zelto::MutexLocker lock(&c.mutex);
  std::string text = std::string(5000, 'x') + "\nleaveConsole()\nend\n";
  ASSERT_EQ(w_.write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  std::string log = relay(&c);
  EXPECT_EQ(count(log, "child 1: " + std::string(2048, 'x') + "\n"), 2u) << log.size();
  EXPECT_EQ(count(log, "child 1: " + std::string(904, 'x') + "\n"), 1u);
  EXPECT_NE(log.find("child 1: end\n"), std::string::npos);
  EXPECT_TRUE(c.consoleLeft);
}

TEST_F(ReadLineTest, TailOfALongLineIsNoMarker) {
  DaemonChild c;
  Zelto::MutexLocker lock(&c.mutex);
  std::string text = std::string(2048, 'y') + "leaveConsole()\n";
  ASSERT_EQ(w_.write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  std::string log = relay(&c);
  EXPECT_NE(log.find("child 1: leaveConsole()\n"), std::string::npos);
  EXPECT_FALSE(c.consoleLeft);
}

// Gives the frame one child record with its three handles.
void addOneChild(DaemonPrivate* p) {
  p->nchildren = 1;
  p->children.emplace_back(new DaemonChild);
  p->stdinHandles.reset(new FileHandle[1]);
  p->stdoutHandles.reset(new FileHandle[1]);
  p->stderrHandles.reset(new FileHandle[1]);
}

// One child played by a shell script that answers the status command.
std::string statusFromShell(const std::string& script) {
  DaemonPrivate p(nullptr, "shelltest");
  addOneChild(&p);
  const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
  DaemonChild& child = *p.children[0];
  {
    Zelto::MutexLocker lock(&child.mutex);
    child.process.start("/bin/sh", argv, &p.stdinHandles[0], &p.stdoutHandles[0],
                        &p.stderrHandles[0]);
  }
  std::ostringstream os;
  p.getChildStatus(os, 0);
  Zelto::MutexLocker lock(&child.mutex);
  child.process.kill(9);
  int status;
  child.process.wait(&status);
  std::string text = os.str();
  size_t nl = text.find('\n');
  EXPECT_EQ(text.rfind("***** Status of child 1 (pid ", 0), 0u);
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

TEST(ChildStatusTest, RepliesAndNotes) {
  struct Case {
    const char* script;
    const char* expected;
  } cases[] = {
      {"read c; [ \"$c\" = 'getStatus()' ] && printf 'Content-Length: 5\\nhello'; sleep 10", "hello"},
      {"read c; printf 'Content-Length: 0\\n'; sleep 10", "<invalid Content-Length 0 in response header>\n"},
      {"read c; printf 'Content-Length: 1677215\\n'; sleep 10",
       "<invalid Content-Length 1677215 in response header>\n"},
      {"read c; printf 'Length: 5\\nhello'; sleep 10", "<invalid resonse header>\n"},
      {"read c; printf '%040d' 0; sleep 10", "<no linefeed in the first 40 header bytes of response>\n"},
      {"read c; printf 'Content-Length: 10\\nabc'", "abc<peer closed stdout while reading body>\n"},
      {"read c; exit 0", "<peer closed stdout while reading header>\n"},
      {"read c; exec 0<&-; sleep 10", "<timeout reading status>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(statusFromShell(c.script), c.expected) << c.script;
}

TEST(ChildStatusTest, NotRunning) {
  DaemonPrivate p(nullptr, "idle");
  addOneChild(&p);
  std::ostringstream os;
  p.getChildStatus(os, 0);
  EXPECT_EQ(os.str(), "***** Status of child 1 (pid -1):\n<not running>\n");
}

TEST(UnitTextTest, NamesAndExecWords) {
  using Zelto::Sock::quoteExecWord;
  using Zelto::Sock::unitFileName;
  EXPECT_EQ(unitFileName("quor_quorveld"), "quor_quorveld.service");
  EXPECT_EQ(unitFileName("my svc/x"), "my\\x20svc\\x2fx.service");
  EXPECT_EQ(unitFileName(".hidden.a-b"), "\\x2ehidden.a-b.service");
  struct Case {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},        {"a b", "\"a b\""},           {"q\"u", "\"q\\\"u\""},
      {"100%", "\"100%%\""},         {"$HOME", "\"$$HOME\""},      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak", "\"line\\x0abreak\""}, {";", "\\;"},         {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteExecWord(c.word), c.quoted) << c.word;
}

TEST(UnitTextTest, StatusReportsOutsideServiceModeDoNothing) {
  ASSERT_FALSE(Zelto::Sock::service_controlled);
  Zelto::Sock::set_service_status(Zelto::Sock::serviceRunning);
  EXPECT_EQ(Zelto::Sock::service_status.currentState, 0u);
}

// Puts back the service mode settings the test changes, however it ends.
class PidFileTest : public sock_test::PipeDirTest {
 protected:
  void TearDown() override {
    Zelto::Sock::service_controlled = false;
    Zelto::Sock::service_status = Zelto::Sock::ServiceStatus();
    PipeDirTest::TearDown();
  }
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A "/service" daemon's pid file goes with it only while the file still holds its own
// pid: one that a later instance wrote in the meantime is that instance's and stays.
TEST_F(PidFileTest, RemovedOnlyWhileItHoldsThisProcessPid) {
  // In service mode the daemon reports its states; no real service manager must get them.
  const char* notify = getenv("NOTIFY_SOCKET");
  const std::string savedNotify = notify != nullptr ? notify : "";
  unsetenv("NOTIFY_SOCKET");

  const std::string me = std::to_string(getpid());
  const std::string other = std::to_string(getpid() == 1 ? 2 : 1);
  enum Action { kLeave, kRemove, kReplace };
  struct Case {
    const char* name;
    Action action;
    const char* content;  // of a new file: "@" stands for this process's pid, "#" for another's
  } cases[] = {
      {"left as written", kLeave, nullptr},
      {"removed by someone else", kRemove, nullptr},
      {"written again with this pid", kReplace, "@\n"},
      {"another instance's pid", kReplace, "#\n"},
      {"a pid that begins with this one", kReplace, "@0\n"},
      {"no number", kReplace, "pid\n"},
      {"empty", kReplace, ""},
  };
  const std::string path = dir_ + "/pidtest.pid";
  Zelto::Sock::service_controlled = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.content != nullptr ? c.content : "";
    for (size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, me);
    for (size_t p; (p = text.find('#')) != std::string::npos;) text.replace(p, 1, other);
    {
      Zelto::Sock::Daemon daemon("pidtest");
      ASSERT_EQ(fileText(path), me + "\n");
      if (c.action != kLeave) {
        ASSERT_EQ(unlink(path.c_str()), 0);
      }
      if (c.action == kReplace) std::ofstream(path, std::ios::binary) << text;
    }
    // Only a file whose number is still this pid is the daemon's own.
    const bool own = c.action == kLeave || text == me + "\n";
    struct stat st;
    if (own || c.action == kRemove) {
      EXPECT_NE(lstat(path.c_str(), &st), 0);
    } else {
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(fileText(path), text);
      unlink(path.c_str());
    }
  }
  if (!savedNotify.empty()) setenv("NOTIFY_SOCKET", savedNotify.c_str(), 1);
}

using StatusThreadStopTest = sock_test::PipeDirTest;

// A status thread ends on an interrupted wait.  When a stop of the whole process is what
// ended it, the thread has taken the one setting of the global event that was meant for
// the process, so it must set the event again for the others; its own thread signal,
// and a stop while it was being stopped, are its alone.
TEST_F(StatusThreadStopTest, GlobalStopIsPassedOn) {
  enum Kind { kSocket, kStd };
  enum How { kGlobal, kThreadSignal, kStoppedThenThreadSignal };
  struct Case {
    Kind kind;
    How how;
    int exitCode;    // the thread's: -1 for the exception it ends with
    bool globalSet;  // the global event is still set afterwards
  } cases[] = {
      {kSocket, kGlobal, -1, true},
      {kSocket, kThreadSignal, -1, false},
      {kSocket, kStoppedThenThreadSignal, 0, false},
      {kStd, kGlobal, -1, true},
      {kStd, kThreadSignal, -1, false},
      {kStd, kStoppedThenThreadSignal, 0, false},
  };
  Zelto::Sock::Daemon daemon("stoptest");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind == kSocket ? "socket" : "std") + " thread, case " +
                 std::to_string(static_cast<int>(c.how)));
    // Only the status thread waits, so whatever setting there is, it takes.
    std::unique_ptr<Zelto::Sock::StatusThread> thread;
    int feed[2] = {-1, -1};
    if (c.kind == kSocket) {
      auto* s = new Zelto::Sock::SocketStatusThread(&daemon);
      thread.reset(s);
      ASSERT_TRUE(s->open(daemon.getPipePath().c_str()));
    } else {
      // The thread takes its own copy of standard input: make that a quiet pipe.
      ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
      int savedIn = dup(0);
      ASSERT_GE(savedIn, 0);
      ASSERT_EQ(dup2(feed[0], 0), 0);
      thread.reset(new Zelto::Sock::StdStatusThread(&daemon));
      ASSERT_EQ(dup2(savedIn, 0), 0);
      ::close(savedIn);
    }
    thread->start();
    switch (c.how) {
      case kGlobal:
        Zelto::sendSignal(15);
        break;
      case kThreadSignal:
        thread->kill(15);
        break;
      case kStoppedThenThreadSignal:
        thread->setStopped(true);
        thread->kill(15);
        break;
    }
    EXPECT_EQ(thread->wait(), c.exitCode);
    EXPECT_EQ(Zelto::getSignalWinEventHandle()->isSet(), c.globalSet);
    if (c.globalSet) {
      // Another wait of the process now ends on it, as it would have without the thread.
      EXPECT_EQ(Zelto::waitAny(nullptr, 0, 0), Zelto::waitGlobalSignal);
      EXPECT_EQ(Zelto::getHupSignalCatched(), 15);
    }
    if (c.kind == kSocket) {
      struct stat st;
      EXPECT_NE(lstat((dir_ + "/stoptest_pipe").c_str(), &st), 0);  // the pipe is closed
    }
    for (int fd : feed)
      if (fd >= 0) ::close(fd);
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
  }
}

}  // namespace
