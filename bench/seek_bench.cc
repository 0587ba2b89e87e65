// A whole seekPattern through CORBA at the default sizes (seek 1024, label 512): the
// time of a cold search (a drawing not searched before: four renderings of the seek
// area and four pairs of 1024 x 1024 transforms) and of a repeat that the cache answers.
// Starts its own omniNames and quorveld.
// Usage: bench_seek [cold searches (default 8)] [cached repeats (default 500)]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 60 mm x 15 mm title block with three fields and a few strokes of "text".
std::string block(int x, int y) {
  auto at = [x, y](int dx, int dy) {
    return std::to_string(x + dx) + "," + std::to_string(y + dy);
  };
  return "PU" + at(0, 0) + ";PD" + at(2400, 0) + "," + at(2400, 600) + "," + at(0, 600) + "," +
         at(0, 0) + ";PU" + at(800, 0) + ";PD" + at(800, 600) + ";PU" + at(800, 300) + ";PD" +
         at(2400, 300) + ";PU" + at(100, 100) + ";PD" + at(700, 500) + ";PU" + at(900, 400) +
         ";PD" + at(2000, 400) + ";PU" + at(900, 150) + ";PD" + at(1650, 150) + ";";
}

// An A3 sheet with the block in its lower-right corner and random strokes in a band
// through its middle, clear of the four corners the search looks at (it weighs ink, so a
// crowded corner would outweigh the block).
std::string drawing(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> x(4900, 11900), y(4900, 6900);
  std::string hpgl = "IN;SP1;PW0.35;PU0,0;PD16800,0,16800,11880,0,11880,0,0;";
  for (int i = 0; i < 2000; ++i)
    hpgl += "PU" + std::to_string(x(random)) + "," + std::to_string(y(random)) + ";PD" +
            std::to_string(x(random)) + "," + std::to_string(y(random)) + ";";
  return hpgl + block(14000, 400) + "PU;SP0;";
}

double millisSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int cold = argc > 1 ? std::atoi(argv[1]) : 8;
  const int hits = argc > 2 ? std::atoi(argv[2]) : 500;
  using namespace QuorTest;
  NamingService& naming = e2eNaming();
  Installation inst(naming.port(), {},
                    {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "120"}});
  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  preview::IHPGLRenderer_var renderer = startServing(daemon, 30000);
  if (CORBA::is_nil(renderer.in())) return 1;
  auto label = clientStream("bench-label.plt", "IN;SP1;PW0.35;" + block(0, 0) + "PU;SP0;");
  std::printf("seekPattern at the default sizes, A3 drawings of 2000 strokes, one at a time\n");

  std::vector<double> coldMillis;
  preview::SeekResult found{};
  for (int i = 0; i < cold; ++i) {
    auto sheet = clientStream("bench-sheet-" + std::to_string(i) + ".plt", drawing(i + 1));
    const auto t0 = Clock::now();
    try {
      found = renderer->seekPattern(sheet->ref(), label->ref(), 0);
    } catch (const CORBA::Exception& e) {
      std::fprintf(stderr, "search %d failed: %s\n", i, describeCorbaException(e).c_str());
      return 1;
    }
    coldMillis.push_back(millisSince(t0));
  }
  std::sort(coldMillis.begin(), coldMillis.end());
  std::printf("cold (%d searches, the first also renders the label): min %.0f ms, median %.0f "
              "ms, max %.0f ms\n",
              cold, coldMillis.front(), coldMillis[coldMillis.size() / 2], coldMillis.back());
  std::printf("  last result: angle %ld, dx %.2f, dy %.2f, correlation %.3f, separation %.3f\n",
              static_cast<long>(found.angle), found.dx, found.dy, found.correlation,
              found.separation);

  auto sheet = clientStream("bench-sheet-0.plt", drawing(1));
  std::vector<double> micros;
  micros.reserve(hits);
  for (int i = 0; i < hits; ++i) {
    const auto t0 = Clock::now();
    renderer->seekPattern(sheet->ref(), label->ref(), 0);
    micros.push_back(1000.0 * millisSince(t0));
  }
  std::sort(micros.begin(), micros.end());
  std::printf("cached (%d repeats): p50 %.0f us, p99 %.0f us\n", hits,
              micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  daemon.stop(SIGTERM, 30000);
  naming.stop();
  return 0;
}
