// Storing results: directories and job files, the manifest byte for byte, moves and
// copies, replacement of an entry of the same key, size accounting and failed stores.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <vector>
#include <cerrno>
#include <string>
#include <thread>

#include "quorexception.h"
#include "stderrcapture.h"
#include "test_cache_util.h"

namespace {

using namespace CacheTest;

// Clock handed to the cache in SetUp. Its hex digits, 4cb42d7f, end the data file names expected
// below, so tests can spell those names out. Time moves only when a test changes this variable.
time_t gNow = 0x4cb42d7f;
time_t fixedNow() { return gNow; }

// Fixture that starts each test with the fixed clock installed and the cache restarted.
class CacheStore : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    // Set back for each test, since ALaterStoreReplacesTheEntryAndItsFileGoesWithTheLastHolder
    // moves the clock on by 100 and the file names expected elsewhere need the first value.
    gNow = 0x4cb42d7f;
    VEKTRendererCache::setTimeSource(fixedNow);
    restart();
  }
};

// Shared by many tests. Its key gives the subdirectory b4 and the file stem b337a92cfd52d751,
// which are spelled out below, so a change to any of these texts breaks those expectations.
const Identity kPlan{"4711", "plan.plt", "4711", ""};

// Another identity with the same key as `id`, whose unique name must end in 20 "@":
// checksums are linear in the bits of the text, so flipping a set of low bits of those
// characters whose effects cancel out keeps both checksums.  The texts stay printable.
Identity collidingWith(const Identity& id) {
  // Five low bits of 20 characters give 100 possible flips against 72 checksum bits, so by the
  // 73rd flip at the latest some set of them must cancel out. As "@" is 0x40, flipping its low
  // five bits stays within 0x40 to 0x5f.
  const size_t kBytes = 20, kBitsPerByte = 5;
  // The name needs at least kBytes characters, as the unsigned subtraction would wrap around for a
  // shorter one.
  const size_t from = id.name.size() - kBytes;
  const Identity& base = id;
  VEKTRendererCacheKey k0 = base.key();
  // The change in both checksums caused by a set of flips, with the set itself in mask, where bit
  // v stands for flip v. The 128 bits hold all 100 flips.
  struct Row {
    uint64_t c64;
    uint8_t c8;
    std::bitset<128> mask;
  };
  // the leading bit of a 72-bit value: 64..71 in the short checksum, 0..63 in the long one
  auto lead = [](const Row& x) {
    // The byte is widened to 32 bits for the builtin, hence the 31: 0x80 has 24 leading zeros and
    // gives 71, 0x01 has 31 and gives 64. The zero tests are needed because the builtins are
    // undefined for 0; -1 means that nothing is left of either checksum.
    if (x.c8 != 0) return 64 + 31 - __builtin_clz(x.c8);
    return x.c64 != 0 ? 63 - __builtin_clzll(x.c64) : -1;
  };
  // Gaussian elimination over single bits: basis[p] holds a row whose leading bit is p, and
  // used[p] tells whether there is one yet.
  std::vector<Row> basis(72);
  std::vector<bool> used(72, false);
  for (size_t v = 0; v < kBytes * kBitsPerByte; ++v) {
    Identity flipped = base;
    // Flip v is bit v % 5 of character v / 5 of the tail. For v = 7 that is bit 2 of the second
    // character, which turns "@" into "D".
    flipped.name[from + v / kBitsPerByte] ^= static_cast<char>(1 << (v % kBitsPerByte));
    VEKTRendererCacheKey k = flipped.key();
    Row r{k.crc64 ^ k0.crc64, static_cast<uint8_t>(k.crc8 ^ k0.crc8), {}};
    r.mask.set(v);
    // Both rows have p as their leading bit, so the XOR clears it and the lead falls with each
    // pass. The loop therefore ends, either at a position with no basis row or at -1.
    for (int p = lead(r); p >= 0 && used[static_cast<size_t>(p)]; p = lead(r)) {
      const Row& b = basis[static_cast<size_t>(p)];
      r.c64 ^= b.c64;
      r.c8 = static_cast<uint8_t>(r.c8 ^ b.c8);
      // The masks are combined along with the checksums, so that r.mask still names the flips that
      // produce the change in r.
      r.mask ^= b.mask;
    }
    int p = lead(r);
    // Something is left that no earlier row can cancel, so the row joins the basis and the next
    // flip is tried.
    if (p >= 0) {
      basis[static_cast<size_t>(p)] = r;
      used[static_cast<size_t>(p)] = true;
      continue;
    }
    // The change came down to zero, so applying all flips in the mask leaves both checksums as
    // they were. The result differs from id, because bit v is set in this mask and in no earlier
    // row.
    Identity other = base;
    for (size_t w = 0; w < kBytes * kBitsPerByte; ++w) {
      if (r.mask.test(w)) {
        other.name[from + w / kBitsPerByte] ^= static_cast<char>(1 << (w % kBitsPerByte));
      }
    }
    return other;
  }
  // ADD_FAILURE and not FAIL, since FAIL returns without a value and cannot be used in a function
  // that returns one.
  ADD_FAILURE() << "no colliding identity found";
  return id;
}

// A base given with or without its final slash must come out the same, because the cache and jobs
// paths are formed by appending to it.
TEST_F(CacheStore, InitMakesTheDirectoriesAndEndsTheBaseInOneSlash) {
  struct Case {
    std::string given;
    std::string expected;
  } cases[] = {
      {dir_.path() + "/one", dir_.path() + "/one/"},
      {dir_.path() + "/two/", dir_.path() + "/two/"},
  };
  for (const Case& c : cases) {
    open();
    VEKTRendererCache::init(100, c.given);
    EXPECT_EQ(VEKTRendererCache::getBaseDir(), c.expected);
    EXPECT_EQ(VEKTRendererCache::getCacheDir(), c.expected + "cache/");
    EXPECT_EQ(VEKTRendererCache::getJobsDir(), c.expected + "jobs/");
    EXPECT_TRUE(exists(c.expected + "cache")) << c.given;
    EXPECT_TRUE(exists(c.expected + "jobs")) << c.given;
    // the subdirectories are made by the scan, not here
    EXPECT_FALSE(exists(c.expected + "cache/00")) << c.given;
  }
}

TEST_F(CacheStore, ARelativeBaseIsMadeAbsoluteAndAnEmptyOneIsRefused) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process, so it is changed only around init and put
  // back before the expectations.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  open();
  VEKTRendererCache::init(100, "relative");
  std::string base = VEKTRendererCache::getBaseDir();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(base, dir_.path() + "/relative/");
  EXPECT_TRUE(exists(dir_.path() + "/relative/cache"));
  // the job files stay where they are after the daemon changes its directory
  EXPECT_EQ(VEKTRendererCache::jobFileName(1), dir_.path() + "/relative/jobs/job_0001");

  try {
    VEKTRendererCache::init(100, "");
    FAIL() << "an empty base directory was accepted";
  } catch (const Quorvel::Exception& e) {
    EXPECT_STREQ(e.what(), "Cache base directory is empty.");
  }
}

TEST_F(CacheStore, InitFailsOnAFileOrAnUnmakeableDirectory) {
  writeBytes(dir_.file("plain"), "x");
  try {
    VEKTRendererCache::init(100, dir_.file("plain"));
    FAIL();
  } catch (const Quorvel::Exception& e) {
    // The slash after the file name is in the message because the base has its final slash added
    // before it is checked.
    EXPECT_EQ(std::string(e.what()), "Cache directory " + dir_.file("plain") + "/ is no directory.");
  }
  try {
    // Only the last directory of the path may be created: the parent "missing" does not exist, so
    // creation fails with ENOENT.
    VEKTRendererCache::init(100, dir_.file("missing/deeper"));
    FAIL();
  } catch (const Quorvel::CException& e) {
    EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ENOENT));
    // rfind with position 0 matches only at the start of the text, so whatever follows the path in
    // the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create cache directory " + dir_.file("missing/deeper/"), 0), 0u)
        << e.what();
  }
}

TEST_F(CacheStore, InitRaisesTheLimitOfOpenFiles) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The soft limit may not exceed the hard one, so with a hard limit of 64 or less there would be
  // nothing to raise.
  if (saved.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  struct rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  open();
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  // Restored before the check, so that the rest of the process runs with its own limit whatever
  // the result.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
}

// Numbers are padded to at least four digits but never cut, as 12345 shows. Without a second
// argument the second part is left out altogether.
TEST_F(CacheStore, JobFileNames) {
  std::string jobs = VEKTRendererCache::getJobsDir();
  EXPECT_EQ(VEKTRendererCache::jobFileName(3), jobs + "job_0003");
  EXPECT_EQ(VEKTRendererCache::jobFileName(3, 1), jobs + "job_0003_0001");
  EXPECT_EQ(VEKTRendererCache::jobFileName(12, 3), jobs + "job_0012_0003");
  EXPECT_EQ(VEKTRendererCache::jobFileName(0), jobs + "job_0000");
  EXPECT_EQ(VEKTRendererCache::jobFileName(12345, 67890), jobs + "job_12345_67890");
}

TEST_F(CacheStore, RemoveJobFileDeletesOrKeepsWithNoRemove) {
  std::string job = VEKTRendererCache::jobFileName(2);
  writeBytes(job, "data");
  VEKTRendererCache::removeJobFile(job);
  EXPECT_FALSE(exists(job));
  VEKTRendererCache::removeJobFile(job);  // a missing file is no error

  writeBytes(job, "data");
  VEKTRendererCache::setRemoveJobFiles(false);
  QuorTest::StderrCapture capture;
  VEKTRendererCache::removeJobFile(job);
  EXPECT_TRUE(exists(job));
  EXPECT_NE(capture.text().find("Keeping job file " + job +
                                ", because --no-remove has been specifed."),
            std::string::npos)
      << capture.text();
}

// Paths and manifest are written out here instead of being taken from the helpers, so that a
// change to the key, the directory layout or the manifest format shows up. Entries already on disk
// depend on all three.
TEST_F(CacheStore, StoreWritesTheDataFileAndTheGoldenManifest) {
  std::string job = VEKTRendererCache::jobFileName(0);
  writeBytes(job, "%PDF-1.4 content");
  VEKTRendererCache::cacheStore({"4711", "plan.plt", "4711", "", 12.5}, job, "4711", "plan.plt",
                                "application/pdf");
  std::string dir = cacheDir() + "b4/";
  std::string data = dir + "b337a92cfd52d751_4cb42d7f";
  std::string manifest = dir + "b337a92cfd52d751.manifest";
  EXPECT_FALSE(exists(job));
  EXPECT_EQ(QuorTest::readFile(data), "%PDF-1.4 content");
  EXPECT_EQ(QuorTest::readFile(manifest),
            "input_unique_name=4711\r\n"
            "input_pretty_name=plan.plt\r\n"
            "input_unique_tag=4711\r\n"
            "input_timestamp=12.5\r\n"
            "stamp=\r\n"
            "output_unique_name=4711\r\n"
            "output_pretty_name=plan.plt\r\n"
            "mime_type=application/pdf\r\n"
            "disk_file=b337a92cfd52d751_4cb42d7f\r\n");
  std::vector<std::string> files = listDir(dir);
  // The order of a directory listing is not fixed. Sorted, the manifest comes first, as "." is
  // less than "_".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"b337a92cfd52d751.manifest",
                                              "b337a92cfd52d751_4cb42d7f"}));

  Ref<VEKTRendererCacheEntry> e = find(kPlan);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getDataFile(), data);
  EXPECT_EQ(e->getManifestFile(), manifest);
  EXPECT_EQ(e->getInputTimestamp(), 12.5);
  EXPECT_EQ(e->getOutputUniqueName(), "4711");
  EXPECT_EQ(e->getOutputPrettyName(), "plan.plt");
  EXPECT_EQ(e->getMimeType(), "application/pdf");
  EXPECT_EQ(e->getSize(), 16u);
  EXPECT_FALSE(e->isInvalidated());
  // the data file's times were set when it was stored
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  // A double near the current time in seconds has steps of about 2.4e-7, so the nanoseconds cannot
  // be compared exactly.
  EXPECT_NEAR(e->getMtime(), static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9, 1e-6);
  // Compared with the real clock: the file's time does not come from the time source that names
  // the file.
  EXPECT_NEAR(e->getMtime(), static_cast<double>(time(nullptr)), 60.0);
  // other texts of the same key are a miss
  EXPECT_FALSE(find(Identity{"4711", "plan.plt", "4711", "x"}));
}

// The 16 are significant digits, not decimals: 1287925119.123456 has exactly 16 and is kept, while
// the 18 digits of 123456789012345678 are rounded to 1.234567890123457e+17. Trailing zeros are
// dropped.
TEST_F(CacheStore, TimestampsKeepSixteenDigitsInTheManifest) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.5, "12.5"},
      {1287925119.123456, "1287925119.123456"},
      {0.0, "0"},
      {2.5e-20, "2.5e-20"},
      {123456789012345678.0, "1.234567890123457e+17"},
  };
  for (const Case& c : cases) {
    std::string text = VEKTRendererCache::manifestText({"n", "p", "t", "s", c.value}, "o", "q", "m", "d");
    EXPECT_NE(text.find(std::string("\r\ninput_timestamp=") + c.text + "\r\n"), std::string::npos)
        << c.text << " in " << text.substr(text.find("input_timestamp"), 40);
  }
}

TEST_F(CacheStore, ASecondStoreInTheSameSecondTakesAFreeNameAndTheFirstFileLivesOnWithItsHolder) {
  store(kPlan, "first");
  Ref<VEKTRendererCacheEntry> first = find(kPlan);
  ASSERT_TRUE(first);
  // Started after the first store, so the text checked below comes from the second one.
  QuorTest::StderrCapture capture;
  store(kPlan, "second version", 13.0);
  Ref<VEKTRendererCacheEntry> second = find(kPlan);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  const std::string dir = subdir(kPlan.key());
  EXPECT_EQ(first->getDataFile(), dir + "b337a92cfd52d751_4cb42d7f");
  // The clock stands still, so the plain name is still taken by the first file; four digits are
  // appended directly to the time.
  EXPECT_EQ(second->getDataFile(), dir + "b337a92cfd52d751_4cb42d7f0001");
  // a request still reading the first result reads it to its end
  EXPECT_TRUE(first->isInvalidated());
  EXPECT_EQ(QuorTest::readFile(first->getDataFile()), "first");
  const std::string firstFile = first->getDataFile();
  // The last reference to an invalidated entry deletes its file.
  first.reset();
  EXPECT_FALSE(exists(firstFile));
  EXPECT_EQ(QuorTest::readFile(second->getDataFile()), "second version");
  EXPECT_NE(QuorTest::readFile(manifestPath(kPlan)).find("disk_file=b337a92cfd52d751_4cb42d7f0001\r\n"),
            std::string::npos);
  EXPECT_FALSE(exists(VEKTRendererCache::jobFileName(0)));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 1u);
  // Only the live entry counts: 14 bytes make one kilobyte, plus one for the entry.
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 2.0 / 1024);
  // a plain move, no copy
  EXPECT_EQ(capture.text().find("trying to copy"), std::string::npos) << capture.text();
  // no temporary copy or manifest is left beside the entry
  for (const std::string& n : listDir(dir)) {
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
  // the name is the manifest's, read back after a restart
  second.reset();
  restart();
  Ref<VEKTRendererCacheEntry> again = find(kPlan);
  ASSERT_TRUE(again);
  EXPECT_EQ(QuorTest::readFile(again->getDataFile()), "second version");
}

TEST_F(CacheStore, AFileUnderTheNameOfTheSecondIsNeverWrittenOver) {
  // whatever lies under the name the store would take (a leftover, another entry's file)
  const std::string dir = subdir(kPlan.key());
  // The results are ignored, as the directories may exist already; they only have to be there for
  // writeBytes.
  mkdir(cacheDir().c_str(), 0750);
  mkdir(dir.c_str(), 0750);
  writeBytes(dir + "b337a92cfd52d751_4cb42d7f", "not yours");
  writeBytes(dir + "b337a92cfd52d751_4cb42d7f0001", "nor this");
  store(kPlan, "mine");
  Ref<VEKTRendererCacheEntry> e = find(kPlan);
  ASSERT_TRUE(e);
  // The plain name and 0001 are both taken, so the search goes on to 0002.
  EXPECT_EQ(e->getDataFile(), dir + "b337a92cfd52d751_4cb42d7f0002");
  EXPECT_EQ(QuorTest::readFile(e->getDataFile()), "mine");
  EXPECT_EQ(QuorTest::readFile(dir + "b337a92cfd52d751_4cb42d7f"), "not yours");
  EXPECT_EQ(QuorTest::readFile(dir + "b337a92cfd52d751_4cb42d7f0001"), "nor this");
}

TEST_F(CacheStore, ALaterStoreReplacesTheEntryAndItsFileGoesWithTheLastHolder) {
  store(kPlan, std::string(3000, 'a'), 12.5);
  Ref<VEKTRendererCacheEntry> old = find(kPlan);
  ASSERT_TRUE(old);
  // The new second gives a name of its own, ending in 4cb42de3, so no digits need to be appended
  // here.
  gNow += 100;
  store(kPlan, std::string(10, 'b'), 14.25);
  Ref<VEKTRendererCacheEntry> now = find(kPlan);
  ASSERT_TRUE(now);
  EXPECT_NE(old->getDataFile(), now->getDataFile());
  EXPECT_TRUE(old->isInvalidated());
  EXPECT_EQ(now->getInputTimestamp(), 14.25);
  // a request still reading the old result keeps its file
  EXPECT_EQ(QuorTest::readFile(old->getDataFile()), std::string(3000, 'a'));
  std::string oldFile = old->getDataFile();
  old.reset();
  EXPECT_FALSE(exists(oldFile));
  EXPECT_TRUE(exists(now->getDataFile()));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 1u);
  // The 4 kilobytes of the replaced 3000-byte result are no longer counted, only the 2 of the new
  // one.
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 2.0 / 1024);
  std::vector<std::string> files = listDir(subdir(kPlan.key()));
  // Both stores have the same key and so the same manifest path; the second manifest takes the
  // place of the first.
  EXPECT_EQ(std::count_if(files.begin(), files.end(),
                          [](const std::string& n) { return n.find(".manifest") != std::string::npos; }),
            1);
  // the replacing entry is what a restart finds, with its own timestamp
  now.reset();
  restart();
  Ref<VEKTRendererCacheEntry> again = find(kPlan);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->getInputTimestamp(), 14.25);
  EXPECT_EQ(QuorTest::readFile(again->getDataFile()), std::string(10, 'b'));
}

TEST_F(CacheStore, SizesAreCountedInKilobytesRoundedUpPlusOne) {
  struct Case {
    size_t bytes;
    uint64_t kiloBytes;
  } cases[] = {{0, 1}, {1, 2}, {1023, 2}, {1024, 2}, {1025, 3}, {4096, 5}};
  double expected = 0;
  unsigned n = 0;
  for (const Case& c : cases) {
    // A new name for each case, so that no entry replaces another and the total keeps growing.
    Identity id{"size" + std::to_string(n++), "p", "t", ""};
    store(id, std::string(c.bytes, 'x'));
    Ref<VEKTRendererCacheEntry> e = find(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->getSize(), c.bytes);
    EXPECT_EQ(e->getKiloBytes(), c.kiloBytes) << c.bytes;
    expected += static_cast<double>(c.kiloBytes) / 1024;
    EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), expected);
  }
}

TEST_F(CacheStore, FilesBeyondFourGigabytesAreCountedInFull) {
  std::string job = VEKTRendererCache::jobFileName(0);
  int fd = ::open(job.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Cut to 32 bits this size would become 1 GB + 1, so a narrow type anywhere in the accounting
  // would show. In full it counts as 5242882 kilobytes.
  const uint64_t size = (5ULL << 30) + 1;  // sparse: costs no disk space
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  VEKTRendererCache::cacheStore(kPlan.identity(1.0), job, "o", "p", "image/png");
  Ref<VEKTRendererCacheEntry> e = find(kPlan);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getSize(), size);
  EXPECT_EQ(e->getKiloBytes(), (size + 2047) / 1024);
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), static_cast<double>((size + 2047) / 1024) / 1024);
  unlink(e->getDataFile().c_str());
}

TEST_F(CacheStore, AJobFileThatCannotBeCopiedRegistersNothing) {
  std::string job = VEKTRendererCache::jobFileName(7);
  try {
    VEKTRendererCache::cacheStore(kPlan.identity(1.0), job, "o", "p", "image/png");
    FAIL() << "a missing job file was stored";
  } catch (const Quorvel::CException& e) {
    EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ENOENT));
    // A failed rename falls back to copying, and it is the copy's failure that is reported, hence
    // the end of the message.
    std::string expected = "Cannot rename job file " + job + " to " + cacheDir() +
                           "b4/b337a92cfd52d751_4cb42d7f by copying";
    EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
  }
  EXPECT_FALSE(find(kPlan));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
  // The target name had been chosen by then, yet no empty or partial file may stay under it.
  EXPECT_TRUE(listDir(subdir(kPlan.key())).empty());
}

TEST_F(CacheStore, AManifestThatCannotBeWrittenTakesTheDataFileWithIt) {
  // a directory where the temporary manifest would go makes the write fail
  std::string blocker = manifestPath(kPlan) + ".tmp";
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  try {
    store(kPlan, "content");
    FAIL() << "the store went through";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "I/O error writing manifest file " + manifestPath(kPlan) + ".");
  }
  EXPECT_FALSE(find(kPlan));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 0.0);
  // Only the blocking directory is left. A data file without a manifest would be neither found nor
  // counted, so the failed store has to remove it.
  EXPECT_EQ(listDir(subdir(kPlan.key())), std::vector<std::string>{kPlan.key().crc64Hex() + ".manifest.tmp"});
}

TEST_F(CacheStore, IdentitiesOfOneKeyStoredInTheSameSecondEachKeepTheirOwnResult) {
  Identity a{"drawing-a-" + std::string(20, '@'), "a.plt", "150;0deg", ""};
  Identity b = collidingWith(a);
  ASSERT_NE(a.name, b.name);
  ASSERT_EQ(a.name.size(), b.name.size());
  // The tests on shared keys mean something only if the keys really are equal, so this stops them
  // should the checksums ever cease to be linear.
  ASSERT_EQ(a.key(), b.key());
  for (char c : b.name) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << b.name;
  // the first is found, as a request that is about to open its result stream holds it
  store(a, "picture of a");
  // The key alone does not make a hit: the texts are compared too, otherwise b would be given a's
  // picture.
  EXPECT_FALSE(find(b));
  Ref<VEKTRendererCacheEntry> heldA = find(a);
  ASSERT_TRUE(heldA);
  store(b, "picture of b");
  Ref<VEKTRendererCacheEntry> foundA = find(a);
  Ref<VEKTRendererCacheEntry> foundB = find(b);
  ASSERT_TRUE(foundA);
  ASSERT_TRUE(foundB);
  EXPECT_EQ(foundA.get(), heldA.get());
  EXPECT_FALSE(heldA->isInvalidated());
  // Both stores want the same name, made of key and second, so the second must move to a free one
  // instead of replacing the file heldA refers to.
  EXPECT_NE(foundA->getDataFile(), foundB->getDataFile());
  EXPECT_EQ(QuorTest::readFile(heldA->getDataFile()), "picture of a");
  EXPECT_EQ(QuorTest::readFile(foundB->getDataFile()), "picture of b");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 2u);
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), 4.0 / 1024);
  // one manifest for the key: the later store's, naming its own file
  EXPECT_NE(QuorTest::readFile(manifestPath(a)).find("input_unique_name=" + b.name + "\r\n"),
            std::string::npos);
  // a stores again: it replaces its own entry only
  store(a, "picture of a, again", 13.0);
  EXPECT_TRUE(heldA->isInvalidated());
  EXPECT_EQ(QuorTest::readFile(find(a)->getDataFile()), "picture of a, again");
  EXPECT_EQ(QuorTest::readFile(find(b)->getDataFile()), "picture of b");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 2u);
}

// With the clock fixed, both workers compete for the same file names and the same manifest in each
// round. Twenty rounds give them varied chances to interleave, and each must read back exactly
// what it stored.
TEST_F(CacheStore, IdentitiesOfOneKeyStoredAtOnceFromTwoWorkersGetTheirOwnResults) {
  Identity a{"drawing-a-" + std::string(20, '@'), "a.plt", "150;0deg", ""};
  Identity b = collidingWith(a);
  ASSERT_EQ(a.key(), b.key());
  const Identity* ids[2] = {&a, &b};
  for (int round = 0; round < 20; ++round) {
    // One slot per worker, read only after the join, so no lock is needed.
    std::string errors[2];
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
      // w is captured by value because the loop goes on changing it while the threads run.
      workers.emplace_back([&, w] {
        const std::string job = VEKTRendererCache::jobFileName(w);
        // The name exposes the other worker's result, and the round exposes a stale one of the
        // worker's own.
        const std::string content = "result of " + ids[w]->name + " round " + std::to_string(round);
        try {
          writeBytes(job, content);
          VEKTRendererCache::cacheStore(ids[w]->identity(12.5 + round), job, "o", "p", "image/png");
          // Looked up with timestamp 0.0 although stored with another: the timestamp takes no part
          // in the match.
          Ref<VEKTRendererCacheEntry> e = VEKTRendererCache::cacheFind(ids[w]->identity(0.0));
          if (!e) {
            errors[w] = "miss";
          } else if (QuorTest::readFile(e->getDataFile()) != content) {
            errors[w] = "foreign content: " + QuorTest::readFile(e->getDataFile());
          }
        } catch (const std::exception& ex) {
          errors[w] = ex.what();
        }
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(errors[0], "") << "round " << round;
    EXPECT_EQ(errors[1], "") << "round " << round;
  }
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 2u);
  // the replaced files went; only the two live ones and the manifest are left
  EXPECT_EQ(listDir(subdir(a.key())).size(), 3u);
}

TEST_F(CacheStore, EvictingTheEarlierIdentityOfAKeyKeepsTheManifestOfTheLater) {
  Identity a{"drawing-a-" + std::string(20, '@'), "a.plt", "150;0deg", ""};
  Identity b = collidingWith(a);
  ASSERT_EQ(a.key(), b.key());
  // Each entry counts as 601 kilobytes, so the two exceed a limit of one megabyte while either
  // alone fits.
  open(1);
  store(a, std::string(600 * 1024, 'a'));
  store(b, std::string(600 * 1024, 'b'));
  VEKTRendererCache::collectGarbage();
  EXPECT_FALSE(find(a));
  ASSERT_TRUE(find(b));
  // Both identities share this manifest path, and the file now describes b. Deleting it along with
  // a would leave b's data unknown after the restart below.
  EXPECT_TRUE(exists(manifestPath(b)));
  restart(1);
  ASSERT_TRUE(find(b));
  EXPECT_EQ(QuorTest::readFile(find(b)->getDataFile()), std::string(600 * 1024, 'b'));
}

}  // namespace
