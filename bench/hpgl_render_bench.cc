// HPGL to PNG on real CAD content: drawings of the committed corpus (tests/data/hpgl) are
// tiled into sheets of about 100,000 vectors and rendered at 150, 300 and 600 dpi, with and
// without antialiasing; wall time and peak memory of each run are printed, and when hp2xx
// is on the PATH the same sheet goes through `hp2xx -m png` at the same pixel size in the
// same run, with the ratios. Each render runs three times, each in a child process so that
// its peak memory is its own, and the run of median time is reported. The tiles are scaled
// to fit an A2 sheet, as a plot of many parts would be.
//
// Usage: bench_hpgl_render [vectors [drawing.hpgl ...]]
//   (default 100000 vectors; pstoedit_plan.hpgl and plotutils_hpgl2.hpgl of the corpus)
#include "hpgl_bench.h"

using hpglbench::measureChild;
using hpglbench::measureHp2xx;
using hpglbench::median;
using hpglbench::onPath;
using hpglbench::readFile;
using hpglbench::Run;
using hpglbench::tile;

// Long side of the sheet the tiles are fitted to: 594 mm, an A2 sheet.
constexpr double kSheetPoints = 594.0 / 25.4 * 72.0;

int main(int argc, char** argv) {
  int childStatus = 0;
  if (hpglbench::renderChildMain(argc, argv, &childStatus)) return childStatus;
  const long vectors = argc > 1 ? atol(argv[1]) : 100000;
  std::vector<std::string> sources;
  for (int i = 2; i < argc; ++i) sources.push_back(argv[i]);
  if (sources.empty()) {
    const std::string data = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";
    sources = {data + "pstoedit_plan.hpgl", data + "plotutils_hpgl2.hpgl"};
  }
  char dir[] = "/tmp/bench_hpgl_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const bool hp2xx = onPath("hp2xx");
  if (!hp2xx) printf("hp2xx not found (apt package hp2xx): only vekt is measured, no pairing\n");
  printf("%-20s %-4s %-3s %11s %8s %8s | %8s %8s | %7s %7s\n", "drawing", "dpi", "aa", "pixels",
         "vekt s", "vekt MB", "hp2xx s", "hp2xx MB", "speed x", "mem x");
  int status = 0;
  for (const std::string& source : sources) {
    std::string text;
    long drawn = 0;
    int copies = 0;
    if (!readFile(source, &text)) {
      fprintf(stderr, "cannot read %s\n", source.c_str());
      status = 1;
      continue;
    }
    const std::string sheet = tile(text, vectors, kSheetPoints, &drawn, &copies);
    const std::string in = std::string(dir) + "/sheet.hpgl";
    FILE* f = fopen(in.c_str(), "wb");
    if (sheet.empty() || !f || fwrite(sheet.data(), 1, sheet.size(), f) != sheet.size()) {
      fprintf(stderr, "cannot tile %s\n", source.c_str());
      if (f) fclose(f);
      status = 1;
      continue;
    }
    fclose(f);
    std::string name = source.substr(source.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    printf("# %s: %d copies, about %ld vectors, %zu bytes\n", name.c_str(), copies, drawn,
           sheet.size());
    for (double dpi : {150.0, 300.0, 600.0}) {
      for (int aa : {0, 1}) {
        const std::string out = std::string(dir) + "/vekt.png";
        Run v = median([&] { return measureChild(nullptr, in.c_str(), out.c_str(), dpi, aa); });
        if (v.seconds < 0) {
          printf("%-20s %-4.0f %-3s vekt failed\n", name.c_str(), dpi, aa ? "on" : "off");
          status = 1;
          continue;
        }
        Run h;
        if (hp2xx) {
          h = measureHp2xx(in, dir, v.width, v.height, dpi);
        }
        char pixels[32];
        snprintf(pixels, sizeof pixels, "%dx%d", v.width, v.height);
        if (h.seconds > 0) {
          printf("%-20s %-4.0f %-3s %11s %8.3f %8.1f | %8.3f %8.1f | %7.2f %7.2f\n",
                 name.c_str(), dpi, aa ? "on" : "off", pixels, v.seconds, v.peakMb, h.seconds,
                 h.peakMb, h.seconds / v.seconds, v.peakMb / h.peakMb);
        } else {
          printf("%-20s %-4.0f %-3s %11s %8.3f %8.1f | %8s %8s | %7s %7s\n", name.c_str(), dpi,
                 aa ? "on" : "off", pixels, v.seconds, v.peakMb, "-", "-", "-", "-");
        }
        fflush(stdout);
        unlink(out.c_str());
      }
    }
    unlink(in.c_str());
  }
  rmdir(dir);
  printf("speed x: hp2xx time / vekt time (goal >= 6 without antialiasing, >= 3 with); "
         "mem x: vekt peak / hp2xx peak (goal <= 1 at 300 and 600 dpi)\n");
  return status;
}
