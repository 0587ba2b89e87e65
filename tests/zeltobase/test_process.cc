// Tests of child processes: argument passing, piped standard streams, exit codes and
// signal exits, stopping and killing a whole process group, reaping, the child's clean
// start (descriptors, signals, group), start failures and interrupted waits.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base_test_util.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"
#include "zeltoprocess.h"

#ifndef CHILD_HELPER
#error "CHILD_HELPER must name the child program"
#endif

using Zelto::CException;
using Zelto::Exception;
using Zelto::FileHandle;
using Zelto::Process;

namespace {

// Event bits for poll: kIn is requested and reported for readable data, kHup is reported when the
// other end has closed.
const short kIn = 1;
const short kHup = 16;

// A started child with its three handles in one array, as the daemons keep them.
struct Child {
  Process process;
  FileHandle io[3];  // stdin (write end), stdout, stderr (read ends)

  void start(std::vector<const char*> args) {
    // The first word is a mere label, so callers pass only the child's real arguments, and the
    // list is closed with the null pointer that start needs to find its end.
    args.insert(args.begin(), "label");
    args.push_back(nullptr);
    process.start(CHILD_HELPER, args.data(), &io[0], &io[1], &io[2]);
  }

  // Reads standard output and error until both report their end.
  void drain(std::string* out, std::string* err) {
    // Indexed like io, with no sink for standard input. A null out or err pointer discards that
    // stream's data.
    std::string* sinks[3] = {nullptr, out, err};
    while (io[1].isOpen() || io[2].isOpen()) {
      // Rebuilt on each pass because poll overwrites the requests with its results. Entry 0 asks
      // for nothing, as the write end is not read here.
      short ev[3] = {0, kIn, kIn};
      int n = FileHandle::poll(io, ev, 3, 30000);
      // A failed assertion leaves only drain; the calling test carries on.
      ASSERT_GT(n, 0) << "no output for 30 s";
      for (int i = 1; i < 3; ++i) {
        if (ev[i] & kHup) {
          io[i].close();
        } else if (ev[i] & kIn) {
          char buf[256];
          int got = io[i].read(buf, sizeof buf);
          ASSERT_GT(got, 0);
          if (sinks[i] != nullptr) sinks[i]->append(buf, static_cast<size_t>(got));
        }
      }
    }
  }

  std::string firstLine() {
    std::string line;
    // One read may bring more than a line; whatever follows the newline is dropped, so use this
    // only where later output does not matter. On a hang-up or 30 s of silence the text so far is
    // returned, possibly empty.
    while (line.find('\n') == std::string::npos) {
      short ev = kIn;
      if (io[1].poll(&ev, 30000) != 1 || ev != kIn) break;
      char buf[256];
      int got = io[1].read(buf, sizeof buf);
      line.append(buf, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
  }

  int finish() {
    std::string out, err;
    // Output is drained before the wait, since a child blocked on a full pipe would never exit.
    // The caller must have made sure the child ends by itself, for example by closing its input.
    drain(&out, &err);
    // No exit code or negated signal number has this value, so a wait that failed to store a
    // status would show.
    int status = 12345;
    process.wait(&status);
    return status;
  }
};

// The state letter of /proc/PID/stat and the parent id; 0 when the process is gone.
char procState(int pid, int* ppid = nullptr) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!f || !std::getline(f, all)) return 0;
  // The program name stands in parentheses and may itself contain blanks or parentheses, so the
  // search is for the last one. In "12 (a b) S 7" the state letter S is two characters after it,
  // followed by the parent id 7.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  char state = 0;
  int parent = 0;
  rest >> state >> parent;
  if (ppid != nullptr) *ppid = parent;
  return state;
}

// True when `pid` is no longer an unreaped child of this process.
bool reapedChild(int pid) {
  int ppid = 0;
  char state = procState(pid, &ppid);
  // An id that exists but has another parent does not count as our child, which also covers an id
  // that was given out again.
  return state == 0 || ppid != getpid();
}

// True when `pid` has ended (gone, or a zombie of whoever adopted it).
bool ended(int pid) {
  char state = procState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Polls `cond` for up to 20 s; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, in case the condition came true during it.
  return cond();
}

// Zombies among this process's children.
std::vector<int> zombieChildren() {
  std::vector<int> found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return found;
  while (struct dirent* e = readdir(dir)) {
    // Entries that are not numbers give 0 and are skipped. A process may vanish between the
    // listing and the look at its state; procState then returns 0, which is not a zombie.
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    int ppid = 0;
    if (procState(pid, &ppid) == 'Z' && ppid == getpid()) found.push_back(pid);
  }
  closedir(dir);
  return found;
}

// Every test starts and ends without a pending stop request.
class ProcessTest : public basetest::SignalClean {};

// The arguments hold quotes, backslashes, an empty word, double blanks and shell characters, so
// any splitting, quoting or shell in between would change the output.
TEST_F(ProcessTest, ArgumentsArriveByteForByte) {
  const std::vector<const char*> args = {"args",        "plain", "with \"quotes\"",
                                         "back\\slash\\\" end\\", "",
                                         "two  blanks", "$HOME;`x`|* 'q'"};
  Child c;
  c.start(args);
  std::string out, err;
  c.drain(&out, &err);
  int status = -1;
  c.process.wait(&status);
  EXPECT_EQ(status, 0);
  // The child's argv[0] is the program; the label given as argv[0] is not passed.
  std::string expected = std::to_string(strlen(CHILD_HELPER)) + ":" CHILD_HELPER "\n";
  // The helper prints each argument as length, colon, text: "plain" becomes "5:plain" and the
  // empty word "0:". The lengths make a lost or merged argument visible.
  for (const char* a : args) expected += std::to_string(strlen(a)) + ":" + a + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, "");
}

TEST_F(ProcessTest, OnlyTheProgramNameWhenArgvHasOneWord) {
  // A null argument array must act like one that holds only the label: both leave the child with
  // just its program name.
  for (bool nullArgv : {false, true}) {
    Process p;
    FileHandle in, out, err;
    const char* argv[] = {"anything", nullptr};
    p.start(CHILD_HELPER, nullArgv ? nullptr : argv, &in, &out, &err);
    int status = -1;
    p.wait(&status);
    EXPECT_EQ(status, 99);  // the helper's answer to "no mode given"
  }
}

struct ExitCase {
  std::vector<const char*> args;
  // An exit code as it is, or the negated signal number when a signal ended the child.
  int status;
};

TEST_F(ProcessTest, ExitCodesAndSignalExits) {
  const ExitCase cases[] = {
      {{"exit", "0"}, 0},        {{"exit", "7"}, 7},           {{"exit", "255"}, 255},
      {{"signal", "15"}, -15},   {{"signal", "9"}, -9},        {{"signal", "1"}, -1},
      {{"signal", "10"}, -10},   {{"stderr", "oops"}, 3},
  };
  for (const ExitCase& c : cases) {
    Child child;
    child.start(c.args);
    // The id is taken now because getId returns -1 once the wait has collected the child.
    int pid = child.process.getId();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(child.process.isStarted());
    EXPECT_EQ(child.finish(), c.status) << c.args[0] << " " << c.args[1];
    EXPECT_FALSE(child.process.isStarted());
    EXPECT_EQ(child.process.getId(), -1);
    EXPECT_TRUE(reapedChild(pid));
  }
}

TEST_F(ProcessTest, StandardStreamsArePipes) {
  Child c;
  c.start({"cat"});
  const std::string text = "hello\nworld\n";
  ASSERT_EQ(c.io[0].write(text.data(), static_cast<int>(text.size())),
            static_cast<int>(text.size()));
  // The child copies until its input ends, so without this close the drain would run into its 30 s
  // limit.
  c.io[0].close();
  std::string out, err;
  c.drain(&out, &err);
  EXPECT_EQ(out, text);
  EXPECT_EQ(err, "input closed\n");
  int status = -1;
  c.process.wait(&status);
  EXPECT_EQ(status, 0);
}

TEST_F(ProcessTest, WorksWhileTheCallerHasNoStandardInputOrError) {
  // The new pipes then land on descriptors 0 and 2 of this process.
  int saved0 = fcntl(0, F_DUPFD_CLOEXEC, 10);
  // The copies are placed at 10 or above to leave 0 and 2 free for the new pipes, and are marked
  // close-on-exec so the child does not inherit them.
  int saved2 = fcntl(2, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved2, 0);
  // The test itself may run without standard input; then there is nothing to close or restore.
  if (saved0 >= 0) close(0);
  close(2);
  std::string out, err;
  int status = -1;
  {
    // The inner block ends the handles before dup2 restores 0 and 2, which would otherwise close
    // pipe ends still in use.
    Child c;
    c.start({"cat"});
    c.io[0].write("abc\n", 4);
    c.io[0].close();
    c.drain(&out, &err);
    c.process.wait(&status);
  }
  if (saved0 >= 0) {
    dup2(saved0, 0);
    close(saved0);
  }
  dup2(saved2, 2);
  close(saved2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "abc\n");
  EXPECT_EQ(err, "input closed\n");
}

TEST_F(ProcessTest, ThreeLinesThenHangup) {
  Process p;
  FileHandle in, err;
  // The output is 21 bytes, while the handle buffers 5 and each read takes at most 3. Data left in
  // the buffer must therefore keep poll reporting input, and the hang-up may appear only after the
  // last byte.
  FileHandle out(5);  // a small buffer: several polls per line
  const char* argv[] = {"x", "lines", "3", nullptr};
  p.start(CHILD_HELPER, argv, &in, &out, &err);
  std::string got;
  for (;;) {
    short ev = kIn;
    ASSERT_EQ(out.poll(&ev, 30000), 1);
    if (ev == kHup) break;
    ASSERT_EQ(ev, kIn);
    char buf[3];
    int n = out.read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "line 1\nline 2\nline 3\n");
  char c;
  // Reading past the end gives 0 rather than an exception.
  EXPECT_EQ(out.read(&c, 1), 0);
  int status = -1;
  p.wait(&status);
  EXPECT_EQ(status, 0);
}

// Three inheritable descriptors are open in the caller when the child starts; the child's own
// listing must still show just 0, 1 and 2.
TEST_F(ProcessTest, ChildGetsOnlyItsThreeDescriptors) {
  int leakyFile = open("/dev/null", O_RDONLY);  // deliberately inheritable
  int leakyPipe[2];
  ASSERT_GE(leakyFile, 0);
  ASSERT_EQ(pipe(leakyPipe), 0);
  Child c;
  c.start({"fds"});
  std::string out, err;
  c.drain(&out, &err);
  int status = -1;
  c.process.wait(&status);
  close(leakyFile);
  close(leakyPipe[0]);
  close(leakyPipe[1]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "0 1 2 \n");
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsInItsOwnGroup) {
  // Blocked and ignored signals normally survive an exec, so the child sees defaults only if the
  // start resets them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore = {}, oldUsr1 = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &oldUsr1), 0);
  Child c;
  c.start({"sigstate"});
  std::string out, err;
  c.drain(&out, &err);
  int status = -1;
  c.process.wait(&status);
  // Both settings are restored before the checks, so a failed check cannot leave them changed for
  // later tests.
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(status, 0);
  // SIGPIPE, which the library ignores in this process, is back to its default too.
  EXPECT_EQ(out, "blocked=0 notdefault=0 leader=1\n");
}

// A null environment means the caller's own is inherited. A given one replaces it completely,
// which the last case shows: the variable set above is then unset in the child.
TEST_F(ProcessTest, TheChildGetsTheEnvironmentItIsGiven) {
  setenv("ZELTO_TEST_INHERITED", "from the caller", 1);
  const char* given[] = {"ZELTO_TEST_GIVEN=only this", nullptr};
  struct Case {
    const char* const* envp;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "ZELTO_TEST_INHERITED", "from the caller"},
      {given, "ZELTO_TEST_GIVEN", "only this"},
      {given, "ZELTO_TEST_INHERITED", "<unset>"},
  };
  for (const Case& k : cases) {
    Child c;
    const char* argv[] = {"label", "env", k.name, nullptr};
    c.process.start(CHILD_HELPER, argv, &c.io[0], &c.io[1], &c.io[2], k.envp);
    EXPECT_EQ(c.firstLine(), k.expected) << k.name;
    EXPECT_EQ(c.finish(), 0);
  }
  unsetenv("ZELTO_TEST_INHERITED");
}

// A parent killed with signal 9 cannot stop its children itself: the parent-death
// signal the library arms in each child must end them.
TEST_F(ProcessTest, AChildEndsWhenItsStarterIsKilled) {
  // The started helper starts a second program in turn and prints its id, which makes that program
  // a grandchild of the test.
  Child parent;
  const char* argv[] = {"label", CHILD_HELPER, "sleep", nullptr};
  parent.process.start(SPAWN_HELPER, argv, &parent.io[0], &parent.io[1], &parent.io[2]);
  const int child = std::atoi(parent.firstLine().c_str());
  ASSERT_GT(child, 0);
  int ppid = 0;
  // Proves that the grandchild is running under the helper before the kill; otherwise its absence
  // later would show nothing.
  ASSERT_NE(procState(child, &ppid), 0);
  EXPECT_EQ(ppid, parent.process.getId());
  parent.process.kill(9);
  int status = 0;
  parent.process.wait(&status);
  EXPECT_EQ(status, -9);
  const bool gone = eventually([&] { return ended(child); });
  // Only a failed test gets here with a live process, which is then ended so that it does not
  // linger.
  if (!gone) ::kill(child, SIGKILL);
  EXPECT_TRUE(gone) << "the child outlived its killed parent";
}

struct KillCase {
  int signal;
  // What wait reports afterwards; it need not be the negated signal, as kill(2) ends the child
  // with -15.
  int status;
};

class ProcessKillTest : public ProcessTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(ProcessKillTest, KillReachesTheWholeGroup) {
  Child c;
  // This mode prints the child's own id and that of the process it started. The signal goes only
  // to the child's object, so the grandchild ends only if the whole group is reached.
  c.start({"grandchild"});
  std::istringstream ids(c.firstLine());
  int child = 0, grandchild = 0;
  ids >> child >> grandchild;
  ASSERT_EQ(child, c.process.getId());
  ASSERT_GT(grandchild, 0);
  c.process.kill(GetParam().signal);
  int status = 0;
  c.process.wait(&status);
  EXPECT_EQ(status, GetParam().status);
  EXPECT_TRUE(reapedChild(child));
  // The grandchild is no child of this process, so it cannot be waited for here; its state is
  // polled until it is gone or a zombie.
  EXPECT_TRUE(eventually([&] { return ended(grandchild); })) << "grandchild survived";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessKillTest,
                         ::testing::Values(KillCase{15, -15}, KillCase{9, -9},
                                           KillCase{2, -15}));

TEST_F(ProcessTest, KillNineReapsAtOnceAndASecondWaitFails) {
  Child c;
  c.start({"sleep"});
  int pid = c.process.getId();
  // Signal 9 collects the child inside kill, but the object keeps the status until wait fetches
  // it. Until then isStarted stays true, and further kills must not touch an id that may already
  // belong to another process.
  c.process.kill(9);
  EXPECT_TRUE(reapedChild(pid));  // reaped by kill itself
  EXPECT_TRUE(c.process.isStarted());
  c.process.kill(9);   // nothing left to signal
  c.process.kill(15);
  int status = 0;
  c.process.wait(&status);
  EXPECT_EQ(status, -9);
  EXPECT_FALSE(c.process.isStarted());
  // The second wait has no process left, which is an error of use and not of a system call, so the
  // plain Exception without an error number is expected.
  try {
    c.process.wait(&status);
    FAIL() << "second wait returned";
  } catch (const CException& e) {
    FAIL() << "system error instead of the plain one: " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot wait for a stopped process.");
    EXPECT_EQ(e.getFacility(), 2);
    EXPECT_EQ(e.getPriority(), 3);
  }
  c.process.kill(9);  // no process held: nothing happens
}

// On an object that was never started, kill does nothing while wait throws.
TEST_F(ProcessTest, NothingHeldMeansNoIdAndNoWait) {
  Process p;
  EXPECT_FALSE(p.isStarted());
  EXPECT_EQ(p.getId(), -1);
  p.kill(15);
  p.kill(9);
  int status = 0;
  EXPECT_THROW(p.wait(&status), Exception);
}

struct StartFailure {
  const char* program;
  int error;
};

TEST_F(ProcessTest, StartReportsExecFailures) {
  // A missing path, a name not found in any PATH directory, and a directory, which cannot be
  // executed and gives EACCES.
  const StartFailure cases[] = {
      {"/nonexistent/zelto-program", ENOENT},
      {"zelto-no-such-program-on-path", ENOENT},
      {"/", EACCES},
  };
  for (const StartFailure& f : cases) {
    Process p;
    FileHandle in, out, err;
    const char* argv[] = {"x", "a", nullptr};
    try {
      p.start(f.program, argv, &in, &out, &err);
      ADD_FAILURE() << f.program << " started";
    } catch (const CException& e) {
      EXPECT_EQ(e.getErrno(), static_cast<unsigned>(f.error)) << f.program;
      EXPECT_EQ(std::string(e.what()).rfind("CreateProcess failed: ", 0), 0u) << e.what();
      EXPECT_EQ(e.getFacility(), 2);
    }
    EXPECT_FALSE(p.isStarted());
    EXPECT_EQ(p.getId(), -1);
    // The caller's ends stay; nobody holds the others any more.
    ASSERT_TRUE(in.isOpen());
    // With no reader left the write fails with an exception, and the output end below reports a
    // hang-up at once. Both show that a failed start leaves no copy of the child's ends open.
    EXPECT_THROW(in.write("x", 1), CException);
    short ev = kIn;
    ASSERT_EQ(out.poll(&ev, 30000), 1);
    EXPECT_EQ(ev, kHup);
  }
}

// The name has no slash, so the program must be looked up on the PATH.
TEST_F(ProcessTest, ProgramsAreFoundOnThePath) {
  Process p;
  FileHandle in, out, err;
  const char* argv[] = {"true", nullptr};
  p.start("true", argv, &in, &out, &err);
  int status = -1;
  p.wait(&status);
  EXPECT_EQ(status, 0);
}

struct WaitInterrupt {
  // True for the signal event shared by the whole process, false for the event of the waiting
  // thread alone.
  bool global;
  const char* text;
};

class ProcessWaitInterruptTest : public ProcessTest,
                                 public ::testing::WithParamInterface<WaitInterrupt> {};

// Expects the wait to end with a plain Exception: an interruption carries no system error number,
// so a CException counts as a failure.
void expectPlainInterrupt(const char* text, const std::function<void()>& wait) {
  try {
    wait();
    ADD_FAILURE() << "wait returned";
  } catch (const CException& e) {
    ADD_FAILURE() << "interrupt with an error number: " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), text);
    EXPECT_EQ(e.getFacility(), 2);
    EXPECT_EQ(e.getPriority(), 3);
  }
}

TEST_P(ProcessWaitInterruptTest, SignalBeforeTheWaitEndsItAndTheChildStaysHeld) {
  Child c;
  c.start({"cat"});
  if (GetParam().global) {
    Zelto::sendSignal(15);
  } else {
    // The wait below runs on this same thread, so setting the thread's own event is enough to
    // interrupt it.
    Zelto::ThreadEventData::getThreadEventData()->hEvent.set();
  }
  int status = 0;
  expectPlainInterrupt(GetParam().text, [&] { c.process.wait(&status); });
  // The interruption does not give up the child, so a later wait can still collect its exit code.
  EXPECT_TRUE(c.process.isStarted());
  c.io[0].close();  // the child ends when its input does
  EXPECT_EQ(c.finish(), 0);
}

TEST_P(ProcessWaitInterruptTest, SignalDuringTheWaitEndsItAndALaterWaitGetsTheCode) {
  Child c;
  c.start({"cat"});
  // Each thread has its own event data, so the waiter publishes a pointer to its own for the main
  // thread to signal.
  std::atomic<Zelto::ThreadEventData*> waiterEvents{nullptr};
  std::atomic<bool> interrupted{false};
  std::string message;
  int status = 12345;
  std::thread waiter([&] {
    waiterEvents = Zelto::ThreadEventData::getThreadEventData();
    try {
      c.process.wait(&status);
    } catch (const CException&) {
    } catch (const Exception& e) {
      message = e.what();
      interrupted = true;
    }
    // The second wait gets the exit code, after the main thread has closed the child's input.
    if (interrupted) c.process.wait(&status);
  });
  while (waiterEvents.load() == nullptr) std::this_thread::yield();
  Zelto::Event* watched = GetParam().global ? Zelto::getSignalWinEventHandle()
                                            : &waiterEvents.load()->hEvent;
  // Signalling only once the event counts a waiter makes sure the signal arrives during the wait,
  // not before it.
  ASSERT_TRUE(eventually([&] { return watched->waiterCount() > 0; }));
  if (GetParam().global) {
    Zelto::sendSignal(15);
  } else {
    watched->set();
  }
  ASSERT_TRUE(eventually([&] { return interrupted.load(); }));
  c.io[0].close();
  waiter.join();
  EXPECT_EQ(message, GetParam().text);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(c.process.isStarted());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ProcessWaitInterruptTest,
    ::testing::Values(
        WaitInterrupt{true, "Wait for end of process has been interrupted by a global signal"},
        WaitInterrupt{false,
                      "Wait for end of process has been interrupted by a thread signal"}));

TEST_F(ProcessTest, AnEndedChildWinsOverAPendingSignal) {
  Child c;
  c.start({"exit", "4"});
  std::string out, err;
  c.drain(&out, &err);  // both ends closed: the child has exited
  // Closed pipes do not yet prove that the child can be collected, so the test waits for the
  // zombie state before sending the signal.
  ASSERT_TRUE(eventually([&] { return procState(c.process.getId()) == 'Z'; }));
  Zelto::sendSignal(15);
  int status = 0;
  c.process.wait(&status);
  EXPECT_EQ(status, 4);
  // The wait returned the exit code without using up the signal, so it is cleared here for the
  // tests that follow.
  Zelto::getSignalWinEventHandle()->reset();
}

TEST_F(ProcessTest, ChildrenLetGoOfAreStillReaped) {
  int first = 0, second = 0;
  FileHandle firstIn, firstOut, firstErr;
  {
    Process p;
    const char* argv[] = {"x", "cat", nullptr};
    p.start(CHILD_HELPER, argv, &firstIn, &firstOut, &firstErr);
    first = p.getId();
    // Starting again lets go of the first child without waiting.
    Child c;
    c.start({"cat"});
    FileHandle in, out, err;
    // Starting again on an object that still holds a child drops the first one, which is still
    // running as its input is open. Its id is therefore still taken and the second must differ.
    p.start(CHILD_HELPER, argv, &in, &out, &err);
    second = p.getId();
    EXPECT_NE(first, second);
    EXPECT_TRUE(p.isStarted());
    in.close();
    c.io[0].close();
    EXPECT_EQ(c.finish(), 0);
  }  // the destructor lets go of the second one
  // The first child ends only now, long after its object let go of it, so somebody other than the
  // object has to collect it.
  firstIn.close();
  EXPECT_TRUE(eventually([&] { return reapedChild(first); })) << "first child left a zombie";
  EXPECT_TRUE(eventually([&] { return reapedChild(second); })) << "second child left a zombie";
}

TEST_F(ProcessTest, AStoppedReaperIsJoinedAndTheNextLetGoStartsItAgain) {
  const char* argv[] = {"x", "cat", nullptr};
  int first = 0;
  FileHandle firstIn, firstOut, firstErr;
  {
    Process p;
    p.start(CHILD_HELPER, argv, &firstIn, &firstOut, &firstErr);
    first = p.getId();
  }  // let go of while it runs
  // Stopped while the first child still runs, so that child must remain known for later
  // collection.
  Zelto::stopReaper();
  firstIn.close();
  ASSERT_TRUE(eventually([&] { return ended(first); }));
  // No thread reaps it now: it stays a zombie of ours.
  EXPECT_FALSE(reapedChild(first));
  // Letting go of a second child must bring the reaper back, and it must then collect both: the
  // new child and the zombie left from before the stop.
  int second = 0;
  FileHandle secondIn, secondOut, secondErr;
  {
    Process p;
    p.start(CHILD_HELPER, argv, &secondIn, &secondOut, &secondErr);
    second = p.getId();
  }
  secondIn.close();
  EXPECT_TRUE(eventually([&] { return reapedChild(first); })) << "first child left a zombie";
  EXPECT_TRUE(eventually([&] { return reapedChild(second); })) << "second child left a zombie";
}

TEST_F(ProcessTest, ChildrenOnSeveralThreadsAtOnce) {
  const int kThreads = 4;
  const int kRounds = 5;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Child c;
        // Half of the 4 * 5 = 20 rounds wait for their child and check its output; the rest drop a
        // running one. Starting, waiting and background reaping thus overlap across threads.
        if ((t + r) % 2 == 0) {
          c.start({"lines", "3"});
          std::string out, err;
          c.drain(&out, &err);
          int status = -1;
          c.process.wait(&status);
          if (status == 0 && out == "line 1\nline 2\nline 3\n") ++good;
        } else {
          // This branch counts as good without a check; the end-of-program check finds any zombie
          // it leaves.
          c.start({"cat"});  // let go of while it runs; its input ends with the handles
          ++good;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
}

// After every test of this program: each child the tests started has been reaped.
class NoZombieLeft : public ::testing::Environment {
 public:
  void TearDown() override {
    // Polled because dropped children are collected in the background, possibly a little after the
    // last test.
    EXPECT_TRUE(eventually([] { return zombieChildren().empty(); }))
        << zombieChildren().size() << " zombie children left";
  }
};

// Initialised before main runs, which registers the check without a main of our own; the variable
// exists only for that call. The test framework takes ownership of the object and deletes it.
const ::testing::Environment* const noZombieLeft =
    ::testing::AddGlobalTestEnvironment(new NoZombieLeft);

}  // namespace
