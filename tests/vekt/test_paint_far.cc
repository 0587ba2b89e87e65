// Lines and fills whose points lie millions of pixels off the page: the part on the page is
// drawn where the whole line runs, in its own direction, as a short copy of it would be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

// A paint device without antialiasing over w x h pixels showing box; owns both.
struct Page {
  vekt_device* dev;
  int w, h;
  Page(int width, int height, const double box[4]) : w(width), h(height) {
    dev = vekt_new_paint_device(vekt_new_png_image(width, height, 8, 0, 1), "", box, 0);
  }
  ~Page() { vekt_device_destroy(dev); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  // Grey of every pixel, row by row.
  std::vector<int> pixels() {
    std::vector<int> out;
    vekt_image* im = vekt_paint_device_get_image(dev);
    EXPECT_NE(im, nullptr) << vekt_get_error();
    for (int y = 0; im != nullptr && y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned char c[3];
        double a;
        im->ops->get_pixel(im, x, y, c, &a);
        out.push_back(c[0]);
      }
    }
    return out;
  }
};

// A 50 m line at 45 degrees, seen through a tile of an inch a tenth of the way along it at
// 1200 and 2400 dpi (its far end then lies 1.5 and 3 million pixels away): every inked pixel
// lies on the tile's diagonal, which runs with slope -1 in pixels, and every column has one.
TEST(PaintFar, LongDiagonalKeepsItsSlopeInATile) {
  const double length = 50000.0 / 25.4 * 72.0 / std::sqrt(2.0);  // each way, points
  for (int dpi : {1200, 2400}) {
    SCOPED_TRACE(dpi);
    const double at = length / 10;
    const double box[4] = {at, at, at + 72, at + 72};
    Page page(dpi, dpi, box);
    ASSERT_NE(page.dev, nullptr) << vekt_get_error();
    vekt::setLineWidth(page.dev, 72.0 / dpi);
    vekt::moveTo(page.dev, 0, 0);
    vekt::lineTo(page.dev, length, length);
    ASSERT_EQ(vekt::stroke(page.dev), 0) << vekt_get_error();
    const std::vector<int> px = page.pixels();
    ASSERT_EQ(px.size(), static_cast<size_t>(dpi) * dpi);
    std::vector<int> columns(dpi, 0);
    long inked = 0, astray = 0;
    for (int y = 0; y < dpi; ++y) {
      for (int x = 0; x < dpi; ++x) {
        if (px[static_cast<size_t>(y) * dpi + x] >= 128) continue;
        ++inked;
        ++columns[x];
        // Pixel centres within two pixels of x + y = dpi.
        if (std::fabs(x + y + 1.0 - dpi) > 2.0) ++astray;
      }
    }
    EXPECT_EQ(astray, 0) << "of " << inked << " inked pixels";
    int empty = 0;
    for (int c : columns) empty += c == 0;
    EXPECT_EQ(empty, 0);
    EXPECT_LE(inked, 4L * dpi);
  }
}

// Ends ten million points either side of a 100-point page: the line through it is drawn.
TEST(PaintFar, LineWithEndsTenMillionPointsOutIsDrawn) {
  const double box[4] = {0, 0, 100, 100};
  {
    Page page(100, 100, box);
    vekt::setLineWidth(page.dev, 1);
    vekt::moveTo(page.dev, -1e7, -1e7);
    vekt::lineTo(page.dev, 1e7, 1e7);
    ASSERT_EQ(vekt::stroke(page.dev), 0) << vekt_get_error();
    const std::vector<int> px = page.pixels();
    int onLine = 0, astray = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        if (px[y * 100 + x] >= 128) continue;
        if (std::fabs(x + y + 1.0 - 100) <= 1.0) {
          ++onLine;
        } else {
          ++astray;
        }
      }
    }
    EXPECT_GE(onLine, 100);
    EXPECT_EQ(astray, 0);
  }
}

}  // namespace
