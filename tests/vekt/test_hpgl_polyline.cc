// Tests of the polyline-encoding decoder against numbers encoded here from the
// definition of the encoding (sign in the low bit, 6- or 5-bit groups, last group marked).
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "vekt/hpgl_polyline.h"

namespace {

using vekt::HpglPolylineDecoder;
using vekt::HpglPolylineEvent;

// Checks the decoder against a small independent encoder, so that the two can only agree if both
// follow the same number format. encode() writes one number, low group first, and tests join such
// numbers with flag characters into a body. decode() pushes the body byte by byte through a fresh
// decoder and collects an event whenever push() reports one, so mode and flags never carry over
// between bodies.
std::string encode(long long v, bool sevenBit) {
  // The magnitude moves up one bit and the sign takes the low bit: 100 becomes 200, -1 becomes 3.
  unsigned long long u = v < 0 ? (static_cast<unsigned long long>(-v) << 1) | 1
                               : static_cast<unsigned long long>(v) << 1;
  const int bits = sevenBit ? 5 : 6;
  const unsigned mask = (1u << bits) - 1;
  std::string out;
  // A value equal to the mask still fits the final byte. In 8-bit mode 63 gives the single byte
  // 254, while 64 gives 63 for its empty low group and then 192.
  while (u > mask) {
    out.push_back(static_cast<char>(63 + (u & mask)));
    u >>= bits;
  }
  // The final byte starts from a higher base, which is how the decoder knows that the number ends:
  // 191 against 63, or 95 against 63 in 7-bit mode.
  out.push_back(static_cast<char>((sevenBit ? 95 : 191) + u));
  return out;
}

std::vector<HpglPolylineEvent> decode(const std::string& body) {
  HpglPolylineDecoder d;
  std::vector<HpglPolylineEvent> out;
  HpglPolylineEvent ev;
  // Going through unsigned char keeps bytes such as 0xBF at 191 instead of a negative value.
  for (unsigned char c : body) {
    if (d.push(c, &ev)) out.push_back(ev);
  }
  return out;
}

TEST(HpglPolyline, HandEncodedBytes) {
  // 100 -> 200 = 3 * 64 + 8; -1 -> 3; 0 -> 0.
  auto ev = decode("G\xC2\xC2\xBF");
  // The body holds three numbers, 100, -1 and 0. The last has no partner, so only one point comes
  // out.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].x, 100);
  EXPECT_EQ(ev[0].y, -1);
  // 7-bit: 200 = 6 * 32 + 8 -> "Ge"; a number left open gives no point.
  ev = decode("7GeA");
  EXPECT_TRUE(ev.empty());
}

TEST(HpglPolyline, RoundTripsValuesAndFlags) {
  // The values sit around the group limits: 31 doubles to 62, one 6-bit group but two 5-bit
  // groups.
  const long long values[] = {0, 1, -1, 31, -32, 63, 64, 1000, -123456, 8388607};
  for (bool seven : {false, true}) {
    std::string body = seven ? "7" : "";
    for (long long v : values) body += encode(v, seven) + encode(-v, seven);
    body += ":" + encode(5, seven) + "<=" + encode(3, seven) + encode(4, seven);
    body += ">" + encode(2, seven) + encode(10, seven) + encode(-6, seven);
    auto ev = decode(body);
    // The three extra events are the pen selection, the flagged point and the point with fraction
    // bits.
    ASSERT_EQ(ev.size(), std::size(values) + 3) << seven;
    for (size_t i = 0; i < std::size(values); ++i) {
      EXPECT_EQ(ev[i].kind, HpglPolylineEvent::kPoint);
      EXPECT_EQ(ev[i].x, values[i]);
      EXPECT_EQ(ev[i].y, -values[i]);
      EXPECT_FALSE(ev[i].penUp || ev[i].absolute);
    }
    const auto& pen = ev[std::size(values)];
    EXPECT_EQ(pen.kind, HpglPolylineEvent::kPen);
    EXPECT_EQ(pen.pen, 5);
    const auto& flagged = ev[std::size(values) + 1];
    EXPECT_TRUE(flagged.penUp && flagged.absolute);
    EXPECT_EQ(flagged.x, 3);
    EXPECT_EQ(flagged.y, 4);
    // Two fraction bits: 10 / 4 and -6 / 4.
    const auto& fraction = ev[std::size(values) + 2];
    // Pen-up and absolute apply to one point only, so they are clear again here.
    EXPECT_FALSE(fraction.penUp || fraction.absolute);
    EXPECT_EQ(fraction.x, 2.5);
    EXPECT_EQ(fraction.y, -1.5);
  }
}

TEST(HpglPolyline, EighthBitFlagsAndNegativeFractionBits) {
  // Flags with the eighth bit set; fraction bits -2 multiply by four.
  auto ev = decode("\xBC\xBD\xBE" + encode(-2, false) + encode(3, false) + encode(-1, false));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].penUp && ev[0].absolute);
  EXPECT_EQ(ev[0].x, 12);
  EXPECT_EQ(ev[0].y, -4);
  // In 7-bit mode the eighth bit of every byte is dropped.
  std::string body = "7" + encode(9, true) + encode(-9, true);
  // Starts at 1 to leave the leading 7, which switches the mode, as it is.
  for (size_t i = 1; i < body.size(); ++i) body[i] = static_cast<char>(body[i] | 0x80);
  ev = decode(body);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].x, 9);
  EXPECT_EQ(ev[0].y, -9);
}

TEST(HpglPolyline, OutsideBytesSkippedAndHugeNumbersStayFinite) {
  auto ev = decode(std::string(" \n,") + encode(7, false) + "\x01" + encode(8, false));
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].x, 7);
  EXPECT_EQ(ev[0].y, 8);
  ev = decode(std::string(40, '~') + "\xFE" + std::string(40, '~') + "\xFE");
  // Each run of 40 continuing bytes plus a final one is a single number of 246 bits, far beyond
  // any integer type.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::isfinite(ev[0].x) && std::isfinite(ev[0].y));
  ev = decode(":}" + std::string(20, '~') + "\xFE");  // even: a huge positive pen
  ASSERT_EQ(ev.size(), 1u);
  // The pen number is held at 1048576 instead of overflowing an int.
  EXPECT_EQ(ev[0].pen, 1 << 20);
}

}  // namespace
