// The jobs' small helpers (colours, output names), the job table's key order and its
// removal rule, the counting of input holders, and the threads a render may draw on.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "jobhelpers.h"
#include "quorvelvektdata.h"
#include "rendererjob.h"
#include "rendererjobtable.h"
#include "vektrendererjob.h"
#include "zeltoexception.h"

namespace {

using Quorvel::Ref;
using Quorvel::RendererJob;
using Quorvel::RendererJobKey;

// Each hex pair is divided by 255, so "80" gives 128 / 255. Null, empty, short, hashless and
// non-hex texts do not fail; they give pure red (1, 0, 0).
TEST(ParseColor, ReadsHashAndThreeHexPairsElseRed) {
  struct Case {
    const char* text;
    double r, g, b;
  } cases[] = {
      {"#00ff80", 0.0, 1.0, 128 / 255.0},
      {"#FFffFF", 1.0, 1.0, 1.0},
      {nullptr, 1.0, 0.0, 0.0},
      {"", 1.0, 0.0, 0.0},
      {"#abc", 1.0, 0.0, 0.0},
      {"00ff80", 1.0, 0.0, 0.0},
      {"#zz0000", 1.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    // Starts outside the range 0 to 1, so a component that parseColor leaves unwritten shows up.
    double rgb[3] = {-1, -1, -1};
    Quorvel::parseColor(c.text, rgb);
    EXPECT_DOUBLE_EQ(rgb[0], c.r);
    EXPECT_DOUBLE_EQ(rgb[1], c.g);
    EXPECT_DOUBLE_EQ(rgb[2], c.b);
  }
}

// Only what follows the last dot counts, and only up to four characters of it: "hpgl" is replaced,
// "abcde" stays. Nothing after the dot counts as short too, so "plan." becomes "plan.png", while a
// name without a dot is left as it is.
TEST(ReplaceExtension, ReplacesShortExtensionsOnly) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"plan.plt", "plan.png"},
      {"plan.v2.hpgl", "plan.v2.png"},
      {"plan.abcde", "plan.abcde"},
      {"plan", "plan"},
      {"a.b", "a.png"},
      {"plan.", "plan.png"},
      {".plt", ".png"},
      {"x.y.z.abcd", "x.y.z.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quorvel::replaceExtension(c.name, ".png"), c.expected) << c.name;
  }
  EXPECT_EQ(Quorvel::replaceExtension("plan.plt", ".bbox"), "plan.bbox");
}

// An earlier field decides before a later one is looked at: name "a" with tag "z" sorts before
// name "b" with tag "a".
TEST(RendererJobKey, OrdersByNameTagStampKindAsUnsignedBytes) {
  EXPECT_LT(RendererJobKey("a", "z", "z", "k"), RendererJobKey("b", "a", "a", "k"));
  EXPECT_LT(RendererJobKey("a", "a", "z", "k"), RendererJobKey("a", "b", "a", "k"));
  EXPECT_LT(RendererJobKey("a", "a", "a", "k"), RendererJobKey("a", "a", "b", "k"));
  EXPECT_LT(RendererJobKey("ab", "", "", "k"), RendererJobKey("abc", "", "", "k"));  // prefix first
  // As signed chars, 0x80 would be -128 and sort before 0x7f, which is 127; the order must not
  // depend on the platform's char.
  EXPECT_LT(RendererJobKey("a\x7f", "", "", "k"), RendererJobKey("a\x80", "", "", "k"));
  EXPECT_FALSE(RendererJobKey("a\x80", "", "", "k") < RendererJobKey("a\x7f", "", "", "k"));
  EXPECT_TRUE(RendererJobKey("a", "b", "c", "k") == RendererJobKey("a", "b", "c", "k"));
  EXPECT_FALSE(RendererJobKey("a", "b", "c", "k") == RendererJobKey("a", "b", "", "k"));
  // equal texts of different kinds are different jobs
  EXPECT_FALSE(RendererJobKey("a", "b", "c", "png") == RendererJobKey("a", "b", "c", "pdf-file"));
  EXPECT_LT(RendererJobKey("a", "b", "c", "pdf-file"), RendererJobKey("a", "b", "c", "png"));
}

// The smallest concrete job: the table needs nothing else.
class PlainJob : public RendererJob {
 public:
  // Name and tag alone tell two of these jobs apart; stamp and timestamp are fixed, so equal
  // arguments give equal keys.
  PlainJob(const std::string& name, const std::string& tag)
      : RendererJob({name, name + ".plt", tag, "", 1.0}) {}
  void run(Zelto::Mutex*) override {}
  std::string getMimeType() override { return "text/plain"; }
  std::string getOutputUniqueName() override { return getInputUniqueName(); }
  std::string getOutputPrettyName() override { return getInputPrettyName(); }
};

// put returns the job it displaced, or an empty reference when the key was new. removeIfSame also
// compares the job itself, so an older job that ends late cannot throw out the one that took its
// key.
TEST(RendererJobTable, KeyIsRemovedOnlyByItsOwnJob) {
  Quorvel::RendererJobTable table;
  Ref<RendererJob> older = Ref<RendererJob>::adopt(new PlainJob("n", "t"));
  Ref<RendererJob> newer = Ref<RendererJob>::adopt(new PlainJob("n", "t"));
  const RendererJobKey key(*older);
  EXPECT_FALSE(table.put(key, older));
  // A later job of the same key took the place of the older one.
  EXPECT_EQ(table.put(key, newer).get(), older.get());
  EXPECT_FALSE(table.removeIfSame(key, older.get()));
  EXPECT_EQ(table.find(key).get(), newer.get());
  EXPECT_EQ(table.removeIfSame(key, newer.get()).get(), newer.get());
  EXPECT_EQ(table.size(), 0u);
  // Removing a key that is already gone is harmless and returns an empty reference.
  EXPECT_FALSE(table.removeIfSame(key, newer.get()));
}

// The predicate picks a, b and d, which come back in that order, so index 2 is "d". The removed
// jobs are handed over as references, which leaves it to the caller when to let go of them.
TEST(RendererJobTable, RemoveIfWalksAllAndHandsBackTheJobs) {
  Quorvel::RendererJobTable table;
  for (const char* tag : {"a", "b", "c", "d"}) {
    Ref<RendererJob> job = Ref<RendererJob>::adopt(new PlainJob("n", tag));
    table.put(RendererJobKey(*job), job);
  }
  auto removed = table.removeIf(
      [](const RendererJob& job) { return job.getInputUniqueTag() != "c"; });
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0]->getInputUniqueTag(), "a");
  EXPECT_EQ(removed[2]->getInputUniqueTag(), "d");
  EXPECT_EQ(table.size(), 1u);
  // takeAll hands over the one job left, "c", and empties the table.
  EXPECT_EQ(table.takeAll().size(), 1u);
  EXPECT_EQ(table.size(), 0u);
}

// Until a worker and an end are known, the index is -1 and the finish time 0.0. setRendering
// changes the status; setStatus with an error also keeps the message and stamps the finish time.
TEST(RendererJob, StartsFetchingWithoutWorker) {
  Ref<RendererJob> job = Ref<RendererJob>::adopt(new PlainJob("n", "t"));
  EXPECT_EQ(job->getStatus(), RendererJob::statusFetching);
  EXPECT_EQ(job->getWorkerIndex(), -1);
  EXPECT_EQ(job->getFinished(), 0.0);
  EXPECT_EQ(job->getMessage(), "");
  job->setRendering();
  EXPECT_EQ(job->getStatus(), RendererJob::statusRendering);
  job->setStatus(RendererJob::statusVektError, "why");
  EXPECT_EQ(job->getStatus(), RendererJob::statusVektError);
  EXPECT_EQ(job->getMessage(), "why");
  EXPECT_GT(job->getFinished(), 0.0);
}

// A holder over a file of the test's own, to watch the counting.
class CountedHolder : public Quorvel::VEKTFileDataHolder {
 public:
  // The flag belongs to the test and is written by the destructor, so it must be declared before
  // the holder and outlive it.
  CountedHolder(const std::string& path, bool* gone) : VEKTFileDataHolder(true), gone_(gone) {
    fileName = path;
  }
  ~CountedHolder() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST(DataHolder, LastDerefDeletesHolderAndItsFile) {
  const std::string path = ::testing::TempDir() + "quor_holder_file";
  // The unnamed stream is closed at the end of this statement, so the file is complete before a
  // holder takes it.
  std::ofstream(path) << "x";
  bool gone = false;
  {
    Quorvel::DataHolderRef first(new CountedHolder(path, &gone));
    Quorvel::DataHolderRef second = first;
    // Drops one of two references; the holder must survive until the block's end drops the second.
    first.reset();
    EXPECT_FALSE(gone);
    EXPECT_EQ(second->getFileName(), path);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(std::ifstream(path).good());
}

// releaseFile clears the name and gives up the file: the holder still dies with its last
// reference, but the file stays.
TEST(DataHolder, ReleasedFileIsKept) {
  const std::string path = ::testing::TempDir() + "quor_holder_kept";
  std::ofstream(path) << "x";
  bool gone = false;
  {
    Quorvel::DataHolderRef holder(new CountedHolder(path, &gone));
    holder->releaseFile();
    EXPECT_EQ(holder->getFileName(), "");
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(std::ifstream(path).good());
  // The holder no longer deletes the file, so the test does.
  std::remove(path.c_str());
}

TEST(DataHolder, OpenStreamOfMissingFileThrows) {
  bool gone = false;
  Quorvel::DataHolderRef holder(new CountedHolder("/nonexistent/quor/input", &gone));
  try {
    vekt_istream* is = holder->openStream();
    // Reached only if the open succeeds against expectation; the stream is closed before the test
    // fails.
    vekt_istream_close(is);
    FAIL() << "no exception";
  } catch (const Zelto::Exception& e) {
    // rfind from position 0 tests for a prefix, so the message may go on after these words.
    EXPECT_EQ(std::string(e.what()).rfind("could not open file /nonexistent/quor/input for reading", 0), 0u)
        << e.what();
  }
  holder->releaseFile();
}

// These settings are static and keep their new values after this test. The first two checks expect
// the defaults, so no test that runs earlier in the same process may set them.
TEST(VEKTRendererJobSettings, KeepTheirValues) {
  EXPECT_EQ(Quorvel::VEKTRendererJob::getStampSize(), 500.0);
  EXPECT_EQ(Quorvel::VEKTRendererJob::getPdfBorder(), 0.0);
  Quorvel::VEKTRendererJob::setPdfBorder(56.69291338582677);
  Quorvel::VEKTRendererJob::setStampSize(250.0);
  EXPECT_EQ(Quorvel::VEKTRendererJob::getPdfBorder(), 56.69291338582677);
  EXPECT_EQ(Quorvel::VEKTRendererJob::getStampSize(), 250.0);
  EXPECT_EQ(RendererJob::getRenderTimeout(), 3u);
  EXPECT_EQ(RendererJob::getHoldTimeout(), 60u);
}

}  // namespace

namespace {

// Renders share the CPUs among the workers, each at least one thread.
TEST(RenderThreads, CpusAreSharedAmongWorkers) {
  // Whole division, raised to at least one: 16 CPUs for 3 workers give 5 threads, and 8 for 10
  // give 1 instead of 0. No workers counts as one, so 4 CPUs give 4.
  struct Case {
    unsigned cpus, workers, threads;
  } cases[] = {
      {2, 2, 1}, {8, 2, 4}, {8, 10, 1}, {1, 1, 1}, {16, 3, 5}, {4, 0, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quorvel::VEKTRendererJob::renderThreadsFor(c.cpus, c.workers), c.threads)
        << c.cpus << " CPUs, " << c.workers << " workers";
  }
}

// The CPUs counted are those the process may run on, not those the machine has.
TEST(RenderThreads, UsableCpusFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(Quorvel::VEKTRendererJob::usableCpus(), static_cast<unsigned>(CPU_COUNT(&saved)));
  // CPU 0 need not be in the mask. A process confined to CPUs 4 to 7 stops here at 4, a CPU it is
  // known to be allowed.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(Quorvel::VEKTRendererJob::usableCpus(), 1u);
  // Without this the thread would stay on one CPU for the tests that follow, and threads it starts
  // would inherit the narrow mask.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
