// The start-up scan: the index after a restart, broken manifests and leftovers,
// entries passed over for a passing error, lookups that scan or wait, failed
// subdirectories, and the statistics text.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorexception.h"
#include "quorlog.h"
#include "stderrcapture.h"
#include "cacheinitializerthread.h"
#include "cachemanifest.h"
#include "test_cache_util.h"
#include "testtext.h"
#include "zeltoevent.h"

namespace {

using namespace CacheTest;
using QuorTest::lines;

std::string statistics() {
  std::ostringstream os;
  VEKTRendererCache::printStatistics(os);
  return os.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CacheScan : public CacheFixture {};

TEST_F(CacheScan, ARestartRebuildsTheIndexFromTheManifests) {
  restart();
  std::vector<Identity> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(Identity{"stream" + std::to_string(i), "file" + std::to_string(i) + ".plt",
                           "res=" + std::to_string(i * 25) + ";0deg", i % 3 == 0 ? "" : "DRAFT"});
    store(ids.back(), std::string(static_cast<size_t>(i * 100), 'z'), 1000.0 + i * 0.25);
  }
  double size = VEKTRendererCache::getCurMBytes();
  std::vector<std::string> files;
  for (const Identity& id : ids) files.push_back(find(id)->getDataFile());

  restart();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), ids.size());
  EXPECT_DOUBLE_EQ(VEKTRendererCache::getCurMBytes(), size);
  for (size_t i = 0; i < ids.size(); ++i) {
    Ref<VEKTRendererCacheEntry> e = find(ids[i]);
    ASSERT_TRUE(e) << ids[i].name;
    EXPECT_EQ(e->getDataFile(), files[i]);
    EXPECT_EQ(e->getManifestFile(), manifestPath(ids[i]));
    EXPECT_EQ(e->getInputTimestamp(), 1000.0 + static_cast<double>(i) * 0.25);
    EXPECT_EQ(e->getSize(), i * 100);
    EXPECT_EQ(e->getOutputUniqueName(), ids[i].name + ".png");
    EXPECT_EQ(e->getOutputPrettyName(), ids[i].pretty + ".png");
    EXPECT_EQ(e->getMimeType(), "image/png");
    EXPECT_EQ(e->getStamp(), ids[i].stamp);
  }
}

// One damaged (or odd) file set written by hand before a start.
struct Damage {
  const char* what;
  // writes the files; returns the paths that must survive and those that must go
  void (*make)(CacheScan& t, std::vector<std::string>& keep, std::vector<std::string>& gone);
};

const Identity kId{"4711", "plan.plt", "4711", ""};  // key b4 / b337a92cfd52d751
const char kStem[] = "b337a92cfd52d751";

std::string manifestWithout(const std::string& text, const std::string& key) {
  std::string out;
  for (const std::string& l : lines(text)) {
    if (l.compare(0, key.size() + 1, key + "=") != 0) out += l + "\n";
  }
  return out;
}

std::string plainManifest(const Identity& id, const std::string& diskFile) {
  return VEKTRendererCache::manifestText(id.identity(12.5), "o", "p",
                                         "image/png", diskFile);
}

std::string withBadTimestamp(std::string text) {
  const std::string line = "input_timestamp=12.5";
  return text.replace(text.find(line), line.size(), "input_timestamp=12,5x");
}

class CacheScanFiles : public CacheScan {
 public:
  using CacheScan::cacheDir;
  using CacheScan::dir_;
  using CacheScan::writeEntry;
};

TEST_F(CacheScanFiles, BrokenEntriesAreDeletedAndOddNamesKept) {
  restart();
  const std::string b4 = cacheDir() + "b4/";
  struct Case {
    std::string what;
    std::string file;     // written below b4/ (or as given when absolute)
    std::string content;
    bool survives;
  };
  std::string outside = dir_.file("outside.txt");
  writeBytes(outside, "not the cache's");
  // each case in a scan of its own, so that one cannot hide another
  std::vector<std::vector<Case>> cases = {
      {{"24-character name", "b337a92cfd52d75.manifest", plainManifest(kId, "x"), true}},
      {{"26-character name", "b337a92cfd52d7511.manifest", plainManifest(kId, "x"), true}},
      {{"upper-case suffix", std::string(kStem) + ".Manifest", plainManifest(kId, "x"), true}},
      {{"no checksum", "b337a92cfd52d75z.manifest", plainManifest(kId, "b337a92cfd52d75z"), false}},
      {{"texts of another key", "0123456789abcdef.manifest",
        plainManifest(kId, "0123456789abcdef_1"), false},
       {"its data file", "0123456789abcdef_1", "data", false}},
      {{"missing data file", std::string(kStem) + ".manifest", plainManifest(kId, std::string(kStem) + "_5"), false}},
      {{"data file is a directory", std::string(kStem) + ".manifest", plainManifest(kId, std::string(kStem) + "_6"), false}},
      {{"data file outside", std::string(kStem) + ".manifest", plainManifest(kId, "../../../outside.txt"), false}},
      {{"data file of another key", std::string(kStem) + ".manifest",
        plainManifest(kId, "0123456789abcdef_7"), false},
       {"that data file", "0123456789abcdef_7", "data", false}},
      {{"missing mime type", std::string(kStem) + ".manifest",
        manifestWithout(plainManifest(kId, std::string(kStem) + "_8"), "mime_type"), false},
       {"its data file", std::string(kStem) + "_8", "data", false}},
      {{"line without equals sign", std::string(kStem) + ".manifest",
        plainManifest(kId, std::string(kStem) + "_9") + "garbage\r\n", false},
       {"its data file", std::string(kStem) + "_9", "data", false}},
      {{"timestamp no number", std::string(kStem) + ".manifest",
        withBadTimestamp(plainManifest(kId, std::string(kStem) + "_a")), false},
       {"its data file", std::string(kStem) + "_a", "data", false}},
      {{"orphan data file", std::string(kStem) + "_b", "data", false},
       {"stale temporary manifest", std::string(kStem) + ".manifest.tmp", "input_", false},
       {"stale temporary copy", std::string(kStem) + "_b.tmp", "half", false},
       {"unrelated file", "readme.txt", "keep me", true},
       {"short hex name", "0123", "keep me", true}},
  };
  for (const std::vector<Case>& group : cases) {
    cache_.reset();
    for (const Case& c : group) {
      if (c.what == "data file is a directory") mkdir((b4 + kStem + "_6").c_str(), 0755);
      writeBytes(b4 + c.file, c.content);
    }
    restart();
    for (const Case& c : group) {
      EXPECT_EQ(exists(b4 + c.file), c.survives) << c.what;
      unlink((b4 + c.file).c_str());
    }
    EXPECT_FALSE(find(kId)) << group[0].what;
    EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u) << group[0].what;
    rmdir((b4 + kStem + "_6").c_str());
    EXPECT_TRUE(listDir(b4).empty()) << group[0].what;
  }
  EXPECT_EQ(QuorTest::readFile(outside), "not the cache's");
}

TEST_F(CacheScanFiles, ManifestsInTheWrongSubdirectoryOrWithBlanksOrLineBreaksAreDeleted) {
  restart();
  cache_.reset();
  // a good entry copied into another subdirectory: its crc8 is not the directory's
  std::string wrong = cacheDir() + "b5/";
  writeBytes(wrong + kStem + ".manifest", plainManifest(kId, std::string(kStem) + "_1"));
  writeBytes(wrong + kStem + "_1", "data");
  // texts with outer blanks are stripped by the reader: the checksum no longer matches
  Identity blanks{" padded ", "x.plt", "tag\t", ""};
  writeEntry(blanks, "data", blanks.key().crc64Hex() + "_2");
  // a line break in a text splits its manifest line: the rest has no "=" (stores refuse
  // such texts now; an earlier run may have left one)
  Identity broken{"line\nbreak", "x.plt", "t", ""};
  writeEntry(broken, "data", broken.key().crc64Hex() + "_3");
  restart();
  EXPECT_TRUE(listDir(wrong).empty());
  EXPECT_TRUE(listDir(subdir(blanks.key())).empty());
  EXPECT_TRUE(listDir(subdir(broken.key())).empty());
  EXPECT_FALSE(find(blanks));
  EXPECT_FALSE(find(broken));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
}

TEST_F(CacheScanFiles, AManifestWithoutDiskFileNamesTheFileOfItsKey) {
  restart();
  cache_.reset();
  std::string b4 = cacheDir() + "b4/";
  writeBytes(b4 + kStem + ".manifest",
             manifestWithout(plainManifest(kId, "unused"), "disk_file"));
  writeBytes(b4 + kStem, "old style");
  restart();
  Ref<VEKTRendererCacheEntry> e = find(kId);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->getDataFile(), b4 + kStem);
  EXPECT_EQ(e->getSize(), 9u);
}

TEST_F(CacheScanFiles, ValidEntriesSurviveBesideBrokenOnesWithAWarningForEachBrokenOne) {
  restart();
  std::vector<Identity> good;
  for (int i = 0; i < 5; ++i) {
    good.push_back(Identity{"good" + std::to_string(i), "g.plt", "t", ""});
    store(good.back(), "fine");
  }
  cache_.reset();
  Identity bad{"bad", "b.plt", "t", ""};
  writeBytes(subdir(bad.key()) + bad.key().crc64Hex() + ".manifest",
             plainManifest(bad, bad.key().crc64Hex() + "_1"));  // no data file
  QuorTest::StderrCapture capture;
  restart();
  for (const Identity& id : good) EXPECT_TRUE(find(id)) << id.name;
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), good.size());
  std::string log = capture.text();
  EXPECT_EQ(countOf(log, "Initialization of cache entry "), 1u) << log;
  EXPECT_NE(log.find("Initialization of cache entry " + manifestPath(bad) +
                     " has failed: Cannot find data file " + subdir(bad.key()) +
                     bad.key().crc64Hex() + "_1: No such file or directory."),
            std::string::npos)
      << log;
  EXPECT_FALSE(exists(manifestPath(bad)));
}

// Fills the descriptor table so that exactly `free` descriptors are left; closes them again
// on destruction and restores the limit.
class DescriptorSqueeze {
 public:
  explicit DescriptorSqueeze(int free) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit low = saved_;
    low.rlim_cur = 512;
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
    for (int i = 0; i < free && !fds_.empty(); ++i) {
      close(fds_.back());
      fds_.pop_back();
    }
  }
  ~DescriptorSqueeze() {
    for (int fd : fds_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  struct rlimit saved_;
  std::vector<int> fds_;
};

TEST_F(CacheScanFiles, EntriesThatCannotBeOpenedForNowAreKeptOnDisk) {
  restart();
  std::vector<Identity> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(Identity{"kept" + std::to_string(i), "k.plt", "t", ""});
    store(ids.back(), "stays");
  }
  std::vector<std::string> files;
  for (const Identity& id : ids) files.push_back(find(id)->getDataFile());
  open();
  QuorTest::StderrCapture capture;
  {
    // one descriptor for the listing, none for a manifest: EMFILE for every entry
    Quorvel::CacheInitializerThread::setScanThreads(1);
    DescriptorSqueeze squeeze(1);
    VEKTRendererCache::startInitializer();
    finishScan();
  }
  Quorvel::CacheInitializerThread::setScanThreads(4);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
  std::string log = capture.text();
  EXPECT_EQ(countOf(log, "Passing over cache entry "), ids.size()) << log;
  EXPECT_EQ(countOf(log, "Too many open files"), ids.size()) << log;
  EXPECT_EQ(countOf(log, "has failed"), 0u) << log;
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(exists(manifestPath(ids[i]))) << ids[i].name;
    EXPECT_TRUE(exists(files[i])) << ids[i].name;
  }
  // the next start finds them all again
  restart();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), ids.size());
  for (const Identity& id : ids) EXPECT_TRUE(find(id)) << id.name;
}

// A scanner that ended before its first subdirectory, as at a stop during start-up:
// from then on every lookup scans its own subdirectory.
class CacheScanStopped : public CacheScan {
 protected:
  void startStoppedScanner() {
    QuorTest::StderrCapture capture;
    Zelto::sendSignal(15);
    VEKTRendererCache::startInitializer();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (capture.text().find("Cache initialization has been finished before directory 00.") ==
           std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << capture.text();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Zelto::resetHupSignalCatched();
    Zelto::getSignalWinEventHandle()->reset();
  }
  void TearDown() override {
    Zelto::resetHupSignalCatched();
    Zelto::getSignalWinEventHandle()->reset();
    CacheScan::TearDown();  // joins the scanner
    Quorvel::log_service->level = 6;
  }
};

TEST_F(CacheScanStopped, ALookupScansItsOwnSubdirectory) {
  restart();
  store(kId, "plan");
  open();
  startStoppedScanner();
  EXPECT_NE(statistics().find(" directory 00-ff is not initialized.\n"), std::string::npos);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);

  Ref<VEKTRendererCacheEntry> e = find(kId);
  ASSERT_TRUE(e);
  EXPECT_EQ(QuorTest::readFile(e->getDataFile()), "plan");
  std::vector<std::string> text = lines(statistics());
  std::vector<std::string> status(std::find(text.begin(), text.end(),
                                            "*** subdirectory initialization status:"),
                                  text.end());
  EXPECT_EQ(status, (std::vector<std::string>{"*** subdirectory initialization status:",
                                               " directory 00-b3 is not initialized.",
                                               " directory b4 is initialized.",
                                               " directory b5-ff is not initialized."}));
  // the scanner never finished: no pass joins it, and nothing is ever evicted
  VEKTRendererCache::collectGarbage();
  EXPECT_TRUE(VEKTRendererCache::hasInitializer());
}

TEST_F(CacheScanStopped, LookupsOfOneSubdirectoryWaitForTheOneScanUnderWay) {
  restart();
  unsigned counter = 0;
  std::vector<Identity> ids;
  for (int i = 0; i < 1500; ++i) {
    ids.push_back(identityIn(0x10, "many", counter));
    writeEntry(ids.back(), "x", ids.back().key().crc64Hex() + "_1");
  }
  open();
  // debug lines show who scanned; set before any thread of the test runs
  Quorvel::log_service->level = 7;
  startStoppedScanner();
  QuorTest::StderrCapture capture;
  const int nThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < nThreads) std::this_thread::yield();
      if (find(ids[static_cast<size_t>(t) * 100])) ++hits;
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(hits.load(), nThreads);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), ids.size());
  std::string log = capture.text();
  // exactly one thread scanned; the others waited for it or found it done
  EXPECT_EQ(countOf(log, "Starting initialization of subdirectory 10."), 1u);
  EXPECT_EQ(countOf(log, "Initialization of cache subdirectory 10 has finished."), 1u);
  EXPECT_EQ(countOf(log, "Wait on initialization of cache subdirectory 10 has finished.") +
                countOf(log, "Cache subdirectory 10 is already initalized."),
            static_cast<size_t>(nThreads - 1))
      << log.substr(0, 3000);
}

TEST_F(CacheScanStopped, LookupsDuringTheStartUpScanFindTheirEntriesAndEachSubdirectoryIsScannedOnce) {
  restart();
  std::vector<Identity> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back(Identity{"during" + std::to_string(i), "d.plt", "t", ""});
    store(ids.back(), "x");
  }
  open();
  Quorvel::log_service->level = 7;
  QuorTest::StderrCapture capture;
  VEKTRendererCache::startInitializer();
  const int nThreads = 8;
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < nThreads; ++t) {
    threads.emplace_back([&, t] {
      // each thread walks the entries from another place, so that lookups meet the scanner
      // before, in and after the subdirectory it works on
      for (size_t i = 0; i < ids.size(); ++i) {
        if (find(ids[(i + static_cast<size_t>(t) * 37) % ids.size()])) ++hits;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  finishScan();
  EXPECT_EQ(hits.load(), nThreads * static_cast<int>(ids.size()));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), ids.size());
  std::string log = capture.text();
  for (unsigned d = 0; d < 256; ++d) {
    char line[64];
    std::snprintf(line, sizeof line, "Starting initialization of subdirectory %02x.", d);
    EXPECT_EQ(countOf(log, line), 1u) << line;
  }
}

TEST_F(CacheScanStopped, AFailedSubdirectoryFailsItsLookupsUntilTheNextStart) {
  restart();
  cache_.reset();
  // a file where the subdirectory should be
  rmdir((cacheDir() + "b4").c_str());
  writeBytes(cacheDir() + "b4", "in the way");
  open();
  startStoppedScanner();
  try {
    find(kId);
    FAIL() << "the lookup of a failing subdirectory returned";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cache directory " + cacheDir() + "b4/ is no directory.");
  }
  try {
    find(kId);
    FAIL() << "the lookup of a failed subdirectory returned";
  } catch (const Quorvel::Exception& e) {
    EXPECT_STREQ(e.what(), "Initialization of cache subdirectory b4 previously failed.");
  }
  EXPECT_NE(statistics().find(" directory b4 failed to initialize.\n"), std::string::npos);
  // other subdirectories are unaffected
  EXPECT_FALSE(find(Identity{"other", "o", "t", ""}));
}

TEST_F(CacheScan, TheScannerGoesOnAfterAFailedSubdirectoryAndEvictionRuns) {
  restart(1);
  std::vector<Identity> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(Identity{"big" + std::to_string(i), "b.plt", "t", ""});
    store(ids.back(), std::string(100 * 1024, 'b'));
  }
  cache_.reset();
  unsigned failing = 0x20;
  for (const Identity& id : ids) ASSERT_NE(id.key().crc8, failing);
  rmdir((cacheDir() + "20").c_str());
  writeBytes(cacheDir() + "20", "in the way");
  open(1);
  VEKTRendererCache::startInitializer();
  finishScan();  // joined although subdirectory 20 failed
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 12u);
  VEKTRendererCache::collectGarbage();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 9u);
  EXPECT_LE(VEKTRendererCache::getCurMBytes(), 0.95);
}

TEST_F(CacheScan, AnEmptyCacheShowsOneRangeUntilTheScannerIsJoined) {
  open();
  VEKTRendererCache::startInitializer();
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (statistics().find(" directory 00-ff is initialized.") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << statistics();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lines(statistics()),
            (std::vector<std::string>{"***** Cache statistics", "Maximal cache size: 100MB",
                                      "Current cache size: 0MB", "# of cache entries: 0",
                                      "*** subdirectory initialization status:",
                                      " directory 00-ff is initialized."}));
  std::vector<std::string> subdirs = listDir(cacheDir());
  EXPECT_EQ(subdirs.size(), 256u);
  EXPECT_TRUE(exists(cacheDir() + "00") && exists(cacheDir() + "7f") && exists(cacheDir() + "ff"));
  finishScan();
  EXPECT_EQ(lines(statistics()),
            (std::vector<std::string>{"***** Cache statistics", "Maximal cache size: 100MB",
                                      "Current cache size: 0MB", "# of cache entries: 0"}));
}

TEST_F(CacheScan, StatisticsShowSizesAsAStreamWritesThem) {
  restart(250);
  store(Identity{"one", "p", "t", ""}, "x");  // 2 KiB
  store(Identity{"two", "p", "t", ""}, std::string(10000, 'y'));  // 11 KiB
  std::ostringstream os;
  os.precision(16);  // the caller's settings do not matter
  VEKTRendererCache::printStatistics(os);
  EXPECT_EQ(lines(os.str()),
            (std::vector<std::string>{"***** Cache statistics", "Maximal cache size: 250MB",
                                      "Current cache size: 0.0126953MB",
                                      "# of cache entries: 2"}));
}

struct WrittenFormCase {
  const char* what;
  std::string text;
  bool fast;  // read without the configuration reader
};

TEST(CacheManifest, OnlyTheFormTheStoreWritesIsReadWithoutTheReader) {
  const Identity id{"4711", "plan.plt", "4711", ""};
  const std::string written = VEKTRendererCache::manifestText(
      id.identity(12.5), "4711", "plan.plt", "application/pdf", "b337a92cfd52d751_4cb42d7f");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = written;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const WrittenFormCase cases[] = {
      {"as written", written, true},
      {"without disk_file", written.substr(0, written.find("disk_file=")), true},
      {"line feeds only", replaced("\r\nstamp=", "\nstamp="), false},
      {"a repeated key", written + "input_unique_name=4712\r\n", false},
      {"a trailing blank", replaced("plan.plt\r\n", "plan.plt \r\n"), false},
      {"a tab inside", replaced("plan.plt\r\n", "plan\t.plt\r\n"), false},
      {"lines out of order", replaced("input_timestamp=12.5\r\nstamp=\r\n",
                                      "stamp=\r\ninput_timestamp=12.5\r\n"), false},
      {"a timestamp not as written", replaced("=12.5\r\n", "=12.50\r\n"), false},
      {"an infinite timestamp", replaced("=12.5\r\n", "=1e999\r\n"), false},
      {"a comment line", "# note\r\n" + written, false},
      {"cut short", written.substr(0, written.size() - 1), false},
  };
  for (const WrittenFormCase& c : cases) {
    Quorvel::ManifestFields f;
    EXPECT_EQ(Quorvel::parseWrittenForm(c.text, f), c.fast) << c.what;
    if (!c.fast) continue;
    EXPECT_EQ(f.inputUniqueName, "4711") << c.what;
    EXPECT_EQ(f.inputPrettyName, "plan.plt") << c.what;
    EXPECT_EQ(f.inputTimestamp, 12.5) << c.what;
    EXPECT_EQ(f.stamp, "") << c.what;
    EXPECT_EQ(f.mimeType, "application/pdf") << c.what;
    EXPECT_EQ(f.hasDiskFile, c.text == written) << c.what;
    // what is read fast is exactly what the store writes for the values read
    EXPECT_TRUE(Quorvel::isWrittenAs(c.text, id.identity(12.5), "4711", "plan.plt",
                                     "application/pdf", "b337a92cfd52d751_4cb42d7f", true))
        << c.what;
  }
}

TEST(CacheStatus, DirectoryRangesPrintTheirStateTexts) {
  struct Case {
    uint32_t state;
    int first;
    int last;
    const char* text;
  } cases[] = {
      {2, 0x00, 0x7f, " directory 00-7f is initialized.\n"},
      {0, 0x80, 0xff, " directory 80-ff is not initialized.\n"},
      {1, 0x05, 0x05, " directory 05 is currently initializing.\n"},
      {3, 0xa0, 0xaf, " directory a0-af failed to initialize.\n"},
      {9, 0x0a, 0x0b, " directory 0a-0b is not initialized.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    Quorvel::CacheInitializerThread::printDirRange(os, c.state, c.first, c.last);
    EXPECT_EQ(os.str(), c.text);
  }
}

}  // namespace

namespace {

Quorvel::JobIdentity kindOf(Quorvel::JobIdentity id, const char* kind) {
  id.resultKind = kind;
  return id;
}

// Writes a manifest as a daemon that stored no kinds wrote it: nine lines.
void writeOlderEntry(const std::string& cacheDir, const Quorvel::JobIdentity& id,
                     const std::string& outName, const std::string& outPretty,
                     const std::string& mime) {
  ASSERT_TRUE(id.resultKind.empty());
  const VEKTRendererCacheKey key(id);
  const std::string dir = cacheDir + key.crc8Hex() + "/";
  mkdir(cacheDir.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  const std::string diskFile = key.crc64Hex() + "_4cb42d7f";
  writeBytes(dir + diskFile, "bytes of " + outName);
  const std::string text = VEKTRendererCache::manifestText(id, outName, outPretty, mime, diskFile);
  ASSERT_EQ(lines(text).size(), 9u);
  writeBytes(dir + key.crc64Hex() + ".manifest", text);
}

}  // namespace

// A cache written before results carried their kind: an entry is taken for a download
// only where no other job could have written it; every other one is found by no job.
TEST_F(CacheScan, EntriesOfOlderDaemonsAreReadAsDownloadsOnlyWhereNothingElseWroteThem) {
  using Quorvel::ResultKind::kDownload;
  using Quorvel::ResultKind::kHpglPdf;
  using Quorvel::ResultKind::kPng;
  const Quorvel::JobIdentity plan{"4711", "plan.plt", "4711", "", 12.5};
  // renderPdf of a stream named like its own tag wrote the very texts of its download
  const Quorvel::JobIdentity selfNamed{"0deg", "sheet", "0deg", "", 12.5};
  const Quorvel::JobIdentity png{"drawing", "drawing.plt", "72dpi,0deg", "", 12.5};
  const Quorvel::JobIdentity bbox{"bbox", "bbox", "bbox", "", 12.5};
  open();
  writeOlderEntry(cacheDir(), plan, "4711", "plan.plt", "application/pdf");
  writeOlderEntry(cacheDir(), selfNamed, "0deg", "sheet", "application/pdf");
  writeOlderEntry(cacheDir(), png, "drawing.png", "drawing.png", "image/png");
  writeOlderEntry(cacheDir(), bbox, "bbox", "bbox", "text/plain");
  restart();
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 4u);  // kept, and accounted

  // the download of the cache's own example keeps its key and is found
  const VEKTRendererCacheKey exampleKey(kindOf(plan, kDownload));
  EXPECT_EQ(exampleKey.crc64Hex(), "b337a92cfd52d751");
  EXPECT_EQ(exampleKey.crc8Hex(), "b4");
  Ref<VEKTRendererCacheEntry> copy = VEKTRendererCache::cacheFind(kindOf(plan, kDownload));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getJobIdentity().resultKind, kDownload);
  EXPECT_EQ(QuorTest::readFile(copy->getDataFile()), "bytes of 4711");
  // the same texts asked for by another job are another entry
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(plan, kPng)));
  // what might be another job's result is never taken for the stream's copy
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(selfNamed, kDownload)));
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(selfNamed, kHpglPdf)));
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(bbox, kDownload)));
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(png, kPng)));

  // New entries carry their kind after the nine lines and keep it across a restart; the
  // download of the self-named stream now replaces the older entry of its key.
  writeBytes(VEKTRendererCache::jobFileName(0), "copy of 0deg");
  VEKTRendererCache::cacheStore(kindOf(selfNamed, kDownload), VEKTRendererCache::jobFileName(0),
                                "0deg", "sheet", "image/hpgl");
  writeBytes(VEKTRendererCache::jobFileName(0), "pdf of 0deg");
  VEKTRendererCache::cacheStore(kindOf(selfNamed, kHpglPdf), VEKTRendererCache::jobFileName(0),
                                "0deg", "sheet", "application/pdf");
  Ref<VEKTRendererCacheEntry> pdf = VEKTRendererCache::cacheFind(kindOf(selfNamed, kHpglPdf));
  ASSERT_TRUE(pdf);
  EXPECT_EQ(lines(QuorTest::readFile(pdf->getManifestFile())).back(),
            std::string("result_kind=") + kHpglPdf + "\r");
  restart();
  Ref<VEKTRendererCacheEntry> again = VEKTRendererCache::cacheFind(kindOf(selfNamed, kDownload));
  ASSERT_TRUE(again);
  EXPECT_EQ(QuorTest::readFile(again->getDataFile()), "copy of 0deg");
  again = VEKTRendererCache::cacheFind(kindOf(selfNamed, kHpglPdf));
  ASSERT_TRUE(again);
  EXPECT_EQ(QuorTest::readFile(again->getDataFile()), "pdf of 0deg");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 5u);
}

TEST(CacheManifest, AKindLineIsReadOnlyAfterTheNineLinesAndNeverEmpty) {
  Quorvel::JobIdentity id{"4711", "plan.plt", "72dpi,0deg", "", 12.5, "png"};
  const std::string written =
      VEKTRendererCache::manifestText(id, "4711.png", "plan.png", "image/png", "b3_1");
  Quorvel::ManifestFields f;
  ASSERT_TRUE(Quorvel::parseWrittenForm(written, f));
  EXPECT_EQ(f.resultKind, "png");
  EXPECT_FALSE(Quorvel::parseWrittenForm(written.substr(0, written.find("result_kind=")) +
                                             "result_kind=\r\n",
                                         f));
  EXPECT_FALSE(Quorvel::parseWrittenForm(written + "result_kind=pdf\r\n", f));
  id.resultKind.clear();
  EXPECT_EQ(VEKTRendererCache::manifestText(id, "4711.png", "plan.png", "image/png", "b3_1"),
            written.substr(0, written.find("result_kind=")));
}

namespace {

// What a daemon from before result kinds reads: exactly the nine lines in their order,
// each ended by CR LF; anything more is refused (and the entry deleted).
bool readByTheNineLineRule(const std::string& text, std::string& diskFile) {
  static const char* const keys[9] = {"input_unique_name=",  "input_pretty_name=",
                                      "input_unique_tag=",   "input_timestamp=",
                                      "stamp=",              "output_unique_name=",
                                      "output_pretty_name=", "mime_type=",
                                      "disk_file="};
  size_t pos = 0;
  for (const char* key : keys) {
    const std::string k = key;
    if (text.compare(pos, k.size(), k) != 0) return false;
    const size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) return false;
    diskFile = text.substr(pos + k.size(), end - pos - k.size());
    pos = end + 2;
  }
  return pos == text.size();
}

}  // namespace

// A rollback to a daemon that stores no kinds keeps the downloads: their manifests are
// written in the nine-line form, under the key of the four texts as before.
TEST_F(CacheScan, ADownloadsManifestIsWrittenInTheNineLineForm) {
  using Quorvel::ResultKind::kDownload;
  using Quorvel::ResultKind::kPng;
  const Quorvel::JobIdentity plan{"4711", "plan.plt", "4711", "", 12.5, kDownload};
  restart();
  writeBytes(VEKTRendererCache::jobFileName(0), "bytes of 4711");
  VEKTRendererCache::cacheStore(plan, VEKTRendererCache::jobFileName(0), "4711", "plan.plt",
                                "application/pdf");
  Ref<VEKTRendererCacheEntry> copy = VEKTRendererCache::cacheFind(plan);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getManifestFile(), cacheDir() + "b4/b337a92cfd52d751.manifest");
  std::string diskFile;
  EXPECT_TRUE(readByTheNineLineRule(QuorTest::readFile(copy->getManifestFile()), diskFile))
      << QuorTest::readFile(copy->getManifestFile());
  EXPECT_EQ(cacheDir() + "b4/" + diskFile, copy->getDataFile());
  copy.reset();
  // and this daemon reads it back as the download it is
  restart();
  copy = VEKTRendererCache::cacheFind(plan);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getJobIdentity().resultKind, kDownload);
  EXPECT_EQ(QuorTest::readFile(copy->getDataFile()), "bytes of 4711");
  EXPECT_FALSE(VEKTRendererCache::cacheFind(kindOf(plan, kPng)));

  // A download whose nine lines could be another job's result keeps its kind line: it
  // would otherwise not be found again.  Every other kind keeps it too.
  struct Case {
    Quorvel::JobIdentity id;
    bool nineLines;
  } cases[] = {
      {{"4711", "plan.plt", "4711", "", 12.5, kDownload}, true},
      {{"0deg", "sheet", "0deg", "", 12.5, kDownload}, false},
      {{"bbox", "bbox", "bbox", "", 12.5, kDownload}, false},
      {{"4711", "plan.plt", "4711", "", 12.5, kPng}, false},
  };
  for (const Case& c : cases) {
    const std::string text = VEKTRendererCache::manifestText(
        c.id, c.id.inputUniqueName, c.id.inputPrettyName, "image/png", "d_1");
    EXPECT_EQ(readByTheNineLineRule(text, diskFile), c.nineLines) << text;
    Quorvel::ManifestFields f;
    ASSERT_TRUE(Quorvel::parseWrittenForm(text, f)) << text;
    Quorvel::JobIdentity back{std::string(f.inputUniqueName), std::string(f.inputPrettyName),
                              std::string(f.inputUniqueTag), std::string(f.stamp),
                              f.inputTimestamp, std::string(f.resultKind)};
    if (back.resultKind.empty()) {
      back.resultKind = Quorvel::legacyResultKind(back, f.outputUniqueName, f.outputPrettyName);
    }
    EXPECT_EQ(back.resultKind, c.id.resultKind) << text;
  }
}

namespace {

class CacheSettings : public CacheFixture {
 protected:
  // A restart of a daemon whose result-shaping settings are `settings`.
  void restartWith(const std::string& settings) {
    open();
    VEKTRendererCache::setResultSettings(settings);
    VEKTRendererCache::startInitializer();
    finishScan();
  }
  void storeAs(const Quorvel::JobIdentity& id, const std::string& content) {
    writeBytes(VEKTRendererCache::jobFileName(0), content);
    VEKTRendererCache::cacheStore(id, VEKTRendererCache::jobFileName(0), id.inputUniqueName,
                                  id.inputPrettyName, "image/png");
  }
  std::string contentOf(const Quorvel::JobIdentity& id) {
    Ref<VEKTRendererCacheEntry> e = VEKTRendererCache::cacheFind(id);
    return e ? QuorTest::readFile(e->getDataFile()) : "miss";
  }
  std::string settingsFile() { return cacheDir() + "settings"; }
};

const Quorvel::JobIdentity kRendered{"4711", "plan.plt", "72dpi,0deg", "", 12.5,
                                     Quorvel::ResultKind::kPng};
const Quorvel::JobIdentity kCopy{"4711", "plan.plt", "4711", "", 12.5,
                                 Quorvel::ResultKind::kDownload};

}  // namespace

TEST_F(CacheSettings, ResultsOfOtherSettingsAreDeletedAtStartAndDownloadsKept) {
  restartWith("quorveld_png_thin_alpha=0.5\n");
  EXPECT_EQ(QuorTest::readFile(settingsFile()), "quorveld_png_thin_alpha=0.5\n");
  storeAs(kRendered, "rendered at 0.5");
  storeAs(kCopy, "client bytes");
  const std::string renderedFile = VEKTRendererCache::cacheFind(kRendered)->getDataFile();

  // the same settings: everything is found again
  restartWith("quorveld_png_thin_alpha=0.5\n");
  EXPECT_EQ(contentOf(kRendered), "rendered at 0.5");
  EXPECT_EQ(contentOf(kCopy), "client bytes");

  // another value: the rendering misses and its files are gone; the download stays
  restartWith("quorveld_png_thin_alpha=0.2\n");
  EXPECT_EQ(contentOf(kRendered), "miss");
  EXPECT_FALSE(exists(renderedFile));
  EXPECT_EQ(contentOf(kCopy), "client bytes");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 1u);
  EXPECT_EQ(QuorTest::readFile(settingsFile()), "quorveld_png_thin_alpha=0.2\n");
  const VEKTRendererCacheKey renderedKey(kRendered);
  for (const std::string& n : listDir(cacheDir() + renderedKey.crc8Hex())) {
    EXPECT_NE(n.compare(0, 16, renderedKey.crc64Hex()), 0) << n;
  }

  // rendered anew under the new value, it stays
  storeAs(kRendered, "rendered at 0.2");
  restartWith("quorveld_png_thin_alpha=0.2\n");
  EXPECT_EQ(contentOf(kRendered), "rendered at 0.2");

  // unknown settings (a cache of a daemon that recorded none) count as other ones
  ASSERT_EQ(unlink(settingsFile().c_str()), 0);
  restartWith("quorveld_png_thin_alpha=0.2\n");
  EXPECT_EQ(contentOf(kRendered), "miss");
  EXPECT_EQ(contentOf(kCopy), "client bytes");
  EXPECT_EQ(QuorTest::readFile(settingsFile()), "quorveld_png_thin_alpha=0.2\n");
}

TEST_F(CacheSettings, AResultStoredBeforeTheScanReachesItIsThisRunsOwn) {
  restartWith("a=1\n");
  storeAs(kRendered, "made under a=1");
  // a request answered between the settings and the scan's start stores under a=2
  open();
  VEKTRendererCache::setResultSettings("a=2\n");
  storeAs(kRendered, "made under a=2");
  VEKTRendererCache::startInitializer();
  finishScan();
  EXPECT_EQ(contentOf(kRendered), "made under a=2");
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 1u);
}

// A start under other settings that stops before its scan has run still leaves its mark:
// what it stored is not served once the first value is back, and the entries of the
// first value are gone when its scan runs at a later start.
TEST_F(CacheSettings, AScanCutShortLeavesNoResultOfOtherSettingsBehind) {
  restartWith("a=1\n");
  storeAs(kRendered, "made under a=1");
  storeAs(kCopy, "client bytes");
  open();  // a=2, stopped before its scan started
  VEKTRendererCache::setResultSettings("a=2\n");
  storeAs(kRendered, "made under a=2");
  restartWith("a=1\n");
  EXPECT_EQ(contentOf(kRendered), "miss");
  EXPECT_EQ(contentOf(kCopy), "client bytes");
  storeAs(kRendered, "made under a=1 again");

  open();  // a=2 again, stopped before its scan started
  VEKTRendererCache::setResultSettings("a=2\n");
  restartWith("a=2\n");
  EXPECT_EQ(contentOf(kRendered), "miss");
  EXPECT_EQ(contentOf(kCopy), "client bytes");
  storeAs(kRendered, "made under a=2 again");
  restartWith("a=2\n");
  EXPECT_EQ(contentOf(kRendered), "made under a=2 again");
}

TEST_F(CacheSettings, WithoutSettingsNothingIsCheckedOrRecorded) {
  restartWith("a=1\n");
  storeAs(kRendered, "made under a=1");
  restart();
  EXPECT_EQ(contentOf(kRendered), "made under a=1");
  EXPECT_EQ(QuorTest::readFile(settingsFile()), "a=1\n");
}
