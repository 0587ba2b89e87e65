// Times the paint device on its own: 100,000 short vectors (random walks in several
// colours and widths) drawn straight into the device at 150 and 600 dpi, antialiased and
// not, split into page set-up, recording the drawing, and the page end (drawing it band by
// band while the PNG is written).
//
// Usage: bench_vekt_paint [vectors] [output.png]   (default 100000, /tmp/vekt_paint_bench.png)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vekt.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Returns 0, or 1 after printing the library's reason.
int run(long vectors, double dpi, int antialias, const std::string& out) {
  const double box[4] = {0, 0, 1134, 850};  // 400 x 300 mm
  const int w = static_cast<int>(std::floor(box[2] * dpi / 72 + 0.5));
  const int h = static_cast<int>(std::floor(box[3] * dpi / 72 + 0.5));
  auto t0 = std::chrono::steady_clock::now();
  vekt_device* dev = vekt_new_paint_device(vekt_new_png_image(w, h, 24, 0, 1), out.c_str(), box, antialias);
  if (dev == nullptr) {
    fprintf(stderr, "vekt: %s\n", vekt_get_error());
    return 1;
  }
  vekt_paint_device_set_thin_alpha(dev, 0.5);
  auto t1 = std::chrono::steady_clock::now();
  unsigned seed = 1;
  auto rnd = [&seed](double n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 1000000 / 1000000.0 * n;
  };
  long drawn = 0;
  for (int line = 0; drawn < vectors; ++line) {
    const double rgb[3] = {line % 3 == 0 ? 1.0 : 0.0, line % 3 == 1 ? 0.6 : 0.0, line % 3 == 2 ? 1.0 : 0.0};
    dev->type->setrgbcolor(dev, rgb);
    dev->type->setlinewidth(dev, line % 4 == 0 ? 0.0 : 0.7);
    double p[2] = {rnd(box[2]), rnd(box[3])};
    dev->type->moveto(dev, p);
    for (int i = 0; i < 50; ++i) {
      p[0] = std::fmin(box[2], std::fmax(0.0, p[0] + rnd(10) - 5));
      p[1] = std::fmin(box[3], std::fmax(0.0, p[1] + rnd(10) - 5));
      dev->type->lineto(dev, p);
    }
    dev->type->stroke(dev);
    drawn += 50;
  }
  auto t2 = std::chrono::steady_clock::now();
  if (vekt_showpage(dev, 0) != 0) {
    fprintf(stderr, "vekt: %s\n", vekt_get_error());
    vekt_device_destroy(dev);
    return 1;
  }
  auto t3 = std::chrono::steady_clock::now();
  vekt_device_destroy(dev);
  printf("%4.0f  %-3s  %5dx%-5d  %8.3f  %8.3f  %8.3f\n", dpi, antialias ? "on" : "off", w, h,
         seconds(t0, t1), seconds(t1, t2), seconds(t2, t3));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long vectors = argc > 1 ? atol(argv[1]) : 100000;
  const std::string out = argc > 2 ? argv[2] : "/tmp/vekt_paint_bench.png";
  printf("%ld vectors\ndpi   aa       pixels     page s  record s  page end s\n", vectors);
  int status = 0;
  for (double dpi : {150.0, 600.0}) {
    for (int aa : {0, 1}) status |= run(vectors, dpi, aa, out);
  }
  std::remove(out.c_str());
  return status;
}
