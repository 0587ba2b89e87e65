// Tests of file handles and pipes: the buffered poll and read, the end-of-input rule,
// time-outs, interruptions by the global and the thread signal event, and failures.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base_test_util.h"
#include "zeltoevent.h"
#include "zeltoexception.h"
#include "zeltofile.h"

using Zelto::CException;
using Zelto::Exception;
using Zelto::FileHandle;

namespace {

// A caller asks poll for kIn, and the same variable then holds the answer: kIn for input, kHup for
// the end of input, or 0 for nothing. It therefore has to be set again before each call.
const short kIn = 1;
const short kHup = 16;

// Every test starts and ends without a pending stop request.
class FileTest : public basetest::SignalClean {};

// The whole text must be taken by one write. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void writeAll(FileHandle& h, const std::string& s) {
  ASSERT_EQ(h.write(s.data(), static_cast<int>(s.size())), static_cast<int>(s.size()));
}

// One read of up to n bytes, cut to what arrived. An empty result means the end of input or n = 0;
// a negative count is reported as a failure and also gives an empty string.
std::string readSome(FileHandle& h, int n) {
  std::string buf(static_cast<size_t>(n), '\0');
  int got = h.read(&buf[0], n);
  EXPECT_GE(got, 0);
  buf.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return buf;
}

// The letters repeat every 26 positions, so a lost or shifted piece shows in a comparison, which a
// run of one letter would hide.
std::string pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Waits (generously) until `e` has a waiter, so a signal is sent while the wait runs.
void awaitWaiter(Zelto::Event* e) {
  // Up to 20000 sleeps of at least 1 ms allow some 20 seconds, but the loop ends as soon as a
  // waiter is registered.
  for (int i = 0; i < 20000 && e->waiterCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(e->waiterCount(), 0);
}

TEST_F(FileTest, LastBytesComeWithInputThenHangup) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  writeAll(w, "xyz");
  // Data and the end of the pipe are now both pending, and poll must report them one after the
  // other so that a caller who stops at the hangup loses nothing.
  w.close();
  short ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(ev, kIn);  // input only, even though the writer is gone
  EXPECT_EQ(readSome(r, 10), "xyz");
  ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(ev, kHup);
  EXPECT_EQ(readSome(r, 10), "");
  ev = kIn;  // the end stays reported
  ASSERT_EQ(r.poll(&ev, 0), 1);
  EXPECT_EQ(ev, kHup);
}

TEST_F(FileTest, SmallBufferHandsOutEverythingBeforeHangup) {
  // The buffer holds 4 bytes and each read asks for at most 3, so the 21 bytes need many rounds
  // and the buffer is often left partly read.
  FileHandle r(4), w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritBoth);
  const std::string text = "line 1\nline 2\nline 3\n";
  writeAll(w, text);
  w.close();
  std::string got;
  for (;;) {
    short ev = kIn;
    // The limit of 5 seconds turns a lost event into a failure instead of a test that hangs.
    ASSERT_EQ(r.poll(&ev, 5000), 1);
    if (ev == kHup) break;
    ASSERT_EQ(ev, kIn);
    got += readSome(r, 3);
  }
  EXPECT_EQ(got, text);
  EXPECT_EQ(readSome(r, 3), "");
}

TEST_F(FileTest, ZeroTimeoutReturnsAtOnceAndALaterPollCollects) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  short ev = kIn;
  EXPECT_EQ(r.poll(&ev, 0), 0);
  EXPECT_EQ(ev, 0);
  writeAll(w, "a");
  // The empty poll has set ev to 0, so the request must be made again or the next poll would ask
  // for nothing.
  ev = kIn;
  ASSERT_EQ(r.poll(&ev, 0), 1);
  EXPECT_EQ(ev, kIn);
  EXPECT_EQ(readSome(r, 5), "a");
}

TEST_F(FileTest, TimeOutEndsAnEmptyPoll) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  auto t0 = std::chrono::steady_clock::now();
  short ev = kIn;
  EXPECT_EQ(r.poll(&ev, 150), 0);
  EXPECT_EQ(ev, 0);
  // The lower bound is 100 ms for a wait of 150 ms to allow for clock differences. There is no
  // upper bound because a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
}

TEST_F(FileTest, ShortReadLeavesTheRestBuffered) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  // 4096 bytes fit into the pipe, so the write finishes although nobody is reading yet.
  const std::string text = pattern(4096);
  writeAll(w, text);
  short ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(readSome(r, 10), text.substr(0, 10));
  ev = kIn;
  ASSERT_EQ(r.poll(&ev, 0), 1);  // buffered: reported without waiting
  EXPECT_EQ(ev, kIn);
  // The request is larger than the rest: the 4086 bytes left come back without waiting for more.
  EXPECT_EQ(readSome(r, 8192), text.substr(10));
}

TEST_F(FileTest, ReadWithoutPollReadsOnceAndSeesTheEnd) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  writeAll(w, "hello");
  EXPECT_EQ(readSome(r, 2), "he");
  EXPECT_EQ(readSome(r, 10), "llo");
  w.close();
  // With the writer gone and the data used up, a read returns 0 bytes at once, even though no poll
  // has seen the end before.
  EXPECT_EQ(readSome(r, 10), "");
  EXPECT_EQ(readSome(r, 0), "");
}

TEST_F(FileTest, StaticPollAnswersFromABufferWithoutWaiting) {
  FileHandle hs[4];
  FileHandle wa, wb, wc;
  FileHandle::openPipe(&hs[0], &wa, FileHandle::inheritNone);
  FileHandle::openPipe(&hs[1], &wb, FileHandle::inheritNone);
  FileHandle::openPipe(&hs[2], &wc, FileHandle::inheritNone);
  // hs[3] stays closed.
  writeAll(wa, "abcdef");
  // A request of 0 leaves a handle out, so only hs[0] can end this wait, which has no time limit.
  short ev[4] = {kIn, 0, 0, 0};
  ASSERT_EQ(FileHandle::poll(hs, ev, 4, -1), 1);
  EXPECT_EQ(readSome(hs[0], 2), "ab");  // four bytes stay buffered

  writeAll(wc, "c");  // hs[2] is not asked for input
  short ev2[4] = {kIn, kIn, 0, kIn};
  auto t0 = std::chrono::steady_clock::now();
  // The result counts handles with an answer. hs[0] answers from its buffer, hs[1] is empty, hs[2]
  // has data but was not asked, and hs[3] is closed, which makes 1.
  EXPECT_EQ(FileHandle::poll(hs, ev2, 4, 60000), 1);
  // Half of the 60-second limit separates an immediate answer from a full wait and still leaves
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(ev2[0], kIn);
  EXPECT_EQ(ev2[1], 0);
  EXPECT_EQ(ev2[2], 0);
  EXPECT_EQ(ev2[3], 0);

  // The others are looked at once as well: data already in hs[1] is reported too.
  writeAll(wb, "b");
  short ev3[4] = {kIn, kIn, kIn, kIn};
  // Now hs[2] is asked as well and hs[1] has data, so three handles answer, and the closed one
  // still gives 0.
  EXPECT_EQ(FileHandle::poll(hs, ev3, 4, 0), 3);
  EXPECT_EQ(ev3[0], kIn);
  EXPECT_EQ(ev3[1], kIn);
  EXPECT_EQ(ev3[2], kIn);
  EXPECT_EQ(ev3[3], 0);
  EXPECT_EQ(readSome(hs[1], 5), "b");
  EXPECT_EQ(readSome(hs[2], 5), "c");
}

TEST_F(FileTest, StaticPollWaitsForTheFirstInput) {
  FileHandle hs[2];
  FileHandle wa, wb;
  FileHandle::openPipe(&hs[0], &wa, FileHandle::inheritNone);
  FileHandle::openPipe(&hs[1], &wb, FileHandle::inheritNone);
  short ev[2] = {kIn, kIn};
  EXPECT_EQ(FileHandle::poll(hs, ev, 2, 0), 0);
  std::thread writer([&] {
    // The poll also waits on the global signal event, so a waiter there shows that it has begun;
    // the byte then arrives during the wait and not before it.
    awaitWaiter(Zelto::getSignalWinEventHandle());
    wb.write("z", 1);
    wb.close();
  });
  short ev2[2] = {kIn, kIn};
  int n = FileHandle::poll(hs, ev2, 2, -1);
  // The thread is joined before the ASSERT below, because returning from the test with a joinable
  // thread would end the program.
  writer.join();
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ev2[0], 0);
  EXPECT_EQ(ev2[1], kIn);
  EXPECT_EQ(readSome(hs[1], 4), "z");
  short ev3[2] = {kIn, kIn};
  // hs[0] still has an open writer and no data, so the single answer is the hangup of hs[1], held
  // back until its byte had been read.
  EXPECT_EQ(FileHandle::poll(hs, ev3, 2, -1), 1);
  EXPECT_EQ(ev3[1], kHup);
}

struct InterruptCase {
  bool global;        // the global signal event, else the thread's own signal event
  const char* text;   // start of the message
};

class FileInterruptTest : public FileTest,
                          public ::testing::WithParamInterface<InterruptCase> {};

// td is used only for the thread's own event, and it must belong to the thread that polls, not to
// the one that calls this function.
void raise(bool global, Zelto::ThreadEventData* td) {
  if (global) {
    Zelto::sendSignal(15);
  } else {
    td->hEvent.set();
  }
}

void expectInterrupt(const CException& e, const char* text) {
  EXPECT_TRUE(e.isInterrupt());
  EXPECT_EQ(e.getErrno(), 10004u);
  EXPECT_EQ(e.getFacility(), 2);
  EXPECT_EQ(e.getPriority(), 3);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // system text that follows is left open.
  EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
}

TEST_P(FileInterruptTest, SignalBeforeThePollEndsIt) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  // The poll below runs in this same thread, so this thread's event is the right one. The signal
  // is set before anyone waits and has to stay pending until the poll looks at it.
  raise(GetParam().global, Zelto::ThreadEventData::getThreadEventData());
  short ev = kIn;
  try {
    r.poll(&ev, -1);
    FAIL() << "poll was not interrupted";
  } catch (const CException& e) {
    expectInterrupt(e, GetParam().text);
  }
  if (GetParam().global) {
    // The poll consumes the event, but the number of the global signal can still be asked for
    // afterwards.
    EXPECT_EQ(Zelto::getHupSignalCatched(), 15);
  }
  // The signal was consumed: the next poll waits normally.
  writeAll(w, "q");
  ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(readSome(r, 4), "q");
}

TEST_P(FileInterruptTest, SignalDuringThePollEndsItAndTheNextPollStillGetsTheData) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  // The event data belong to the thread that asks for them, so the poller fetches its own and
  // publishes the pointer here. A value other than null also tells the test that the thread is
  // running.
  std::atomic<Zelto::ThreadEventData*> pollerEvents{nullptr};
  std::atomic<bool> interrupted{false};
  // These two strings need no lock because the test reads them after the join.
  std::string message;
  std::string data;
  std::thread poller([&] {
    pollerEvents = Zelto::ThreadEventData::getThreadEventData();
    short ev = kIn;
    try {
      r.poll(&ev, -1);
    } catch (const CException& e) {
      message = e.what();
      interrupted = e.isInterrupt();
    }
    ev = kIn;
    // The interrupted poll must leave the handle usable, so this second wait on it has to deliver
    // the bytes written later.
    if (r.poll(&ev, -1) == 1 && ev == kIn) data = readSome(r, 8);
  });
  while (pollerEvents.load() == nullptr) std::this_thread::yield();
  Zelto::Event* watched = GetParam().global ? Zelto::getSignalWinEventHandle()
                                            : &pollerEvents.load()->hEvent;
  // The signal is sent only once the poller waits on this event; otherwise this would repeat the
  // case of a signal that is already pending.
  awaitWaiter(watched);
  raise(GetParam().global, pollerEvents.load());
  // The poller's second wait begins only after the first one has ended.
  for (int i = 0; i < 20000 && !interrupted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Writing earlier could end the first poll by input instead of by the signal. If the
  // interruption never came, these bytes still release the poller, so the join returns.
  w.write("late", 4);
  poller.join();
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(message.rfind(GetParam().text, 0), 0u) << message;
  EXPECT_EQ(data, "late");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FileInterruptTest,
    ::testing::Values(
        InterruptCase{true, "Wait for file descriptor has been interrupted by a global signal"},
        InterruptCase{false,
                      "Wait for file descriptor has been interrupted by a thread signal"}));

TEST_F(FileTest, ReadyInputWinsOverAPendingSignal) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  writeAll(w, "d");
  // Input and signal are both pending before the poll. The input is reported and the signal is not
  // used up, so no stop request gets lost.
  Zelto::sendSignal(15);
  short ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(ev, kIn);
  EXPECT_EQ(readSome(r, 4), "d");
  ev = kIn;  // the signal is still there for the next wait
  // The pipe is empty by now, so only the signal left over from before can end this endless wait.
  EXPECT_THROW(r.poll(&ev, -1), CException);
}

TEST_F(FileTest, PollWithoutAskingOnlyWaitsOutTheTime) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  writeAll(w, "x");
  // With nothing asked for, the byte in the pipe does not count: the poll waits out its 20 ms and
  // returns 0.
  short ev = 0;
  EXPECT_EQ(r.poll(&ev, 20), 0);
  EXPECT_EQ(ev, 0);
  Zelto::sendSignal(2);
  ev = 0;
  // Even a poll that asks for nothing can be interrupted, which makes it usable as a sleep that a
  // signal ends.
  EXPECT_THROW(r.poll(&ev, -1), CException);
  ev = kIn;
  // The byte was neither reported nor lost by the two polls before and is found as soon as input
  // is asked for.
  EXPECT_EQ(r.poll(&ev, 0), 1);
}

TEST_F(FileTest, ClosedHandlesRefuseEveryOperation) {
  // The lambdas capture nothing, so they convert to plain function pointers and one loop can run
  // all three operations.
  struct Case {
    const char* text;
    void (*op)(FileHandle&);
  } cases[] = {
      {"Cannot poll a closed file descriptor.",
       [](FileHandle& h) {
         short ev = kIn;
         h.poll(&ev, 0);
       }},
      {"Cannot read on a closed file descriptor.",
       [](FileHandle& h) {
         char c;
         h.read(&c, 1);
       }},
      {"Cannot write to a closed file descriptor.", [](FileHandle& h) { h.write("x", 1); }},
  };
  for (const Case& c : cases) {
    FileHandle h;
    EXPECT_FALSE(h.isOpen());
    EXPECT_EQ(h.getHandle(), -1);
    // The handler for CException has to come first, because the one for its base type Exception
    // would catch it as well. Using a closed handle is a misuse and carries no system error
    // number.
    try {
      c.op(h);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const CException& e) {
      ADD_FAILURE() << "a system error for " << c.text << ": " << e.what();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.text);
      EXPECT_EQ(e.getFacility(), 2);
      EXPECT_EQ(e.getPriority(), 3);
    }
  }
  // The static poll gives a closed handle 0 instead.
  FileHandle closed[1];
  short ev = kIn;
  EXPECT_EQ(FileHandle::poll(closed, &ev, 1, 0), 0);
  EXPECT_EQ(ev, 0);
}

TEST_F(FileTest, WritingToAPipeWithoutReaderFailsWithEpipe) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  r.close();
  try {
    // By default such a write raises SIGPIPE, which ends the process. The exception can be seen
    // only while that signal is ignored, blocked or handled.
    w.write("abc", 3);
    FAIL() << "write succeeded";
  } catch (const CException& e) {
    EXPECT_EQ(e.getErrno(), static_cast<unsigned>(EPIPE));
    EXPECT_EQ(std::string(e.what()).rfind("Write to file handle failed: ", 0), 0u) << e.what();
  }
}

TEST_F(FileTest, FilesOpenInTheirModes) {
  char dir[] = "/tmp/zelto-file-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f";
  {
    FileHandle h;
    // The directory is new, so the file does not exist yet and this mode has to create it.
    h.openFile(path.c_str(), FileHandle::modeWrite);
    EXPECT_TRUE(h.isOpen());
    EXPECT_NE(fcntl(h.getHandle(), F_GETFD) & FD_CLOEXEC, 0);
    writeAll(h, "content");
  }
  {
    FileHandle h;
    h.openFile(path.c_str(), FileHandle::modeRead);
    short ev = kIn;
    ASSERT_EQ(h.poll(&ev, -1), 1);
    EXPECT_EQ(ev, kIn);
    EXPECT_EQ(readSome(h, 100), "content");
    ev = kIn;
    // The system reports a regular file as readable even at its end, so the hangup must come from
    // a read that found nothing more.
    ASSERT_EQ(h.poll(&ev, -1), 1);
    EXPECT_EQ(ev, kHup);
  }
  {
    FileHandle h;
    h.openFile(path.c_str(), FileHandle::modeWrite);  // truncates
    h.close();
    h.openFile(path.c_str(), FileHandle::modeReadWrite);
    // Reading nothing proves that opening for writing emptied the file, which held "content"
    // before.
    EXPECT_EQ(readSome(h, 100), "");
  }
  std::string missing = std::string(dir) + "/missing";
  // These two modes need an existing file. modeWrite is left out because it would create one.
  for (FileHandle::Mode m : {FileHandle::modeRead, FileHandle::modeReadWrite}) {
    FileHandle h;
    try {
      h.openFile(missing.c_str(), m);
      ADD_FAILURE() << "opened a missing file";
    } catch (const CException& e) {
      EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ENOENT));
      EXPECT_EQ(std::string(e.what()).rfind("Cannot open file " + missing + ": ", 0), 0u)
          << e.what();
    }
    // A failed open must leave the handle closed, not holding an invalid descriptor that counts as
    // open.
    EXPECT_FALSE(h.isOpen());
  }
  // The file goes first because rmdir removes only empty directories.
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(FileTest, OpenAdoptsADescriptorAndForgetsTheOldEnd) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  w.close();
  short ev = kIn;
  // The handle is brought to its end of input first, so that the remembered end would spoil the
  // polls on the new descriptor if open() kept it.
  ASSERT_EQ(r.poll(&ev, -1), 1);
  ASSERT_EQ(ev, kHup);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The handle takes over fds[0] under the same number, without a duplicate. fds[1] stays with the
  // test, which closes it itself.
  r.open(fds[0], FileHandle::modeRead);
  EXPECT_EQ(r.getHandle(), fds[0]);
  ASSERT_EQ(::write(fds[1], "n", 1), 1);
  ev = kIn;
  ASSERT_EQ(r.poll(&ev, -1), 1);
  EXPECT_EQ(ev, kIn);
  EXPECT_EQ(readSome(r, 4), "n");
  ::close(fds[1]);
}

TEST_F(FileTest, PipeEndsAreCloseOnExec) {
  FileHandle r, w;
  // Both ends keep the close-on-exec flag even when inheritBoth is asked for, so a child started
  // with exec does not get them by accident.
  FileHandle::openPipe(&r, &w, FileHandle::inheritBoth);
  EXPECT_NE(fcntl(r.getHandle(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(w.getHandle(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FileTest, StandardHandleIsAPrivateCopy) {
  // The tests may run without a standard input, and the handle must then be closed instead of
  // failing.
  bool hasStdin = fcntl(0, F_GETFD) != -1;
  {
    FileHandle in(FileHandle::stdIn);
    EXPECT_EQ(in.isOpen(), hasStdin);
    if (hasStdin) {
      // A copy numbered 0 to 2 could take the place of a standard stream that is closed.
      EXPECT_GE(in.getHandle(), 3);
      EXPECT_NE(fcntl(in.getHandle(), F_GETFD) & FD_CLOEXEC, 0);
    }
  }
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, hasStdin);  // still there after the handle closed
  FileHandle err(FileHandle::stdErr);
  ASSERT_TRUE(err.isOpen());
  // Writing zero bytes returns 0 and leaves the error output unchanged.
  EXPECT_EQ(err.write("", 0), 0);
}

TEST_F(FileTest, FailedPipesAreNamedByProcessAndNumber) {
  FileHandle r, w;
  FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  int oldRead = r.getHandle();
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Duplicating from 0 upwards yields the lowest free number. The copy is closed again, as just
  // its number is needed.
  int lowestFree = fcntl(0, F_DUPFD, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  struct rlimit tight = saved;
  // The limit is one above the highest number allowed. If 9 is the lowest free one, a limit of 9
  // permits 0 to 8, which are all in use, so the next pipe must fail.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below is taken
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string first, second;
  unsigned firstErr = 0;
  // No fatal check stands between here and the restored limit, because leaving the test early
  // would keep later tests from opening files.
  try {
    FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  } catch (const CException& e) {
    first = e.what();
    firstErr = e.getErrno();
  }
  try {
    FileHandle::openPipe(&r, &w, FileHandle::inheritNone);
  } catch (const CException& e) {
    second = e.what();
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(firstErr, static_cast<unsigned>(EMFILE));
  // The ends stay as they were.
  EXPECT_EQ(r.getHandle(), oldRead);
  const std::string prefix = "creating Win32 pipe zelto_" + std::to_string(getpid()) + "_";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
  // The number follows the prefix, and atol stops at the first character that is no digit. The
  // ASSERTs above make sure the prefix is there, so the offset stays inside the string.
  long n1 = std::atol(first.c_str() + prefix.size());
  long n2 = std::atol(second.c_str() + prefix.size());
  EXPECT_GE(n1, 2);  // the pipe made above came first
  // A failed attempt uses up its number too, so two failures in a row differ by exactly 1.
  EXPECT_EQ(n2, n1 + 1);
  EXPECT_NE(first.find(" failed: "), std::string::npos) << first;
}

}  // namespace
