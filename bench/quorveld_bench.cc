// Throughput and latency of the rendering daemon through CORBA: renders per second with
// 1, 2, 4 and 8 concurrent clients on distinct drawings, against the same renders done by
// as many separate processes calling the rendering library directly (the ratio shows what
// the daemon costs), and the p50/p99 latency of a request that the cache answers.  Starts
// its own omniNames and quorveld.
// Usage: bench_quorveld [renders-per-client (default 12)] [cache-hit requests (default 2000)]
//        bench_quorveld --direct DIR SEED...   (one direct-rendering process; internal)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "spawnwords.h"
#include "vekt.h"

namespace {

using Clock = std::chrono::steady_clock;

// A drawing of a few thousand strokes and circles on an A3-sized sheet, different for
// every seed.
std::string drawing(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> x(0, 16800), y(0, 11880), r(50, 600);
  std::string hpgl = "IN;SP1;PW0.35;";
  for (int i = 0; i < 3000; ++i) {
    hpgl += "PU" + std::to_string(x(random)) + "," + std::to_string(y(random)) + ";PD" +
            std::to_string(x(random)) + "," + std::to_string(y(random)) + ";";
    if (i % 20 == 0) hpgl += "CI" + std::to_string(r(random)) + ";";
  }
  return hpgl + "PU;SP0;";
}

double monotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// What the daemon's HPGL-to-PNG job does for renderPngByResolution(150 dpi, antialias,
// angle 0, no stamp, no annotations), with the library alone: size the plot, lay it out
// on a dynamic page, paint it into a 24-bit PNG.
bool renderDirect(const std::string& hpglPath, const std::string& pngPath) {
  vekt_device* sizer = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(vekt_new_file_istream(hpglPath.c_str()), sizer, 0, 1);
  if (reader == nullptr) return false;
  double box[4];
  bool ok = vekt_read(reader, 1) >= 0 && vekt_getplotsize(sizer, 1, box) == 0 &&
            vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, 0.0) == 0;
  if (ok) {
    const double dpi = 150.0;
    const int columns = static_cast<int>((box[2] - box[0]) * dpi / 72.0 + 0.5);
    const int rows = static_cast<int>((box[3] - box[1]) * dpi / 72.0 + 0.5);
    vekt_image* image = vekt_new_png_image(columns, rows, 24, 0, 1);
    vekt_device* painter =
        image != nullptr ? vekt_new_paint_device(image, pngPath.c_str(), box, 1) : nullptr;
    ok = painter != nullptr && vekt_paint_device_set_thin_alpha(painter, 0.5) == 0 &&
         vekt_paint_device_set_image_interpolation(painter, 1) == 0 &&
         vekt_reader_imbue(reader, painter) == 0 && vekt_read(reader, 1) >= 0;
  }
  vekt_destroy_reader(reader);
  return ok;
}

// The child of the direct runs: renders the drawings of the seeds one after the other
// and prints the monotonic times of its first start and last end.
int directMain(int argc, char** argv) {
  const std::string dir = argv[2];
  vekt_init(nullptr);
  std::vector<std::string> inputs;
  for (int i = 3; i < argc; ++i) {
    inputs.push_back(dir + "/in-" + argv[i] + ".plt");
    std::ofstream(inputs.back(), std::ios::binary) << drawing(static_cast<unsigned>(std::atoi(argv[i])));
  }
  const double start = monotonicSeconds();
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!renderDirect(inputs[i], inputs[i] + ".png")) {
      std::fprintf(stderr, "direct render failed: %s\n", vekt_get_error());
      return 1;
    }
  }
  std::printf("%.9f %.9f\n", start, monotonicSeconds());
  vekt_cleanup();
  return 0;
}

// Runs one direct-rendering process per entry of `seeds`, all at once; renders per
// second from the earliest start to the latest end of their renders, or -1.
double directRate(const std::string& dir, const std::vector<std::vector<unsigned>>& seeds) {
  std::vector<std::pair<pid_t, std::string>> children;
  for (size_t c = 0; c < seeds.size(); ++c) {
    const std::string out = dir + "/times-" + std::to_string(c);
    std::vector<std::string> args = {"/proc/self/exe", "--direct", dir};
    for (unsigned s : seeds[c]) args.push_back(std::to_string(s));
    QuorTest::SpawnWords argv(std::move(args));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1.0;
    children.emplace_back(pid, out);
  }
  double first = 1e300, last = 0.0;
  size_t renders = 0;
  bool ok = true;
  for (auto& child : children) {
    int status = 0;
    waitpid(child.first, &status, 0);
    double a = 0.0, b = 0.0;
    std::ifstream in(child.second);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> a >> b))) ok = false;
    first = std::min(first, a);
    last = std::max(last, b);
  }
  for (const auto& s : seeds) renders += s.size();
  return ok && last > first ? static_cast<double>(renders) / (last - first) : -1.0;
}

void consume(preview::IMimeInputStream_ptr result) {
  for (;;) {
    preview::OctetSeq_var block = result->readBlock(1 << 20);
    if (block->length() == 0) break;
  }
  result->close();
}

// One client thread per entry of `seeds`, each rendering its drawings through the daemon
// one after the other and reading the result; renders per second (failures counted in
// *failures and left out).  *readSeconds gets the mean time a client spent reading one
// result, which separate processes never spend.
double daemonRate(preview::IHPGLRenderer_ptr renderer,
                  const std::vector<std::vector<unsigned>>& seeds, int* failures,
                  double* readSeconds) {
  std::vector<std::vector<std::string>> work;
  for (const auto& s : seeds) {
    work.emplace_back();
    for (unsigned seed : s) work.back().push_back(drawing(seed));
  }
  std::vector<int> failed(seeds.size(), 0);
  std::vector<double> reading(seeds.size(), 0.0);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (size_t c = 0; c < seeds.size(); ++c) {
    threads.emplace_back([&, c] {
      for (size_t i = 0; i < work[c].size(); ++i) {
        auto stream = QuorTest::clientStream("bench-" + std::to_string(seeds[c][i]), work[c][i]);
        try {
          preview::IMimeInputStream_var result = renderer->renderPngByResolution(
              stream->ref(), 150.0, true, 0, "", preview::AnnotationSeq());
          const auto r0 = Clock::now();
          consume(result.in());
          reading[c] += std::chrono::duration<double>(Clock::now() - r0).count();
        } catch (const CORBA::Exception&) {
          ++failed[c];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  size_t renders = 0;
  double read = 0.0;
  for (size_t c = 0; c < seeds.size(); ++c) {
    renders += seeds[c].size() - static_cast<size_t>(failed[c]);
    *failures += failed[c];
    read += reading[c];
  }
  *readSeconds = renders != 0 ? read / static_cast<double>(renders) : 0.0;
  return static_cast<double>(renders) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--direct") return directMain(argc, argv);
  const int perClient = argc > 1 ? std::atoi(argv[1]) : 12;
  const int hits = argc > 2 ? std::atoi(argv[2]) : 2000;
  using namespace QuorTest;
  // omniORB opens at most 5 connections to one server by default, one call each: 8
  // client threads would measure that queue, not the daemon.  The daemon inherits the
  // setting for its calls on the client's streams, which all live in this process.
  setenv("ORBmaxGIOPConnectionPerServer", "64", 1);
  NamingService& naming = e2eNaming();
  Installation inst(naming.port(), {},
                    {{"quorveld_job_nWorkers", "8"}, {"quorveld_job_renderTimeout", "120"}});
  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  preview::IHPGLRenderer_var renderer = startServing(daemon, 30000);
  if (CORBA::is_nil(renderer.in())) return 1;
  std::printf("quorveld on %u processors; %d renders per client at 150 dpi, A3 drawings of "
              "3000 strokes\n",
              std::thread::hardware_concurrency(), perClient);

  // Daemon and direct runs take turns, round by round, so that a busy machine slows both
  // alike; each round renders new drawings (the daemon would answer old ones from its
  // cache).  The medians of the rounds are compared.
  constexpr int kRounds = 5;
  unsigned seed = 1;
  for (int clients : {1, 2, 4, 8}) {
    std::vector<double> daemonRates, directRates;
    int failures = 0;
    double reading = 0.0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::vector<unsigned>> seeds(clients);
      for (auto& s : seeds)
        for (int i = 0; i < perClient; ++i) s.push_back(seed++);
      double read = 0.0;
      // Each side starts with nothing of the other's left to write: the separate processes
      // leave their images unsynced, and the daemon's first fsync would wait for them.
      sync();
      daemonRates.push_back(daemonRate(renderer.in(), seeds, &failures, &read));
      reading += read / kRounds;
      sync();
      directRates.push_back(directRate(inst.dir(), seeds));
    }
    std::sort(daemonRates.begin(), daemonRates.end());
    std::sort(directRates.begin(), directRates.end());
    const double rate = daemonRates[kRounds / 2];
    const double direct = directRates[kRounds / 2];
    std::printf("%d client(s): %6.2f renders/s through the daemon, %6.2f renders/s in %d "
                "separate process(es) without it; ratio %.2f (%d failed; reading a result "
                "took a client %.0f ms)\n",
                clients, rate, direct, clients, direct > 0.0 ? rate / direct : 0.0, failures,
                1e3 * reading);
  }

  auto stream = clientStream("bench-hit", drawing(0));
  preview::IMimeInputStream_var first = renderer->renderPngByResolution(
      stream->ref(), 150.0, true, 0, "", preview::AnnotationSeq());
  consume(first.in());
  std::vector<double> micros;
  micros.reserve(hits);
  for (int i = 0; i < hits; ++i) {
    const auto t0 = Clock::now();
    preview::IMimeInputStream_var result = renderer->renderPngByResolution(
        stream->ref(), 150.0, true, 0, "", preview::AnnotationSeq());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    result->close();
  }
  std::sort(micros.begin(), micros.end());
  std::printf("cache hit through CORBA (%d requests, result stream not read): p50 %.0f us, "
              "p99 %.0f us\n",
              hits, micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  daemon.stop(SIGTERM, 30000);
  naming.stop();
  return 0;
}
