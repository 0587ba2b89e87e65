// The line rasteriser against cairo's own antialiased stroker: the same segments, widths and
// caps must put the same ink in the same places (pixels may differ by antialiasing, not by
// shape).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "vekt/vekt_linestroke.h"

namespace {

constexpr int kSize = 160;

struct Segment {
  double x0, y0, x1, y1;
};

std::vector<Segment> randomSegments(unsigned seed, int n, double maxLength) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(8, kSize - 8), d(-maxLength, maxLength);
  std::vector<Segment> out;
  for (int i = 0; i < n; ++i) {
    const double x = at(rng), y = at(rng);
    out.push_back({x, y, x + d(rng), y + d(rng)});
  }
  return out;
}

cairo_surface_t* whiteSurface() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

// Green channel of a pixel (the ink is drawn in one colour).
int green(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return (reinterpret_cast<const uint32_t*>(row)[x] >> 8) & 0xff;
}

struct Case {
  double width;
  cairo_line_cap_t cap;
};

class LineStroke : public testing::TestWithParam<Case> {};

TEST_P(LineStroke, InkMatchesCairosStroke) {
  const Case c = GetParam();
  const std::vector<Segment> segs = randomSegments(7, 80, 20);
  const double rgba[4] = {0.1, 0.2, 0.6, 1.0};

  cairo_surface_t* ref = whiteSurface();
  cairo_t* cr = cairo_create(ref);
  cairo_set_line_width(cr, c.width);
  cairo_set_line_cap(cr, c.cap);
  cairo_set_source_rgba(cr, rgba[0], rgba[1], rgba[2], rgba[3]);
  for (const Segment& s : segs) {
    cairo_move_to(cr, s.x0, s.y0);
    cairo_line_to(cr, s.x1, s.y1);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_flush(ref);

  cairo_surface_t* ours = whiteSurface();
  vekt::LineRaster raster;
  const int clip[4] = {0, 0, kSize, kSize};
  const vekt::LineRaster::End end = c.cap == CAIRO_LINE_CAP_ROUND    ? vekt::LineRaster::kRound
                                    : c.cap == CAIRO_LINE_CAP_SQUARE ? vekt::LineRaster::kSquare
                                                                     : vekt::LineRaster::kFlat;
  raster.begin(kSize, kSize, 0, clip, c.width / 2, end);
  for (const Segment& s : segs) {
    const double xy[4] = {s.x0, s.y0, s.x1, s.y1};
    raster.piece(xy, 2, false);
  }
  raster.paint(cairo_image_surface_get_data(ours), cairo_image_surface_get_stride(ours), rgba);
  cairo_surface_mark_dirty(ours);

  // Ink: clearly darker than the paper. Where either has ink, the other must have some
  // nearby in all but a few pixels, and the values must agree on the whole.
  int inked = 0, apart = 0;
  double diff = 0;
  for (int y = 1; y + 1 < kSize; ++y) {
    for (int x = 1; x + 1 < kSize; ++x) {
      const int a = green(ref, x, y), b = green(ours, x, y);
      if (a > 200 && b > 200) continue;
      ++inked;
      diff += std::abs(a - b);
      if (std::abs(a - b) > 128) ++apart;
    }
  }
  ASSERT_GT(inked, 500);
  EXPECT_LT(apart, inked / 20) << apart << " of " << inked << " pixels far apart";
  EXPECT_LT(diff / inked, 12.0);
  cairo_surface_destroy(ref);
  cairo_surface_destroy(ours);
}

INSTANTIATE_TEST_SUITE_P(
    WidthsAndCaps, LineStroke,
    testing::Values(Case{1.0, CAIRO_LINE_CAP_BUTT}, Case{1.0, CAIRO_LINE_CAP_ROUND},
                    Case{2.4, CAIRO_LINE_CAP_BUTT}, Case{2.4, CAIRO_LINE_CAP_ROUND},
                    Case{2.4, CAIRO_LINE_CAP_SQUARE}, Case{5.0, CAIRO_LINE_CAP_BUTT},
                    Case{5.0, CAIRO_LINE_CAP_SQUARE}));

}  // namespace
