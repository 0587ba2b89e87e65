// The paint device: known shapes land on exact pixels (grey and RGB), raster operations,
// thin lines, dashes, fill rules, clips, images, stamps; the PNG it writes is checked with
// libpng and pngcheck.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "png_test_util.h"
#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

std::string tempPng(const std::string& name) {
  return std::string(testing::TempDir()) + "/vekt_paint_" + std::to_string(getpid()) + "_" + name + ".png";
}

// A paint device over an image of w x h pixels showing box; owns both.
struct Canvas {
  vekt_device* dev = nullptr;
  vekt_image* image = nullptr;
  int w, h, depth;
  Canvas(int width, int height, int d, const double box[4], const std::string& png = "",
         int antialias = 0, int clear = 1)
      : w(width), h(height), depth(d) {
    image = vekt_new_png_image(width, height, d, 0, clear);
    dev = vekt_new_paint_device(image, png.c_str(), box, antialias);
  }
  ~Canvas() { vekt_device_destroy(dev); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // Pixel (x, y) as seen after syncing: r, g, b.
  void px(int x, int y, unsigned char rgb[3]) {
    vekt_image* im = vekt_paint_device_get_image(dev);
    double a = 0;
    ASSERT_EQ(im->ops->get_pixel(im, x, y, rgb, &a), 0);
    EXPECT_EQ(a, 1.0);
  }
  int grey(int x, int y) {
    unsigned char c[3] = {0, 0, 0};
    px(x, y, c);
    return c[0];
  }
  void rect(double x0, double y0, double x1, double y1) {
    vekt::moveTo(dev, x0, y0);
    vekt::lineTo(dev, x1, y0);
    vekt::lineTo(dev, x1, y1);
    vekt::lineTo(dev, x0, y1);
    vekt::closePath(dev);
  }
};

const double kBox10[4] = {0, 0, 10, 10};

TEST(VektPaint, FilledRectangleHitsExactPixelsGrey) {
  const std::string path = tempPng("grey");
  {
    Canvas c(10, 10, 8, kBox10, path);
    ASSERT_NE(c.dev, nullptr) << vekt_get_error();
    EXPECT_STREQ(vekt_device_rtti(c.dev), "vekt_paint_device");
    c.rect(2, 2, 5, 6);
    ASSERT_EQ(vekt::fill(c.dev, VEKT_FILL_NONZERO), 0);
    ASSERT_EQ(vekt_showpage(c.dev, 0), 0) << vekt_get_error();
  }
  vekttest::PngFile f = vekttest::readPng(path);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.width, 10u);
  EXPECT_EQ(f.height, 10u);
  EXPECT_EQ(f.bitDepth, 8);
  EXPECT_EQ(f.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_FALSE(f.hasPalette);
  EXPECT_FALSE(f.hasTrns);
  ASSERT_TRUE(f.hasPhys);
  EXPECT_EQ(f.physUnit, PNG_RESOLUTION_METER);
  EXPECT_EQ(f.physX, 2835u);  // 72 dpi
  EXPECT_EQ(f.physY, 2835u);
  // Device y grows upwards: y 2..6 are pixel rows 4..7; x 2..5 are columns 2..4.
  for (unsigned y = 0; y < 10; ++y) {
    for (unsigned x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 4 && y >= 4 && y <= 7;
      EXPECT_EQ(f.at(x, y), inside ? 0 : 255) << x << "," << y;
    }
  }
  EXPECT_TRUE(vekttest::pngcheckPasses(path));
  std::remove(path.c_str());
}

TEST(VektPaint, RgbAtHalfScaleAndResolutionChunk) {
  const std::string path = tempPng("rgb");
  const double box[4] = {100, 200, 140, 220};  // 40 x 20 points on 20 x 10 pixels: 36 dpi
  {
    Canvas c(20, 10, 24, box, path);
    ASSERT_NE(c.dev, nullptr);
    vekt::setRgbColor(c.dev, 1, 0, 0);
    c.rect(104, 204, 112, 212);  // pixels x 2..5, rows 4..7
    vekt::fill(c.dev, VEKT_FILL_EVEN_ODD);
    ASSERT_EQ(vekt_showpage(c.dev, 0), 0);
  }
  vekttest::PngFile f = vekttest::readPng(path);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(f.bitDepth, 8);
  EXPECT_EQ(f.physX, 1417u);  // 36 / 0.0254 = 1417.3
  EXPECT_EQ(f.physY, 1417u);
  for (unsigned y = 0; y < 10; ++y) {
    for (unsigned x = 0; x < 20; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 4 && y <= 7;
      EXPECT_EQ(f.at(x, y, 0), 255);
      EXPECT_EQ(f.at(x, y, 1), inside ? 0 : 255) << x << "," << y;
      EXPECT_EQ(f.at(x, y, 2), inside ? 0 : 255);
    }
  }
  EXPECT_TRUE(vekttest::pngcheckPasses(path));
  std::remove(path.c_str());
}

TEST(VektPaint, StrokeOnePixelWideAndCaps) {
  Canvas c(10, 10, 8, kBox10);
  vekt::setLineWidth(c.dev, 1);
  vekt::moveTo(c.dev, 2, 5.5);  // pixel row 4 exactly
  vekt::lineTo(c.dev, 8, 5.5);
  vekt::stroke(c.dev);
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(c.grey(x, 4), (x >= 2 && x <= 7) ? 0 : 255) << x;
    EXPECT_EQ(c.grey(x, 3), 255);
    EXPECT_EQ(c.grey(x, 5), 255);
  }
  // A square cap reaches half the width beyond each end.
  vekt::setLineCap(c.dev, VEKT_CAP_SQUARE);
  vekt::setLineWidth(c.dev, 2);
  vekt::moveTo(c.dev, 3, 2);
  vekt::lineTo(c.dev, 7, 2);
  vekt::stroke(c.dev);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.grey(x, 8), (x >= 2 && x <= 7) ? 0 : 255) << x;
}

TEST(VektPaint, RasterOperationsTable) {
  struct Case {
    int rop;
    double pen[3];
    double background[3];
    int expect[3];
  } cases[] = {
      {252, {1, 0, 0}, {1, 1, 1}, {255, 0, 0}},        // pattern or source: copy the pen
      {0, {1, 0, 0}, {1, 1, 1}, {0, 0, 0}},            // black
      {255, {1, 0, 0}, {0, 0, 0}, {255, 255, 255}},    // white
      {170, {1, 0, 0}, {0, 0, 1}, {0, 0, 255}},        // destination unchanged
      {90, {1, 0, 0}, {1, 1, 1}, {0, 255, 255}},       // pen xor destination
      {160, {1, 1, 0}, {0, 1, 1}, {0, 255, 0}},        // pen and destination
      {250, {1, 0, 0}, {0, 0, 1}, {255, 0, 255}},      // pen or destination
      {85, {1, 0, 0}, {0, 1, 0}, {255, 0, 255}},       // inverted destination
      {15, {1, 0, 0}, {1, 1, 1}, {0, 255, 255}},       // inverted pen
      {51, {1, 0, 0}, {0, 0, 0}, {255, 255, 255}},     // inverted source: the vector's is black
  };
  for (const Case& k : cases) {
    Canvas c(4, 4, 24, kBox10);
    vekt::setRgbColor(c.dev, k.background[0], k.background[1], k.background[2]);
    c.rect(0, 0, 10, 10);
    vekt::fill(c.dev, VEKT_FILL_NONZERO);
    vekt::setRop3(c.dev, k.rop, 1, 1);
    vekt::setRgbColor(c.dev, k.pen[0], k.pen[1], k.pen[2]);
    c.rect(0, 0, 10, 10);
    vekt::fill(c.dev, VEKT_FILL_NONZERO);
    unsigned char got[3];
    c.px(1, 1, got);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], k.expect[i]) << "rop " << k.rop << " channel " << i;
  }
}

TEST(VektPaint, XorStrokedTwiceRestores) {
  Canvas c(10, 10, 8, kBox10);
  vekt::setRop3(c.dev, 90, 1, 1);
  vekt::setRgbColor(c.dev, 1, 1, 1);
  vekt::setLineWidth(c.dev, 1);
  for (int i = 0; i < 2; ++i) {
    vekt::moveTo(c.dev, 0, 5.5);
    vekt::lineTo(c.dev, 10, 5.5);
    vekt::stroke(c.dev);
    EXPECT_EQ(c.grey(5, 4), i == 0 ? 0 : 255);
  }
}

TEST(VektPaint, ThinLinesUseThinAlpha) {
  Canvas c(10, 10, 8, kBox10);
  ASSERT_EQ(vekt_paint_device_set_thin_alpha(c.dev, 0.5), 0);
  vekt::setLineWidth(c.dev, 0);  // thinnest
  vekt::moveTo(c.dev, 0, 5.5);
  vekt::lineTo(c.dev, 10, 5.5);
  vekt::stroke(c.dev);
  EXPECT_NEAR(c.grey(5, 4), 128, 1);
  EXPECT_EQ(c.grey(5, 3), 255);
  // Thick lines stay opaque.
  vekt::setLineWidth(c.dev, 2);
  vekt::moveTo(c.dev, 0, 2);
  vekt::lineTo(c.dev, 10, 2);
  vekt::stroke(c.dev);
  EXPECT_EQ(c.grey(5, 7), 0);
  EXPECT_NE(vekt_paint_device_set_thin_alpha(c.dev, 0.0), 0);
  EXPECT_NE(vekt_paint_device_set_thin_alpha(c.dev, 1.5), 0);
}

// One stroke whose path holds the same line many times over (a hatch squeezed into a
// pixel) is drawn in batches, yet it paints each pixel once, as a single line does: an
// opaque pen, xor (which would cancel on every second batch) and a thin line's alpha.
TEST(VektPaint, ManyCoincidentPiecesPaintLikeOne) {
  struct Case {
    const char* name;
    int rop;
    double pen;  // grey: xor needs white to show on white
    double width;
    double thinAlpha;
    int pieces;
  } cases[] = {
      {"opaque", 252, 0, 1, 1.0, 1000},     {"opaque, odd batch", 252, 0, 1, 1.0, 257},
      {"xor", 90, 1, 1, 1.0, 1000},         {"xor, odd batch", 90, 1, 1, 1.0, 257},
      {"thin alpha", 252, 0, 0, 0.5, 1000}, {"thin alpha, xor", 90, 1, 0, 0.5, 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int once[10][10], many[10][10];
    for (int pass = 0; pass < 2; ++pass) {
      Canvas c(10, 10, 8, kBox10);
      ASSERT_EQ(vekt_paint_device_set_thin_alpha(c.dev, k.thinAlpha), 0);
      vekt::setRop3(c.dev, k.rop, 1, 1);
      vekt::setRgbColor(c.dev, k.pen, k.pen, k.pen);
      vekt::setLineWidth(c.dev, k.width);
      for (int i = 0; i < (pass == 0 ? 1 : k.pieces); ++i) {
        vekt::moveTo(c.dev, 1, 5.5);
        vekt::lineTo(c.dev, 9, 5.5);
      }
      vekt::stroke(c.dev);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) (pass == 0 ? once : many)[y][x] = c.grey(x, y);
    }
    EXPECT_NE(once[4][5], 255) << "the line paints";
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) EXPECT_EQ(many[y][x], once[y][x]) << x << "," << y;
  }
}

// Antialiased long lines in one stroke cover the area they cover together, and in two
// strokes paint one over the other: two lines crossing at a shallow angle overlap over a
// long stretch, where one stroke paints each pixel once (lighter) and two strokes blend
// it twice, so one stroke lays less ink. Gathering strokes into one drawing keeps them
// apart all the same.
TEST(VektPaint, AntialiasedPiecesOfOneStrokeCoverTheirUnion) {
  int pixels[2][40][40];
  for (int together = 0; together <= 1; ++together) {
    Canvas c(40, 40, 8, (const double[4]){0, 0, 40, 40}, "", 1);
    vekt::setLineWidth(c.dev, 1.7);
    vekt::setRgbColor(c.dev, 0.3, 0.3, 0.3);
    vekt::moveTo(c.dev, 1, 20.3);  // two lines crossing at a shallow angle
    vekt::lineTo(c.dev, 39, 21.6);
    if (!together) vekt::stroke(c.dev);
    vekt::moveTo(c.dev, 1.2, 21.9);
    vekt::lineTo(c.dev, 38.6, 19.8);
    vekt::stroke(c.dev);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) pixels[together][y][x] = c.grey(x, y);
  }
  int lighter = 0;
  long ink[2] = {0, 0};
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      for (int k = 0; k < 2; ++k) ink[k] += 255 - pixels[k][y][x];
      lighter += pixels[1][y][x] > pixels[0][y][x] + 2;
    }
  }
  EXPECT_GT(lighter, 10);
  EXPECT_LT(ink[1], ink[0]);
}

TEST(VektPaint, AntialiasGivesIntermediateGreys) {
  for (int aa = 0; aa <= 1; ++aa) {
    Canvas c(20, 20, 8, (const double[4]){0, 0, 20, 20}, "", aa);
    vekt::setLineWidth(c.dev, 1.5);
    vekt::moveTo(c.dev, 1, 2);
    vekt::lineTo(c.dev, 19, 13);
    vekt::stroke(c.dev);
    std::set<int> values;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) values.insert(c.grey(x, y));
    if (aa) {
      EXPECT_GT(values.size(), 3u);
    } else {
      EXPECT_EQ(values, (std::set<int>{0, 255}));
    }
  }
}

TEST(VektPaint, DashesFollowThePattern) {
  Canvas c(20, 4, 8, (const double[4]){0, 0, 20, 4});
  const double dash[2] = {2, 3};
  ASSERT_EQ(vekt::setDash(c.dev, dash, 2, 0), 0);
  vekt::setLineWidth(c.dev, 1);
  vekt::moveTo(c.dev, 0, 2.5);  // row 1
  vekt::lineTo(c.dev, 20, 2.5);
  vekt::stroke(c.dev);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(c.grey(x, 1), (x % 5) < 2 ? 0 : 255) << x;
  const double bad[1] = {-1};
  EXPECT_NE(vekt::setDash(c.dev, bad, 1, 0), 0);
}

TEST(VektPaint, FillRulesAndClip) {
  for (int rule : {VEKT_FILL_EVEN_ODD, VEKT_FILL_NONZERO}) {
    Canvas c(10, 10, 8, kBox10);
    c.rect(0, 0, 10, 10);
    c.rect(3, 3, 7, 7);  // same direction: a hole only for even-odd
    vekt::fill(c.dev, rule);
    EXPECT_EQ(c.grey(5, 5), rule == VEKT_FILL_EVEN_ODD ? 255 : 0);
    EXPECT_EQ(c.grey(1, 1), 0);
  }
  Canvas c(10, 10, 8, kBox10);
  vekt::gsave(c.dev);
  c.rect(0, 0, 5, 10);
  vekt::clip(c.dev, VEKT_FILL_NONZERO);
  c.rect(0, 0, 10, 10);
  vekt::fill(c.dev, VEKT_FILL_NONZERO);
  vekt::grestore(c.dev);
  EXPECT_EQ(c.grey(2, 5), 0);
  EXPECT_EQ(c.grey(7, 5), 255);
  // After the restore the clip is gone.
  c.rect(5, 0, 10, 10);
  vekt::fill(c.dev, VEKT_FILL_NONZERO);
  EXPECT_EQ(c.grey(7, 5), 0);
}

TEST(VektPaint, GraphicsStateRestoresColour) {
  Canvas c(10, 10, 24, kBox10);
  vekt::setRgbColor(c.dev, 0, 0, 1);
  vekt::gsave(c.dev);
  vekt::setRgbColor(c.dev, 0, 1, 0);
  vekt::grestore(c.dev);
  c.rect(0, 0, 10, 10);
  vekt::fill(c.dev, VEKT_FILL_NONZERO);
  unsigned char got[3];
  c.px(3, 3, got);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(got[2], 255);
}

TEST(VektPaint, ImageContentIsTheBackgroundAndNoPathWritesNothing) {
  vekt_image* img = vekt_new_png_image(4, 4, 24, 0, 0);  // starts black
  unsigned char* data = nullptr;
  int stride = 0, depth = 0;
  ASSERT_EQ(vekt_image_get_data(img, &data, &stride, &depth), 0);
  EXPECT_EQ(stride, 12);
  EXPECT_EQ(depth, 24);
  data[stride * 3 + 3 * 3 + 1] = 200;  // pixel (3, 3) green 200
  const std::string path = tempPng("nopath");
  std::remove(path.c_str());
  vekt_device* dev = vekt_new_paint_device(img, nullptr, (const double[4]){0, 0, 4, 4}, 0);
  ASSERT_NE(dev, nullptr);
  vekt::setRgbColor(dev, 1, 1, 1);
  vekt::moveTo(dev, 0, 4);
  vekt::lineTo(dev, 1, 4);
  vekt::lineTo(dev, 1, 3);
  vekt::lineTo(dev, 0, 3);
  vekt::fill(dev, VEKT_FILL_NONZERO);
  EXPECT_EQ(vekt_showpage(dev, 0), 0);
  vekt_image* back = vekt_paint_device_get_image(dev);
  unsigned char c[3];
  back->ops->get_pixel(back, 0, 0, c, nullptr);
  EXPECT_EQ(c[0], 255);
  back->ops->get_pixel(back, 3, 3, c, nullptr);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 200);
  back->ops->get_pixel(back, 1, 1, c, nullptr);
  EXPECT_EQ(c[1], 0);
  EXPECT_NE(back->ops->get_pixel(back, 4, 0, c, nullptr), 0);
  vekt_device_destroy(dev);
}

TEST(VektPaint, TheImageItselfShowsWhatWasDrawn) {
  // Callers that keep the image pointer read it after the page without asking the device.
  for (int depth : {8, 24}) {
    vekt_image* img = vekt_new_png_image(8, 8, depth, 0, 1);
    vekt_device* dev = vekt_new_paint_device(img, "", (const double[4]){0, 0, 8, 8}, 0);
    ASSERT_NE(dev, nullptr);
    vekt::moveTo(dev, 0, 0);
    vekt::lineTo(dev, 4, 0);
    vekt::lineTo(dev, 4, 8);
    vekt::lineTo(dev, 0, 8);
    vekt::fill(dev, VEKT_FILL_NONZERO);
    vekt::setLineWidth(dev, 1);
    vekt::moveTo(dev, 4, 0.5);  // a stroke still waiting in its batch: bottom row
    vekt::lineTo(dev, 8, 0.5);
    vekt::stroke(dev);
    unsigned char c[3];
    ASSERT_EQ(img->ops->get_pixel(img, 1, 1, c, nullptr), 0);
    EXPECT_EQ(c[0], 0);
    ASSERT_EQ(img->ops->get_pixel(img, 6, 1, c, nullptr), 0);
    EXPECT_EQ(c[0], 255);
    ASSERT_EQ(img->ops->get_pixel(img, 6, 7, c, nullptr), 0);
    EXPECT_EQ(c[0], 0);
    unsigned char* data = nullptr;
    int stride = 0;
    ASSERT_EQ(vekt_image_get_data(img, &data, &stride, nullptr), 0);
    EXPECT_EQ(data[stride * 7 + (depth / 8) * 7], 0);
    EXPECT_EQ(data[stride * 3 + (depth / 8) * 7], 255);
    vekt_device_destroy(dev);  // releases the image too
  }
}

TEST(VektPaint, DrawImageNearestAndInterpolated) {
  for (int interp = 0; interp <= 1; ++interp) {
    Canvas c(4, 4, 8, (const double[4]){0, 0, 4, 4});
    ASSERT_EQ(vekt_paint_device_set_image_interpolation(c.dev, interp), 0);
    vekt_image* src = vekt_new_png_image(2, 2, 8, 0, 1);
    unsigned char* d;
    vekt_image_get_data(src, &d, nullptr, nullptr);
    d[0] = 0;  // top-left black, the rest white
    const double m[6] = {0, 0, 4, 0, 0, 4};  // unit square onto the whole page
    ASSERT_EQ(vekt::drawImage(c.dev, src, m), 0) << vekt_get_error();
    vekt_image_destroy(src);
    if (!interp) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(c.grey(x, y), (x < 2 && y < 2) ? 0 : 255) << x << y;
    } else {
      EXPECT_LT(c.grey(0, 0), 128);
      EXPECT_GT(c.grey(1, 1), 0);  // smoothed towards its white neighbours
      EXPECT_EQ(c.grey(3, 3), 255);
    }
  }
}

TEST(VektPaint, StampStaysInsideItsBox) {
  ASSERT_EQ(vekt_init(nullptr), 0);
  Canvas c(200, 100, 8, (const double[4]){0, 0, 200, 100}, "", 1);
  const double box[4] = {20, 10, 180, 90};
  ASSERT_EQ(vekt_device_stamp(c.dev, box, "COPY \xc3\x9c", "UTF-8", 500.0), 0) << vekt_get_error();
  int inked = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      int g = c.grey(x, y);
      if (g < 255) {
        ++inked;
        EXPECT_TRUE(x >= 20 && x < 180 && y >= 10 && y < 90) << x << "," << y;
        EXPECT_GE(g, 180);  // light grey
      }
    }
  }
  EXPECT_GT(inked, 300);
  // Also through the plot-size device: the text's extent lies within the box.
  vekt_device* plot = vekt_new_plotsize_device(1, 1);
  ASSERT_EQ(vekt_device_stamp(plot, box, "COPY", "latin1", 500.0), 0);
  double b[4];
  vekt_getplotsize(plot, 1, b);
  EXPECT_GE(b[0], 20);
  EXPECT_GE(b[1], 10);
  EXPECT_LE(b[2], 180);
  EXPECT_LE(b[3], 90);
  EXPECT_GT(b[2] - b[0], 40);  // fitted to a good part of the box
  vekt_device_destroy(plot);
  EXPECT_NE(vekt_device_stamp(c.dev, box, "\xff\xfe", "UTF-8", 10), 0);
  EXPECT_STREQ(vekt_get_error(), "Text is not valid UTF-8.");
  EXPECT_NE(vekt_device_stamp(c.dev, box, "x", "EBCDIC", 10), 0);
  EXPECT_NE(vekt_device_stamp(c.dev, (const double[4]){0, 0, 0, 10}, "x", "UTF-8", 10), 0);
  vekt_cleanup();
}

TEST(VektPaint, RefusesBadInputWithText) {
  vekt_image* img = vekt_new_png_image(4, 4, 8, 0, 1);
  EXPECT_EQ(vekt_new_paint_device(img, "", (const double[4]){0, 0, 0, 4}, 0), nullptr);
  EXPECT_STREQ(vekt_get_error(), "Bounding box is empty.");  // and the image is released
  EXPECT_EQ(vekt_new_paint_device(nullptr, "", kBox10, 0), nullptr);
  Canvas c(4, 4, 8, kBox10);
  const double nan[2] = {NAN, 1};
  EXPECT_NE(c.dev->type->moveto(c.dev, nan), 0);
  EXPECT_STREQ(vekt_get_error(), "Invalid coordinate.");
  // Absurd coordinates draw without wrapping around.
  vekt::moveTo(c.dev, -1e30, 5.2);
  vekt::lineTo(c.dev, 1e30, 5.2);
  vekt::setLineWidth(c.dev, 0.5);
  EXPECT_EQ(vekt::stroke(c.dev), 0);
  EXPECT_NE(vekt_paint_device_set_thin_alpha(nullptr, 0.5), 0);
  EXPECT_STREQ(vekt_get_error(), "Not a paint device.");
  const std::string bad = "/nonexistent/dir/out.png";
  Canvas w(4, 4, 8, kBox10, bad);
  EXPECT_NE(vekt_showpage(w.dev, 0), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("Cannot open /nonexistent/dir/out.png"), std::string::npos);
}

}  // namespace
