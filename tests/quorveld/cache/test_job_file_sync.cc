// A watched job file is synced while it grows, follows a file replaced under its name,
// never opens what is not a regular file, and watches of many workers run side by side.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobfilesync.h"
#include "tempdir.h"

namespace {

using Quorvel::JobFileSync;

constexpr uint64_t kMiB = 1u << 20;

// Polls `done` until it holds or a generous bound passes; true when it held.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Appends `bytes` bytes of a pattern that depends on the offset, as a render writes.
void append(const std::string& path, uint64_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0) << path;
  struct stat st;
  ASSERT_EQ(0, fstat(fd, &st));
  std::string block(256 * 1024, '\0');
  for (uint64_t done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
    for (size_t i = 0; i < n; ++i) {
      block[i] = static_cast<char>((static_cast<uint64_t>(st.st_size) + done + i) * 31 % 251);
    }
    ASSERT_EQ(static_cast<ssize_t>(n), write(fd, block.data(), n));
    done += n;
  }
  close(fd);
}

uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool holdsPattern(const std::string& path, uint64_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string data = all.str();
  if (data.size() != bytes) return false;
  for (uint64_t i = 0; i < bytes; ++i) {
    if (data[i] != static_cast<char>(i * 31 % 251)) return false;
  }
  return true;
}

TEST(JobFileSync, AStoppedSyncerStartsAgainForTheNextWatch) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("job_0002");
  {
    JobFileSync watch(path);
    JobFileSync::stopSyncing();
    JobFileSync::stopSyncing();  // a second stop changes nothing
  }
  JobFileSync watch(path);
  append(path, 2 * kMiB);
  EXPECT_TRUE(eventually([&] { return watch.syncedBytes() >= kMiB; }));
  EXPECT_TRUE(holdsPattern(path, 2 * kMiB));
}

TEST(JobFileSync, SyncsTheFileAsItGrowsAndLeavesItsBytesAlone) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("job_0001");
  JobFileSync watch(path);  // before the file exists, as a render begins
  append(path, 2 * kMiB);
  ASSERT_TRUE(eventually([&] { return watch.syncedBytes() >= kMiB; }));
  EXPECT_LE(watch.syncedBytes(), sizeOf(path));
  append(path, 2 * kMiB);
  EXPECT_TRUE(eventually([&] { return watch.syncedBytes() >= 3 * kMiB; }));
  EXPECT_TRUE(holdsPattern(path, 4 * kMiB));
}

TEST(JobFileSync, FollowsAFileReplacedUnderItsName) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("job_0002");
  JobFileSync watch(path);
  append(path, 2 * kMiB);
  ASSERT_TRUE(eventually([&] { return watch.syncedBytes() >= kMiB; }));

  // The next render of the worker writes a new file under the same name.
  ASSERT_EQ(0, unlink(path.c_str()));
  append(path, 256 * 1024);
  EXPECT_TRUE(eventually([&] { return watch.syncedBytes() == 0; }));
  append(path, 2 * kMiB);
  EXPECT_TRUE(eventually([&] { return watch.syncedBytes() >= kMiB; }));
  EXPECT_LE(watch.syncedBytes(), sizeOf(path));
}

TEST(JobFileSync, NeverOpensALinkOrAFifoPlantedAsTheJobFile) {
  QuorTest::TempDir dir;
  const std::string target = dir.file("precious");
  append(target, 2 * kMiB);
  const std::string link = dir.file("job_0003");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  const std::string fifo = dir.file("job_0004");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

  JobFileSync linkWatch(link);
  JobFileSync fifoWatch(fifo);
  // Watched last, so that once it is synced the others have been looked at too.
  const std::string witness = dir.file("job_0005");
  append(witness, 2 * kMiB);
  JobFileSync witnessWatch(witness);
  ASSERT_TRUE(eventually([&] { return witnessWatch.syncedBytes() >= kMiB; }));

  EXPECT_EQ(0u, linkWatch.syncedBytes());
  EXPECT_EQ(0u, fifoWatch.syncedBytes());
  // No reader holds the FIFO open: a writer that will not wait finds none.
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(-1, fd);
  EXPECT_EQ(ENXIO, errno);
  if (fd >= 0) close(fd);
}

TEST(JobFileSync, WatchesOfManyWorkersComeAndGoAtOnce) {
  QuorTest::TempDir dir;
  std::vector<std::thread> workers;
  std::vector<uint64_t> synced(6, 0);
  for (size_t w = 0; w < synced.size(); ++w) {
    workers.emplace_back([&, w] {
      for (int job = 0; job < 3; ++job) {
        const std::string path = dir.file("job_" + std::to_string(w) + "_" + std::to_string(job));
        JobFileSync watch(path);
        append(path, 2 * kMiB);
        if (eventually([&] { return watch.syncedBytes() >= kMiB; })) ++synced[w];
        unlink(path.c_str());
      }
    });
  }
  for (auto& t : workers) t.join();
  for (uint64_t n : synced) EXPECT_EQ(3u, n);
}

}  // namespace
