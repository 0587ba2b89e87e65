// Crash safety of the cache: a program that stores and evicts entries is killed with
// SIGKILL at pseudo-random moments; after each kill a start-up scan must find only whole
// entries and leave no file that no entry owns.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stderrcapture.h"
#include "test_cache_crash_data.h"
#include "test_cache_util.h"

extern char** environ;

namespace {

using namespace CacheTest;

class CacheCrashTest : public CacheFixture {
 protected:
  pid_t spawnChild(int seed) {
    std::string path = CACHE_STORE_CHILD;
    std::string b = base();
    std::string s = std::to_string(seed);
    char* argv[] = {&path[0], &b[0], &s[0], nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
  }

  // Waits until some entry's manifest is in place, so that a loaded machine, where the
  // program starts slowly, still kills it while it stores and not before.
  bool waitForAnEntry() {
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < bound) {
      for (const std::string& sub : listDir(cacheDir()))
        for (const std::string& name : listDir(cacheDir() + sub))
          if (name.size() > 9 && name.compare(name.size() - 9, 9, ".manifest") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Scans the cache as a restarted daemon would and checks every entry and every file.
  // Returns the number of entries found.
  size_t checkAfterCrash(int round) {
    QuorTest::StderrCapture capture;
    restart(1000);  // a limit that evicts nothing here
    std::set<std::string> owned;
    size_t found = 0;
    for (int k = 0; k < CacheCrash::kKeys; ++k) {
      Ref<VEKTRendererCacheEntry> e =
          VEKTRendererCache::cacheFind({CacheCrash::uniqueName(k), CacheCrash::prettyName(k),
                                        CacheCrash::uniqueTag(k), CacheCrash::stamp(k), 0.0});
      if (!e) continue;
      ++found;
      EXPECT_EQ(e->getSize(), CacheCrash::sizeOf(k)) << "round " << round << " key " << k;
      EXPECT_EQ(e->getInputTimestamp(), 1.0 * k);
      std::string content = QuorTest::readFile(e->getDataFile());
      EXPECT_EQ(content.size(), CacheCrash::sizeOf(k)) << "round " << round << " key " << k;
      EXPECT_TRUE(content == CacheCrash::contentOf(k)) << "round " << round << " key " << k;
      owned.insert(e->getDataFile());
      owned.insert(e->getManifestFile());
    }
    for (const std::string& sub : listDir(cacheDir())) {
      for (const std::string& name : listDir(cacheDir() + sub)) {
        std::string path = cacheDir() + sub + "/" + name;
        EXPECT_EQ(owned.count(path), 1u) << "round " << round << ": left over " << path;
      }
    }
    std::string log = capture.text();
    EXPECT_EQ(log.find("Initialization of cache entry"), std::string::npos)
        << "round " << round << ":\n" << log;
    cache_.reset();
    return found;
  }
};

TEST_F(CacheCrashTest, KilledStoresLeaveOnlyWholeEntriesAndNoOrphans) {
  std::mt19937 rng(20261217);
  const int kills = 30;
  size_t seen = 0;
  auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  for (int round = 0; round < kills; ++round) {
    ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the crash rounds take too long";
    pid_t pid = spawnChild(round);
    ASSERT_GT(pid, 0);
    if (round == 0) {
      ASSERT_TRUE(waitForAnEntry()) << "the storing program stored nothing";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60 + rng() % 440));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // the program must have been storing, not have ended on an error of its own
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "round " << round << ": status " << status;
    seen += checkAfterCrash(round);
    if (HasFatalFailure()) return;
  }
  // the rounds did store something, or the test proved nothing
  EXPECT_GT(seen, 0u);
}

}  // namespace
