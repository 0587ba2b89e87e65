// Antialiased ink of the paint device against exact coverage: each stroke's covered area
// per pixel (the union of its segments, caps and joins, worked out in the test on 256
// sub-rows a pixel with exact spans), strokes composed one over the other as separate
// paints. The same strokes drawn by plain cairo, one cairo_stroke each, give the error the
// device may have: its mean and its worst pixel must be no larger than cairo's.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "png_test_util.h"
#include "vekt.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"

namespace {

// Side of the square picture in pixels, and of the page in points, since the scenes are drawn at
// one point a pixel. The flip from y down to y up in devicePicture uses it too.
constexpr int kSize = 64;

struct P {
  double x, y;
};

// One stroke in pixel coordinates (y down): open pieces of one or more segments, or a
// single point (a dot drawn by its caps).
struct Stroke {
  std::vector<std::vector<P>> pieces;
  double width = 1;
  int cap = VEKT_CAP_BUTT;
  int join = VEKT_JOIN_MITER;
  double miter = 10;
};

struct Scene {
  std::string name;
  std::vector<Stroke> strokes;
};

// ---- Exact coverage --------------------------------------------------------------------

// A convex shape: a polygon, or a disk when radius > 0.
struct Shape {
  std::vector<P> poly;
  P centre{0, 0};
  double radius = 0;
};

// Cuts a convex shape with the horizontal line at y and gives the interval between the two
// crossings. A line that misses the shape or only touches it at a point returns false, and then lo
// and hi must not be used.
bool span(const Shape& s, double y, double* lo, double* hi) {
  if (s.radius > 0) {
    const double dy = y - s.centre.y;
    if (std::fabs(dy) >= s.radius) return false;
    const double h = std::sqrt(s.radius * s.radius - dy * dy);
    *lo = s.centre.x - h;
    *hi = s.centre.x + h;
    return true;
  }
  bool found = false;
  const size_t n = s.poly.size();
  for (size_t i = 0; i < n; ++i) {
    const P a = s.poly[i], b = s.poly[(i + 1) % n];
    // A horizontal edge would divide by zero below, and its ends are found through the edges next
    // to it. A product above zero means both ends lie on the same side of the line. A vertex
    // exactly on the line is kept and may be met twice, which min and max absorb.
    if (a.y == b.y || (a.y - y) * (b.y - y) > 0) continue;
    // The edge from (0,0) to (4,2) cut at y = 0.5 gives x = 0 + 0.5 * 4 / 2 = 1.
    const double x = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (!found) {
      *lo = *hi = x;
      found = true;
    } else {
      *lo = std::min(*lo, x);
      *hi = std::max(*hi, x);
    }
  }
  return found && *hi > *lo;
}

Shape disk(P c, double r) {
  Shape s;
  s.centre = c;
  s.radius = r;
  return s;
}

// The shapes whose union is the stroke, as cairo's stroker defines them.
std::vector<Shape> strokeShapes(const Stroke& st) {
  std::vector<Shape> out;
  const double r = st.width / 2;
  for (const std::vector<P>& piece : st.pieces) {
    // A lone point has no direction, so a square cap stands upright on the pixel axes and a butt
    // cap yields no shape at all.
    if (piece.size() == 1) {
      const P c = piece[0];
      if (st.cap == VEKT_CAP_ROUND) out.push_back(disk(c, r));
      if (st.cap == VEKT_CAP_SQUARE) {
        out.push_back(Shape{{{c.x - r, c.y - r}, {c.x + r, c.y - r}, {c.x + r, c.y + r}, {c.x - r, c.y + r}}});
      }
      continue;
    }
    const size_t n = piece.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      const P a = piece[i], b = piece[i + 1];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      // u is the unit direction and n the normal scaled to half the width. From (0,0) to (10,0) at
      // width 2, u is (1,0) and n is (0,1), so the rectangle runs from y = -1 to y = 1.
      const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len, nx = -uy * r, ny = ux * r;
      // Only the outer ends of a piece are lengthened by a square cap: the start of its first
      // segment and the end of its last. Inner ends are left to the joins.
      const double e0 = i == 0 && st.cap == VEKT_CAP_SQUARE ? r : 0;
      const double e1 = i + 2 == n && st.cap == VEKT_CAP_SQUARE ? r : 0;
      const P a2{a.x - ux * e0, a.y - uy * e0}, b2{b.x + ux * e1, b.y + uy * e1};
      out.push_back(Shape{{{a2.x + nx, a2.y + ny}, {b2.x + nx, b2.y + ny}, {b2.x - nx, b2.y - ny}, {a2.x - nx, a2.y - ny}}});
      if (i + 2 < n) {
        // The join at b with the next segment.
        const P c = piece[i + 2];
        const double l2 = std::hypot(c.x - b.x, c.y - b.y);
        const double vx = (c.x - b.x) / l2, vy = (c.y - b.y) / l2;
        // The cross product of the two unit directions is the sine of the turn; with y down, a
        // positive value is a clockwise turn on screen.
        const double turn = ux * vy - uy * vx;
        if (st.join == VEKT_JOIN_ROUND) {
          out.push_back(disk(b, r));
          continue;
        }
        // Without a turn the two rectangles meet edge to edge and leave no wedge to fill. An exact
        // reversal also has a zero cross product and stops here, before the division for the tip,
        // whose divisor would be 0.
        if (turn == 0) continue;
        const double s = turn > 0 ? -1 : 1;  // the outer side
        // The outer corners of the two rectangles at b. Going right and then down the screen, turn
        // is 1 and s is -1, so o1 lies r above b and o2 lies r to its right.
        const P o1{b.x + s * -uy * r, b.y + s * ux * r}, o2{b.x + s * -vy * r, b.y + s * vx * r};
        const double cosPhi = -(ux * vx + uy * vy);  // of the angle between the lines
        // The miter length over the line width is 1 / sin(phi / 2), and sin² (phi / 2) is (1 - cos
        // phi) / 2, so this is the limit test without a root or an arcsine. At limit 5 and a turn
        // of 140 degrees, phi is 40 and 25 * (1 - 0.766) is about 5.9, so the miter stays; below 2
        // the join becomes a bevel.
        if (st.join == VEKT_JOIN_MITER && st.miter * st.miter * (1 - cosPhi) >= 2) {
          const double n1x = -uy, n1y = ux, n2x = -vy, n2y = vx;
          // Scales the sum of the normals so that the tip lies r away from both centre lines,
          // where the outer edges cross. For a right angle the normals' product is 0, k is s * r,
          // and the tip is r off b along both axes.
          const double k = s * r / (1 + n1x * n2x + n1y * n2y);
          const P tip{b.x + k * (n1x + n2x), b.y + k * (n1y + n2y)};
          out.push_back(Shape{{b, o1, tip, o2}});
        } else {
          out.push_back(Shape{{b, o1, o2}});
        }
      }
    }
    // Full disks do for the round caps, since the half lying inside the stroke adds nothing to the
    // union.
    if (st.cap == VEKT_CAP_ROUND) {
      out.push_back(disk(piece.front(), r));
      out.push_back(disk(piece.back(), r));
    }
  }
  return out;
}

// Area of each pixel the stroke covers, 0..1.
std::vector<double> exactCoverage(const Stroke& st) {
  constexpr int kSub = 256;
  const std::vector<Shape> shapes = strokeShapes(st);
  std::vector<double> cov(kSize * kSize, 0.0);
  std::vector<std::pair<double, double>> spans;
  for (int y = 0; y < kSize; ++y) {
    for (int k = 0; k < kSub; ++k) {
      // Samples at the middle of the sub-row, so the first one in pixel row 0 is at 0.5 / 256.
      // Only the vertical direction is sampled; the ends of the spans keep their fractions.
      const double sy = y + (k + 0.5) / kSub;
      spans.clear();
      for (const Shape& s : shapes) {
        double lo, hi;
        if (span(s, sy, &lo, &hi)) spans.emplace_back(lo, hi);
      }
      // The merge below relies on the spans coming in order of their left ends.
      std::sort(spans.begin(), spans.end());
      // a and b hold the run being merged, at first an empty one. A first span that starts at -1
      // or further left extends this run with a still at 0, which comes to the same as clipping it
      // at the picture's edge.
      double a = 0, b = -1;
      auto add = [&](double lo, double hi) {
        lo = std::max(lo, 0.0);
        hi = std::min(hi, static_cast<double>(kSize));
        for (int x = static_cast<int>(std::floor(lo)); x < hi; ++x) {
          // The part of pixel x that the run covers. A run from 2.25 to 4.5 gives 0.75 to pixel 2,
          // 1 to pixel 3 and 0.5 to pixel 4, each divided by the 256 sub-rows. The clipping above
          // keeps x inside the row, and a run wholly outside gives no steps.
          const double o = std::min(hi, x + 1.0) - std::max(lo, static_cast<double>(x));
          if (o > 0) cov[y * kSize + x] += o / kSub;
        }
      };
      for (const auto& sp : spans) {
        // A gap closes the run. Spans 1..3, 2..5 and 6..7 become 1..5 and 6..7, so the overlap
        // from 2 to 3 is counted once.
        if (sp.first > b) {
          if (b > a) add(a, b);
          a = sp.first;
          b = sp.second;
        } else {
          b = std::max(b, sp.second);
        }
      }
      // The last run has no span after it to close it.
      if (b > a) add(a, b);
    }
  }
  return cov;
}

// Grey levels 0..255 (as doubles) of black strokes over white, composed one after another.
std::vector<double> exactPicture(const Scene& sc) {
  // Holds the share of white left in the pixel. Two separate strokes that each cover half of it
  // leave 0.5 * 0.5 = 0.25, even where together they would cover it whole; within one stroke the
  // union counts instead.
  std::vector<double> g(kSize * kSize, 1.0);
  for (const Stroke& st : sc.strokes) {
    const std::vector<double> c = exactCoverage(st);
    // The cap at 1 keeps rounding in the sum of 256 parts from making the white share negative.
    for (size_t i = 0; i < g.size(); ++i) g[i] *= 1.0 - std::min(1.0, c[i]);
  }
  for (double& v : g) v *= 255.0;
  return g;
}

// ---- The two renderers -----------------------------------------------------------------

std::vector<int> cairoPicture(const Scene& sc) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Coarser than cairo's default of 0.1. It affects how closely cairo follows round caps and
  // joins, and so the error the device is measured against.
  cairo_set_tolerance(cr, 0.25);
  for (const Stroke& st : sc.strokes) {
    cairo_set_line_width(cr, st.width);
    cairo_set_line_cap(cr, st.cap == VEKT_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                           : st.cap == VEKT_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                       : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, st.join == VEKT_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
                            : st.join == VEKT_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, st.miter);
    for (const std::vector<P>& piece : st.pieces) {
      cairo_move_to(cr, piece[0].x, piece[0].y);
      // A line to the same point makes a degenerate sub-path, which cairo draws as a dot with
      // round or square caps.
      if (piece.size() == 1) cairo_line_to(cr, piece[0].x, piece[0].y);
      for (size_t i = 1; i < piece.size(); ++i) cairo_line_to(cr, piece[i].x, piece[i].y);
    }
    // Stroking also clears the path, so the next stroke is a paint of its own over this one, as
    // exactPicture composes them.
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<int> out(kSize * kSize);
  const unsigned char* base = cairo_image_surface_get_data(s);
  for (int y = 0; y < kSize; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(base + y * cairo_image_surface_get_stride(s));
    // Takes the green byte of the pixel. The picture is grey, so one channel says it all.
    for (int x = 0; x < kSize; ++x) out[y * kSize + x] = (row[x] >> 8) & 0xff;
  }
  cairo_surface_destroy(s);
  return out;
}

// The scene through the paint device with antialiasing, the page 1 point a pixel. With a
// path, the page is written there as a PNG in bands of `bandRows` rows and nothing is
// returned; otherwise the device's image is.
std::vector<int> devicePicture(const Scene& sc, const std::string& png = "", int bandRows = 0) {
  const double box[4] = {0, 0, kSize, kSize};
  vekt_device* dev = vekt_new_paint_device(vekt_new_png_image(kSize, kSize, 24, 0, 1), png.c_str(), box, 1);
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
  // failure must be recorded here: errorOf finds no error in an empty picture.
  EXPECT_NE(dev, nullptr) << vekt_get_error();
  if (dev == nullptr) return {};
  if (bandRows > 0) vekt::setPaintBandRows(dev, bandRows);
  vekt::setRgbColor(dev, 0, 0, 0);
  for (const Stroke& st : sc.strokes) {
    vekt::setLineWidth(dev, st.width);
    vekt::setLineCap(dev, st.cap);
    vekt::setLineJoin(dev, st.join);
    vekt::setMiterLimit(dev, st.miter);
    for (const std::vector<P>& piece : st.pieces) {
      // Scenes have y down and the device y up, so 30.5 becomes 33.5. Whole and half pixel
      // positions stay such, which keeps edges on pixel borders.
      vekt::moveTo(dev, piece[0].x, kSize - piece[0].y);
      if (piece.size() == 1) vekt::lineTo(dev, piece[0].x, kSize - piece[0].y);
      for (size_t i = 1; i < piece.size(); ++i) vekt::lineTo(dev, piece[i].x, kSize - piece[i].y);
    }
    EXPECT_EQ(vekt::stroke(dev), 0) << vekt_get_error();
  }
  std::vector<int> out;
  if (!png.empty()) {
    EXPECT_EQ(vekt_showpage(dev, 0), 0) << vekt_get_error();
  } else {
    vekt_image* im = vekt_paint_device_get_image(dev);
    EXPECT_NE(im, nullptr) << vekt_get_error();
    for (int y = 0; im != nullptr && y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        unsigned char c[3];
        double a;
        im->ops->get_pixel(im, x, y, c, &a);
        out.push_back(c[1]);
      }
    }
  }
  vekt_device_destroy(dev);
  return out;
}

struct Error {
  double mean = 0;  // over the pixels either picture inks
  double worst = 0;
  double ink = 0;  // relative error of the whole ink
};

// Compares a rendered picture with the exact one. Ink is summed over all the pixels compared,
// while the mean and the worst error leave out blank paper.
Error errorOf(const std::vector<int>& got, const std::vector<double>& exact) {
  Error e;
  int n = 0;
  double inkGot = 0, inkExact = 0;
  for (size_t i = 0; i < exact.size() && i < got.size(); ++i) {
    inkGot += 255 - got[i];
    inkExact += 255 - exact[i];
    // Paper that is white in both pictures would water down the mean. An exact 254.7 rounds to 255
    // and is skipped when the picture has 255, but counted when it has 254.
    if (got[i] == 255 && exact[i] > 254.5) continue;
    const double d = std::fabs(got[i] - exact[i]);
    e.mean += d;
    e.worst = std::max(e.worst, d);
    ++n;
  }
  if (n > 0) e.mean /= n;
  e.ink = inkExact > 0 ? std::fabs(inkGot - inkExact) / inkExact : 0;
  return e;
}

// ---- Scenes ----------------------------------------------------------------------------

const char* capName(int cap) { return cap == VEKT_CAP_ROUND ? "round" : cap == VEKT_CAP_SQUARE ? "square" : "butt"; }
const char* joinName(int j) { return j == VEKT_JOIN_ROUND ? "round" : j == VEKT_JOIN_BEVEL ? "bevel" : "miter"; }

// The point at distance d from c; the angle is in degrees and grows clockwise on screen, as y
// points down. From (0,0), 90 degrees and 3 give (0,3).
P along(P c, double angle, double d) {
  const double a = angle * M_PI / 180;
  return {c.x + std::cos(a) * d, c.y + std::sin(a) * d};
}

std::vector<Scene> singleLines() {
  std::vector<Scene> out;
  for (double width : {1.0, 1.5, 2.4, 5.0}) {
    for (int cap : {VEKT_CAP_BUTT, VEKT_CAP_ROUND, VEKT_CAP_SQUARE}) {
      for (double length : {40.0, 3.0}) {
        for (double angle : {0.0, 7.0, 30.0, 45.0, 71.0, 90.0, 133.0}) {
          // Off the pixel grid, so that level and upright lines also have partly covered edges. A
          // level line of width 1 spans y from 31.2 to 32.2 and covers 0.8 of row 31 and 0.2 of
          // row 32.
          const P c{32.3, 31.7};
          Stroke st;
          st.width = width;
          st.cap = cap;
          st.pieces = {{along(c, angle, -length / 2), along(c, angle, length / 2)}};
          char name[96];
          snprintf(name, sizeof name, "line w%.1f %s len%.0f %.0fdeg", width, capName(cap), length, angle);
          out.push_back({name, {st}});
        }
      }
    }
  }
  return out;
}

std::vector<Scene> dots() {
  std::vector<Scene> out;
  for (double width : {1.0, 1.5, 3.0}) {
    // Butt caps are left out because they give a lone point no ink.
    for (int cap : {VEKT_CAP_ROUND, VEKT_CAP_SQUARE}) {
      Stroke st;
      st.width = width;
      st.cap = cap;
      for (int i = 0; i < 5; ++i) st.pieces.push_back({{10.0 + 9.3 * i, 20.0 + 0.37 * i}});
      // Segments about 0.85 pixels long, shorter than the thinnest width here. The uneven steps
      // place the dots differently within their pixels.
      for (int i = 0; i < 5; ++i) st.pieces.push_back({{10.0 + 9.3 * i, 40.0}, {10.8 + 9.3 * i, 40.3}});
      char name[64];
      snprintf(name, sizeof name, "dots w%.1f %s", width, capName(cap));
      out.push_back({name, {st}});
    }
  }
  return out;
}

// Strokes of 10 pixels, side by side `spacing` apart across the direction, in one stroke
// or in one stroke each.
std::vector<Scene> hatchings() {
  std::vector<Scene> out;
  for (double spacing : {1.0, 1.25, 2.0}) {
    for (double angle : {0.0, 30.0, 45.0, 60.0, 90.0}) {
      // At spacing 1 and angle 0 the lines abut in the middle of a pixel row, so two of them cover
      // half of it each. As one stroke the row turns black; as separate strokes a quarter of the
      // white stays, a level of about 64.
      for (bool separate : {false, true}) {
        const double a = angle * M_PI / 180, ux = std::cos(a), uy = std::sin(a);
        Stroke st;
        std::vector<Stroke> strokes;
        for (int i = -14; i <= 14; ++i) {
          // Steps across the direction. At the widest spacing the outermost lines are 28 pixels
          // from the centre, still inside the picture.
          const P c{32 - uy * spacing * i, 32 + ux * spacing * i};
          std::vector<P> piece = {{c.x - 5 * ux, c.y - 5 * uy}, {c.x + 5 * ux, c.y + 5 * uy}};
          if (separate) {
            Stroke one;
            one.pieces = {piece};
            strokes.push_back(one);
          } else {
            st.pieces.push_back(piece);
          }
        }
        if (!separate) strokes.push_back(st);
        char name[96];
        snprintf(name, sizeof name, "hatch %.2fpx %.0fdeg %s", spacing, angle, separate ? "separate" : "one stroke");
        out.push_back({name, strokes});
      }
    }
  }
  return out;
}

std::vector<Scene> crossings() {
  std::vector<Scene> out;
  for (bool separate : {false, true}) {
    for (double width : {1.0, 2.0}) {
      // Seeded anew for each scene, so the same 24 lines are drawn at both widths, as one stroke
      // and as separate ones.
      std::mt19937 rng(11);
      // Ends stay between 12 and 52, clear of the two short level lines added below near the
      // corner.
      std::uniform_real_distribution<double> at(20, 44), d(-8, 8);
      Stroke st;
      st.width = width;
      std::vector<Stroke> strokes;
      for (int i = 0; i < 24; ++i) {
        const P a{at(rng), at(rng)};
        std::vector<P> piece = {a, {a.x + d(rng), a.y + d(rng)}};
        if (separate) {
          Stroke one;
          one.width = width;
          one.pieces = {piece};
          strokes.push_back(one);
        } else {
          st.pieces.push_back(piece);
        }
      }
      if (!separate) strokes.push_back(st);
      // Two lines 8 pixels long with a pixel between them.
      Stroke upper, lower;
      // Of width 1, these fill rows 4 and 6 exactly and leave row 5 blank, so ink spilt into the
      // gap counts as error.
      upper.pieces = {{{4, 4.5}, {12, 4.5}}};
      lower.pieces = {{{4, 6.5}, {12, 6.5}}};
      strokes.push_back(upper);
      strokes.push_back(lower);
      char name[64];
      snprintf(name, sizeof name, "crossing w%.0f %s", width, separate ? "separate" : "one stroke");
      out.push_back({name, strokes});
    }
  }
  return out;
}

std::vector<Scene> joins() {
  std::vector<Scene> out;
  for (double width : {1.0, 1.5, 3.0}) {
    for (int join : {VEKT_JOIN_MITER, VEKT_JOIN_BEVEL, VEKT_JOIN_ROUND}) {
      for (double turn : {40.0, 90.0, 140.0}) {
        Stroke st;
        st.width = width;
        st.join = join;
        st.miter = 5;
        std::vector<P> zig;
        P p{8.2, 30.6};
        // The heading swings between -turn / 2 and +turn / 2, which keeps the zigzag running to
        // the right. For a turn of 40 it goes -20, 20, -20 and so on.
        double heading = -turn / 2;
        for (int i = 0; i < 6; ++i) {
          zig.push_back(p);
          p = along(p, heading, 9);
          heading += i % 2 == 0 ? turn : -turn;
        }
        // The loop stores a point before stepping on, so the end of the sixth segment is added
        // here: seven points and five joins.
        zig.push_back(p);
        st.pieces = {zig};
        char name[64];
        snprintf(name, sizeof name, "join w%.1f %s turn%.0f", width, joinName(join), turn);
        out.push_back({name, {st}});
      }
    }
  }
  return out;
}

class LineInk : public testing::TestWithParam<Scene> {};

// Slack for 8-bit rounding of the two pictures (grey levels).
constexpr double kMeanSlack = 0.25;
constexpr double kWorstSlack = 1.0;

// Cairo's own error on the same scene is the limit, so a scene that is hard for both renderers
// gets a wider one. The ink check catches strokes that are too heavy or too light overall even
// when no single pixel is far off.
TEST_P(LineInk, NoFurtherFromExactCoverageThanCairo) {
  const Scene& sc = GetParam();
  const std::vector<double> exact = exactPicture(sc);
  const Error ours = errorOf(devicePicture(sc), exact);
  const Error theirs = errorOf(cairoPicture(sc), exact);
  SCOPED_TRACE(sc.name);
  EXPECT_LE(ours.mean, theirs.mean + kMeanSlack) << "mean error, cairo's " << theirs.mean;
  EXPECT_LE(ours.worst, theirs.worst + kWorstSlack) << "worst pixel, cairo's " << theirs.worst;
  EXPECT_LE(ours.ink, theirs.ink + 0.01) << "whole ink, cairo's " << theirs.ink;
}

// Test names may hold only letters, digits and underscores, and must be unique within a suite.
// "line w1.0 butt len40 0deg" becomes "line_w1_0_butt_len40_0deg", so scene names must still
// differ after this replacement.
std::string sceneName(const testing::TestParamInfo<Scene>& info) {
  std::string s;
  for (char c : info.param.name) s += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(SingleLines, LineInk, testing::ValuesIn(singleLines()), sceneName);
INSTANTIATE_TEST_SUITE_P(Dots, LineInk, testing::ValuesIn(dots()), sceneName);
INSTANTIATE_TEST_SUITE_P(Hatchings, LineInk, testing::ValuesIn(hatchings()), sceneName);
INSTANTIATE_TEST_SUITE_P(Crossings, LineInk, testing::ValuesIn(crossings()), sceneName);
INSTANTIATE_TEST_SUITE_P(Joins, LineInk, testing::ValuesIn(joins()), sceneName);

// The pixel between two parallel strokes a pixel apart gets no ink.
TEST(LineInkCases, NoInkBetweenStrokesAPixelApart) {
  Scene sc;
  Stroke a, b;
  a.pieces = {{{20, 30.5}, {28, 30.5}}};
  b.pieces = {{{20, 32.5}, {28, 32.5}}};
  sc.strokes = {a, b};
  const std::vector<int> got = devicePicture(sc);
  ASSERT_EQ(got.size(), static_cast<size_t>(kSize * kSize));
  // The strokes fill rows 30 and 32 exactly; the columns next to their ends are left out.
  for (int x = 21; x < 27; ++x) {
    EXPECT_EQ(got[31 * kSize + x], 255) << x;
    EXPECT_LE(got[30 * kSize + x], 1) << x;
    EXPECT_LE(got[32 * kSize + x], 1) << x;
  }
}

// A band of a page gets the pixels the whole page would.
TEST(LineInkCases, BandsDrawWhatTheWholePageShows) {
  std::vector<Scene> scenes = hatchings();
  for (const Scene& j : joins()) scenes.push_back(j);
  const std::string png = std::string(testing::TempDir()) + "/vekt_line_ink_band.png";
  // Every fifth scene is enough to take in both hatchings and joins.
  for (size_t i = 0; i < scenes.size(); i += 5) {
    const std::vector<int> whole = devicePicture(scenes[i]);
    // Bands of 7 rows do not divide 64 evenly, so the cuts fall at changing places in the strokes
    // and the last band is short.
    devicePicture(scenes[i], png, 7);
    const vekttest::PngFile f = vekttest::readPng(png);
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_EQ(f.width, static_cast<unsigned>(kSize));
    int differ = 0;
    for (int y = 0; y < kSize; ++y) {
      // Compared for equality with no slack, since both pictures come from the same device code.
      for (int x = 0; x < kSize; ++x) differ += f.at(x, y, 1) != whole[y * kSize + x];
    }
    EXPECT_EQ(differ, 0) << scenes[i].name;
  }
  unlink(png.c_str());
}

// Long vectors, each a stroke of its own, keep a record with antialiasing about as small
// as without: they are gathered into drawings as short ones are, not kept one a drawing.
TEST(LineInkCases, LongVectorsKeepASmallRecord) {
  size_t bytes[2] = {0, 0};
  for (int aa : {0, 1}) {
    const double box[4] = {0, 0, 1000, 1000};
    vekt_device* dev = vekt_new_paint_device(vekt_new_png_image(1000, 1000, 8, 0, 1), "", box, aa);
    ASSERT_NE(dev, nullptr) << vekt_get_error();
    // The same seed in both rounds gives both devices the same 50000 vectors, so the sizes differ
    // only through antialiasing.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> at(0, 1000);
    for (int i = 0; i < 50000; ++i) {
      vekt::moveTo(dev, at(rng), at(rng));
      vekt::lineTo(dev, at(rng), at(rng));
      ASSERT_EQ(vekt::stroke(dev), 0) << vekt_get_error();
    }
    bytes[aa] = vekt::paintRecordBytes(dev);
    vekt_device_destroy(dev);
  }
  // At least 4 bytes a vector shows that the record does hold the strokes; a nearly empty one
  // would make the comparison below meaningless.
  EXPECT_GT(bytes[0], 50000u * 4);
  // Antialiasing may cost at most half as much again.
  EXPECT_LE(bytes[1], bytes[0] * 3 / 2) << "without antialiasing " << bytes[0];
}

}  // namespace
