// Result streams through the ORB: block reads, getters, close, release of closed and
// idle streams, failures; and the in-memory client stream of the test support.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filemimeinputstream.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "tempdir.h"

// The largest array allocation since the last reset, to see what a read allocates.
static std::atomic<size_t> largestArray{0};
// Keeps a running maximum without a lock, since ORB threads and the test thread may allocate at
// once. A failed compare_exchange_weak reloads `seen`, so the loop ends as soon as another thread
// has stored a larger size. Only array forms are counted: the growth of a std::string goes through
// plain operator new and leaves the figure alone.
void* operator new[](size_t size) {
  size_t seen = largestArray.load();
  while (size > seen && !largestArray.compare_exchange_weak(seen, size)) {
  }
  // A size of 0 must still give a distinct non-null pointer, hence the one byte.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Both delete forms have to be replaced along with new[], because the memory comes from malloc and
// the sized form may be the one that is called.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using preview::FileMimeInputStream;

// The clock the streams see in these tests.
std::atomic<int64_t> fakeNow{1000000};
int64_t fakeClock() { return fakeNow.load(); }

// The number of descriptors this process has open.
size_t openDescriptors() {
  // The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
  // the same in each call, so only the difference between two counts means anything.
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// True when this process has `path` open.
bool fileIsOpen(const std::string& path) {
  // Looks at descriptors 0 to 1023 only. The link text is compared as a string, so `path` must be
  // absolute and free of symbolic links. readlink adds no terminating zero, which is why its
  // length is passed on.
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, PATH_MAX);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
  }
  return false;
}

// Waits, with a generous bound, until the servant behind `path` has closed its file.
bool fileClosesSoon(const std::string& path) {
  // Up to 500 waits of 10 ms, about 5 s. Waiting is needed because deactivation finishes only
  // after running requests have ended, possibly on another thread.
  for (int i = 0; i < 500; ++i) {
    if (!fileIsOpen(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The bytes repeat every 251 positions, which does not divide the block size of 4096: offset 0
// holds 7 and offset 4096 holds 196. A block that is repeated, lost or out of order therefore
// shows in a comparison.
std::string pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) % 251);
  return data;
}

// The explicit length keeps zero bytes, which pattern() does produce.
std::string toString(const preview::OctetSeq& block) {
  return std::string(reinterpret_cast<const char*>(block.get_buffer()), block.length());
}

// A stream that still exists answers a real request here, so in the idle tests this is asked only
// when the stream should be gone or no further pass follows. Exceptions other than
// OBJECT_NOT_EXIST go through to the test.
bool objectGone(preview::IMimeInputStream_ptr ref) {
  try {
    ref->getStreamSize();
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return true;
  }
  return false;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock must be in place before the pass below, which measures idle time with it. fakeNow
    // is never turned back between tests, so streams left by an earlier test look old, not new.
    FileMimeInputStream::setClock(fakeClock);
    // Every earlier stream is idle by now: start from an empty registry.
    fakeNow += 1000;
    FileMimeInputStream::garbageCollect();
  }
  void TearDown() override { FileMimeInputStream::setClock(nullptr); }

  // The caller owns the returned reference and puts it in a _var. The servant is not deleted here:
  // the POA and the registry hold it, and the file closes when both have let go.
  preview::IMimeInputStream_ptr create(const std::string& path,
                                       PortableServer::POA_ptr poa = QuorTest::rootPoa()) {
    FileMimeInputStream* servant =
        FileMimeInputStream::create(poa, "unique-" + path, "pretty.png", path, "image/png");
    return servant->_this();
  }

  QuorTest::TempDir dir_;
};

TEST_F(StreamTest, ServesTheFileInBlocksThroughTheOrb) {
  std::string data = pattern(10000);
  std::string path = dir_.writeFile("result.png", data);
  preview::IMimeInputStream_var stream = create(path);

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(stream->getStreamSize(), 10000u);
  EXPECT_DOUBLE_EQ(stream->getTimestamp(), static_cast<double>(st.st_mtime));
  CORBA::String_var mime = stream->getMimeType(), pretty = stream->getPrettyName(),
                    unique = stream->getUniqueName();
  EXPECT_STREQ(mime.in(), "image/png");
  EXPECT_STREQ(pretty.in(), "pretty.png");
  EXPECT_EQ(std::string(unique.in()), "unique-" + path);

  std::vector<size_t> sizes;
  std::string received;
  // The bound of 10 keeps a stream that never reports its end from hanging the test. Four reads
  // are expected: 10000 - 2 * 4096 leaves 1808 for the third, and the fourth is empty.
  for (int i = 0; i < 10; ++i) {
    preview::OctetSeq_var block = stream->readBlock(4096);
    sizes.push_back(block->length());
    if (block->length() == 0) break;
    received += toString(block.in());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808, 0}));
  EXPECT_EQ(received, data);
  // At the end every further block is empty too.
  preview::OctetSeq_var again = stream->readBlock(4096);
  EXPECT_EQ(again->length(), 0u);
  stream->close();
}

TEST_F(StreamTest, BlockSizeEdges) {
  // Five bytes more than three full blocks of 1 << 20, so the data needs at least four reads and
  // does not end on a block boundary.
  std::string data = pattern(3 * 1024 * 1024 + 5);
  std::string path = dir_.writeFile("big.bin", data);
  preview::IMimeInputStream_var stream = create(path);

  // An empty block normally means the end of the data, but a request for 0 bytes must not move the
  // position: the loop below still receives everything from the first byte.
  preview::OctetSeq_var empty = stream->readBlock(0);
  EXPECT_EQ(empty->length(), 0u);

  try {
    stream->readBlock(-1);
    ADD_FAILURE() << "negative block size accepted";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "Invalid block size -1.");
  }

  // A huge request is served in bounded blocks, never allocated at its own size.
  std::string received;
  // Reset only now, so that creating the stream and the earlier calls do not count.
  largestArray = 0;
  for (;;) {
    preview::OctetSeq_var block = stream->readBlock(0x7fffffff);
    EXPECT_LE(block->length(), 1u << 20);
    if (block->length() == 0) break;
    received += toString(block.in());
  }
  // The probe does see the block buffers: the largest is one full block.
  EXPECT_GE(largestArray.load(), 1u << 20);
  EXPECT_LE(largestArray.load(), (1u << 20) + 4096);
  EXPECT_EQ(received, data);
  stream->close();

  // A small file asked for with a huge size allocates no more than it holds.
  std::string small = dir_.writeFile("small.bin", "0123456789");
  preview::IMimeInputStream_var smallStream = create(small);
  largestArray = 0;
  preview::OctetSeq_var block = smallStream->readBlock(0x7fffffff);
  EXPECT_EQ(toString(block.in()), "0123456789");
  // The limit lies far below 1 << 20, so a buffer of full block size for these 10 bytes would fail
  // here.
  EXPECT_LE(largestArray.load(), 4096u);
  smallStream->close();
}

// getStreamSize returns a 32-bit ULong. 5000000000 - 4294967296 = 705032704 is what remains of the
// size.
TEST_F(StreamTest, SizeOfAFileBeyondFourGigabytesIsItsLowBits) {
  std::string path = dir_.file("sparse.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The LL suffix makes the product 64-bit; in int it would overflow.
  const off_t size = 5LL * 1000 * 1000 * 1000;
  // ftruncate sets the length without writing data, so the file takes hardly any disk space where
  // sparse files are supported.
  if (ftruncate(fd, size) != 0) {
    close(fd);
    GTEST_SKIP() << "no sparse files here";
  }
  close(fd);
  preview::IMimeInputStream_var stream = create(path);
  EXPECT_EQ(stream->getStreamSize(), static_cast<CORBA::ULong>(size & 0xffffffff));
  stream->close();
}

TEST_F(StreamTest, MissingFileRaisesIOErrorAndLeavesNothing) {
  std::string path = dir_.file("missing.png");
  const size_t fdsBefore = openDescriptors();
  try {
    FileMimeInputStream::create(QuorTest::rootPoa(), "u", "p", path, "image/png");
    ADD_FAILURE() << "created a stream over a missing file";
  } catch (const preview::IOError& e) {
    EXPECT_EQ(std::string(e.message.in()), "Error opening file " + path + ": No such file or directory.");
  }
  // Nothing is left: no file made at the path, no descriptor kept open.
  struct stat st;
  // lstat does not follow links, so even a dangling link left at the path would be noticed.
  EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " was created";
  EXPECT_EQ(openDescriptors(), fdsBefore);
}

TEST_F(StreamTest, CloseDeactivatesAndTheNextPassReleases) {
  std::string path = dir_.writeFile("closed.png", "abc");
  preview::IMimeInputStream_var stream = create(path);
  EXPECT_TRUE(fileIsOpen(path));
  stream->close();
  // The object is gone for the client at once; the ORB answers, not the servant.
  EXPECT_TRUE(objectGone(stream.in()));
  try {
    stream->readBlock(10);
    ADD_FAILURE() << "read after close answered";
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
  }
  // The file stays open until the registry lets go, at the next pass, idle or not.
  EXPECT_TRUE(fileIsOpen(path));
  // The fake clock has not moved since the stream was created, so this release is due to the close
  // and not to idleness.
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(fileClosesSoon(path));
}

TEST_F(StreamTest, SecondCloseDoesNothing) {
  std::string path = dir_.writeFile("twice.png", "abc");
  // The servant is called directly because a second close through the reference would be answered
  // by the ORB with OBJECT_NOT_EXIST and never reach it. The pointer stays usable after the first
  // close, as the registry keeps the servant until the pass.
  FileMimeInputStream* servant =
      FileMimeInputStream::create(QuorTest::rootPoa(), "u", "p", path, "image/png");
  preview::IMimeInputStream_var stream = servant->_this();
  servant->close();
  EXPECT_NO_THROW(servant->close());
  EXPECT_TRUE(objectGone(stream.in()));
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(fileClosesSoon(path));
}

// A stream goes when it has been idle for more than 60 s. `idle` was last used at 0, so it stays
// at 60 and goes at 61. `busy` was used at 30, so it is idle for 31 s at 61, stays at 90 and goes
// at 91.
TEST_F(StreamTest, IdleStreamsAreReleasedAfterSixtySeconds) {
  std::string idlePath = dir_.writeFile("idle.png", "idle");
  std::string busyPath = dir_.writeFile("busy.png", "busy");
  const int64_t start = fakeNow.load();
  preview::IMimeInputStream_var idle = create(idlePath);
  preview::IMimeInputStream_var busy = create(busyPath);

  fakeNow = start + 30;
  busy->getPrettyName();  // renews its access time

  // Whether a stream is still held is seen from its open file, which asks the stream
  // nothing and so does not renew it.
  fakeNow = start + 60;
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(fileIsOpen(idlePath)) << "released at exactly 60 s";
  EXPECT_TRUE(fileIsOpen(busyPath));

  fakeNow = start + 61;
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(objectGone(idle.in()));
  EXPECT_TRUE(fileClosesSoon(idlePath));
  EXPECT_TRUE(fileIsOpen(busyPath));

  fakeNow = start + 90;
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(fileIsOpen(busyPath));
  fakeNow = start + 91;
  FileMimeInputStream::garbageCollect();
  EXPECT_TRUE(objectGone(busy.in()));
  EXPECT_TRUE(fileClosesSoon(busyPath));
}

TEST_F(StreamTest, StreamReadEveryThirtySecondsIsNeverReleased) {
  std::string path = dir_.writeFile("steady.png", pattern(1000));
  preview::IMimeInputStream_var stream = create(path);
  const int64_t start = fakeNow.load();
  // Each pass sees a stream idle for 10 s, while the whole run covers 310 s, well over the
  // timeout. Ten reads of 10 bytes use 100 of the 1000, so each block is full.
  for (int i = 1; i <= 10; ++i) {
    fakeNow = start + 30 * i;
    preview::OctetSeq_var block = stream->readBlock(10);
    EXPECT_EQ(block->length(), 10u);
    fakeNow += 10;  // the pass comes some seconds after the read
    FileMimeInputStream::garbageCollect();
  }
  EXPECT_FALSE(objectGone(stream.in()));
  stream->close();
}

TEST_F(StreamTest, OneFailingStreamDoesNotEndThePass) {
  // A stream whose POA has gone cannot be deactivated any more.
  CORBA::PolicyList none;
  PortableServer::POAManager_var manager = QuorTest::rootPoa()->the_POAManager();
  // The child shares the root POA's manager and so needs no activation of its own.
  PortableServer::POA_var child = QuorTest::rootPoa()->create_POA("doomed", manager.in(), none);
  std::string brokenPath = dir_.writeFile("broken.png", "broken");
  std::string goodPath = dir_.writeFile("good.png", "good");
  preview::IMimeInputStream_var broken = create(brokenPath, child.in());
  preview::IMimeInputStream_var good = create(goodPath);
  // The second argument waits until the child's objects are gone. The registry still holds the
  // broken servant, and its next pass has to deal with it.
  child->destroy(true, true);

  // One second over the timeout, because a stream idle for exactly that long is kept.
  fakeNow += FileMimeInputStream::idleTimeout + 1;
  EXPECT_NO_THROW(FileMimeInputStream::garbageCollect());
  EXPECT_TRUE(objectGone(good.in()));
  EXPECT_TRUE(fileClosesSoon(goodPath));
  // The failed deactivation must not keep the registry's reference, or this file would stay open.
  EXPECT_TRUE(fileClosesSoon(brokenPath));
}

TEST_F(StreamTest, EtherealizeAllLeavesActiveStreamsToThePoa) {
  std::string path = dir_.writeFile("shutdown.png", "data");
  preview::IMimeInputStream_var stream = create(path);
  FileMimeInputStream::etherealizeAll();
  // Still served: the POA holds its own reference.
  EXPECT_EQ(stream->getStreamSize(), 4u);
  // No pass releases it any more; its deactivation does.
  fakeNow += 1000;
  FileMimeInputStream::garbageCollect();
  EXPECT_FALSE(objectGone(stream.in()));
  // The registry has already let go, so the POA's reference is the last one and the file closes
  // without another pass.
  stream->close();
  EXPECT_TRUE(fileClosesSoon(path));
}

TEST_F(StreamTest, ConcurrentReadersOfSeparateStreams) {
  std::string data = pattern(200000);
  std::vector<std::string> paths;
  // Sized in advance, like `received` below, so nothing is reallocated while the threads run. Each
  // thread uses only its own index, captured by value, and needs no lock.
  std::vector<preview::IMimeInputStream_var> streams(4);
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir_.writeFile("c" + std::to_string(i), data));
    streams[i] = create(paths.back());
  }
  std::vector<std::string> received(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (;;) {
        preview::OctetSeq_var block = streams[i]->readBlock(4096);
        if (block->length() == 0) break;
        received[i] += toString(block.in());
      }
      streams[i]->close();
    });
  }
  // The results may be read only after the join, which also guarantees that all four streams are
  // closed before the pass.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(received[i], data) << i;
  FileMimeInputStream::garbageCollect();
  for (const std::string& p : paths) EXPECT_TRUE(fileClosesSoon(p));
}

// The in-memory client stream that later tests hand to the daemon.
TEST(MemoryStream, ServesItsBytesAndCountsCalls) {
  QuorTest::MemoryStreamContent content;
  content.uniqueName = "drawing-1";
  content.prettyName = "Drawing 1.plt";
  content.mimeType = "application/pdf";
  content.timestamp = 12345.5;
  content.data = pattern(10000);
  QuorTest::ActiveMemoryStream active(QuorTest::rootPoa(), content);
  // Borrowed from `active`, so it is not released here.
  preview::IMimeInputStream_ptr ref = active.ref();

  CORBA::String_var unique = ref->getUniqueName(), pretty = ref->getPrettyName(),
                    mime = ref->getMimeType();
  EXPECT_STREQ(unique.in(), "drawing-1");
  EXPECT_STREQ(pretty.in(), "Drawing 1.plt");
  EXPECT_STREQ(mime.in(), "application/pdf");
  EXPECT_DOUBLE_EQ(ref->getTimestamp(), 12345.5);
  EXPECT_EQ(ref->getStreamSize(), 10000u);
  std::string received;
  for (;;) {
    preview::OctetSeq_var block = ref->readBlock(4096);
    if (block->length() == 0) break;
    received += toString(block.in());
  }
  EXPECT_EQ(received, content.data);
  // Blocks of 4096, 4096, 1808 and 0 bytes make four reads. With the five getters above, each
  // called once, the total is 9.
  EXPECT_EQ(active.servant().calls("readBlock"), 4);
  EXPECT_EQ(active.servant().calls("getUniqueName"), 1);
  EXPECT_EQ(active.servant().totalCalls(), 9);

  // The data is already used up, so without the error the next read would return an empty block.
  active.servant().setReadError("disk gone");
  try {
    ref->readBlock(1);
    ADD_FAILURE() << "no read error";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "disk gone");
  }
}

TEST(MemoryStream, DelaysEveryCall) {
  QuorTest::MemoryStreamContent content;
  QuorTest::ActiveMemoryStream active(QuorTest::rootPoa(), content);
  active.servant().setDelay(std::chrono::milliseconds(50));
  // Only the lower bound is checked, on a clock that is never set back; a busy machine may take
  // longer.
  auto begin = std::chrono::steady_clock::now();
  CORBA::String_var mime = active.ref()->getMimeType();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
  EXPECT_STREQ(mime.in(), "image/hpgl");
}

TEST(MemoryStream, HangsUntilReleased) {
  QuorTest::MemoryStreamContent content;
  QuorTest::ActiveMemoryStream active(QuorTest::rootPoa(), content);
  active.servant().setHang(true);
  // The calling thread gets a reference of its own.
  preview::IMimeInputStream_var ref = preview::IMimeInputStream::_duplicate(active.ref());
  std::atomic<bool> done{false};
  std::thread caller([&] {
    ref->getMimeType();
    done = true;
  });
  // Waits up to about 10 s for the call to arrive in the servant. Without this, `done` could be
  // false merely because the thread had not started yet.
  for (int i = 0; i < 1000 && active.servant().hangingCalls() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT rather than ASSERT: returning early would destroy a joinable thread, which ends the
  // process.
  EXPECT_EQ(active.servant().hangingCalls(), 1);
  EXPECT_FALSE(done.load());
  // Must come before the join, which would otherwise wait for a call that never returns.
  active.servant().setHang(false);
  caller.join();
  EXPECT_TRUE(done.load());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Called before the first test, since the fixture and the tests rely on rootPoa() and on
  // requests being served.
  QuorTest::testOrb();
  return RUN_ALL_TESTS();
}
