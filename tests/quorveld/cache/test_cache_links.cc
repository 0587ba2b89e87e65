// Symbolic links planted in the cache directory are never followed: job files, temporary
// copies, manifests, data files and subdirectories that are links leave their targets
// untouched.  Files the cache makes are 0640, its directories 0750.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_cache_util.h"
#include "zeltoexception.h"

namespace CacheTest {
namespace {

time_t fixedNow() { return 0x4cb42d7f; }

const Identity kId{"4711", "plan.plt", "4711", ""};
const std::string kDataName = "b337a92cfd52d751_4cb42d7f";

class CacheLinks : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    oldMask_ = umask(022);
    VEKTRendererCache::setTimeSource(fixedNow);
    target_ = dir_.path() + "/precious";
    writeBytes(target_, "precious");
    chmod(target_.c_str(), 0644);
  }
  void TearDown() override {
    umask(oldMask_);
    CacheFixture::TearDown();
  }

  void plant(const std::string& link) {
    ASSERT_EQ(symlink(target_.c_str(), link.c_str()), 0) << link;
  }
  // The link's target still holds what it held, with its mode.
  void expectTargetUntouched() {
    std::ifstream in(target_, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    EXPECT_EQ(os.str(), "precious");
    struct stat st;
    ASSERT_EQ(stat(target_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  static bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string target_;
  mode_t oldMask_ = 0;
};

TEST_F(CacheLinks, AJobFileThatIsALinkIsRefusedAndNeverMovedIntoTheCache) {
  restart();
  const std::string job = VEKTRendererCache::jobFileName(0);
  plant(job);
  EXPECT_THROW(VEKTRendererCache::cacheStore(kId.identity(12.5), job, "o", "o.png", "image/png"),
               Zelto::Exception);
  expectTargetUntouched();
  EXPECT_FALSE(exists(subdir(kId.key()) + kDataName));
  EXPECT_FALSE(exists(manifestPath(kId)));
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
}

struct PlantedCase {
  const char* what;
  std::string name;  // in the entry's subdirectory
};

TEST_F(CacheLinks, LinksPlantedAsDataTemporaryOrManifestFilesAreReplacedNotWrittenThrough) {
  const PlantedCase cases[] = {
      {"data file (the move falls back to a copy)", kDataName},
      {"temporary copy", kDataName + ".tmp"},
      {"temporary manifest", kId.key().crc64Hex() + ".manifest.tmp"},
      {"manifest", kId.key().crc64Hex() + ".manifest"},
  };
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    const std::string dir = subdir(kId.key());
    // the data file's own link forces the copy, which then meets the planted temporary
    plant(dir + kDataName);
    if (c.name != kDataName) plant(dir + c.name);
    store(kId, "rendered");
    expectTargetUntouched();
    Ref<VEKTRendererCacheEntry> e = find(kId);
    ASSERT_TRUE(e);
    EXPECT_FALSE(isLink(e->getDataFile()));
    EXPECT_FALSE(isLink(manifestPath(kId)));
    std::ifstream in(e->getDataFile(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "rendered");
    e.reset();
    restart();  // and the entry survives a restart
    EXPECT_TRUE(find(kId));
    cache_.reset();
    for (const std::string& n : listDir(dir)) unlink((dir + n).c_str());
  }
}

TEST_F(CacheLinks, ASubdirectoryThatIsALinkFailsItsScanAndItsTargetKeepsItsFiles) {
  // a directory elsewhere, holding what looks like an entry of subdirectory b4
  const std::string elsewhere = dir_.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  writeBytes(elsewhere + "/" + kId.key().crc64Hex() + ".manifest",
             VEKTRendererCache::manifestText(kId.identity(12.5), "o", "o.png", "image/png",
                                             kDataName));
  writeBytes(elsewhere + "/" + kDataName, "elsewhere");
  writeBytes(elsewhere + "/0123456789abcdef", "an orphan the scan would delete");
  open();
  ASSERT_EQ(symlink(elsewhere.c_str(), (cacheDir() + kId.key().crc8Hex()).c_str()), 0);
  VEKTRendererCache::startInitializer();
  finishScan();
  EXPECT_FALSE(find(kId));
  EXPECT_TRUE(isLink(cacheDir() + kId.key().crc8Hex()));
  EXPECT_EQ(listDir(elsewhere).size(), 3u);
  EXPECT_EQ(VEKTRendererCache::getEntryCount(), 0u);
}

TEST_F(CacheLinks, AManifestOrDataFileThatIsALinkFailsItsEntryAndOnlyTheLinkGoes) {
  // a valid entry elsewhere, reached by links from the cache
  const std::string elsewhere = dir_.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const std::string manifest = VEKTRendererCache::manifestText(
      kId.identity(12.5), "o", "o.png", "image/png", kDataName);
  writeBytes(elsewhere + "/m", manifest);
  writeBytes(elsewhere + "/d", "elsewhere");
  const Identity other{"4712", "plan.plt", "4712", ""};
  const std::string otherData = other.key().crc64Hex() + "_1";
  restart();
  cache_.reset();
  // the manifest of kId is a link; the data file of `other` is one
  ASSERT_EQ(symlink((elsewhere + "/m").c_str(), manifestPath(kId).c_str()), 0);
  writeBytes(subdir(kId.key()) + kDataName, "data");
  writeBytes(manifestPath(other), VEKTRendererCache::manifestText(
                                      other.identity(12.5), "o", "o.png", "image/png", otherData));
  ASSERT_EQ(symlink((elsewhere + "/d").c_str(), (subdir(other.key()) + otherData).c_str()), 0);
  restart();
  EXPECT_FALSE(find(kId));
  EXPECT_FALSE(find(other));
  EXPECT_FALSE(exists(manifestPath(kId)));
  EXPECT_FALSE(exists(subdir(other.key()) + otherData));
  EXPECT_EQ(QuorTest::readFile(elsewhere + "/m"), manifest);
  EXPECT_EQ(QuorTest::readFile(elsewhere + "/d"), "elsewhere");
}

TEST_F(CacheLinks, FilesAreMadeReadableByOwnerAndGroupOnlyAndDirectoriesLikewise) {
  restart();
  EXPECT_EQ(modeOf(base()), 0750u);
  EXPECT_EQ(modeOf(cacheDir()), 0750u);
  EXPECT_EQ(modeOf(base() + "/jobs"), 0750u);
  EXPECT_EQ(modeOf(subdir(kId.key())), 0750u);
  // a job file written 0644 by a renderer is 0640 once cached
  const std::string job = VEKTRendererCache::jobFileName(0);
  writeBytes(job, "rendered");
  chmod(job.c_str(), 0644);
  VEKTRendererCache::cacheStore(kId.identity(12.5), job, "o", "o.png", "image/png");
  EXPECT_EQ(modeOf(subdir(kId.key()) + kDataName), 0640u);
  EXPECT_EQ(modeOf(manifestPath(kId)), 0640u);
  // so is the file of a store in the same second, which takes a name of its own
  writeBytes(job, "again");
  chmod(job.c_str(), 0644);
  VEKTRendererCache::cacheStore(kId.identity(12.5), job, "o", "o.png", "image/png");
  Ref<VEKTRendererCacheEntry> again = find(kId);
  ASSERT_TRUE(again);
  EXPECT_NE(again->getDataFile(), subdir(kId.key()) + kDataName);
  EXPECT_EQ(modeOf(again->getDataFile()), 0640u);
}

}  // namespace
}  // namespace CacheTest
