// The plot-size device: bounds of strokes (with line width), fills, curves and clips.
#include <gtest/gtest.h>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace {

// Draws small paths on a plot-size device and compares the bounding box it reports with corners
// worked out by hand. Plot owns the device until the test ends; path calls are followed by a
// stroke, fill or clip, and box() then reads x0, y0, x1, y1. The box grows over successive
// drawings, and reading it does not reset it.
struct Plot {
  vekt_device* dev;
  explicit Plot(int strokeExtent = 1) : dev(vekt_new_plotsize_device(strokeExtent, 1)) {}
  ~Plot() { vekt_device_destroy(dev); }
  Plot(const Plot&) = delete;
  Plot& operator=(const Plot&) = delete;
  void box(double out[4]) { ASSERT_EQ(vekt_getplotsize(dev, 1, out), 0); }
};

void expectBox(const double b[4], double x0, double y0, double x1, double y1) {
  EXPECT_NEAR(b[0], x0, 1e-9);
  EXPECT_NEAR(b[1], y0, 1e-9);
  EXPECT_NEAR(b[2], x1, 1e-9);
  EXPECT_NEAR(b[3], y1, 1e-9);
}

TEST(VektPlotSize, EmptyDrawingIsZeroBox) {
  Plot p;
  ASSERT_NE(p.dev, nullptr);
  EXPECT_STREQ(vekt_device_rtti(p.dev), "vekt_plotsize_device");
  EXPECT_EQ(p.dev->type->interface_version(p.dev), VEKT_DEVICE_INTERFACE_VERSION);
  // Nonzero start values show that the call really writes the zeros.
  double b[4] = {1, 1, 1, 1};
  p.box(b);
  expectBox(b, 0, 0, 0, 0);
  // A move alone draws nothing.
  vekt::moveTo(p.dev, 500, 500);
  vekt::stroke(p.dev);
  p.box(b);
  expectBox(b, 0, 0, 0, 0);
}

TEST(VektPlotSize, StrokesCountWithHalfTheirWidth) {
  Plot p;
  vekt::setLineWidth(p.dev, 2);
  vekt::moveTo(p.dev, 10, 20);
  vekt::lineTo(p.dev, 110, 70);
  vekt::stroke(p.dev);
  double b[4];
  p.box(b);
  // Width 2 adds 1 on every side: 10 - 1 = 9 and 70 + 1 = 71.
  expectBox(b, 9, 19, 111, 71);

  Plot bare(0);
  vekt::setLineWidth(bare.dev, 2);
  vekt::moveTo(bare.dev, 10, 20);
  vekt::lineTo(bare.dev, 110, 70);
  vekt::stroke(bare.dev);
  bare.box(b);
  expectBox(b, 10, 20, 110, 70);
}

TEST(VektPlotSize, FillsCurvesAndUnion) {
  Plot p;
  vekt::moveTo(p.dev, 0, 0);
  vekt::lineTo(p.dev, 10, 0);
  vekt::lineTo(p.dev, 10, 10);
  vekt::closePath(p.dev);
  vekt::fill(p.dev, VEKT_FILL_NONZERO);
  // A curve bulging beyond its end points: extremes, not control points.
  vekt::moveTo(p.dev, 0, 100);
  vekt::curveTo(p.dev, 0, 140, 40, 140, 40, 100);
  vekt::stroke(p.dev);
  double b[4];
  p.box(b);
  // At its midpoint the curve reaches 100 + 0.75 * 40 = 130, short of its control points at 140;
  // the lower edge 0 comes from the triangle.
  expectBox(b, 0, 0, 40, 130);
}

TEST(VektPlotSize, ClipLimitsAndRestores) {
  Plot p;
  vekt::gsave(p.dev);
  vekt::moveTo(p.dev, 0, 0);
  vekt::lineTo(p.dev, 50, 0);
  vekt::lineTo(p.dev, 50, 50);
  vekt::lineTo(p.dev, 0, 50);
  vekt::closePath(p.dev);
  vekt::clip(p.dev, VEKT_FILL_NONZERO);
  vekt::moveTo(p.dev, -100, 25);
  vekt::lineTo(p.dev, 300, 25);
  vekt::stroke(p.dev);
  double b[4];
  p.box(b);
  expectBox(b, 0, 25, 50, 25);
  vekt::grestore(p.dev);
  vekt::moveTo(p.dev, -100, 30);
  vekt::lineTo(p.dev, 300, 30);
  vekt::stroke(p.dev);
  p.box(b);
  // With the clip gone the second line counts from -100 to 300, while y still starts at 25 because
  // the first line stays in the box.
  expectBox(b, -100, 25, 300, 30);
}

TEST(VektPlotSize, OtherDevicesAreRefused) {
  vekt_image* img = vekt_new_png_image(4, 4, 8, 0, 1);
  const double box[4] = {0, 0, 4, 4};
  vekt_device* paint = vekt_new_paint_device(img, "", box, 0);
  ASSERT_NE(paint, nullptr);
  double b[4];
  EXPECT_NE(vekt_getplotsize(paint, 1, b), 0);
  EXPECT_STREQ(vekt_get_error(), "Not a plot-size device.");
  vekt_device_destroy(paint);
}

}  // namespace
