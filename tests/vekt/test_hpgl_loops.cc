// Polylines that come back to where they started: the pen passes the start point like any
// other vertex of the loop, so the pixels there are those of the same loop begun anywhere
// else, with and without antialiasing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "vekt.h"
#include "vekt_test_env.h"
#include "vektmemorystreams.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

constexpr double kPi = 3.14159265358979323846;
// Points per plotter unit (1/1016 inch).
constexpr double kPtPerPlu = 72.0 / 1016.0;

// A grey page of the drawing on a fixed square of `sidePlu` plotter units, at pxPerPlu
// pixels per plotter unit.
struct Grey {
  int side = 0;
  std::vector<unsigned char> px;
  unsigned char at(int x, int y) const { return px[static_cast<size_t>(y) * side + x]; }
};

Grey render(const std::string& hpgl, double sidePlu, double pxPerPlu, int antialias) {
  Grey g;
  vekt_device* plot = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader =
      vekt_new_reader(QuorTest::newVektMemoryIStream(hpgl.data(), hpgl.size()), plot, 0, 1);
  EXPECT_NE(reader, nullptr);
  if (reader == nullptr) return g;
  EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  double box[4] = {0, 0, sidePlu * kPtPerPlu, sidePlu * kPtPerPlu};
  EXPECT_EQ(vekt_reader_set_dynamic_page(reader, box, 1e6, 1e6, 0, 0), 0) << vekt_get_error();
  g.side = static_cast<int>(std::lround(sidePlu * pxPerPlu));
  vekt_device* paint =
      vekt_new_paint_device(vekt_new_png_image(g.side, g.side, 8, 0, 1), "", box, antialias);
  EXPECT_NE(paint, nullptr);
  if (paint != nullptr && vekt_reader_imbue(reader, paint) == 0) {
    EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    unsigned char* data = nullptr;
    int stride = 0, depth = 0;
    EXPECT_EQ(vekt_image_get_data(vekt_paint_device_get_image(paint), &data, &stride, &depth), 0);
    g.px.resize(static_cast<size_t>(g.side) * g.side);
    for (int y = 0; y < g.side; ++y) {
      const unsigned char* row = data + static_cast<size_t>(y) * stride;
      std::copy(row, row + g.side, &g.px[static_cast<size_t>(y) * g.side]);
    }
  }
  vekt_destroy_reader(reader);
  return g;
}

// A regular polygon of `chords` vertices (whole plotter units) around (c, c), radius r,
// drawn with the pen down from vertex `first` round to the same vertex again.
std::string loop(const std::string& pen, int chords, double c, double r, int first) {
  std::string s = "IN;SP1;" + pen + "PU";
  char xy[64];
  for (int i = 0; i <= chords; ++i) {
    const double a = 2 * kPi * ((first + i) % chords) / chords;
    snprintf(xy, sizeof xy, "%.0f,%.0f", c + r * std::cos(a), c + r * std::sin(a));
    s += xy;
    s += i == 0 ? ";PD" : i < chords ? "," : ";PU;";
  }
  return s;
}

struct LoopCase {
  const char* name;
  std::string pen;    // pen instructions before the loop
  int chords;
  double chordPx;     // length of a chord in pixels
  int antialias;
  int tolerance;      // grey levels a pixel at the start may be lighter than elsewhere
};

// Loops whose start showed a gap (a white pixel in a thin line without antialiasing, a
// notch in a wide one with butt ends, with antialiasing a pale one), and a thin
// antialiased one of chords shorter than the pen is wide.
const LoopCase kLoops[] = {
    {"thin pen, 62 chords", "", 62, 2, 0, 0},
    {"thin pen, 126 chords, antialiased", "", 126, 2, 1, 16},
    {"wide pen, 36 chords", "PW1;", 36, 2, 0, 0},
    {"wide pen, 36 chords, antialiased", "PW1;", 36, 2, 1, 16},
    {"wide pen, 34 chords, antialiased", "PW1;", 34, 4, 1, 16},
};

TEST(HpglLoops, StartPointOfAClosedPolylineIsDrawnLikeEveryOtherVertex) {
  constexpr double kPxPerPlu = 0.1;
  for (const LoopCase& k : kLoops) {
    SCOPED_TRACE(k.name);
    const double radius = k.chords * k.chordPx / (2 * kPi) / kPxPerPlu;
    const double centre = radius + 100 / kPxPerPlu;
    const double side = 2 * centre;
    // The same vertices begun at opposite sides of the loop: each start is an ordinary
    // vertex of the other drawing.
    const int half = k.chords / 2;
    const Grey a = render(loop(k.pen, k.chords, centre, radius, 0), side, kPxPerPlu, k.antialias);
    const Grey b =
        render(loop(k.pen, k.chords, centre, radius, half), side, kPxPerPlu, k.antialias);
    ASSERT_EQ(a.px.size(), b.px.size());
    ASSERT_FALSE(a.px.empty());
    struct Start {
      const Grey* self;
      const Grey* other;
      double angle;
    } starts[] = {{&a, &b, 0}, {&b, &a, 2 * kPi * half / k.chords}};
    for (const Start& s : starts) {
      const double x = (centre + radius * std::cos(s.angle)) * kPxPerPlu;
      const double y = a.side - (centre + radius * std::sin(s.angle)) * kPxPerPlu;
      int worst = 0, wx = 0, wy = 0, inked = 0;
      for (int j = static_cast<int>(y) - 3; j <= static_cast<int>(y) + 3; ++j) {
        for (int i = static_cast<int>(x) - 3; i <= static_cast<int>(x) + 3; ++i) {
          inked += s.other->at(i, j) < 128;
          // Without antialiasing a pixel is either inked or not.
          const int self = s.self->at(i, j), other = s.other->at(i, j);
          const int lighter = k.antialias ? self - other : (self >= 128 && other < 128) * 255;
          if (lighter > worst) {
            worst = lighter;
            wx = i;
            wy = j;
          }
        }
      }
      EXPECT_GT(inked, 0) << "the line passes the start point";
      EXPECT_LE(worst, k.tolerance)
          << "pixel " << wx << "," << wy << " at the start: " << int(s.self->at(wx, wy))
          << ", where the loop passes on: " << int(s.other->at(wx, wy));
    }
  }
}

}  // namespace
