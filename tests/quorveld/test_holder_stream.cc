// The stream holder against an in-process client stream: block-wise copies, short and
// long streams, repeated fetches, job file names, removal and its failures, and the
// annotation part of unique tags.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "jobhelpers.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "quorvelvektdata.h"
#include "stderrcapture.h"
#include "tempdir.h"
#include "vektrenderercache.h"
#include "zeltoexception.h"

namespace {

using Quorvel::DataHolderRef;
using Quorvel::VEKTMimeStreamDataHolder;
using Quorvel::VEKTRendererCache;
using QuorTest::ActiveMemoryStream;
using QuorTest::MemoryStreamContent;

// The pattern repeats every 23 bytes, which does not divide 4096, so the second block starts with
// 'c' and a repeated or swapped block cannot pass for the right one.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// Any failure of stat counts as absent, not just a missing file.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A stream that claims another size than it delivers.
class MisreportingStream : public QuorTest::MemoryMimeInputStream {
 public:
  MisreportingStream(const MemoryStreamContent& content, CORBA::ULong size)
      : MemoryMimeInputStream(content), size_(size) {}
  CORBA::ULong getStreamSize() override {
    // Called for its count alone; its result, the true size, is dropped.
    MemoryMimeInputStream::getStreamSize();  // counted like any call
    return size_;
  }

 private:
  CORBA::ULong size_;
};

// Activates a servant of the test's own in the root POA for the scope.
class ActiveServant {
 public:
  // Takes over the caller's reference to the servant. The POA holds its own from activation on,
  // and the object reference is narrowed once here and kept for the scope.
  explicit ActiveServant(QuorTest::MemoryMimeInputStream* servant)
      : poa_(PortableServer::POA::_duplicate(QuorTest::rootPoa())), servant_(servant) {
    oid_ = poa_->activate_object(servant_);
    CORBA::Object_var obj = poa_->id_to_reference(oid_.in());
    ref_ = preview::IMimeInputStream::_narrow(obj.in());
  }
  ~ActiveServant() {
    // Deactivation comes first so that the POA gives up the servant, then the reference taken over
    // in the constructor is dropped. In the other order the POA could still be serving an object
    // whose owner has let go.
    poa_->deactivate_object(oid_.in());
    servant_->_remove_ref();
  }
  // A copy would deactivate the object and drop the reference twice.
  ActiveServant(const ActiveServant&) = delete;
  ActiveServant& operator=(const ActiveServant&) = delete;
  QuorTest::MemoryMimeInputStream& servant() { return *servant_; }
  // The reference is lent, not duplicated: it is good for the lifetime of this object.
  preview::IMimeInputStream_ptr ref() const { return ref_.in(); }

 private:
  PortableServer::POA_var poa_;
  QuorTest::MemoryMimeInputStream* servant_;
  PortableServer::ObjectId_var oid_;
  preview::IMimeInputStream_var ref_;
};

class StreamHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QuorTest::testOrb();
    // The cache's functions are static, but the object comes first and init then points it at this
    // test's own directory.
    cache_.reset(new VEKTRendererCache);
    VEKTRendererCache::init(10, dir_.path());
  }
  void TearDown() override {
    // The flag is static, so it is set back here, where it also happens after a test that failed
    // halfway.
    VEKTRendererCache::setRemoveJobFiles(true);
    cache_.reset();
  }
  MemoryStreamContent content(const std::string& data) {
    MemoryStreamContent c;
    c.uniqueName = "u-1";
    c.prettyName = "plan.pdf";
    c.mimeType = "application/pdf";
    c.data = data;
    return c;
  }

  // Declared before the cache and so destroyed after it: the directory outlasts the cache that
  // works in it.
  QuorTest::TempDir dir_;
  std::unique_ptr<VEKTRendererCache> cache_;
};

TEST_F(StreamHolderTest, CopiesInBlocksOfAtMost4096Bytes) {
  // An empty stream costs no readBlock call but still leaves an empty file; 10000 bytes arrive as
  // 4096, 4096 and 1808.
  struct Case {
    size_t size;
    int readBlocks;
  } cases[] = {{0, 0}, {1, 1}, {4096, 1}, {10000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ActiveMemoryStream stream(QuorTest::rootPoa(), content(bytes(c.size)));
    DataHolderRef holder(new VEKTMimeStreamDataHolder(stream.ref()));
    // Worker 3 without a file number: -1 gives the plain job file name.
    holder->fetch(3, -1, nullptr, nullptr);
    EXPECT_EQ(holder->getFileName(), VEKTRendererCache::jobFileName(3));
    EXPECT_EQ(QuorTest::readFile(holder->getFileName()), bytes(c.size));
    EXPECT_EQ(holder->getMimeType(), "application/pdf");
    EXPECT_EQ(stream.servant().calls("readBlock"), c.readBlocks);
    // Dropping the last reference deletes the file, which also frees the name for the next size.
    holder.reset();
    EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(3)));
  }
}

TEST_F(StreamHolderTest, StreamsThatMisreportTheirSize) {
  // Ends early: what came is kept, without an error.
  ActiveServant shortStream(new MisreportingStream(content(bytes(5000)), 10000));
  DataHolderRef a(new VEKTMimeStreamDataHolder(shortStream.ref()));
  a->fetch(0, 1, nullptr, nullptr);
  EXPECT_EQ(QuorTest::readFile(a->getFileName()), bytes(5000));
  EXPECT_EQ(shortStream.servant().calls("readBlock"), 3);  // 4096, 904, empty

  // Goes on: the block that reaches the size is the last, written whole.
  ActiveServant longStream(new MisreportingStream(content(bytes(10000)), 5000));
  DataHolderRef b(new VEKTMimeStreamDataHolder(longStream.ref()));
  b->fetch(0, 2, nullptr, nullptr);
  EXPECT_EQ(QuorTest::readFile(b->getFileName()), bytes(8192));
  EXPECT_EQ(longStream.servant().calls("readBlock"), 2);
}

TEST_F(StreamHolderTest, SecondFetchDoesNothing) {
  ActiveMemoryStream stream(QuorTest::rootPoa(), content(bytes(100)));
  DataHolderRef holder(new VEKTMimeStreamDataHolder(stream.ref()));
  holder->fetch(1, 4, nullptr, nullptr);
  const int calls = stream.servant().totalCalls();
  // Another worker and number are passed on purpose: the file keeps the name from the first fetch,
  // and the client is not called again, not even for its size or type.
  holder->fetch(2, 7, nullptr, nullptr);
  EXPECT_EQ(stream.servant().totalCalls(), calls);
  EXPECT_EQ(holder->getFileName(), VEKTRendererCache::jobFileName(1, 4));
}

TEST_F(StreamHolderTest, AnnotationFileNamesFollowWorkerAndNumber) {
  ActiveMemoryStream stream(QuorTest::rootPoa(), content("FDF"));
  DataHolderRef holder(new VEKTMimeStreamDataHolder(stream.ref()));
  holder->fetch(2, 1, nullptr, nullptr);  // annotation 0 of a job on worker 2
  // The number in the name is the annotation's index plus one, worker and number each padded to
  // four digits.
  EXPECT_EQ(holder->getFileName(), VEKTRendererCache::getJobsDir() + "job_0002_0001");
}

TEST_F(StreamHolderTest, ReleasedOrKeptFilesStay) {
  ActiveMemoryStream stream(QuorTest::rootPoa(), content("data"));
  DataHolderRef released(new VEKTMimeStreamDataHolder(stream.ref()));
  released->fetch(0, 1, nullptr, nullptr);
  const std::string releasedPath = released->getFileName();
  // Once released, the file is no longer the holder's to delete, so it outlives the reset below.
  released->releaseFile();
  released.reset();
  EXPECT_TRUE(exists(releasedPath));

  VEKTRendererCache::setRemoveJobFiles(false);
  DataHolderRef kept(new VEKTMimeStreamDataHolder(stream.ref()));
  kept->fetch(0, 2, nullptr, nullptr);
  const std::string keptPath = kept->getFileName();
  // Capturing starts right before the reset, so the message must come from the holder's end and
  // not from the fetch.
  QuorTest::StderrCapture log;
  kept.reset();
  EXPECT_TRUE(exists(keptPath));
  EXPECT_NE(log.text().find("Keeping job file " + keptPath +
                            ", because --no-remove has been specifed."),
            std::string::npos)
      << log.text();
}

TEST_F(StreamHolderTest, ReadErrorDeletesThePartialFileAndPassesOn) {
  ActiveMemoryStream stream(QuorTest::rootPoa(), content(bytes(10000)));
  stream.servant().setReadError("client gone");
  DataHolderRef holder(new VEKTMimeStreamDataHolder(stream.ref()));
  try {
    holder->fetch(0, -1, nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "client gone");
  }
  // After the failure the holder names no file, so nobody can take the partial copy for a usable
  // input.
  EXPECT_EQ(holder->getFileName(), "");
  EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(0)));
}

TEST_F(StreamHolderTest, UncreatableJobFileThrows) {
  ActiveMemoryStream stream(QuorTest::rootPoa(), content("data"));
  // rmdir succeeds on an empty directory only; with the directory gone the job file cannot be
  // created.
  ASSERT_EQ(::rmdir(VEKTRendererCache::getJobsDir().c_str()), 0);
  DataHolderRef holder(new VEKTMimeStreamDataHolder(stream.ref()));
  try {
    holder->fetch(5, -1, nullptr, nullptr);
    FAIL() << "no exception";
  } catch (const Zelto::CException& e) {
    const std::string expected =
        "Cannot open temporary file " + VEKTRendererCache::jobFileName(5) + " for writing";
    // Compares the beginning of the message and leaves open what follows it.
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
  }
  // The file is opened before the first block is asked for, so a local failure transfers no data.
  EXPECT_EQ(stream.servant().calls("readBlock"), 0);
}

TEST_F(StreamHolderTest, AnnotationKeyAsksEachStream) {
  MemoryStreamContent first = content("a");
  first.uniqueName = "fdf-1";
  first.prettyName = "one.fdf";
  // Needs 13 significant digits; at a stream's default of six it would read 1.23457e+09 and nearby
  // timestamps would share a key.
  first.timestamp = 1234567890.125;
  MemoryStreamContent second = content("b");
  second.uniqueName = "fdf-2";
  second.prettyName = "two.fdf";
  second.timestamp = 0.1;
  ActiveMemoryStream s1(QuorTest::rootPoa(), first);
  ActiveMemoryStream s2(QuorTest::rootPoa(), second);
  preview::AnnotationSeq annotations;
  annotations.length(2);
  annotations[0].stream = preview::IMimeInputStream::_duplicate(s1.ref());
  annotations[0].paramB = CORBA::string_dup("B1");
  annotations[1].stream = preview::IMimeInputStream::_duplicate(s2.ref());
  // An empty paramB keeps its place, so the second key starts with a bare colon after the
  // semicolon.
  annotations[1].paramB = CORBA::string_dup("");
  std::ostringstream os;
  os << "tag";
  Quorvel::writeAnnotationKey(os, annotations);
  EXPECT_EQ(os.str(), "tag;B1:fdf-1:one.fdf:1234567890.125;:fdf-2:two.fdf:0.1");
  // The raised precision stays set on the caller's stream, so numbers written after the key print
  // with up to 16 digits too. 17 digits would turn 0.1 into 0.10000000000000001.
  EXPECT_EQ(os.precision(), 16);

  std::ostringstream none;
  // Without annotations not even a separator is written, so such a tag stays as it was.
  Quorvel::writeAnnotationKey(none, preview::AnnotationSeq());
  EXPECT_EQ(none.str(), "");
}

}  // namespace
