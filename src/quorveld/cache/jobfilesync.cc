// The watches of job files and the one thread that syncs them while they grow.
#include "jobfilesync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "zeltofd.h"
#include "zeltomutex.h"

namespace Quorvel {

namespace {

// Growth that earns a sync, and the pause between looks.  A sync of a MiB costs the disk
// about a millisecond; a render writes its image over tens of milliseconds and more.
constexpr uint64_t kStep = 1u << 20;
constexpr std::chrono::milliseconds kPeriod{4};

}  // namespace

struct JobFileSync::File {
  explicit File(std::string p) : path(std::move(p)) {}

  const std::string path;
  std::atomic<uint64_t> synced{0};

  // The syncing thread's alone: the file now open under the name.
  Zelto::UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

namespace {

class Syncer {
 public:
  // Never destroyed: a worker may still hold a watch while the process exits.
  static Syncer& instance() {
    static Syncer* syncer = new Syncer;
    return *syncer;
  }

  // Starts the thread unless it runs; without a thread the file waits for the next
  // watch, and the store's own sync makes it durable meanwhile.
  void add(std::shared_ptr<JobFileSync::File> file) EXCLUDES(mu_) {
    {
      Zelto::PlainMutexLocker lock(&mu_);
      files_.push_back(std::move(file));
      if (!thread_.joinable() && !stopping_) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
      }
    }
    cv_.notify_one();
  }

  void remove(const JobFileSync::File* file) EXCLUDES(mu_) {
    Zelto::PlainMutexLocker lock(&mu_);
    files_.erase(std::remove_if(files_.begin(), files_.end(),
                                [file](const std::shared_ptr<JobFileSync::File>& f) {
                                  return f.get() == file;
                                }),
                 files_.end());
  }

  // Wakes the thread and joins it, without waiting for more than a sync under way.
  // Watches stay listed for a thread that the next watch starts.
  void stop() EXCLUDES(mu_) {
    std::thread running;
    {
      Zelto::PlainMutexLocker lock(&mu_);
      if (!thread_.joinable()) return;
      stopping_ = true;
      running = std::move(thread_);
    }
    cv_.notify_all();
    running.join();
    Zelto::PlainMutexLocker lock(&mu_);
    stopping_ = false;
  }

 private:
  Syncer() = default;

  void run() EXCLUDES(mu_) {
    std::vector<std::shared_ptr<JobFileSync::File>> files;
    for (;;) {
      {
        Zelto::PlainMutexLocker lock(&mu_);
        while (files_.empty() && !stopping_) cv_.wait(lock);
        // A file is first looked at a period after its watch begins: nothing is written yet.
        if (!stopping_) cv_.wait_for(lock, kPeriod);
        if (stopping_) return;
        files = files_;
      }
      // Syncs run without the lock, so that watches come and go meanwhile; a file whose
      // watch ended during its sync is closed when `files` lets go of it.
      for (const auto& file : files) syncGrowth(*file);
      files.clear();
    }
  }

  static void syncGrowth(JobFileSync::File& f) {
    struct stat st;
    if (lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      f.fd.reset();
      f.synced = 0;
      return;
    }
    if (!f.fd.valid() || st.st_dev != f.dev || st.st_ino != f.ino) {
      f.synced = 0;
      // Not blocking even if a FIFO took the name since the look above.
      f.fd.reset(open(f.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!f.fd.valid() || fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        f.fd.reset();
        return;
      }
      f.dev = st.st_dev;
      f.ino = st.st_ino;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= f.synced + kStep && fdatasync(f.fd.get()) == 0) f.synced = size;
  }

  Zelto::PlainMutex mu_;
  std::condition_variable_any cv_;
  std::vector<std::shared_ptr<JobFileSync::File>> files_ GUARDED_BY(mu_);
  std::thread thread_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;  // the thread is to end
};

}  // namespace

JobFileSync::JobFileSync(const std::string& path) : file_(std::make_shared<File>(path)) {
  Syncer::instance().add(file_);
}

JobFileSync::~JobFileSync() { Syncer::instance().remove(file_.get()); }

uint64_t JobFileSync::syncedBytes() const { return file_->synced.load(); }

void JobFileSync::stopSyncing() { Syncer::instance().stop(); }

}  // namespace Quorvel
