// Latency of the job runner's hand-over: 50 requests wait for one shared job; measures
// the time from the end of that job to the return of the last (and the median) request.
// Usage: bench_jobs [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rendererjob.h"
#include "vektrenderercache.h"

namespace {

using Clock = std::chrono::steady_clock;

// State shared by one round's request threads, its job and main. The mutex guards open; destroyed
// is atomic because jobs may be deleted on different threads; ended is written by the running job
// and read by main once the request threads are joined.
struct Round {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> destroyed{0};
  Clock::time_point ended;
};

// A job that waits for the round to open, then stores a tiny result.
class SharedJob : public Quorvel::RendererJob {
 public:
  SharedJob(Round* round, const std::string& tag)
      : RendererJob({"bench", "bench.plt", tag, "", 1.0}), round_(round) {}
  // Requests that attach to a job already queued or running drop their own duplicate, so this
  // count tells main how many have attached.
  ~SharedJob() override { ++round_->destroyed; }
  void run(Zelto::Mutex*) override {
    {
      std::unique_lock<std::mutex> lock(round_->mutex);
      round_->cv.wait(lock, [this] { return round_->open; });
    }
    // The result has to be in this worker's job file before cacheResult() is called.
    std::ofstream(Quorvel::VEKTRendererCache::jobFileName(getWorkerIndex())) << "result";
    cacheResult();
    // Taken after caching, so the measured time covers the hand-over to the requests and not the
    // storing of the result.
    round_->ended = Clock::now();
  }
  std::string getMimeType() override { return "text/plain"; }
  std::string getOutputUniqueName() override { return "bench"; }
  std::string getOutputPrettyName() override { return "bench.txt"; }

 private:
  Round* round_;
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round, since front() and back() below need non-empty vectors.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  constexpr int kRequests = 50;

  char tmpl[] = "/tmp/quorbench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  {
    // The inner block ends the cache's life before its directory is removed.
    Quorvel::VEKTRendererCache cache;
    Quorvel::VEKTRendererCache::init(100, dir);
    Quorvel::VEKTRendererCache::startInitializer();
    while (Quorvel::VEKTRendererCache::hasInitializer()) {
      Quorvel::VEKTRendererCache::collectGarbage();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Quorvel::RendererJob::setRenderTimeout(60);
    Quorvel::RendererJob::setNWorkers(2);
    Quorvel::RendererJob::startWorkers();

    std::vector<double> lastUs;
    std::vector<double> medianUs;
    for (int r = 0; r < rounds; ++r) {
      Round round;
      // A new tag each round gives the job a new key, so a result cached by an earlier round
      // cannot answer it.
      const std::string tag = "round" + std::to_string(r);
      // Sized up front: each thread writes its own element, so no lock is needed.
      std::vector<Clock::time_point> returned(kRequests);
      std::vector<std::thread> threads;
      for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
          Quorvel::RendererJob::runJob(Quorvel::makeRef<SharedJob>(&round, tag), nullptr,
                                       nullptr);
          returned[i] = Clock::now();
        });
      }
      while (round.destroyed < kRequests - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      {
        // Setting open under the mutex keeps the job from missing the wake-up between testing the
        // flag and going to sleep.
        std::lock_guard<std::mutex> lock(round.mutex);
        round.open = true;
      }
      round.cv.notify_all();
      for (auto& t : threads) t.join();
      std::vector<double> us;
      for (const auto& t : returned) us.push_back(micros(t - round.ended));
      std::sort(us.begin(), us.end());
      // With 50 requests this is index 25, the 26th fastest return.
      medianUs.push_back(us[us.size() / 2]);
      lastUs.push_back(us.back());
    }
    Quorvel::RendererJob::shutdown();
    std::sort(lastUs.begin(), lastUs.end());
    std::sort(medianUs.begin(), medianUs.end());
    std::printf("job end -> return of %d waiting requests, %d rounds\n", kRequests, rounds);
    std::printf("  last request:   min %.0f us, median %.0f us, max %.0f us\n", lastUs.front(),
                lastUs[lastUs.size() / 2], lastUs.back());
    std::printf("  median request: min %.0f us, median %.0f us, max %.0f us\n",
                medianUs.front(), medianUs[medianUs.size() / 2], medianUs.back());
  }
  // With an error code, a failed removal does not throw and leaves the exit status at 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
