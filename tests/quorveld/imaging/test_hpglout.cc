// The HPGL asset device and the copying input filter: polyline-encoded numbers read back
// by a decoder written here from the HP-GL/2 definition, the HPGL each slot sequence
// writes, the filter's hold rules, and drawings read by vekt through the filter that come
// out byte for byte with the inserted blocks in their places.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hpglassetdevice.h"
#include "hpgltee.h"
#include "tempdir.h"
#include "vekt.h"

namespace {

// ---- Memory streams ------------------------------------------------------------------

// Output into a string. The byte at index failAt (if any) fails `failures` times with
// ENOSPC before it is accepted.
struct StringOut {
  vekt_ostream base;
  std::string* text;
  size_t failAt;
  int failures;
  bool* closed;

  static StringOut* self(vekt_ostream* os) { return reinterpret_cast<StringOut*>(os); }
  bool failsNext() {
    if (text->size() != failAt || failures == 0) return false;
    if (failures > 0) --failures;
    errno = ENOSPC;
    return true;
  }
  static const vekt_ostream_ops* ops() {
    static const vekt_ostream_ops o = {
        [](vekt_ostream* os, int c) -> int {
          StringOut* s = self(os);
          if (s->failsNext()) return -1;
          s->text->push_back(static_cast<char>(c));
          return c & 0xff;
        },
        [](vekt_ostream* os, const void* buf, size_t n) -> long {
          StringOut* s = self(os);
          const char* p = static_cast<const char*>(buf);
          for (size_t i = 0; i < n; ++i) {
            if (s->failsNext()) return -1;
            s->text->push_back(p[i]);
          }
          return static_cast<long>(n);
        },
        [](vekt_ostream* os) -> int {
          if (self(os)->closed) *self(os)->closed = true;
          delete self(os);
          return 0;
        },
        [](vekt_ostream*) -> int { return 0; },
        [](vekt_ostream* os) -> long long {
          return static_cast<long long>(self(os)->text->size());
        },
    };
    return &o;
  }
  // failures < 0: the byte at failAt never goes through.
  static vekt_ostream* make(std::string* text, size_t failAt = SIZE_MAX, int failures = 0,
                            bool* closed = nullptr) {
    return &(new StringOut{{ops()}, text, failAt, failures, closed})->base;
  }
};

// Input from a string with put-back, seek and block reads; close can be made to fail.
struct StringIn {
  vekt_istream base;
  std::string data;
  size_t pos;
  bool closeFails;
  int* ungets;  // counts put-backs that reached this stream

  static StringIn* self(vekt_istream* is) { return reinterpret_cast<StringIn*>(is); }
  static const vekt_istream_ops* ops() {
    static const vekt_istream_ops o = {
        [](vekt_istream* is) -> int {
          StringIn* s = self(is);
          return s->pos < s->data.size() ? static_cast<unsigned char>(s->data[s->pos++]) : -1;
        },
        [](vekt_istream* is, int c) -> int {
          StringIn* s = self(is);
          if (s->ungets) ++*s->ungets;
          if (s->pos == 0 || c < 0) return -1;
          --s->pos;
          return c;
        },
        [](vekt_istream* is) -> int {
          const bool fails = self(is)->closeFails;
          delete self(is);
          return fails ? -1 : 0;
        },
        [](vekt_istream* is) -> long long { return static_cast<long long>(self(is)->pos); },
        [](vekt_istream* is) -> int { return self(is)->pos >= self(is)->data.size(); },
        [](vekt_istream* is, long long p) -> int {
          StringIn* s = self(is);
          if (p < 0 || static_cast<size_t>(p) > s->data.size()) return -1;
          s->pos = static_cast<size_t>(p);
          return 0;
        },
        [](vekt_istream*) -> int { return 0; },
        [](vekt_istream* is, void* buf, size_t size, size_t count) -> size_t {
          StringIn* s = self(is);
          size_t n = std::min(count, (s->data.size() - s->pos) / size);
          std::memcpy(buf, s->data.data() + s->pos, n * size);
          s->pos += n * size;
          return n;
        },
    };
    return &o;
  }
  static vekt_istream* make(const std::string& data, bool closeFails = false,
                            int* ungets = nullptr) {
    return &(new StringIn{{ops()}, data, 0, closeFails, ungets})->base;
  }
};

// ---- Polyline encoding, from the HP-GL/2 definition ------------------------------------

// One number in the 8-bit form: base-64 digits, least significant first; bytes 63..126
// continue the number, 191..254 end it; the lowest bit of the magnitude is the sign.
bool decodePE(const std::string& s, size_t* i, int64_t* value) {
  uint64_t u = 0;
  for (int shift = 0; *i < s.size() && shift < 64; shift += 6) {
    const unsigned char c = static_cast<unsigned char>(s[(*i)++]);
    if (c >= 63 && c <= 126) {
      u |= static_cast<uint64_t>(c - 63) << shift;
    } else if (c >= 191 && c <= 254) {
      u |= static_cast<uint64_t>(c - 191) << shift;
      const int64_t magnitude = static_cast<int64_t>(u >> 1);
      *value = (u & 1) ? -magnitude : magnitude;
      return true;
    } else {
      return false;
    }
  }
  return false;
}

bool isPEByte(unsigned char c) { return (c >= 63 && c <= 126) || (c >= 191 && c <= 254); }

// One encoded polyline as written after "PUPA": the absolute start, the fraction bits
// and the points as whole units of 1/2^bits, accumulated from the relative moves.
struct Polyline {
  double x = 0, y = 0;
  bool polygonOpened = false;  // "PM0" before "PE"
  int64_t bits = 0;
  std::vector<std::pair<int64_t, int64_t>> moves;  // relative, as decoded
};

// Parses every polyline in text; fails the test on malformed output.
std::vector<Polyline> parsePolylines(const std::string& text) {
  std::vector<Polyline> lines;
  for (size_t at = text.find("PUPA"); at != std::string::npos; at = text.find("PUPA", at)) {
    Polyline p;
    const char* start = text.c_str() + at + 4;
    char* end = nullptr;
    p.x = std::strtod(start, &end);
    EXPECT_EQ(*end, ',') << text;
    p.y = std::strtod(end + 1, &end);
    size_t i = static_cast<size_t>(end - text.c_str());
    if (text.compare(i, 3, "PM0") == 0) {
      p.polygonOpened = true;
      i += 3;
    }
    EXPECT_EQ(text.compare(i, 2, "PE"), 0) << text.substr(i);
    i += 2;
    if (i < text.size() && text[i] == '>') {
      ++i;
      EXPECT_TRUE(decodePE(text, &i, &p.bits));
    }
    while (i < text.size() && isPEByte(static_cast<unsigned char>(text[i]))) {
      int64_t dx = 0, dy = 0;
      EXPECT_TRUE(decodePE(text, &i, &dx));
      EXPECT_TRUE(decodePE(text, &i, &dy));
      p.moves.emplace_back(dx, dy);
    }
    lines.push_back(p);
    at = i;
  }
  return lines;
}

std::string pe(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

const std::string kEsc = "\033";
std::string pclBlock(int src, int pat, int rop) {
  return kEsc + "%1A" + kEsc + "*v" + std::to_string(src) + "N" + kEsc + "*v" +
         std::to_string(pat) + "O" + kEsc + "*l" + std::to_string(rop) + "O" + kEsc + "%1B";
}

// ---- Device fixture --------------------------------------------------------------------

// Log lines of the library, for the scale decisions of start_asset.
std::vector<std::string>* g_log = nullptr;
VEKT_PRINTF(1, 0) void captureLog(const char* format, va_list args) {
  if (g_log == nullptr) return;
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  g_log->push_back(line);
}

class AssetDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    dev_ = vekt_new_hpgl_asset_device(StringOut::make(&out_, SIZE_MAX, 0, &closed_));
    ASSERT_NE(dev_, nullptr);
  }
  void TearDown() override { vekt_device_destroy(dev_); }

  const vekt_device_type* t() const { return dev_->type; }
  int moveto(double x, double y) { const double p[2] = {x, y}; return t()->moveto(dev_, p); }
  int lineto(double x, double y) { const double p[2] = {x, y}; return t()->lineto(dev_, p); }
  // Output written since the last call.
  std::string take() {
    std::string s = out_.substr(taken_);
    taken_ = out_.size();
    return s;
  }

  std::string out_;
  size_t taken_ = 0;
  bool closed_ = false;
  vekt_device* dev_ = nullptr;
};

const double kIdentity[6] = {0, 0, 1, 0, 0, 1};

TEST_F(AssetDevice, WritePENumberGivesTheByteValuesOfTheEncoding) {
  const struct {
    int64_t value;
    std::string bytes;
  } rows[] = {
      {0, pe({191})},          {1, pe({193})},          {-1, pe({194})},
      {31, pe({253})},         {32, pe({63, 192})},     {63, pe({125, 192})},
      {100, pe({71, 194})},    {-100, pe({72, 194})},   {4096, pe({63, 63, 193})},
  };
  for (const auto& row : rows) {
    take();
    ASSERT_EQ(writePENumber(dev_, row.value), 0);
    EXPECT_EQ(take(), row.bytes) << row.value;
  }
}

TEST_F(AssetDevice, RandomNumbersDecodeToThemselves) {
  std::mt19937_64 rng(7);
  std::vector<int64_t> values = {INT32_MAX, INT32_MIN, (int64_t{1} << 62),
                                 -(int64_t{1} << 62), int64_t{1} << 40};
  for (int i = 0; i < 2000; ++i) {
    // Magnitudes spread over every digit count.
    const int64_t v = static_cast<int64_t>(rng() >> (2 + rng() % 60));
    values.push_back(rng() % 2 ? v : -v);
  }
  for (int64_t v : values) ASSERT_EQ(writePENumber(dev_, v), 0);
  const std::string text = take();
  size_t i = 0;
  for (int64_t v : values) {
    int64_t got = 0;
    ASSERT_TRUE(decodePE(text, &i, &got));
    EXPECT_EQ(got, v);
  }
  EXPECT_EQ(i, text.size());
}

// Random paths through random asset matrices (scales from tiny units to user units of
// many millimetres), read back by the decoder and mapped back to device space: every
// point within 0.1 mm whatever the limit, open paths as pen moves, closed ones as
// polygons.
TEST_F(AssetDevice, RandomPathsDecodeToWithinATenthOfAMillimetreWithAnyLimit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double tenthMm = 0.1 * 72.0 / 25.4;
  for (int limit : {0, 26}) {
    vekt_hpgl_asset_device_set_max_fract_bits(dev_, limit);
    for (int round = 0; round < 60; ++round) {
      // Rotation, uniform scale (1e-4 to 300 points per unit) and shift.
      const double angle = unit(rng) * 6.283185307179586;
      const double s = std::pow(10.0, -4.0 + 6.5 * unit(rng));
      const double m[6] = {unit(rng) * 500 - 250, unit(rng) * 500 - 250,
                           s * std::cos(angle), -s * std::sin(angle),
                           s * std::sin(angle), s * std::cos(angle)};
      auto toDevice = [&](double x, double y) {
        return std::make_pair(m[0] + m[2] * x + m[3] * y, m[1] + m[4] * x + m[5] * y);
      };
      const bool closed = round % 2 == 1;
      take();
      ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 3, m), 0);
      std::vector<std::pair<double, double>> pts;
      const int n = 2 + static_cast<int>(rng() % 30);
      for (int k = 0; k < n; ++k) {
        const double x = unit(rng) * 2000 - 1000, y = unit(rng) * 2000 - 1000;
        ASSERT_EQ(k == 0 ? moveto(x, y) : lineto(x, y), 0);
        pts.emplace_back(x, y);
      }
      if (closed) {
        ASSERT_EQ(t()->closepath(dev_), 0);
      }
      ASSERT_EQ(t()->stroke(dev_), 0);
      ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
      const std::string text = take();
      ASSERT_EQ(text.compare(0, 2, "IW"), 0);

      const std::vector<Polyline> lines = parsePolylines(text);
      ASSERT_EQ(lines.size(), 1u) << text;
      const Polyline& p = lines[0];
      EXPECT_EQ(p.polygonOpened, closed);
      // Units finer than a point keep fractions as far as the limit allows.
      if (s < 1.0) {
        EXPECT_GE(p.bits, std::min(limit, static_cast<int>(std::ceil(-std::log2(s)))));
      }
      ASSERT_EQ(p.moves.size(), pts.size());
      EXPECT_EQ(p.moves[0], std::make_pair(int64_t{0}, int64_t{0}));
      // Where the plotter draws each point: the PA start plus the decoded moves.
      const double f = std::ldexp(1.0, static_cast<int>(p.bits));
      double x = p.x, y = p.y;
      for (size_t k = 0; k < pts.size(); ++k) {
        x += p.moves[k].first / f;
        y += p.moves[k].second / f;
        const auto drawn = toDevice(x, y);
        EXPECT_LE(std::hypot(drawn.first - pts[k].first, drawn.second - pts[k].second),
                  tenthMm + 1e-9 * std::max(std::fabs(pts[k].first), std::fabs(pts[k].second)))
            << "scale " << s << " limit " << limit << " point " << k;
      }
      const std::string tail =
          std::string(closed ? ";PM1;PM2EP" : ";PU;") + "PC3,0,0,0LT99" + pclBlock(0, 0, 252);
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail);
    }
  }
}

TEST_F(AssetDevice, SlotSequencesWriteTheirHpgl) {
  const std::string pc = "PC2,0,0,0" + pclBlock(0, 0, 252);
  // A page ten times the plot: a device point is 0.035 mm, fine enough for whole units.
  vekt_hpgl_asset_device_set_page_scale(dev_, 10);
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 2, kIdentity), 0);
  EXPECT_EQ(take(), "IW");
  // Identity: whole numbers, no fraction flag; a closed triangle.
  moveto(10, 20);
  lineto(13, 24);
  lineto(5, 20);
  t()->closepath(dev_);
  t()->stroke(dev_);
  // Annotations are drawn solid; the drawing's line type comes back at the end.
  EXPECT_EQ(take(), "LTPUPA10,20PM0PE" + pe({191, 191}) + pe({197, 199}) +
                        pe({208, 200}) + ";PM1;PM2EP");
  // A second sub-path reopens the polyline without reopening the polygon.
  moveto(0, 0);
  lineto(1, 0);
  moveto(2, 2);
  lineto(2, 3);
  t()->fill(dev_, VEKT_FILL_NONZERO);
  EXPECT_EQ(take(), "PUPA0,0PM0PE" + pe({191, 191}) + pe({193, 191}) + ";PM1" +
                        "PUPA2,2PE" + pe({191, 191}) + pe({191, 193}) + ";PM1;PM2FP1");
  // With nothing to paint, stroke, newpath and fill write nothing: a bare FP would fill
  // the drawing's own polygon again.
  EXPECT_EQ(t()->stroke(dev_), 0);
  EXPECT_EQ(t()->newpath(dev_), 0);
  EXPECT_EQ(t()->fill(dev_, VEKT_FILL_EVEN_ODD), 0);
  EXPECT_EQ(take(), "");
  // A path given up is never written.
  moveto(1, 1);
  lineto(2, 2);
  t()->newpath(dev_);
  EXPECT_EQ(take(), "");
  // An open path is drawn with the pen, in the annotation's width (points, written in
  // millimetres), and the pen is lifted after it.
  EXPECT_EQ(t()->setlinewidth(dev_, 720.0 / 25.4), 0);
  moveto(1, 1);
  lineto(2, 2);
  lineto(3, 1);
  t()->stroke(dev_);
  EXPECT_EQ(take(), "WU0PW1.0000,2PUPA1,1PE" + pe({191, 191}) + pe({193, 193}) + pe({193, 194}) +
                        ";PU;");
  // Colour and raster operation are written while drawing and not recorded.
  const double half[3] = {0.5, 1.0, 0.0};
  t()->setrgbcolor(dev_, half);
  t()->setrop3(dev_, 136, 0, 1);
  EXPECT_EQ(take(), "PC2,128,255,0" + pclBlock(1, 0, 136) + "FT1SP2");
  // A curve whose points all coincide still gives one point.
  moveto(4, 4);
  const double p[2] = {4, 4};
  t()->curveto(dev_, p, p, p);
  t()->stroke(dev_);
  EXPECT_EQ(take(), "PUPA4,4PE" + pe({191, 191}) + pe({191, 191}) + ";PU;");
  // Slots without effect, and the interface version.
  const double dash[2] = {1, 2};
  EXPECT_EQ(t()->gsave(dev_) | t()->grestore(dev_) | t()->clip(dev_, 0) |
                t()->setdash(dev_, dash, 2, 0) | t()->setlinewidth(dev_, 3) |
                t()->setlinecap(dev_, 1) | t()->setlinejoin(dev_, 1) |
                t()->setmiterlimit(dev_, 4) | t()->showpage(dev_, 0),
            0);
  EXPECT_EQ(t()->interface_version(dev_), VEKT_DEVICE_INTERFACE_VERSION);
  EXPECT_EQ(t()->finish, nullptr);
  EXPECT_EQ(t()->drawimage, nullptr);
  EXPECT_STREQ(vekt_device_rtti(dev_), "vekt_hpgl_asset_device");
  // The end puts back the pen's own width (none seen: the plotter's default).
  ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
  EXPECT_EQ(take(), "PC2,0,0,0PW0.3500,2LT99" + pclBlock(0, 0, 252));
  // The drawing's width, seen outside an asset, is the one put back.
  EXPECT_EQ(t()->setlinewidth(dev_, 2 * 720.0 / 25.4), 0);
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 2, kIdentity), 0);
  t()->setlinewidth(dev_, 720.0 / 25.4 / 2);
  moveto(0, 0);
  lineto(1, 0);
  t()->stroke(dev_);
  ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
  EXPECT_EQ(take(), "IWLTWU0PW0.5000,2PUPA0,0PE" + pe({191, 191}) + pe({193, 191}) + ";PU;" +
                        "PC2,0,0,0PW2.0000,2LT99" + pclBlock(0, 0, 252));
  // An asset that drew no line leaves the width alone.
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 2, kIdentity), 0);
  ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
  EXPECT_EQ(take(), "IW" + pc);
}

TEST_F(AssetDevice, OutsideAnAssetNothingIsWrittenAndColourAndRopAreRecorded) {
  moveto(1, 1);
  lineto(5, 5);
  const double p[2] = {9, 9};
  t()->curveto(dev_, p, p, p);
  t()->closepath(dev_);
  t()->stroke(dev_);
  t()->fill(dev_, 0);
  const double colour[3] = {0.5, 0.2, 1.0};
  t()->setrgbcolor(dev_, colour);
  t()->setrop3(dev_, 204, 0, 1);
  EXPECT_EQ(take(), "");
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 4, kIdentity), 0);
  ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
  EXPECT_EQ(take(), "IWPC4,128,51,255" + pclBlock(1, 0, 204));
  // The asset has ended: drawing is off again.
  lineto(7, 7);
  EXPECT_EQ(take(), "");
}

TEST_F(AssetDevice, TheDrawingsWidthUnitAndEveryPensWidthGoBackAfterAnAssetThatDrewLines) {
  // The asset's "WU0" resets every pen: the drawing's unit goes back, then the width most
  // pens share when it is not that unit's default (0.35 mm, 0.1 percent), then each other.
  const struct {
    int unit;
    std::vector<double> widths;
    std::string putBack;
  } rows[] = {
      {1, {0.1, 0.3, 1.25, 0.1}, "WU1PW0.3,1PW1.25,2"},
      {0, {0.35, 0.35, 0.5, 0.123456}, "WU0PW0.5,2PW0.123456,3"},
      {0, {0.35 + 1e-15, 0.35, 0.35}, "WU0"},
      {1, {0.5, 0.5, 0.5, 0.1}, "WU1PW0.5PW0.1,3"},
      {1, {}, "WU1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.putBack);
    vekt_hpgl_asset_device_set_drawing_widths(dev_, row.unit, row.widths.data(),
                                              static_cast<int>(row.widths.size()));
    ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 2, kIdentity), 0);
    t()->setlinewidth(dev_, 720.0 / 25.4);
    moveto(0, 0);
    lineto(1, 0);
    t()->stroke(dev_);
    ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
    const std::string text = take();
    EXPECT_EQ(text.rfind("IWLTWU0PW", 0), 0u) << text;
    const std::string end = ";PU;PC2,0,0,0" + row.putBack + "LT99" + pclBlock(0, 0, 252);
    ASSERT_GE(text.size(), end.size()) << text;
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
  }
  // An asset that drew no line leaves the widths alone.
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 2, kIdentity), 0);
  ASSERT_EQ(vekt_hpgl_asset_device_end_asset(dev_), 0);
  EXPECT_EQ(take(), "IWPC2,0,0,0" + pclBlock(0, 0, 252));
}

TEST_F(AssetDevice, ScaleDecidesFractionBitsAndDigits) {
  std::vector<std::string> log;
  g_log = &log;
  vekt_set_logger(captureLog);
  const double tenth[6] = {0, 0, 0.1, 0, 0, 0.1};  // |det| 0.01: scale 10
  // SC0,10,0,10 over 10000 plotter units: one unit is 25 mm, 70.87 points.
  const double large[6] = {0, 0, 10000.0 * 72 / 1016 / 10, 0, 0, 10000.0 * 72 / 1016 / 10};
  struct Row {
    int limit;
    const double* m;
    std::string start;
    std::string logLine;
  } rows[] = {
      {0, tenth, "PUPA10.0,20.0PE" + pe({191, 191}), "fract_bits=0,fract_digits=1"},
      {26, tenth, "PUPA10.0,20.0PE>" + pe({199}) + pe({191, 191}),
       "fract_bits=4,fract_digits=1"},
      {-3, tenth, "PUPA10.0,20.0PE" + pe({191, 191}), "fract_bits=0,fract_digits=1"},
      {2, tenth, "PUPA10.0,20.0PE>" + pe({195}) + pe({191, 191}),
       "fract_bits=2,fract_digits=1"},
      // Whole points would be up to a quarter of a millimetre off.
      {0, kIdentity, "PUPA1.0,2.0PE>" + pe({197}) + pe({191, 191}),
       "fract_bits=3,fract_digits=1"},
      // Coarse units get the fractions a tenth of a millimetre needs, limit or not.
      {0, large, "PUPA0.014,0.028PE>" + pe({209}) + pe({191, 191}),
       "fract_bits=9,fract_digits=3"},
  };
  for (const Row& row : rows) {
    log.clear();
    vekt_hpgl_asset_device_set_max_fract_bits(dev_, row.limit);
    ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 1, row.m), 0);
    moveto(1, 2);
    lineto(1, 2);
    t()->stroke(dev_);
    EXPECT_EQ(take(), "IWLT" + row.start + pe({191, 191}) + ";PU;") << row.limit;
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "vekt_hpgl_asset_device_start_asset: " + row.logLine);
    t()->newpath(dev_);
    vekt_hpgl_asset_device_end_asset(dev_);
    take();
  }
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "vekt_hpgl_asset_device_start_asset: scale=0.0141111,fbits=-6.14702");
  // A limit above 26 is clamped: a scale of 2^40 gets 26 bits.
  const double tiny[6] = {0, 0, std::ldexp(1.0, -40), 0, 0, std::ldexp(1.0, -40)};
  vekt_hpgl_asset_device_set_max_fract_bits(dev_, 1000);
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 1, tiny), 0);
  EXPECT_EQ(log.back(), "vekt_hpgl_asset_device_start_asset: fract_bits=26,fract_digits=13");
  vekt_set_logger(nullptr);
  g_log = nullptr;
}

TEST_F(AssetDevice, SingularMatrixFailsStartAndDrawingStaysOff) {
  const double flat[6] = {0, 0, 1, 2, 2, 4};
  const double nan[6] = {0, 0, NAN, 0, 0, 1};
  const double inf[6] = {INFINITY, 0, 1, 0, 0, 1};
  for (const double* m : {flat, nan, inf}) {
    EXPECT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 1, m), -1);
    EXPECT_STREQ(vekt_get_error(), "vekt_hpgl_asset_device_start_asset: singular matrix.");
    moveto(0, 0);
    lineto(3, 3);
    t()->stroke(dev_);
    EXPECT_EQ(take(), "");
  }
}

TEST_F(AssetDevice, CurvesAreFlattenedByLengthWithACap) {
  vekt_hpgl_asset_device_set_max_fract_bits(dev_, 26);
  const double shrink[6] = {0, 0, 0.25, 0, 0, 0.25};  // scale 4: 2 bits
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 1, shrink), 0);
  moveto(0, 0);
  // In asset units the control polygon is 3 * 12 = 36 long: 36 * 4 / 3 = 48 points.
  const double a[2] = {3, 0}, b[2] = {3, 3}, c[2] = {6, 3};
  ASSERT_EQ(t()->curveto(dev_, a, b, c), 0);
  ASSERT_EQ(t()->stroke(dev_), 0);
  std::vector<Polyline> lines = parsePolylines(take());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].moves.size(), 1u + 48u);
  int64_t x = 0, y = 0;
  for (const auto& mv : lines[0].moves) x += mv.first, y += mv.second;
  EXPECT_EQ(x, 24 * 4);  // ends at (24, 12) asset units, in quarters
  EXPECT_EQ(y, 12 * 4);
  // A curve of enormous length is cut to a bounded number of points, still ending right.
  const double big[6] = {0, 0, std::ldexp(1.0, -20), 0, 0, std::ldexp(1.0, -20)};
  ASSERT_EQ(vekt_hpgl_asset_device_start_asset(dev_, 1, big), 0);
  moveto(0, 0);
  const double e[2] = {1000, 1000};
  ASSERT_EQ(t()->curveto(dev_, e, e, e), 0);
  ASSERT_EQ(t()->stroke(dev_), 0);
  lines = parsePolylines(take());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].moves.size(), 1u + 4096u);
  x = 0;
  for (const auto& mv : lines[0].moves) x += mv.first;
  EXPECT_EQ(x, static_cast<int64_t>(std::ldexp(1000.0, 40)));
}

TEST(AssetDeviceErrors, EveryWritingSlotReportsItsWriteError) {
  using Action = int (*)(vekt_device*);
  static const double kP[2] = {1, 1}, kQ[2] = {2, 3}, kRgb[3] = {1, 0, 0};
  const struct {
    const char* name;
    Action prepare;  // run before the failing byte
    Action act;
    const char* message;
  } rows[] = {
      {"stroke",
       [](vekt_device* d) { return d->type->moveto(d, kP) | d->type->lineto(d, kQ); },
       [](vekt_device* d) { return d->type->stroke(d); }, "stroke: "},
      {"fill",
       [](vekt_device* d) { return d->type->moveto(d, kP) | d->type->lineto(d, kQ); },
       [](vekt_device* d) { return d->type->fill(d, 1); }, "fill: "},
      {"setrgbcolor", [](vekt_device*) { return 0; },
       [](vekt_device* d) { return d->type->setrgbcolor(d, kRgb); }, "setrgbcolor: "},
      {"setrop3", [](vekt_device*) { return 0; },
       [](vekt_device* d) { return d->type->setrop3(d, 252, 1, 1); }, "setrop3: "},
      {"end_asset", [](vekt_device*) { return 0; }, vekt_hpgl_asset_device_end_asset,
       "vekt_hpgl_asset_device_end_asset: "},
  };
  const std::string reason = std::strerror(ENOSPC);
  for (const auto& row : rows) {
    // First find how much the preparation writes, then fail the byte after it.
    std::string probe;
    vekt_device* d = vekt_new_hpgl_asset_device(StringOut::make(&probe));
    ASSERT_EQ(vekt_hpgl_asset_device_start_asset(d, 1, kIdentity), 0);
    ASSERT_EQ(row.prepare(d), 0);
    const size_t failAt = probe.size();
    vekt_device_destroy(d);

    std::string text;
    d = vekt_new_hpgl_asset_device(StringOut::make(&text, failAt, -1));
    ASSERT_EQ(vekt_hpgl_asset_device_start_asset(d, 1, kIdentity), 0);
    ASSERT_EQ(row.prepare(d), 0);
    EXPECT_EQ(row.act(d), -1) << row.name;
    EXPECT_EQ(vekt_get_error(), row.message + reason) << row.name;
    EXPECT_EQ(text.size(), failAt) << row.name;
    vekt_device_destroy(d);
  }
  // A failed "IW" fails the start.
  std::string text;
  vekt_device* d = vekt_new_hpgl_asset_device(StringOut::make(&text, 0, -1));
  EXPECT_EQ(vekt_hpgl_asset_device_start_asset(d, 1, kIdentity), -1);
  vekt_device_destroy(d);
}

TEST(AssetDeviceErrors, DestroyClosesTheOutputAndOtherDevicesAreRefused) {
  std::string text;
  bool closed = false;
  vekt_device* d = vekt_new_hpgl_asset_device(StringOut::make(&text, SIZE_MAX, 0, &closed));
  vekt_device_destroy(d);
  EXPECT_TRUE(closed);

  vekt_device* other = vekt_new_plotsize_device(1, 1);
  EXPECT_EQ(vekt_hpgl_asset_device_start_asset(other, 1, kIdentity), -1);
  EXPECT_EQ(vekt_hpgl_asset_device_end_asset(other), -1);
  vekt_hpgl_asset_device_set_max_fract_bits(other, 3);
  vekt_device_destroy(other);
}

// ---- Filter ------------------------------------------------------------------------------

// Runs a script over the filter: r reads one byte, u puts the last byte back, m writes
// the marker "<A>" to the output (as the device does between reads), b reads a block
// of 4, z seeks to 0, f seeks 3 bytes forward, e reads to the end, c closes. Returns the
// output.
struct ScriptResult {
  std::string out;
  std::string read;  // the bytes the script saw, in order
  std::vector<size_t> outAfter;  // output size after every step
};

ScriptResult runScript(const std::string& input, const std::string& script) {
  ScriptResult r;
  vekt_ostream* os = StringOut::make(&r.out);
  vekt_istream* is = HpglTeeStream(StringIn::make(input), os);
  int last = -1;
  long long pos = 0;
  for (char op : script) {
    switch (op) {
      case 'r':
        last = is->ops->getc(is);
        if (last >= 0) r.read.push_back(static_cast<char>(last)), ++pos;
        break;
      case 'u':
        if (is->ops->ungetc(is, last) >= 0) r.read.pop_back(), --pos;
        break;
      case 'm':
        os->ops->write(os, "<A>", 3);
        break;
      case 'b': {
        char buf[4];
        const size_t n = is->ops->read(is, buf, 1, 4);
        r.read.append(buf, n);
        pos += static_cast<long long>(n);
        break;
      }
      case 'z':
        EXPECT_EQ(is->ops->seek(is, 0), 0);
        pos = 0;
        break;
      case 'f':
        pos += 3;
        EXPECT_EQ(is->ops->seek(is, pos), 0);
        break;
      case 'e':
        for (int c; (c = is->ops->getc(is)) >= 0; last = c) {
          r.read.push_back(static_cast<char>(c));
        }
        break;
      case 'c':
        EXPECT_EQ(is->ops->close(is), 0);
        is = nullptr;
        break;
    }
    r.outAfter.push_back(r.out.size());
  }
  if (is) is->ops->close(is);
  os->ops->close(os);
  return r;
}

TEST(HpglTee, HoldRulesPlaceWhatIsWrittenBetweenReads) {
  const struct {
    const char* name;
    std::string input, script, out;
  } rows[] = {
      {"one behind", "AB", "rmrmec", "<A>A<A>B"},
      {"PG and terminator held until the next command", "PG;IN", "rrrmec", "<A>PG;IN"},
      {"PG with digits and terminator", "PG1;IN", "rrrrmec", "<A>PG1;IN"},
      {"PG digits white space terminator", "PG 0 ;\nX", "rrrrrrmec", "<A>PG 0 ;\nX"},
      {"PG then a letter", "PGX1", "rrrmec", "<A>PGX1"},
      {"PG terminator then a digit", "PG;1", "rrrrmec", "PG;<A>1"},
      {"PG with white space", "PG \n\tIN;", "rrrrrrmec", "<A>PG \n\tIN;"},
      {"FR digits white space terminator", "FR12 ;X", "rrrrrrmec", "<A>FR12 ;X"},
      {"FR terminator read", "FR12 ;X", "rrrrrrrmec", "FR12 ;<A>X"},
      {"digits after the white space after digits end the run", "FR1 2X", "rrrrrmec",
       "<A>FR1 2X"},
      {"every parameter goes with the advance", "FR1 23X", "rrrrrrmec", "<A>FR1 23X"},
      {"lower case", "pg;in", "rrrmec", "<A>pg;in"},
      {"mixed case", "fR 2;X", "rrrrrmec", "<A>fR 2;X"},
      {"an advance still read at the end waits for close", "XPG1", "rrrrrmc", "X<A>PG1"},
      {"white space of any length", "FR" + std::string(31, ' ') + ";X",
       std::string(34, 'r') + "mec", "<A>FR" + std::string(31, ' ') + ";X"},
      {"advance after advance", "PGPG;", "rrrurrrmec", "PG<A>PG;"},
      {"other two letters are not held", "PA0;", "rrmec", "P<A>A0;"},
      {"put-back drops the last held byte", "PG\nIN", "rrrrurmrec", "<A>PG\nIN"},
      {"end of input writes what is held", "XPG;", "rrrrrm", "XPG;<A>"},
      {"close writes what is held", "XPG;", "rrrrmc", "X<A>PG;"},
  };
  for (const auto& row : rows) {
    const ScriptResult r = runScript(row.input, row.script);
    EXPECT_EQ(r.out, row.out) << row.name;
  }
}

// Where HP-GL/2 is left for good, what a frame ending with the input gets goes before
// the exit, where the plotter still reads it.
TEST(HpglTee, WrappersAreHeldFromWhereHpglIsLeftUntilItIsEntered) {
  const std::string esc = "\033";
  const std::string uel = esc + "%-12345X";
  const struct {
    const char* name;
    std::string input, out;
  } rows[] = {
      {"PCL mode and reset", "PD;" + esc + "%0A" + esc + "E", "PD;<A>" + esc + "%0A" + esc + "E"},
      {"entered again", esc + "%0APA;" + esc + "%1BPD;", esc + "%0APA;" + esc + "%1BPD;<A>"},
      {"universal exit and PJL", "PD;" + uel + "@PJL EOJ\r\n" + uel,
       "PD;<A>" + uel + "@PJL EOJ\r\n" + uel},
      {"PJL enters HP-GL/2", uel + "@PJL ENTER LANGUAGE=HPGL2\r\nIN;PD;",
       uel + "@PJL ENTER LANGUAGE=HPGL2\r\nIN;PD;<A>"},
      {"PJL enters PCL", "PD;" + uel + "@PJL ENTER LANGUAGE = PCL\r\n" + esc + "E",
       "PD;<A>" + uel + "@PJL ENTER LANGUAGE = PCL\r\n" + esc + "E"},
      {"a payload holds no escape", "PD;" + esc + "%0A" + esc + "*b4W" + esc + "%0B" + esc + "E",
       "PD;<A>" + esc + "%0A" + esc + "*b4W" + esc + "%0B" + esc + "E"},
      {"other escapes stay in HP-GL/2", "PD;" + esc + "*v1N" + "PU;", "PD;" + esc + "*v1NPU;<A>"},
  };
  for (const auto& row : rows) {
    const ScriptResult r = runScript(row.input, "emc");
    EXPECT_EQ(r.out, row.out) << row.name;
  }
}

TEST(HpglTee, OrdinaryInputFollowsOneByteBehind) {
  const ScriptResult r = runScript("IN;SP1;", "rrrrrrr");
  EXPECT_EQ(r.outAfter, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  // PG; is held whole until I arrives.
  const ScriptResult pg = runScript("PG;I", "rrrr");
  EXPECT_EQ(pg.outAfter, (std::vector<size_t>{0, 0, 0, 3}));
}

TEST(HpglTee, PutBackWithNothingHeldIsRefusedWithoutTouchingTheInput) {
  std::string out;
  int ungets = 0;
  vekt_ostream* os = StringOut::make(&out);
  vekt_istream* is = HpglTeeStream(StringIn::make("AB", false, &ungets), os);
  EXPECT_EQ(is->ops->ungetc(is, 'A'), -1);
  EXPECT_EQ(ungets, 0);
  EXPECT_EQ(is->ops->close(is), 0);
  os->ops->close(os);
}

// Block reads and seeks in any mix: the output is the input, each byte once, in order,
// with what was written between reads in its place.
TEST(HpglTee, BlockReadsAndSeeksKeepTheCopyCompleteAndInOrder) {
  const std::string in = "IN;PA1,2;PD3,4;PG;SP2;";
  const struct {
    std::string script, read, out;
  } rows[] = {
      {"bbmec", in, "IN;PA1,2<A>;PD3,4;PG;SP2;"},
      {"rrbmec", in, "IN;PA1<A>,2;PD3,4;PG;SP2;"},
      {"rrrzemc", "IN;" + in, in + "<A>"},
      {"brzrrmec", "IN;PA" + in, "IN;PA<A>1,2;PD3,4;PG;SP2;"},
      {"rfmrec", "I" + in.substr(4), "IN;P<A>A1,2;PD3,4;PG;SP2;"},
      {"ffzbmec", in, "IN;PA1<A>,2;PD3,4;PG;SP2;"},
      {"eubec", in, in},
  };
  for (const auto& row : rows) {
    const ScriptResult r = runScript(in, row.script);
    EXPECT_EQ(r.read, row.read) << row.script;
    EXPECT_EQ(r.out, row.out) << row.script;
  }
}

TEST(HpglTee, WriteFailuresFailTheReadButLoseNoByte) {
  // The fourth output byte fails once: the read stops with an error; the close delivers
  // what was held, so the output is still complete up to where the reader stopped.
  std::string out;
  vekt_ostream* os = StringOut::make(&out, 3, 1);
  vekt_istream* is = HpglTeeStream(StringIn::make("ABCDEFG"), os);
  std::string read;
  int c;
  while ((c = is->ops->getc(is)) >= 0) read.push_back(static_cast<char>(c));
  EXPECT_EQ(read, "ABCD");
  EXPECT_NE(is->ops->error(is), 0);
  EXPECT_EQ(is->ops->getc(is), -1);
  EXPECT_EQ(is->ops->read(is, &c, 1, 1), 0u);
  EXPECT_EQ(is->ops->close(is), 0);
  os->ops->close(os);
  EXPECT_EQ(out, "ABCDE");

  // A failure at the end of input: the getc reports it, close delivers.
  out.clear();
  os = StringOut::make(&out, 2, 1);
  is = HpglTeeStream(StringIn::make("XPG;"), os);
  for (int i = 0; i < 4; ++i) ASSERT_GE(is->ops->getc(is), 0);
  EXPECT_EQ(is->ops->getc(is), -1);
  EXPECT_NE(is->ops->error(is), 0);
  EXPECT_EQ(out, "XP");
  EXPECT_EQ(is->ops->close(is), 0);
  os->ops->close(os);
  EXPECT_EQ(out, "XPG;");

  // A permanent failure makes close fail.
  out.clear();
  os = StringOut::make(&out, 0, -1);
  is = HpglTeeStream(StringIn::make("AB"), os);
  is->ops->getc(is);
  EXPECT_EQ(is->ops->close(is), -1);
  os->ops->close(os);
  EXPECT_EQ(out, "");
}

TEST(HpglTee, AFailedCloseOfTheInputStillWritesTheHeldBytes) {
  std::string out;
  vekt_ostream* os = StringOut::make(&out);
  vekt_istream* is = HpglTeeStream(StringIn::make("PG;", true), os);
  for (int i = 0; i < 3; ++i) is->ops->getc(is);
  EXPECT_EQ(out, "");
  EXPECT_EQ(is->ops->close(is), -1);
  os->ops->close(os);
  EXPECT_EQ(out, "PG;");
}

// ---- Through the reader -------------------------------------------------------------------

struct Insertion {
  vekt_reader* reader = nullptr;
  std::string* out = nullptr;
  std::vector<std::pair<size_t, size_t>> blocks;  // [start, end) in the output
  double square[4] = {0, 0, 0, 0};               // device space, drawn in every frame
};

int drawSquare(void* context, vekt_device* dev, const double*, const double* m2,
               const double*, int) {
  Insertion* ins = static_cast<Insertion*>(context);
  if (std::strcmp(vekt_device_rtti(dev), "vekt_hpgl_asset_device") != 0) return 0;
  const size_t start = ins->out->size();
  if (vekt_hpgl_asset_device_start_asset(dev, vekt_reader_get_current_pen(ins->reader),
                                         m2) != 0) {
    return -1;
  }
  const double* s = ins->square;
  const double corners[4][2] = {{s[0], s[1]}, {s[2], s[1]}, {s[2], s[3]}, {s[0], s[3]}};
  int rc = dev->type->moveto(dev, corners[0]);
  for (int i = 1; i < 4; ++i) rc |= dev->type->lineto(dev, corners[i]);
  rc |= dev->type->closepath(dev) | dev->type->stroke(dev);
  if (rc != 0 || vekt_hpgl_asset_device_end_asset(dev) != 0) return -1;
  ins->blocks.emplace_back(start, ins->out->size());
  return 0;
}

// Reads input the way the insert job does (a first pass into the plot-size device, then
// the asset device with the filter) and returns the output; *ins records the blocks.
std::string insertInto(vekt_istream* first, vekt_istream* second, int fractBits,
                       Insertion* ins, bool dynamicPage) {
  std::string out;
  ins->out = &out;
  vekt_device* size = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(first, size, 0, 1);
  EXPECT_NE(reader, nullptr);
  if (reader == nullptr) return out;
  ins->reader = reader;
  EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  double box[4];
  EXPECT_EQ(vekt_getplotsize(size, 1, box), 0);
  if (dynamicPage) {
    EXPECT_EQ(vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, 90.0), 0);
  }
  EXPECT_EQ(vekt_reader_set_frame_asset_func(reader, ins, drawSquare), 0);
  vekt_ostream* os = StringOut::make(&out);
  vekt_istream* tee = HpglTeeStream(second, os);
  vekt_device* dev = vekt_new_hpgl_asset_device(os);
  vekt_hpgl_asset_device_set_max_fract_bits(dev, fractBits);
  EXPECT_GE(vekt_reader_imbue(reader, dev), 0);
  EXPECT_EQ(vekt_reader_attach(reader, tee), 0);
  EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  vekt_destroy_reader(reader);
  return out;
}

std::string withoutBlocks(const std::string& out, const Insertion& ins) {
  std::string rest;
  size_t from = 0;
  for (const auto& b : ins.blocks) {
    rest += out.substr(from, b.first - from);
    from = b.second;
  }
  return rest + out.substr(from);
}

using QuorTest::readFile;

TEST(HpglTeeReader, DrawingsComeOutByteForByteWithABlockBeforeEachFrameEnd) {
  const std::string dir = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";
  const struct {
    std::string name;   // corpus file, or empty for text
    std::string text;
    size_t frames;
  } rows[] = {
      {"pstoedit_plan.hpgl", "", 1},
      {"plotutils_pcl5.pcl", "", 1},
      {"gnuplot_text.hpgl", "", 1},
      {"gnuplot_pcl5.pcl", "", 1},
      {"plotutils_hpgl2.hpgl", "", 1},
      {"", "IN;SP1;PA0,0;PD1000,1000;PG;PU;PD200,0;FR12 ;PD0,300;PG\nSP2;PD5,5;", 4},
      {"", "IN;PD10,10;LBPG FR\003PG 1 ;PD3,3;", 2},
  };
  for (int bits : {0, 26}) {
    for (const auto& row : rows) {
      const std::string input = row.name.empty() ? row.text : readFile(dir + row.name);
      ASSERT_FALSE(input.empty()) << row.name;
      Insertion ins;
      ins.square[0] = ins.square[1] = 10;
      ins.square[2] = ins.square[3] = 40;
      const std::string out = insertInto(StringIn::make(input), StringIn::make(input), bits,
                                         &ins, true);
      const std::string what = row.name.empty() ? row.text : row.name;
      EXPECT_EQ(withoutBlocks(out, ins), input) << what;
      ASSERT_EQ(ins.blocks.size(), row.frames) << what;
      for (const auto& b : ins.blocks) {
        const std::string block = out.substr(b.first, b.second - b.first);
        EXPECT_EQ(block.compare(0, 8, "IWLTPUPA"), 0) << what;
        EXPECT_NE(block.find(";PM1;PM2EP"), std::string::npos) << what;
        // Right before a frame advance, where HP-GL/2 is left, or at the very end.
        const std::string after = out.substr(b.second, 2);
        EXPECT_TRUE(after == "PG" || after == "FR" || after[0] == '\033' ||
                    b.second == out.size())
            << what;
      }
    }
  }
}

TEST(HpglTeeReader, TheInsertedSquareIsReadBackByVektWhereItWasDrawn) {
  const std::string input = "IN;SP1;PA0,0;PD1000,1000;PU;";
  for (int bits : {0, 26}) {
    Insertion ins;
    // Device space without a page layout is the plot in points.
    ins.square[0] = 100;
    ins.square[1] = 120;
    ins.square[2] = 150.5;
    ins.square[3] = 170.25;
    const std::string out =
        insertInto(StringIn::make(input), StringIn::make(input), bits, &ins, false);
    ASSERT_EQ(ins.blocks.size(), 1u);
    vekt_device* size = vekt_new_plotsize_device(0, 1);
    vekt_reader* reader = vekt_new_reader(StringIn::make(out), size, 0, 1);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    double box[4];
    ASSERT_EQ(vekt_getplotsize(size, 1, box), 0);
    vekt_destroy_reader(reader);
    // One plotter unit is 0.0709 points; with fraction bits the square is exact.
    const double tol = bits == 0 ? 0.08 : 0.01;
    EXPECT_NEAR(box[0], 0, 1e-6);
    EXPECT_NEAR(box[1], 0, 1e-6);
    EXPECT_NEAR(box[2], 150.5, tol);
    EXPECT_NEAR(box[3], 170.25, tol);
  }
}

TEST(HpglTeeReader, AFileStreamIsCopiedWhole) {
  const std::string path = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/plotutils_hpgl2.hpgl";
  const std::string input = readFile(path);
  Insertion ins;
  ins.square[2] = ins.square[3] = 5;
  const std::string out = insertInto(vekt_new_file_istream(path.c_str()),
                                     vekt_new_file_istream(path.c_str()), 0, &ins, true);
  EXPECT_EQ(withoutBlocks(out, ins), input);
  EXPECT_EQ(ins.blocks.size(), 1u);
}

}  // namespace
