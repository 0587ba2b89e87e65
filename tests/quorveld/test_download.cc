// Downloads of client streams through the job framework: one download per stream and
// timestamp, shared by concurrent jobs and served from the cache to later ones; a newer
// stream replaces the copy; failures reach the job that needed the input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "downloadjob.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "stderrcapture.h"
#include "test_job_support.h"

namespace JobTest {
namespace {

using namespace std::chrono_literals;
using Quorvel::VEKTRendererCache;
using QuorTest::ActiveMemoryStream;
using QuorTest::MemoryStreamContent;

std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

MemoryStreamContent drawing(const std::string& data, double timestamp = 12.5,
                            const std::string& pretty = "plan.plt") {
  MemoryStreamContent c;
  c.uniqueName = "4711";
  c.prettyName = pretty;
  c.mimeType = "image/hpgl";
  c.timestamp = timestamp;
  c.data = data;
  return c;
}

class DownloadTest : public JobFixture {
 protected:
  void SetUp() override {
    QuorTest::testOrb();
    JobFixture::SetUp();
    control_->outcome = Outcome::copyInput;
  }
  void TearDown() override {
    JobFixture::TearDown();
    VEKTRendererCache::setTimeSource(nullptr);
  }
  TestJob* streamJob(const ActiveMemoryStream& stream, const MemoryStreamContent& c,
                     const std::string& tag) {
    return new TestJob(control_, stream.ref(), c.uniqueName, c.prettyName, tag, c.timestamp);
  }
  Ref<VEKTRendererCacheEntry> downloadEntry(const MemoryStreamContent& c) {
    return VEKTRendererCache::cacheFind(
        Quorvel::VEKTDownloadJob::identityOf(c.uniqueName, c.prettyName, 0.0));
  }
};

TEST_F(DownloadTest, ConcurrentJobsOnOneStreamDownloadItOnce) {
  // The copy takes longer than a render time-out: a job that joins it waits it out. The
  // copy (eight calls of 500 ms, 4 s) ends in the middle of the second slice of 3 s, so that
  // a loaded machine may make it half as slow again before the job is still at work when
  // that slice ends.
  RendererJob::setRenderTimeout(3);
  startPool(2);
  const MemoryStreamContent c = drawing(bytes(10000));
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  stream.servant().setDelay(500ms);  // both jobs ask while the first copy is under way
  Request a, b;
  std::thread ta([&] { a = runRequest(streamJob(stream, c, "dpi=72")); });
  std::thread tb([&] { b = runRequest(streamJob(stream, c, "dpi=150")); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(QuorTest::readFile(a.entry->getDataFile()), c.data);
  EXPECT_EQ(QuorTest::readFile(b.entry->getDataFile()), c.data);
  EXPECT_EQ(stream.servant().calls("readBlock"), 3);
  EXPECT_EQ(RendererJob::getJobTableSize(), 0u);

  // The copy is an entry of its own: names of the stream, tag = unique name, no stamp.
  Ref<VEKTRendererCacheEntry> copy = downloadEntry(c);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getOutputUniqueName(), "4711");
  EXPECT_EQ(copy->getOutputPrettyName(), "plan.plt");
  EXPECT_EQ(copy->getMimeType(), "image/hpgl");
  EXPECT_DOUBLE_EQ(copy->getInputTimestamp(), 12.5);
  EXPECT_EQ(QuorTest::readFile(copy->getDataFile()), c.data);
}

TEST_F(DownloadTest, LaterJobReadsTheCachedCopy) {
  startPool(1);
  const MemoryStreamContent c = drawing(bytes(5000));
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  ASSERT_EQ(runRequest(streamJob(stream, c, "png")).error, "");
  const int reads = stream.servant().calls("readBlock");
  Request pdf = runRequest(streamJob(stream, c, "pdf"));
  ASSERT_EQ(pdf.error, "");
  EXPECT_EQ(stream.servant().calls("readBlock"), reads);
  EXPECT_EQ(control_->inputSeen, c.data);
}

TEST_F(DownloadTest, ChangedTimestampDownloadsAgainAndReplacesTheCopy) {
  startPool(1);
  const MemoryStreamContent old = drawing("IN;PU0,0;", 12.5);
  ActiveMemoryStream oldStream(QuorTest::rootPoa(), old);
  ASSERT_EQ(runRequest(streamJob(oldStream, old, "png")).error, "");
  const size_t entries = VEKTRendererCache::getEntryCount();
  const std::string oldFile = downloadEntry(old)->getDataFile();

  const MemoryStreamContent changed = drawing("IN;PD10,10;", 12.52);
  ActiveMemoryStream newStream(QuorTest::rootPoa(), changed);
  Request r = runRequest(streamJob(newStream, changed, "png"));
  ASSERT_EQ(r.error, "");
  EXPECT_GT(newStream.servant().calls("readBlock"), 0);
  EXPECT_EQ(QuorTest::readFile(r.entry->getDataFile()), changed.data);
  Ref<VEKTRendererCacheEntry> copy = downloadEntry(changed);
  ASSERT_TRUE(copy);
  EXPECT_DOUBLE_EQ(copy->getInputTimestamp(), 12.52);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), entries);  // replaced, not added
  if (copy->getDataFile() != oldFile) {
    EXPECT_FALSE(exists(oldFile));
  }
}

TEST_F(DownloadTest, SameUniqueNameWithOtherPrettyNameIsAnotherDownload) {
  startPool(1);
  const MemoryStreamContent first = drawing("first", 12.5, "a.plt");
  const MemoryStreamContent second = drawing("second", 12.5, "b.plt");
  ActiveMemoryStream s1(QuorTest::rootPoa(), first);
  ActiveMemoryStream s2(QuorTest::rootPoa(), second);
  ASSERT_EQ(runRequest(streamJob(s1, first, "png")).error, "");
  Request r = runRequest(streamJob(s2, second, "png"));
  ASSERT_EQ(r.error, "");
  EXPECT_GT(s2.servant().calls("readBlock"), 0);
  EXPECT_EQ(control_->inputSeen, "second");
}

TEST_F(DownloadTest, StreamErrorFailsDownloadAndJob) {
  startPool(1);
  const MemoryStreamContent c = drawing(bytes(10000));
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  stream.servant().setReadError("client went away");
  QuorTest::StderrCapture log;
  Request r = runRequest(streamJob(stream, c, "png"));
  EXPECT_EQ(r.error, "IOError: IOError");
  EXPECT_EQ(control_->runs, 0);
  EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(0)));
  EXPECT_FALSE(downloadEntry(c));
  EXPECT_NE(log.text().find("4711(4711;): Caught IOError."), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("4711(png;): Caught IOError: IOError."), std::string::npos);
  // Both failures stay for the hold time: an identical request learns it at once.
  EXPECT_EQ(RendererJob::getJobTableSize(), 2u);
  const int reads = stream.servant().calls("readBlock");
  EXPECT_EQ(runRequest(streamJob(stream, c, "png")).error, "IOError: IOError");
  EXPECT_EQ(stream.servant().calls("readBlock"), reads);
}

// A clock for data file names that never gives the same second twice.
time_t nextSecond() {
  static std::atomic<time_t> t{2000000000};
  return t++;
}

TEST_F(DownloadTest, HolderKeepsItsCopyWhileTheCacheReplacesIt) {
  VEKTRendererCache::setTimeSource(nextSecond);
  startPool(1);
  const MemoryStreamContent c = drawing(bytes(3000));
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  std::string inputFile;
  control_->onRender = [&](Quorvel::VEKTRendererJob& job) {
    // Another store of the same identity takes the copy's place in the cache.
    inputFile = job.getInput()->getFileName();
    const std::string other = VEKTRendererCache::jobFileName(7);
    std::ofstream(other, std::ios::binary) << "other";
    VEKTRendererCache::cacheStore(
        Quorvel::VEKTDownloadJob::identityOf(c.uniqueName, c.prettyName, c.timestamp),
                                  other, c.uniqueName, c.prettyName, c.mimeType);
  };
  Request r = runRequest(streamJob(stream, c, "png"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(QuorTest::readFile(r.entry->getDataFile()), c.data);  // read after the replacement
  ASSERT_FALSE(inputFile.empty());
  EXPECT_NE(downloadEntry(c)->getDataFile(), inputFile);
  // The job and its holder are gone: the replaced copy went with them.
  ASSERT_TRUE(Control::waitFor([this] { return control_->destroyed == 1; }));
  EXPECT_FALSE(exists(inputFile));
}

TEST_F(DownloadTest, AnnotationsAreFetchedIntoJobFilesOfTheWorker) {
  startPool(1);
  const MemoryStreamContent c = drawing("IN;");
  MemoryStreamContent fdf1 = drawing("%FDF-1", 1.0, "one.fdf");
  fdf1.uniqueName = "fdf-1";
  MemoryStreamContent fdf2 = drawing("%FDF-2", 2.0, "two.fdf");
  fdf2.uniqueName = "fdf-2";
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  ActiveMemoryStream a1(QuorTest::rootPoa(), fdf1);
  ActiveMemoryStream a2(QuorTest::rootPoa(), fdf2);
  preview::AnnotationSeq annotations;
  annotations.length(2);
  annotations[0].stream = preview::IMimeInputStream::_duplicate(a1.ref());
  annotations[1].stream = preview::IMimeInputStream::_duplicate(a2.ref());
  std::vector<std::string> seen;
  std::string outOfRange;
  control_->onRender = [&](Quorvel::VEKTRendererJob& job) {
    for (unsigned i = 0; i < 2; ++i) {
      seen.push_back(job.annotationInput(i)->getFileName() + "=" +
                     QuorTest::readFile(job.annotationInput(i)->getFileName()));
    }
    try {
      job.annotationInput(2);
    } catch (const preview::IOError& e) {
      outOfRange = e.message.in();
    }
  };
  Request r = runRequest(new TestJob(control_, stream.ref(), c.uniqueName, c.prettyName, "annotated",
                                     c.timestamp, annotations));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], VEKTRendererCache::jobFileName(0, 1) + "=%FDF-1");
  EXPECT_EQ(seen[1], VEKTRendererCache::jobFileName(0, 2) + "=%FDF-2");
  EXPECT_EQ(outOfRange, "Invalid access to annotation data.");
  // The annotation files went before the result was stored.
  EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(0, 1)));
  EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(0, 2)));
}

TEST_F(DownloadTest, ALinkPlantedAsAnInputJobFileIsNeverWrittenThrough) {
  startPool(1);
  const std::string target = dir_.path() + "/precious";
  std::ofstream(target) << "precious";
  ASSERT_EQ(symlink(target.c_str(), VEKTRendererCache::jobFileName(0, 1).c_str()), 0);
  const MemoryStreamContent c = drawing("IN;");
  MemoryStreamContent fdf = drawing("%FDF-1", 1.0, "one.fdf");
  fdf.uniqueName = "fdf-1";
  ActiveMemoryStream stream(QuorTest::rootPoa(), c);
  ActiveMemoryStream note(QuorTest::rootPoa(), fdf);
  preview::AnnotationSeq annotations;
  annotations.length(1);
  annotations[0].stream = preview::IMimeInputStream::_duplicate(note.ref());
  std::string seen;
  unsigned mode = 0;
  control_->onRender = [&](Quorvel::VEKTRendererJob& job) {
    const std::string path = job.annotationInput(0)->getFileName();
    seen = QuorTest::readFile(path);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  };
  Request r = runRequest(new TestJob(control_, stream.ref(), c.uniqueName, c.prettyName,
                                     "linked", c.timestamp, annotations));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(seen, "%FDF-1");
  EXPECT_EQ(mode & 0007, 0u);  // never readable by others
  EXPECT_EQ(QuorTest::readFile(target), "precious");
}

}  // namespace
}  // namespace JobTest
