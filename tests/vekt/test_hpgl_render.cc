// What the HPGL reader puts on paper: small drawings rendered onto a raster without
// antialiasing, their ink compared with where the geometry of the drawing puts it
// (dash and dot positions, pen widths, page edges, glyph shapes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vekt.h"
#include "vekt/vekt_internal.h"
#include "vekt_test_env.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

// Points per plotter unit (1/1016 inch).
constexpr double kPtPerPlu = 72.0 / 1016.0;

// A rendered drawing and the map from plotter units to its pixels.
struct Raster {
  int w = 0, h = 0;
  std::vector<unsigned char> ink;
  double plot[4] = {0, 0, 0, 0};  // the plot's box in points, as measured
  double pxPerPt = 1;

  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h && ink[static_cast<size_t>(y) * w + x];
  }
  // Pixel of a point in plotter units of the drawing (unrotated, one frame).
  void pixel(double xPlu, double yPlu, double* px, double* py) const {
    *px = (xPlu * kPtPerPlu - plot[0]) * pxPerPt;
    *py = h - (yPlu * kPtPerPlu - plot[1]) * pxPerPt;
  }
  // Any ink on a pixel whose centre lies within r pixels (plus half a diagonal) of the
  // point.
  bool inkNear(double xPlu, double yPlu, double r = 1) const {
    double x, y;
    pixel(xPlu, yPlu, &x, &y);
    const int j0 = static_cast<int>(std::floor(y - r)), j1 = static_cast<int>(std::ceil(y + r));
    const int i0 = static_cast<int>(std::floor(x - r)), i1 = static_cast<int>(std::ceil(x + r));
    for (int j = j0; j <= j1; ++j) {
      for (int i = i0; i <= i1; ++i) {
        if (std::hypot(i + 0.5 - x, j + 0.5 - y) <= r + 0.71 && at(i, j)) return true;
      }
    }
    return false;
  }
  // Ink pixels whose centres lie in the rectangle (plotter units).
  int inkIn(double x0, double y0, double x1, double y1) const {
    double px0, py0, px1, py1;
    pixel(x0, y0, &px0, &py0);
    pixel(x1, y1, &px1, &py1);
    int n = 0;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const double cx = i + 0.5, cy = j + 0.5;
        if (cx >= std::min(px0, px1) && cx <= std::max(px0, px1) && cy >= std::min(py0, py1) &&
            cy <= std::max(py0, py1) && at(i, j)) {
          ++n;
        }
      }
    }
    return n;
  }
  int inkCount() const { return static_cast<int>(std::count(ink.begin(), ink.end(), 1)); }
};

// Renders as the PNG jobs do: the plot's extent first, then a page fitted to it, at
// pxPerPlu pixels per plotter unit.
Raster render(const std::string& hpgl, double pxPerPlu) {
  Raster r;
  vekt_device* ps = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader =
      vekt_new_reader(vekt::newMemoryIStream(hpgl.data(), hpgl.size()), ps, 0, 1);
  EXPECT_NE(reader, nullptr);
  if (!reader) return r;
  double box[4];
  EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  EXPECT_EQ(vekt_getplotsize(ps, 1, box), 0);
  std::copy(box, box + 4, r.plot);
  EXPECT_EQ(vekt_reader_set_dynamic_page(reader, box, 1e6, 1e6, 0, 0), 0);
  r.pxPerPt = pxPerPlu / kPtPerPlu;
  r.w = static_cast<int>(std::ceil((box[2] - box[0]) * r.pxPerPt));
  r.h = static_cast<int>(std::ceil((box[3] - box[1]) * r.pxPerPt));
  vekt_device* paint = vekt_new_paint_device(vekt_new_png_image(r.w, r.h, 8, 0, 1), "", box, 0);
  EXPECT_NE(paint, nullptr);
  if (paint && vekt_reader_imbue(reader, paint) == 0) {
    EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    unsigned char* data;
    int stride, depth;
    vekt_image* img = vekt_paint_device_get_image(paint);
    EXPECT_EQ(vekt_image_get_data(img, &data, &stride, &depth), 0);
    r.ink.resize(static_cast<size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        r.ink[static_cast<size_t>(y) * r.w + x] = data[y * stride + x] < 128;
      }
    }
  }
  vekt_destroy_reader(reader);
  return r;
}

// ---- line patterns -------------------------------------------------------------------

struct PatternCase {
  const char* name;
  int lineType;
  std::vector<double> dashes;  // start and end of each dash, percent of the pattern
  std::vector<double> dots;    // dot positions, percent
};

// The fixed line types with dots, as the language defines their patterns.
const PatternCase kDotted[] = {
    {"LT4", 4, {0, 80}, {90}},
    {"LT7", 7, {0, 70}, {80, 90}},
    {"LT8", 8, {0, 50, 70, 80}, {60, 90}},
};

TEST(HpglLinePatterns, DotsOfDashDotLinesAreDrawn) {
  // 20 mm patterns (800 plotter units), a 0.5 mm pen (20 units), ten patterns a line.
  std::string hpgl = "IN;SP1;PW0.5;";
  for (size_t i = 0; i < std::size(kDotted); ++i) {
    const int y = static_cast<int>(i) * 800;
    hpgl += "LT" + std::to_string(kDotted[i].lineType) + ",20,1;PA0," + std::to_string(y) +
            ";PD8000," + std::to_string(y) + ";PU;";
  }
  // Adaptive types stretch a whole number of patterns over each vector: 8000 is exactly ten.
  hpgl += "LT-4,20,1;PA0,2400;PD8000,2400;PU;";
  const Raster r = render(hpgl, 0.25);
  for (size_t i = 0; i <= std::size(kDotted); ++i) {
    const PatternCase& c = i < std::size(kDotted) ? kDotted[i] : kDotted[0];
    const double y = i * 800.0;
    for (int k = 1; k < 9; ++k) {
      const double base = 800.0 * k;
      for (double d : c.dots) {
        EXPECT_TRUE(r.inkNear(base + d * 8, y)) << c.name << " row " << i << " dot " << k;
        // The gaps either side of the dot stay clear.
        EXPECT_FALSE(r.inkNear(base + d * 8 - 40, y)) << c.name << " row " << i;
        EXPECT_FALSE(r.inkNear(base + d * 8 + 40, y)) << c.name << " row " << i;
      }
      for (size_t j = 0; j + 1 < c.dashes.size(); j += 2) {
        EXPECT_TRUE(r.inkNear(base + (c.dashes[j] + c.dashes[j + 1]) * 4, y)) << c.name;
      }
    }
  }
}

TEST(HpglLinePatterns, DashesKeepButtEndsAtAnyWidth) {
  // A 2 mm pen (80 units) with 4 mm patterns: 80-unit dashes and gaps. Round ends would
  // close every gap.
  const Raster r = render(
      "IN;SP1;PW2;LT2,4,1;PA0,0;PD8000,0;PU;LA1,1;LT2,4,1;PA0,800;PD8000,800;PU;", 0.25);
  for (double y : {0.0, 800.0}) {
    for (int k = 1; k < 49; ++k) {
      EXPECT_TRUE(r.inkNear(160.0 * k + 40, y)) << "dash " << k << " y " << y;
      EXPECT_FALSE(r.inkNear(160.0 * k + 120, y, 2)) << "gap " << k << " y " << y;
      // Beside the dash, within the pen's width.
      EXPECT_TRUE(r.inkNear(160.0 * k + 40, y + 30)) << "width " << k;
    }
  }
}

TEST(HpglLinePatterns, TriangularCapsAndJoins) {
  // LA1,3: each dash end carries a triangle reaching half the pen width (40 units) past
  // it; on the axis 20 units into the gap is ink, 28 units off the axis there is not
  // (a round end would cover both).
  const Raster r = render("IN;SP1;PW2;LA1,3;LT2,4,1;PA0,0;PD8000,0;PU;", 0.25);
  for (int k = 1; k < 49; ++k) {
    EXPECT_TRUE(r.inkNear(160.0 * k + 100, 0, 0)) << k;
    EXPECT_FALSE(r.inkNear(160.0 * k + 100, 28, 0)) << k;
    EXPECT_FALSE(r.inkNear(160.0 * k + 120, 25, 0)) << k;  // where the apexes meet
  }
  // LA2,3: a right-angle corner gets a triangle out to half the width along the bisector,
  // less than a mitre (which reaches sqrt(2) times as far) and more than a bevel.
  const Raster j = render("IN;SP1;PW4;LA2,3;PA0,0;PD4000,0,4000,4000;PU;", 0.25);
  const double h = 80;  // half the pen width
  EXPECT_TRUE(j.inkNear(4000 + h * 0.6, -h * 0.6, 0));
  EXPECT_FALSE(j.inkNear(4000 + h * 0.9, -h * 0.9, 0));
  const Raster bevel = render("IN;SP1;PW4;LA2,5;PA0,0;PD4000,0,4000,4000;PU;", 0.25);
  EXPECT_FALSE(bevel.inkNear(4000 + h * 0.6, -h * 0.6, 0));
}

TEST(HpglLinePatterns, PenDownWithoutMovementIsADotOfThePenWidth) {
  for (const char* width : {"0.3", "2"}) {
    const double radius = std::atof(width) * 40 / 2;
    const Raster r = render(std::string("IN;SP1;PW") + width +
                                ";PA0,0;PD0,0;PU;PA1000,1000;PD;PU;PA2000,2000;PD2000,2000;PU;",
                            0.25);
    for (double c : {1000.0, 2000.0}) {
      EXPECT_TRUE(r.inkNear(c, c)) << width;
      EXPECT_TRUE(r.inkNear(c + radius * 0.7, c, 0)) << width;
      EXPECT_TRUE(r.inkNear(c, c - radius * 0.7, 0)) << width;
      EXPECT_FALSE(r.inkNear(c + radius + 8, c, 0)) << width;
    }
  }
}

}  // namespace

// ---- the page --------------------------------------------------------------------------

namespace {

// The plot's extent in plotter units as the first pass measures it.
std::vector<double> plotBox(const std::string& hpgl) {
  vekt_device* ps = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader =
      vekt_new_reader(vekt::newMemoryIStream(hpgl.data(), hpgl.size()), ps, 0, 1);
  double box[4] = {0, 0, 0, 0};
  EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  EXPECT_EQ(vekt_getplotsize(ps, 1, box), 0);
  vekt_destroy_reader(reader);
  return {box[0] / kPtPerPlu, box[1] / kPtPerPlu, box[2] / kPtPerPlu, box[3] / kPtPerPlu};
}

struct PageCase {
  const char* name;
  std::string hpgl;
  std::vector<double> box;  // expected extent, plotter units
};

TEST(HpglPage, DrawingIsClippedToThePageItSets) {
  // A 4000 x 3000 page outlined with a 0.35 mm pen (14 units), and a stray far outside.
  const std::string frame = "SP1;PA0,0;PD4000,0,4000,3000,0,3000,0,0;PU;";
  const std::string stray = "PA20000,20000;PD20400,20000,20400,20400;PU;";
  const double h = 7;  // half the pen's width
  const PageCase cases[] = {
      {"PS clips", "IN;PS4000,3000;" + frame + stray, {0, 0, 4000, 3000}},
      {"no PS: unbounded", "IN;" + frame + stray, {-h, -h, 20400 + h, 20400 + h}},
      {"IW; restores the page", "IN;PS4000,3000;IW0,0,100,100;IW;" + frame + stray,
       {0, 0, 4000, 3000}},
      {"IW inside the page", "IN;PS4000,3000;IW-500,-500,2000,2000;" + frame + stray,
       {0, 0, 2000, 2000}},
      // After RO 90 the page stands on its side in the drawing's own units and stays
      // where it is on the paper.
      {"RO 90", "IN;PS4000,3000;RO90;SP1;PA0,0;PD3000,0,3000,4000,0,4000,0,0;PU;" + stray,
       {0, 0, 4000, 3000}},
      // The pen keeps its place on the paper.
      {"RO keeps the pen", "IN;PS4000,3000;SP1;PA1000,1000;RO90;PD;PU;",
       {1000 - h, 1000 - h, 1000 + h, 1000 + h}},
      // P1 and P2 keep their coordinates: user (1,1) is (1000,1000) of the rotated
      // system, (3000,1000) on the paper; user (0,0) is the paper's corner (4000,0).
      {"RO turns P1 and P2", "IN;PS4000,3000;IP0,0,1000,1000;SC0,1,0,1;RO90;SP1;PA0,0;PD1,1;PU;",
       {3000 - h, 0, 4000, 1000 + h}},
      // The input window keeps its place on the paper.
      {"RO keeps IW", "IN;PS4000,3000;IW0,0,2000,1500;RO90;SP1;PA0,0;"
                      "PD3000,0,3000,4000,0,4000,0,0;PU;",
       {0, 0, 2000, 1500}},
      {"IN forgets the page", "IN;PS4000,3000;IN;" + frame + stray,
       {-h, -h, 20400 + h, 20400 + h}},
      // Paper size codes: 4 is A4 (11880 x 8400), 3 is A3 (16800 x 11880).
      {"PS4", "IN;PS4;SP1;PA1000,1000;PD2000,2000;PU;",
       {1000 - h, 1000 - h, 2000 + h, 2000 + h}},
      {"PS3", "IN;PS3;SP1;PA15000,11000;PD16000,11500;PU;",
       {15000 - h, 11000 - h, 16000 + h, 11500 + h}},
  };
  for (const PageCase& c : cases) {
    const std::vector<double> b = plotBox(c.hpgl);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], c.box[i], 1.0) << c.name << " " << i;
  }
}

TEST(HpglPage, StraysOutsideThePageLeaveTheDrawingItsSize) {
  // The page fills the raster: the outline lies on its edges, nothing of the stray shows.
  const Raster r = render("IN;PS4000,3000;SP1;PW1;PA0,0;PD4000,0,4000,3000,0,3000,0,0;PU;"
                          "PA20000,20000;PD20400,20000,20400,20400;PU;PA1000,1000;PD3000,2000;",
                          0.1);
  EXPECT_NEAR(r.w, 400, 1);
  EXPECT_NEAR(r.h, 300, 1);
  EXPECT_TRUE(r.inkNear(2000, 10) && r.inkNear(2000, 2990) && r.inkNear(10, 1500) &&
              r.inkNear(3990, 1500));
  EXPECT_TRUE(r.inkNear(2000, 1500));
  EXPECT_FALSE(r.inkNear(2000, 300, 3));
}

}  // namespace

// ---- frames side by side -------------------------------------------------------------

namespace {

TEST(HpglFramesLayout, EachFrameStartsAtTheRightEdgeOfTheOneBefore) {
  // Two 3000-unit-tall outlines drawn with a 14-unit pen (7 units beyond each line).
  const std::string first = "IN;SP1;PA0,0;PD4000,0,4000,3000,0,3000,0,0;PU;PG;";
  struct Row {
    const char* name;
    std::string second;  // drawn after the first page
    double secondWidth;
  } rows[] = {
      {"origin on the right", "PA-3000,0;PD0,0,0,3000,-3000,3000,-3000,0;PU;PG;", 3000},
      // Turned by 90 degrees the page lies at x -3000..0 of the plot.
      {"after RO 90", "RO90;PA0,0;PD3000,0,3000,3000,0,3000,0,0;PU;PG;", 3000},
      {"origin far right", "PA5000,0;PD6000,0,6000,3000,5000,3000,5000,0;PU;PG;", 1000},
  };
  const double pad = 7;
  for (const Row& row : rows) {
    const std::string hpgl = first + row.second;
    const std::vector<double> b = plotBox(hpgl);
    // The frames abut: their widths, each with its pen's overhang, add up.
    EXPECT_NEAR(b[2] - b[0], 4000 + row.secondWidth + 4 * pad, 1) << row.name;
    const Raster r = render(hpgl, 0.1);
    // In the first frame's units the second frame's left line lies at the first frame's
    // right edge (4007) plus its own overhang.
    const double left = 4000 + 2 * pad;
    for (double x : {0.0, 4000.0, left, left + row.secondWidth}) {
      EXPECT_TRUE(r.inkNear(x, 1500)) << row.name << " x " << x;
    }
    // Nothing of the second frame inside the first.
    for (double x = 200; x < 3900; x += 100) {
      EXPECT_FALSE(r.inkNear(x, 1500, 0)) << row.name << " x " << x;
    }
  }
}

}  // namespace

// ---- label character sets ------------------------------------------------------------

namespace {

// Points of a glyph in the stroke font's units (x from the cell's centre, y down, the
// baseline at 9, capitals up to -12) that must or must not carry ink.
struct GlyphCase {
  const char* name;
  std::string setup;  // instructions before the label
  std::string text;
  std::vector<std::pair<double, double>> on, off;
};

TEST(HpglLabelSets, CharactersOfTheSelectedSetAreDrawn) {
  const std::vector<std::pair<double, double>> degreeOn = {{-4, -8}, {4, -8}, {0, -12}};
  // Where the body and the dot of a question mark would be.
  const std::vector<std::pair<double, double>> degreeOff = {{0, 9}, {0, 0}, {0, 8}};
  const std::vector<std::pair<double, double>> plusMinusOn = {
      {0, -6}, {-6, 0}, {6, 0}, {-6, 9}, {6, 9}};
  const std::vector<std::pair<double, double>> umlautOn = {{-2, -15}, {2, -15}, {0, -12}};
  const std::vector<std::pair<double, double>> umlautOff = {{0, -15}};
  // The slash of an O with stroke reaches past the letter at both ends.
  const std::vector<std::pair<double, double>> slashOn = {{-7.5, 10.2}, {7.5, -13.2}};
  const std::vector<std::pair<double, double>> boxOn = {{-5, 0}, {5, 0}, {0, -12}, {0, 9}};
  const GlyphCase cases[] = {
      {"Roman-8 degree", "", "\xB3", degreeOn, degreeOff},
      {"Roman-8 plus-minus", "", "\xFE", plusMinusOn, {{0, -11}}},
      {"Roman-8 A umlaut", "", "\xD8", umlautOn, umlautOff},
      {"Latin 1 by SD: degree", "SD1,14;", "\xB0", degreeOn, degreeOff},
      {"Latin 1 by SD: plus-minus", "SD1,14;", "\xB1", plusMinusOn, {{0, -11}}},
      {"Latin 1 by SD: O with stroke", "SD1,14;", "\xD8", slashOn, {}},
      {"Latin 1 by CS", "CS14;", "\xD8", slashOn, {}},
      {"Roman extension CS7", "CS7;", "3", degreeOn, degreeOff},
      {"German national set", "CS33;", "[", umlautOn, umlautOff},
      {"alternate set by SA", "CA7;SA;", "3", degreeOn, degreeOff},
      {"shift out to the alternate set", "CA7;", "\x0E" "3", degreeOn, degreeOff},
      {"no glyph: a box", "SD1,14;", "\xA7", boxOn, {{0, -2}}},
  };
  std::string hpgl = "IN;SP1;SI1,1.5;";
  double ox = 1000;
  for (const GlyphCase& c : cases) {
    hpgl += "CS0;CA0;SD;SS;SI1,1.5;" + c.setup + "PA" + std::to_string(static_cast<int>(ox)) +
            ",1000;LB" + c.text + "\x03";
    ox += 1000;
  }
  const Raster r = render(hpgl, 0.1);
  const double s = 400.0 / 14;  // plotter units per font unit: 1 cm wide cells, 14 units
  ox = 1000;
  for (const GlyphCase& c : cases) {
    auto at = [&](const std::pair<double, double>& p, double radius) {
      return r.inkNear(ox + 200 + p.first * s, 1000 + (9 - p.second) * s, radius);
    };
    for (const auto& p : c.on) {
      EXPECT_TRUE(at(p, 1)) << c.name << " (" << p.first << ", " << p.second << ")";
    }
    for (const auto& p : c.off) {
      EXPECT_FALSE(at(p, 1)) << c.name << " (" << p.first << ", " << p.second << ")";
    }
    ox += 1000;
  }
}

}  // namespace

// ---- label layout ----------------------------------------------------------------------

namespace {

// A character cell (plotter units) that must hold ink, or must stay blank.
struct Cell {
  double x0, y0, x1, y1;
  bool ink;
};

void expectCells(const Raster& r, const std::vector<Cell>& cells, const std::string& name) {
  for (const Cell& c : cells) {
    const int n = r.inkIn(c.x0, c.y0, c.x1, c.y1);
    if (c.ink) {
      EXPECT_GT(n, 3) << name << " cell " << c.x0 << "," << c.y0;
    } else {
      EXPECT_EQ(n, 0) << name << " cell " << c.x0 << "," << c.y0;
    }
  }
}

TEST(HpglLabelLayout, EachLineIsPlacedByTheLabelOrigin) {
  // 0.3 x 0.45 cm characters: 120 wide, 180 tall, 180 apart, lines 360 apart. LO5 centres
  // every line on the pen and the block's first line on its middle.
  const char* text = "SHORT\r\nMUCH LONGER LINE\r\nMID";
  const int lengths[] = {5, 16, 3};
  for (const std::string& form : {std::string("LB") + text + "\x03",
                                  std::string("BL") + text + "\x03PB;"}) {
    const Raster r = render("IN;SP1;SI0.3,0.45;PA4000,4000;LO5;" + form, 0.1);
    std::vector<Cell> cells;
    for (int k = 0; k < 3; ++k) {
      const double width = (lengths[k] - 1) * 180.0 + 120;
      const double x0 = 4000 - width / 2, x1 = 4000 + width / 2;
      const double y0 = 4000 - 90 - 360.0 * k, y1 = y0 + 180;
      cells.push_back({x0, y0, x0 + 120, y1, true});       // first character
      cells.push_back({x1 - 120, y0, x1, y1, true});       // last character
      cells.push_back({x0 - 120, y0, x0 - 40, y1, false});  // before the line
      cells.push_back({x1 + 40, y0, x1 + 120, y1, false});  // after it
    }
    expectCells(r, cells, form.substr(0, 2));
  }
}

TEST(HpglLabelLayout, LabelPathsAndTheirLineFeeds) {
  // 0.4 x 0.6 cm characters: 160 wide, 240 tall; 240 apart along a line, 480 between lines
  // (and the other way round along a vertical path).
  const Raster r = render(
      "IN;SP1;SI0.4,0.6;PA2000,4000;DV1;LBAB\r\n\r\nCD\x03PA6000,4000;DV2;LBAB\x03"
      "PA8000,1000;DV3;LBAB\x03PA10000,4000;DV1;CP2,0;LBA\x03"
      "PA12000,4000;DV3;LO4;LBAB\x03",
      0.1);
  const std::vector<Cell> cells = {
      // DV1: downwards from the pen, line feeds to the left.
      {2000, 3760, 2160, 4000, true},
      {2000, 3280, 2160, 3520, true},
      {1520, 3760, 1680, 4000, true},
      {1520, 3280, 1680, 3520, true},
      {2300, 3000, 2700, 4300, false},
      // DV2: leftwards from the pen.
      {5840, 4000, 6000, 4240, true},
      {5600, 4000, 5760, 4240, true},
      {6030, 3200, 6300, 4300, false},
      {5600, 3000, 6000, 3960, false},
      // DV3: upwards from the pen.
      {8000, 1000, 8160, 1240, true},
      {8000, 1480, 8160, 1720, true},
      {7900, 300, 8300, 960, false},
      // CP moves along the path: two cells of 480 down, then the character below them.
      {10000, 2800, 10160, 3040, true},
      {9900, 3100, 10300, 4300, false},
      // LO4 centres the label along an upward path on the pen.
      {12000, 3640, 12160, 3880, true},
      {12000, 4120, 12160, 4360, true},
      {11900, 4420, 12300, 4800, false},
  };
  expectCells(r, cells, "paths");
}

}  // namespace

// ---- arcs and circles ------------------------------------------------------------------

namespace {

struct ArcCase {
  const char* name;
  std::string hpgl;
  std::vector<std::pair<double, double>> on, off;  // plotter units
};

// Point of a circle or ellipse around (cx, cy) at angle degrees.
std::pair<double, double> onEllipse(double cx, double cy, double rx, double ry, double deg) {
  return {cx + rx * std::cos(deg * M_PI / 180), cy + ry * std::sin(deg * M_PI / 180)};
}

TEST(HpglArcs, UnequalScalingTurnsCirclesIntoEllipsesAndArcsEndWhereTheySay) {
  // SC0,100,0,100 over the default 11880 x 8400 page: a user unit is 118.8 by 84 plotter
  // units. CI25 around (50, 50) is an ellipse of 2970 by 2100; the arc from (60, 10)
  // around (60, 30) by 90 degrees ends at (80, 30), and the line after it runs up to
  // (80, 50).
  const ArcCase c = {
      "anisotropic",
      "IN;SP1;SC0,100,0,100;PA50,50;CI25;PU60,10;PD;AA60,30,90;PR0,20;PU;",
      {onEllipse(5940, 4200, 2970, 2100, 0), onEllipse(5940, 4200, 2970, 2100, 90),
       onEllipse(5940, 4200, 2970, 2100, 45), onEllipse(5940, 4200, 2970, 2100, 200),
       onEllipse(7128, 2520, 2376, 1680, -45), {9504, 3360}},
      // Where a circle of the x radius would pass, and where the displaced line would run.
      {{5940, 4200 + 2970}, {8808, 3360}}};
  const Raster r = render(c.hpgl, 0.05);
  for (const auto& p : c.on) EXPECT_TRUE(r.inkNear(p.first, p.second, 1.5)) << p.first;
  for (const auto& p : c.off) EXPECT_FALSE(r.inkNear(p.first, p.second, 1.5)) << p.first;
}

TEST(HpglArcs, ChordTolerancesDrawChords) {
  // A circle of 2000 around (5000, 5000) in 30-degree chords: a 12-gon whose edges pass
  // 68 units inside the circle half-way between its corners.
  const double inner = 2000 * std::cos(15 * M_PI / 180);
  const std::vector<std::pair<double, double>> polygonOn = {
      onEllipse(5000, 5000, 2000, 2000, 0), onEllipse(5000, 5000, 2000, 2000, 30),
      onEllipse(5000, 5000, inner, inner, 15), onEllipse(5000, 5000, inner, inner, 195)};
  const std::vector<std::pair<double, double>> circleOn = {
      onEllipse(5000, 5000, 2000, 2000, 15), onEllipse(5000, 5000, 2000, 2000, 195)};
  const ArcCase cases[] = {
      {"CI chord angle", "IN;SP1;PA5000,5000;CI2000,30;", polygonOn, circleOn},
      {"CT0 chord angle", "IN;SP1;CT0;PA5000,5000;CI2000,30;", polygonOn, circleOn},
      // 68.2 units of deviation allow a little over 30 degrees: twelve chords again.
      {"CT1 chord deviation", "IN;SP1;CT1;PA5000,5000;CI2000,68.2;", polygonOn, circleOn},
      {"AA chord angle", "IN;SP1;PA7000,5000;PD;AA5000,5000,360,30;PU;", polygonOn, circleOn},
      {"no tolerance: smooth", "IN;SP1;CT0;PA5000,5000;CI2000;", circleOn,
       {onEllipse(5000, 5000, inner, inner, 15)}},
  };
  for (const ArcCase& c : cases) {
    const Raster r = render(c.hpgl, 0.1);
    for (const auto& p : c.on) EXPECT_TRUE(r.inkNear(p.first, p.second, 1)) << c.name;
    for (const auto& p : c.off) EXPECT_FALSE(r.inkNear(p.first, p.second, 1)) << c.name;
  }
}

}  // namespace

// ---- font selection --------------------------------------------------------------------

namespace {

// Ink columns of the band between y0 and y1 (plotter units): the first and last inked x.
bool inkSpan(const Raster& r, double y0, double y1, double* x0, double* x1) {
  double a, b, c, d;
  r.pixel(0, y0, &a, &b);
  r.pixel(0, y1, &c, &d);
  int lo = r.w, hi = -1;
  for (int j = static_cast<int>(std::min(b, d)); j <= static_cast<int>(std::max(b, d)); ++j) {
    for (int i = 0; i < r.w; ++i) {
      if (r.at(i, j)) {
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
    }
  }
  if (hi < 0) return false;
  *x0 = (lo + 0.5) / r.pxPerPt / kPtPerPlu + r.plot[0] / kPtPerPlu;
  *x1 = (hi + 0.5) / r.pxPerPt / kPtPerPlu + r.plot[0] / kPtPerPlu;
  return true;
}

TEST(HpglFonts, ProportionalTextTakesTheGlyphsOwnWidths) {
  // 30-point proportional text: capitals 2/3 of the point size tall (282 units), the
  // stroke font's units scaled alike (21 units to the capital).
  const vekt::HersheyFont* font = vekt::hersheyFont("futural");
  ASSERT_NE(font, nullptr);
  const double s = 30 * 1016.0 / 72 * 2 / 3 / 21;
  const Raster r = render("IN;SP1;SD1,21,2,1,4,30;PA1000,1000;LBiiii\x03"
                          "PA1000,3000;LBMMMM\x03PA1000,5000;LBMiMi\x03", 0.1);
  const char* texts[] = {"iiii", "MMMM", "MiMi"};
  for (int k = 0; k < 3; ++k) {
    // Each glyph starts where the one before ends; ink runs from the first glyph's
    // leftmost stroke to the last glyph's rightmost one.
    double pen = 1000, first = 0, last = 0;
    for (int i = 0; i < 4; ++i) {
      const vekt::HersheyGlyph* g = font->glyph(texts[k][i]);
      ASSERT_NE(g, nullptr);
      int minX = 1 << 20, maxX = -(1 << 20);
      for (const auto& st : font->strokes(*g)) {
        for (const auto& p : st) {
          minX = std::min(minX, p.first);
          maxX = std::max(maxX, p.first);
        }
      }
      if (i == 0) first = pen + (minX - g->left) * s;
      last = pen + (maxX - g->left) * s;
      pen += (g->right - g->left) * s;
    }
    double x0, x1;
    const double base = 1000 + 2000.0 * k;
    ASSERT_TRUE(inkSpan(r, base, base + 282, &x0, &x1)) << texts[k];
    EXPECT_NEAR(x0, first, 25) << texts[k];
    EXPECT_NEAR(x1, last, 25) << texts[k];
  }
}

TEST(HpglFonts, WeightAndPostureSelectTheBoldAndItalicFaces) {
  const std::string size = "SD1,21,2,1,4,40";
  const Raster medium = render("IN;SP1;" + size + ";PA0,0;LBHIH\x03", 0.1);
  const Raster bold = render("IN;SP1;" + size + ",6,3;PA0,0;LBHIH\x03", 0.1);
  // The heavy face draws each stroke twice, side by side.
  EXPECT_GT(bold.inkCount(), medium.inkCount() * 3 / 2);
  // An italic I leans to the right: its top lies right of its foot.
  const double cap = 40 * 1016.0 / 72 * 2 / 3;
  for (const char* posture : {",5,0", ",5,1"}) {
    const Raster r = render("IN;SP1;" + size + posture + ";PA0,0;LBI\x03", 0.1);
    double t0, t1, b0, b1;
    ASSERT_TRUE(inkSpan(r, cap * 0.8, cap * 0.95, &t0, &t1));
    ASSERT_TRUE(inkSpan(r, cap * 0.05, cap * 0.2, &b0, &b1));
    const double lean = (t0 + t1) / 2 - (b0 + b1) / 2;
    if (posture[3] == '1') {
      EXPECT_GT(lean, cap * 0.1) << posture;
    } else {
      EXPECT_LT(std::fabs(lean), cap * 0.05) << posture;
    }
  }
}

}  // namespace

// ---- polygon mode ----------------------------------------------------------------------

namespace {

// A drawing and points (plotter units) that must, or must not, carry ink.
struct InkCase {
  const char* name;
  std::string hpgl;
  std::vector<std::pair<double, double>> inked;
  std::vector<std::pair<double, double>> blank;
};

void expectInk(const InkCase& c, double pxPerPlu) {
  const Raster r = render(c.hpgl, pxPerPlu);
  for (const auto& p : c.inked) {
    EXPECT_TRUE(r.inkNear(p.first, p.second)) << c.name << " at " << p.first << "," << p.second;
  }
  for (const auto& p : c.blank) {
    EXPECT_FALSE(r.inkNear(p.first, p.second)) << c.name << " at " << p.first << ","
                                               << p.second;
  }
}

// A dot far out that makes the plot larger than the shape it is tested with.
const std::string kCorner = "PU5000,5000;PD;PU;";

TEST(HpglPolygonMode, EdgesDrawnOnlyWherePenWasDown) {
  const InkCase cases[] = {
      // An open path as plotting libraries record it: the pen is up at PM2, so EP does
      // not draw the closing edge (1000,1000)-(3000,3000).
      {"open path",
       "IN;SP1;PA1000,1000;PM0;PD3000,1000,3000,3000;PU;PM2;EP;" + kCorner,
       {{2000, 1000}, {3000, 2000}},
       {{2000, 2000}, {2500, 1500}}},
      {"pen down at PM2 closes",
       "IN;SP1;PA1000,1000;PM0;PD3000,1000,3000,3000;PM2;EP;" + kCorner,
       {{2000, 1000}, {3000, 2000}, {2000, 2000}},
       {{2500, 1500}}},
      // A pen-up move hides its edge only; the closing edge is drawn.
      {"hidden edge",
       "IN;SP1;PA0,0;PM0;PD2000,0;PU2000,2000;PD0,2000;PM2;EP;" + kCorner,
       {{1000, 0}, {1000, 2000}, {0, 1000}},
       {{2000, 1000}, {1000, 1000}}},
      // Two subpolygons, the second started by a pen-up move after PM1: the pen-up
      // moves before it are no edges at all.
      {"subpolygons",
       "IN;SP1;PA0,0;PM0;PD2000,0,2000,2000,0,2000;PM1;PU500,500;PD1500,500,1500,1500,"
       "500,1500;PU;PM2;EP;" + kCorner,
       {{1000, 0}, {0, 1000}, {1000, 500}, {1500, 1000}, {1000, 1500}},
       {{500, 1000}, {250, 250}, {1000, 1000}}},
      // Strokes of a vector-font glyph as plotting libraries record them: open paths,
      // one subpolygon each, the pen up at every PM1 and PM2.
      {"glyph strokes",
       "IN;SP1;PA0,0;PM0;PD0,2000,1000,2000;PU;PM1;PU2000,0;PD3000,1000,2000,2000;PU;PM2;EP;" +
           kCorner,
       {{0, 1000}, {500, 2000}, {2500, 500}, {2500, 1500}},
       {{500, 1000}, {2000, 1000}, {1500, 1000}}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
}

TEST(HpglPolygonMode, PenUpMovesStayEdgesOfTheFilledOutline) {
  const InkCase cases[] = {
      {"square with a hidden edge",
       "IN;SP1;PA0,0;PM0;PD2000,0;PU2000,2000;PD0,2000;PM2;FP;" + kCorner,
       {{1000, 1000}, {200, 1800}, {1800, 200}, {1800, 1800}},
       {{3000, 1000}, {1000, 3000}}},
      {"square with a hole",
       "IN;SP1;PA0,0;PM0;PD2000,0,2000,2000,0,2000;PM1;PU500,500;PD1500,500,1500,1500,"
       "500,1500;PM2;FP;" + kCorner,
       {{250, 250}, {1750, 1000}, {1000, 1750}},
       {{1000, 1000}, {3000, 3000}}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
}

TEST(HpglPolygonMode, RectanglesAndWedgesLeaveTheirShapeInTheBuffer) {
  // The wedge: a quarter of a circle of 1000 units around (6000,2000).
  const InkCase cases[] = {
      {"FP after EA", "IN;SP1;PA2000,2000;EA4000,4000;FP;" + kCorner, {{3000, 3000}}, {}},
      // A white fill leaves no ink; EP then draws the rectangle's outline only.
      {"EP after RA", "IN;SP0;PA2000,2000;RA4000,4000;SP1;EP;" + kCorner,
       {{3000, 2000}, {4000, 3000}},
       {{3000, 3000}}},
      {"FP after EW", "IN;SP1;PA6000,2000;EW1000,0,90;FP;PA0,0;PD;PU;", {{6300, 2300}},
       {{6800, 2800}}},
      {"EP after WG", "IN;SP0;PA6000,2000;WG1000,0,90;SP1;EP;PA0,0;PD;PU;",
       {{6707, 2707}, {6500, 2000}, {6000, 2500}},
       {{6300, 2300}}},
      {"RA then WG, each followed by EP",
       "IN;SP1;PA2000,2000;RA4000,4000;EP;PA6000,2000;WG1000,0,90;EP;PA0,0;PD;PU;",
       {{3000, 3000}, {6300, 2300}},
       {{5000, 3000}}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
}

}  // namespace

// ---- pens, transparency, encoded polylines and numbers ---------------------------------

namespace {

// A number of the polyline encoding, 8-bit form.
std::string peNumber(long long v) {
  unsigned long long u = v < 0 ? (static_cast<unsigned long long>(-v) << 1) | 1
                               : static_cast<unsigned long long>(v) << 1;
  std::string out;
  while (u > 63) {
    out.push_back(static_cast<char>(63 + (u & 63)));
    u >>= 6;
  }
  out.push_back(static_cast<char>(191 + u));
  return out;
}

TEST(HpglTransparency, WhiteMarksOnlyWhenTransparencyIsOff) {
  // A black square with a white one drawn over its middle.
  const std::string squares = "SP1;PA0,0;RA2000,2000;SP0;PA500,500;RA1500,1500;";
  const InkCase cases[] = {
      {"TR1 by default", "IN;" + squares, {{1000, 1000}, {200, 200}}, {}},
      {"TR0", "IN;TR0;" + squares, {{200, 200}}, {{1000, 1000}}},
      {"IN restores TR1", "IN;TR0;IN;" + squares, {{1000, 1000}}, {}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
}

TEST(HpglEncodedPolyline, PenStateFlagsAndFractionBits) {
  const InkCase cases[] = {
      // The last vector was drawn: the pen stays down for the PA after PE.
      {"pen stays down", "IN;SP1;PA0,0;PE" + peNumber(1000) + peNumber(0) + ";PA2000,0;",
       {{500, 0}, {1500, 0}},
       {}},
      // PE without points leaves the pen as PD left it.
      {"bare PE", "IN;SP1;PA0,0;PD;PE;PA1000,1000;PU2000,0;PD;PU;", {{500, 500}}, {}},
      // A flag with its eighth bit set is the flag: '<' | 0x80 lifts the pen.
      {"eighth bit", "IN;SP1;PA0,0;PE\xBC" + peNumber(1000) + peNumber(0) + peNumber(1000) +
                         peNumber(0) + ";",
       {{1500, 0}},
       {{500, 0}}},
      // Fraction bits -2: coordinates are four times what is written.
      {"negative fraction bits",
       "IN;SP1;PA0,0;PE>" + peNumber(-2) + peNumber(250) + peNumber(0) + ";PU;PA2000,0;PD;PU;",
       {{500, 0}, {900, 0}},
       {{1500, 0}}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
}

TEST(HpglNumbers, ExponentFormIsARealNumber) {
  const InkCase cases[] = {
      {"coordinates", "IN;SP1;PA1.5e3,1E3;PD2.5e+3,1000,25E2,2e3;PU0,0;PD;PU;",
       {{2000, 1000}, {2500, 1500}},
       {{1000, 1500}}},
      // An E right after a number is the next instruction.
      {"E after a number", "IN;SP1;PA0,0;PD1000,1000EA2000,2000;PU;", {{1500, 2000}}, {}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
  // A label direction of (4.5e-9, 100) is straight up: the text runs along +y.
  const std::vector<double> b = plotBox("IN;SP1;SI0.5,1;DI4.48966e-09,100;PA0,0;LBHHHHHH\x03");
  EXPECT_GT(b[3] - b[1], 3 * (b[2] - b[0]));
}

}  // namespace

// ---- line type residue -------------------------------------------------------------------

namespace {

TEST(HpglLineResidue, PatternGoesOnAcrossPenUpUntilLineTypeIsSet) {
  // LT2 with a 4 mm pattern: dashes of 80 units, gaps of 80 units.
  std::string pieces, restarted;
  for (int x = 0; x < 2000; x += 20) {
    const std::string piece =
        "PA" + std::to_string(x) + ",0;PD" + std::to_string(x + 20) + ",0;PU;";
    pieces += piece;
    restarted += "LT2,4,1;" + piece;
  }
  const Raster r = render("IN;SP1;LT2,4,1;" + pieces + "PA0,400;PD;PU;", 0.1);
  for (int k = 0; k < 12; ++k) {
    EXPECT_TRUE(r.inkNear(40 + 160 * k, 0, 0.5)) << "dash " << k;
    EXPECT_FALSE(r.inkNear(120 + 160 * k, 0, 0.5)) << "gap " << k;
  }
  // LT before every piece starts the pattern again: each piece lies in a first dash.
  const Raster s = render("IN;SP1;" + restarted + "PA0,400;PD;PU;", 0.1);
  for (int k = 0; k < 12; ++k) EXPECT_TRUE(s.inkNear(120 + 160 * k, 0, 0.5)) << "piece " << k;
}

}  // namespace

// ---- plot extent of wide strokes -------------------------------------------------------

namespace {

TEST(HpglPlotExtent, SquareCapsAndMiterTipsAreInside) {
  const double half = 40;  // a 2 mm pen
  // A diagonal with square caps: each end's far corner lies half a width beyond the end
  // along the line and half a width across it.
  const double c = half * std::sqrt(2.0);
  const std::vector<double> caps = plotBox("IN;SP1;PW2;LA1,2;PA1000,1000;PD3000,3000;PU;");
  const double capBox[4] = {1000 - c, 1000 - c, 3000 + c, 3000 + c};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(caps[i], capBox[i], 1.0) << "caps " << i;
  // A sharp turn at (1000,200) with a mitred join: the tip lies on the bisector at half
  // a width over the cosine of half the turn.
  const double l = std::hypot(1000.0, 200.0);
  const double cosTurn = (-1000.0 * 1000.0 + 200.0 * 200.0) / (l * l);
  const double cosHalf = std::sqrt((1 + cosTurn) / 2);
  const std::vector<double> miter = plotBox("IN;SP1;PW2;LA2,1,3,10;PA0,0;PD1000,200,0,400;PU;");
  const double miterBox[4] = {-half, -half, 1000 + half / cosHalf, 400 + half};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(miter[i], miterBox[i], 1.0) << "miter " << i;
}

}  // namespace

// ---- carriage return on every label path -----------------------------------------------

namespace {

TEST(HpglLabelCarriageReturn, ReturnsToWhereTheLabelStartedOnEveryPath) {
  // A label ending in CR leaves the pen where it started; a dot 3000 units left of and
  // below that point shows where the pen is.
  for (const char* path : {"0", "1", "2", "3"}) {
    const Raster r =
        render(std::string("IN;SP1;DV") + path + ";PA1000,5000;LBAAA\r\x03PR-3000,-3000;PD;PU;",
               0.05);
    EXPECT_TRUE(r.inkNear(-2000, 2000)) << "DV" << path;
  }
}

}  // namespace

// ---- user fill patterns and screened vectors ---------------------------------------------

namespace {

struct CoverageCase {
  const char* name;
  std::string setup;  // RF and FT before the fill
  double coverage;    // share of the pattern's pixels that are set
};

TEST(HpglUserPatterns, FillsCoverWhatThePatternSets) {
  const CoverageCase cases[] = {
      {"stripes", "RF1,1,2,1,0;FT11,1;", 0.5},
      {"one in four", "RF2,2,2,0,0,1,0;FT11,2;", 0.25},
      {"pens of the pattern", "RF3,2,2,1,1,1,0;FT11,3,1;", 0.75},
      {"undefined pattern fills solid", "FT11,4;", 1.0},
      {"RF; forgets the patterns", "RF1,1,2,1,0;RF;FT11,1;", 1.0},
  };
  for (const CoverageCase& c : cases) {
    // A 600-unit square; its middle 400 x 400 units are measured at one pixel a unit.
    const Raster r = render("IN;SP1;" + c.setup + "PA0,0;RA600,600;", 1.0);
    const double share = r.inkIn(100, 100, 500, 500) / (400.0 * 400.0);
    EXPECT_NEAR(share, c.coverage, 0.06) << c.name;
  }
}

TEST(HpglScreenedVectors, LinesAndLabelsTakeTheScreensShare) {
  // A 1 mm black line; the raster counts as ink what is darker than half grey, so a screen
  // of 20 % (grey 0.8) leaves none and one of 90 % (grey 0.1) does.
  const std::string line = "PA0,0;PD2000,0;PU;PA0,1000;PD;PU;";
  const InkCase cases[] = {
      {"solid", "IN;SP1;PW1;" + line, {{1000, 0}}, {}},
      {"SV1,20", "IN;SP1;PW1;SV1,20;" + line, {}, {{1000, 0}}},
      {"SV1,90", "IN;SP1;PW1;SV1,90;" + line, {{1000, 0}}, {}},
      {"SV; ends the screen", "IN;SP1;PW1;SV1,20;SV;" + line, {{1000, 0}}, {}},
      {"SV22 with a pattern of one in four", "IN;SP1;PW1;RF1,2,2,1,0,0,0;SV22,1;" + line, {},
       {{1000, 0}}},
      // Fills are not screened.
      {"fill under SV", "IN;SP1;SV1,20;PA0,0;RA2000,500;PA0,1000;PD;PU;", {{1000, 250}}, {}},
  };
  for (const InkCase& c : cases) expectInk(c, 0.05);
  const std::string label = "SI1,2;PA0,0;LBHHH\x03";
  EXPECT_GT(render("IN;SP1;PW1;" + label, 0.05).inkCount(), 0);
  EXPECT_EQ(render("IN;SP1;PW1;SV1,20;" + label, 0.05).inkCount(), 0);
}

}  // namespace
