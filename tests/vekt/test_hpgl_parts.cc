// The interpreter's parts that keep rules of their own: the polygon buffer (which of its
// edges the pen drew, how subpolygons open and close, its bound) and the pen table (pen
// numbers beyond the table, colours in the drawing's colour range, width units).
#include <gtest/gtest.h>

#include <string>

#include "vekt/hpgl_state.h"

namespace {

using vekt::HpglPath;
using vekt::HpglPenTable;
using vekt::HpglPolygonBuffer;

// The path as text: "M x y", "L x y", "C ... x y", "Z".
std::string text(const HpglPath& p) {
  std::string s;
  size_t k = 0;
  for (uint8_t op : p.ops()) {
    if (!s.empty()) s += ' ';
    const size_t n = op == HpglPath::kCurve ? 6 : op == HpglPath::kClose ? 0 : 2;
    s += "MLCZ"[op];
    for (size_t i = 0; i < n; ++i) s += ' ' + std::to_string(static_cast<int>(p.points()[k + i]));
    k += n;
  }
  return s;
}

TEST(HpglPolygonBuffer, EdgesAreThoseThePenDrew) {
  HpglPolygonBuffer b;
  EXPECT_FALSE(b.active());
  b.begin();
  EXPECT_TRUE(b.active());
  EXPECT_TRUE(b.needMove());
  b.moveTo(0, 0, false);
  EXPECT_FALSE(b.needMove());
  b.lineTo(10, 0, true);
  b.lineTo(10, 10, false);  // a pen-up edge: filled, never drawn
  b.lineTo(0, 10, true);
  b.closeSubpolygon(true);
  EXPECT_TRUE(b.needMove());
  b.closeSubpolygon(false);  // nothing open: nothing added
  EXPECT_EQ(text(b.path()), "M 0 0 L 10 0 L 10 10 L 0 10 Z");
  EXPECT_EQ(text(b.edges()), "M 0 0 L 10 0 M 10 10 L 0 10 L 0 0");

  // A subpolygon closed with the pen up keeps its closing edge hidden.
  b.moveTo(20, 0, false);
  b.lineTo(30, 0, true);
  b.lineTo(30, 10, true);
  b.closeSubpolygon(false);
  EXPECT_EQ(text(b.edges()), "M 0 0 L 10 0 M 10 10 L 0 10 L 0 0 M 20 0 L 30 0 L 30 10");

  // Leaving polygon mode keeps the buffer for EP and FP; PM0 empties it.
  b.setActive(false);
  EXPECT_EQ(b.size(), 9u);
  b.begin();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.edges().empty());
}

TEST(HpglPolygonBuffer, ShapesAndCirclesAreDrawnWhateverThePen) {
  HpglPolygonBuffer b;
  b.begin();
  b.moveTo(0, 0, false);
  b.lineTo(5, 0, false);
  const size_t first = b.size();
  b.moveTo(10, 0, false);
  b.curveTo(10, 5, 5, 10, 0, 10, false);
  b.close(false);
  EXPECT_TRUE(b.needMove());
  b.markDrawnFrom(first);
  EXPECT_EQ(text(b.edges()), "M 10 0 C 10 5 5 10 0 10 Z");

  HpglPath rect;
  rect.moveTo(0, 0);
  rect.lineTo(4, 0);
  rect.lineTo(4, 4);
  rect.close();
  b.reset();
  EXPECT_FALSE(b.active());
  b.setShape(rect);
  EXPECT_TRUE(b.needMove());
  EXPECT_EQ(text(b.edges()), "M 0 0 L 4 0 L 4 4 Z");
  EXPECT_EQ(text(b.path()), text(rect));
}

TEST(HpglPolygonBuffer, HoldsABoundedNumberOfElements) {
  HpglPolygonBuffer b;
  b.begin();
  EXPECT_TRUE(b.roomFor(HpglPolygonBuffer::kMaxElements));
  EXPECT_FALSE(b.roomFor(HpglPolygonBuffer::kMaxElements + 1));
  b.moveTo(0, 0, true);
  b.lineTo(1, 1, true);
  EXPECT_TRUE(b.roomFor(HpglPolygonBuffer::kMaxElements - 2));
  EXPECT_FALSE(b.roomFor(HpglPolygonBuffer::kMaxElements - 1));
}

TEST(HpglPenTable, PenNumbersBeyondTheTableWrapOntoItsPens) {
  HpglPenTable t;
  EXPECT_EQ(t.pen(), 1);
  const struct {
    int number, pen;
  } rows[] = {{0, 0}, {-7, 0}, {1, 1}, {255, 255}, {256, 1}, {300, 45}, {510, 255}, {511, 1}};
  for (const auto& r : rows) {
    t.select(r.number);
    EXPECT_EQ(t.pen(), r.pen) << r.number;
    EXPECT_EQ(HpglPenTable::index(r.number), r.pen) << r.number;
  }
  // A colour asked for by any number is the colour of the pen it names.
  const double red[3] = {255, 0, 0};
  ASSERT_TRUE(t.setColor(45, red));
  double rgb[3];
  t.color(300, rgb);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[1], 0);
  t.select(300);
  t.currentColor(rgb);
  EXPECT_EQ(rgb[0], 1);
  // Pens are set by their own numbers only.
  EXPECT_FALSE(t.setColor(256, red));
  EXPECT_FALSE(t.setColor(-1, red));
  EXPECT_FALSE(t.setWidth(256, 1));
}

TEST(HpglPenTable, ColoursAreGivenInTheRangeAndStayWithinIt) {
  HpglPenTable t;
  const double lo[3] = {0, 100, 0}, hi[3] = {100, 0, 0};
  t.setColorRange(lo, hi);
  const double value[3] = {50, 25, 7};
  ASSERT_TRUE(t.setColor(3, value));
  double rgb[3];
  t.color(3, rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 0.5);
  EXPECT_DOUBLE_EQ(rgb[1], 0.75);  // a reversed range
  EXPECT_DOUBLE_EQ(rgb[2], 0);     // a range of nothing gives 0
  const double beyond[3] = {150, 200, -5};
  ASSERT_TRUE(t.setColor(3, beyond));
  t.color(3, rgb);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[2], 0);
  // DF brings the range back to 0..255 and keeps the colours; IN brings the defaults back.
  t.reset(false);
  const double grey[3] = {51, 102, 255};
  ASSERT_TRUE(t.setColor(4, grey));
  t.color(4, rgb);
  EXPECT_DOUBLE_EQ(rgb[0], 0.2);
  EXPECT_DOUBLE_EQ(rgb[1], 0.4);
  t.color(3, rgb);
  EXPECT_EQ(rgb[0], 1);
  t.reset(true);
  t.color(3, rgb);
  EXPECT_EQ(rgb[0], 0);  // pen 3's default colour: green
  EXPECT_EQ(rgb[1], 1);
  const double red[3] = {255, 0, 0};
  ASSERT_TRUE(t.setColor(3, red));
  t.resetPalette();
  t.color(3, rgb);
  EXPECT_EQ(rgb[0], 0);
}

TEST(HpglPenTable, WidthsFollowTheirUnits) {
  HpglPenTable t;
  t.select(2);
  EXPECT_DOUBLE_EQ(t.widthPlu(1000), 0.35 * 40);  // millimetres
  ASSERT_TRUE(t.setWidth(2, -3));
  EXPECT_EQ(t.widthPlu(1000), 0);  // never below nothing
  t.setAllWidths(1);
  EXPECT_DOUBLE_EQ(t.widthPlu(1000), 40);
  t.setRelativeWidths(true);
  EXPECT_DOUBLE_EQ(t.widthPlu(1000), 0.1 / 100 * 1000);  // the default of the new units
  ASSERT_TRUE(t.setWidth(2, 2));
  EXPECT_DOUBLE_EQ(t.widthPlu(1000), 20);
  t.reset(true);
  EXPECT_EQ(t.pen(), 1);
  EXPECT_DOUBLE_EQ(t.widthPlu(1000), 0.35 * 40);
}

}  // namespace
