// Throughput and latency of the rendering daemon through CORBA: renders per second with
// 1, 2, 4 and 8 concurrent clients on distinct drawings, and the p50/p99 latency of a
// request that the cache answers.  Starts its own omniNames and quorveld.
// Usage: bench_quorveld [renders-per-client (default 6)] [cache-hit requests (default 2000)]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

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

void consume(preview::IMimeInputStream_ptr result) {
  for (;;) {
    preview::OctetSeq_var block = result->readBlock(1 << 20);
    if (block->length() == 0) break;
  }
  result->close();
}

}  // namespace

int main(int argc, char** argv) {
  const int perClient = argc > 1 ? std::atoi(argv[1]) : 6;
  const int hits = argc > 2 ? std::atoi(argv[2]) : 2000;
  using namespace QuorTest;
  NamingService& naming = e2eNaming();
  Installation inst(naming.port(), {},
                    {{"quorveld_job_nWorkers", "8"}, {"quorveld_job_renderTimeout", "120"}});
  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  if (!daemon.start()) return 1;
  preview::IHPGLRenderer_var renderer = waitForRenderer("quor", 30000);
  if (CORBA::is_nil(renderer.in())) {
    std::fprintf(stderr, "quorveld did not start:\n%s\n", daemon.log().c_str());
    return 1;
  }
  std::printf("quorveld on %u processors; %d renders per client at 150 dpi, A3 drawings of "
              "3000 strokes\n",
              std::thread::hardware_concurrency(), perClient);

  unsigned seed = 1;
  for (int clients : {1, 2, 4, 8}) {
    std::vector<std::vector<std::string>> work(clients);
    for (auto& w : work)
      for (int i = 0; i < perClient; ++i) w.push_back(drawing(seed++));
    int failures = 0;
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    std::vector<int> failed(clients, 0);
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < perClient; ++i) {
          auto stream = clientStream("bench-" + std::to_string(clients) + "-" +
                                         std::to_string(c) + "-" + std::to_string(i),
                                     work[c][i]);
          try {
            preview::IMimeInputStream_var result = renderer->renderPngByResolution(
                stream->ref(), 150.0, true, 0, "", preview::AnnotationSeq());
            consume(result.in());
          } catch (const CORBA::Exception& e) {
            ++failed[c];
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int f : failed) failures += f;
    std::printf("%d client(s): %6.2f renders/s (%d renders in %.2f s, %d failed)\n", clients,
                (clients * perClient - failures) / seconds, clients * perClient, seconds,
                failures);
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
