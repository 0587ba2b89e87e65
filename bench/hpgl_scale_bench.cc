// HPGL to PNG at scale: 10,000 up to 3,000,000 vectors, rendered to a picture whose long
// side is 4000 pixels, with and without antialiasing. Four kinds of sheet: real CAD (a
// drawing of the committed corpus tiled many times with offsets), random short vectors
// (each its own pen-up move and pen-down line, a few millimetres long), random long
// vectors (each from anywhere on the sheet to anywhere) and labels (ten characters each
// at random places; the count is of characters). Wall and CPU time and peak memory of
// each render are printed, and when hp2xx is on the PATH the same sheet goes through
// `hp2xx -m png` at the same pixel size in the same run, with the ratios. Each render runs
// three times in a child process (its peak memory is its own); the median is shown.
//
// The comparison is meant for one core: run it as `taskset -c N bench_hpgl_scale`; the
// children (vekt's render and hp2xx) inherit the CPU set.
//
// Usage: bench_hpgl_scale [largest-vectors [long-side-pixels [drawing.hpgl [kinds]]]]
//   (default 1000000 vectors, 4000 pixels, pstoedit_plan.hpgl of the corpus (also for an
//   empty argument), kinds
//   "cad,random,long,labels"; the counts are 10k, 100k, 1M and 3M up to the largest)
#include <random>

#include "hpgl_bench.h"

using hpglbench::measureChild;
using hpglbench::measureHp2xx;
using hpglbench::median;
using hpglbench::onPath;
using hpglbench::readFile;
using hpglbench::Run;
using hpglbench::tile;

namespace {

// Long side of the sheet the CAD tiles are fitted to: 594 mm, an A2 sheet.
constexpr double kSheetPoints = 594.0 / 25.4 * 72.0;

// Random short vectors on an A2 sheet (plotter units of 0.025 mm): each up to 5 mm long in
// either direction, from a fixed seed so that every run draws the same sheet.
std::string randomShort(long vectors) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> x(0, 23760), y(0, 16800), d(-200, 200);
  std::string s = "IN;SP1;PA;";
  char buf[96];
  for (long i = 0; i < vectors; ++i) {
    const int x0 = x(rng), y0 = y(rng);
    snprintf(buf, sizeof buf, "PU%d,%d;PD%d,%d;", x0, y0, x0 + d(rng), y0 + d(rng));
    s += buf;
  }
  return s + "PU;SP0;";
}

// Random long vectors on an A2 sheet: each from a random point to another.
std::string randomLong(long vectors) {
  std::mt19937 rng(54321);
  std::uniform_int_distribution<int> x(0, 23760), y(0, 16800);
  std::string s = "IN;SP1;PA;";
  char buf[96];
  for (long i = 0; i < vectors; ++i) {
    const int x0 = x(rng), y0 = y(rng);
    snprintf(buf, sizeof buf, "PU%d,%d;PD%d,%d;", x0, y0, x(rng), y(rng));
    s += buf;
  }
  return s + "PU;SP0;";
}

// Labels of ten characters at random places of an A2 sheet, 2 mm high; `characters` in all.
std::string randomLabels(long characters) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> x(0, 22000), y(0, 16600), ch(33, 126);
  std::string s = "IN;SP1;PA;SI0.14,0.2;";
  char buf[64];
  for (long i = 0; i < characters; i += 10) {
    snprintf(buf, sizeof buf, "PU%d,%d;LB", x(rng), y(rng));
    s += buf;
    for (int k = 0; k < 10; ++k) {
      char c = static_cast<char>(ch(rng));
      if (c == ';') c = ':';
      s += c;
    }
    s += '\x03';
  }
  return s + "PU;SP0;";
}

// The drawing's plot size in points as vekt measures it, or 0.
double longSidePoints(const std::string& path) {
  vekt_init(nullptr);
  double plot[4] = {0, 0, 0, 0};
  vekt_device* ps = vekt_new_plotsize_device(1, 1);
  vekt_reader* r = vekt_new_reader(vekt_new_file_istream(path.c_str()), ps, 0, 1);
  if (!r || vekt_read(r, 1) < 0 || vekt_getplotsize(ps, 1, plot) != 0) plot[2] = plot[0];
  vekt_destroy_reader(r);
  vekt_cleanup();
  return std::max(plot[2] - plot[0], plot[3] - plot[1]);
}

bool writeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// Writes the sheet of the kind to `in` and returns its long side in points (0 on failure)
// and the vectors it draws. The sheet is made in a forked child: this process then stays
// small, and the programs it starts to measure do not inherit its peak (a spawned
// program's peak counts the one of the process it was started from).
double makeSheet(const char* kind, long vectors, const std::string& cad, const std::string& in,
                 long* drawn) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    close(fds[0]);
    double result[2] = {0, static_cast<double>(vectors)};
    long n = vectors;
    int copies = 0;
    const std::string k = kind;
    const std::string sheet = k == "cad"      ? tile(cad, vectors, kSheetPoints, &n, &copies)
                              : k == "random" ? randomShort(vectors)
                              : k == "long"   ? randomLong(vectors)
                                              : randomLabels(vectors);
    result[0] = !sheet.empty() && writeFile(in, sheet) ? longSidePoints(in) : 0;
    result[1] = static_cast<double>(n);
    _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(fds[1]);
  double result[2] = {0, 0};
  if (read(fds[0], result, sizeof result) != sizeof result) result[0] = 0;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *drawn = static_cast<long>(result[1]);
  return result[0];
}

}  // namespace

int main(int argc, char** argv) {
  int childStatus = 0;
  if (hpglbench::renderChildMain(argc, argv, &childStatus)) return childStatus;
  const long largest = argc > 1 ? atol(argv[1]) : 1000000;
  const int longSide = argc > 2 ? atoi(argv[2]) : 4000;
  const std::string source =
      argc > 3 && argv[3][0] != '\0'
          ? argv[3]
          : std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/pstoedit_plan.hpgl";
  const std::string kinds = argc > 4 ? argv[4] : "cad,random,long,labels";
  std::string cad;
  if (!readFile(source, &cad)) {
    fprintf(stderr, "cannot read %s\n", source.c_str());
    return 1;
  }
  char dir[] = "/tmp/bench_hpgl_scale_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const bool hp2xx = onPath("hp2xx");
  if (!hp2xx) printf("hp2xx not found (apt package hp2xx): only vekt is measured, no pairing\n");
  printf("%-7s %8s %-3s %10s %7s %7s %7s | %7s %7s %7s | %6s %6s\n", "sheet", "vectors", "aa",
         "pixels", "vekt s", "cpu s", "MB", "hp2xx s", "cpu s", "MB", "cpu x", "mem x");
  int status = 0;
  for (long vectors : {10000L, 100000L, 1000000L, 3000000L}) {
    if (vectors > largest) break;
    for (const char* kind : {"cad", "random", "long", "labels"}) {
      if (("," + kinds + ",").find(std::string(",") + kind + ",") == std::string::npos) continue;
      long drawn = vectors;
      const std::string in = std::string(dir) + "/sheet.hpgl";
      const double points = makeSheet(kind, vectors, cad, in, &drawn);
      if (!(points > 0)) {
        fprintf(stderr, "cannot make the %s sheet of %ld vectors\n", kind, vectors);
        status = 1;
        continue;
      }
      const double dpi = longSide * 72.0 / points;
      Run h;
      for (int aa : {0, 1}) {
        const std::string out = std::string(dir) + "/vekt.png";
        Run v = median([&] { return measureChild(nullptr, in.c_str(), out.c_str(), dpi, aa); });
        unlink(out.c_str());
        if (v.seconds < 0) {
          printf("%-7s %8ld %-3s vekt failed\n", kind, drawn, aa ? "on" : "off");
          status = 1;
          continue;
        }
        // hp2xx has no antialiasing: one measurement pairs both modes.
        if (hp2xx && h.seconds < 0) h = measureHp2xx(in, dir, v.width, v.height, dpi);
        char pixels[32];
        snprintf(pixels, sizeof pixels, "%dx%d", v.width, v.height);
        if (h.seconds > 0) {
          printf("%-7s %8ld %-3s %10s %7.2f %7.2f %7.1f | %7.2f %7.2f %7.1f | %6.2f %6.2f\n",
                 kind, drawn, aa ? "on" : "off", pixels, v.seconds, v.cpuSeconds, v.peakMb,
                 h.seconds, h.cpuSeconds, h.peakMb, v.cpuSeconds / h.cpuSeconds,
                 v.peakMb / h.peakMb);
        } else {
          printf("%-7s %8ld %-3s %10s %7.2f %7.2f %7.1f | %7s %7s %7s | %6s %6s\n", kind, drawn,
                 aa ? "on" : "off", pixels, v.seconds, v.cpuSeconds, v.peakMb, "-", "-", "-", "-",
                 "-");
        }
        fflush(stdout);
      }
      unlink(in.c_str());
    }
  }
  rmdir(dir);
  printf("cpu x: vekt CPU time / hp2xx CPU time (goal <= 1 at 100k and 1M long vectors with and "
         "without antialiasing, at 1M short vectors with it, at 3M labels); mem x: vekt peak / "
         "hp2xx peak (goal <= 1 at 3M, with antialiasing as without)\n");
  return status;
}
