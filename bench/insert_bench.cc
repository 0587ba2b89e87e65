// Throughput of annotation insertion through the rendering daemon, in MB/s of HPGL, for
// a large drawing of several frames: the whole request (the daemon pulls the drawing,
// reads it twice and writes the annotated copy, the client reads that back), against a
// plain copy of the same file and against one read of the drawing by vekt in-process.
// Starts its own omniNames and quorveld.
// Usage: bench_insert [megabytes (default 16)] [rounds (default 3)]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2eclient.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "vekt.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// About `bytes` of strokes on an A3-sized sheet, a frame advance every megabyte.
std::string drawing(size_t bytes) {
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> x(0, 16800), y(0, 11880);
  std::string hpgl = "IN;SP1;PW0.35;";
  size_t nextFrame = 1 << 20;
  while (hpgl.size() < bytes) {
    hpgl += "PU" + std::to_string(x(random)) + "," + std::to_string(y(random)) + ";PD" +
            std::to_string(x(random)) + "," + std::to_string(y(random)) + ";\n";
    if (hpgl.size() > nextFrame) {
      hpgl += "FR;\n";
      nextFrame += 1 << 20;
    }
  }
  return hpgl + "PU;PG;\n";
}

// Copies `from` to `to` in blocks of 64 KiB, as cp would; false on any failure.
bool plainCopy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
  }
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  return ok;
}

// One read of the drawing by vekt into its plot-size device; false on failure.
bool vektRead(const std::string& path) {
  vekt_reader* reader =
      vekt_new_reader(vekt_new_file_istream(path.c_str()), vekt_new_plotsize_device(1, 1), 0, 1);
  const bool ok = reader != nullptr && vekt_read(reader, 1) == 0;
  vekt_destroy_reader(reader);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  using namespace QuorTest;
  TempDir dir;
  const std::string hpgl = drawing(megabytes << 20);
  const std::string path = dir.writeFile("drawing.hpgl", hpgl);
  const std::string fdf = readFile(std::string(QUOR_SOURCE_DIR) + "/tests/data/fdf/ink.fdf");
  const double mb = hpgl.size() / 1048576.0;

  NamingService& naming = e2eNaming();
  Installation inst(naming.port(), {},
                    {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "600"}});
  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  preview::IHPGLRenderer_var renderer = startServing(daemon, 30000);
  if (CORBA::is_nil(renderer.in())) return 1;
  vekt_init(nullptr);
  std::printf("%.1f MB of HPGL, %d rounds; best of each:\n", mb, rounds);

  double insert = 1e30, copy = 1e30, read = 1e30;
  size_t outputBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    // A new stream each round, so that nothing comes from the cache.
    auto stream = clientStream("bench-insert-" + std::to_string(round), hpgl);
    auto ink = clientStream("bench-ink-" + std::to_string(round), fdf, 1000000000.0,
                            "application/vnd.fdf");
    preview::AnnotationSeq annotations;
    annotations.length(1);
    annotations[0].stream = preview::IMimeInputStream::_duplicate(ink->ref());
    annotations[0].paramA = CORBA::string_dup("bench");
    annotations[0].paramB = CORBA::string_dup("ink");
    annotations[0].color = CORBA::string_dup("#0000ff");
    annotations[0].kind = preview::ANNOTATION_DRAWN;
    auto start = Clock::now();
    try {
      preview::IMimeInputStream_var result =
          renderer->insertAnnotations(stream->ref(), 0, "", annotations);
      outputBytes = fetchResult(result.in(), dir.file("inserted.hpgl")).size();
    } catch (const CORBA::Exception& e) {
      std::fprintf(stderr, "insertAnnotations failed: %s\n", describeCorbaException(e).c_str());
      return 1;
    }
    insert = std::min(insert, since(start));

    start = Clock::now();
    if (!plainCopy(path, dir.file("copy.hpgl"))) return 1;
    copy = std::min(copy, since(start));

    start = Clock::now();
    if (!vektRead(path)) {
      std::fprintf(stderr, "vekt: %s\n", vekt_get_error());
      return 1;
    }
    read = std::min(read, since(start));
  }
  std::printf("insertAnnotations through the daemon: %8.1f MB/s (%.3f s, %zu bytes back)\n",
              mb / insert, insert, outputBytes);
  std::printf("plain copy of the file:               %8.1f MB/s (%.3f s)\n", mb / copy, copy);
  std::printf("one read by vekt (plot size):         %8.1f MB/s (%.3f s)\n", mb / read, read);
  std::printf("insertion takes %.1f reads by vekt\n", insert / read);
  daemon.stop(SIGTERM, 30000);
  vekt_cleanup();
  naming.stop();
  return 0;
}
