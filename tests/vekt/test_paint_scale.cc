// Large plots render rather than being refused by a guess at their cost: many long random
// vectors on a full sheet, one long self-crossing polyline, a million vectors on a small
// page. Each renders completely into a PNG with ink on it. Slow: seconds per drawing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "png_test_util.h"
#include "vekt.h"
#include "vekt_test_env.h"
#include "vektmemorystreams.h"

namespace {

using QuorTest::newVektMemoryIStream;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

// A plotter-unit coordinate in 0..10000, pseudo-random.
struct Random {
  unsigned seed;
  std::string next() {
    seed = seed * 1103515245u + 12345u;
    return std::to_string((seed >> 8) % 10001);
  }
};

// `n` vectors, each its own stroke.
std::string vectors(int n) {
  Random r{3};
  std::string s = "IN;SP1;";
  for (int i = 0; i < n; ++i) s += "PU" + r.next() + "," + r.next() + ";PD" + r.next() + "," + r.next() + ";";
  return s;
}

// One polyline of `n` segments.
std::string polyline(int n) {
  Random r{5};
  std::string s = "IN;SP1;PU0,0;PD";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + r.next() + "," + r.next();
  return s + ";";
}

struct Case {
  const char* name;
  std::function<std::string()> drawing;
  int width, height, antialias;
};

TEST(PaintScale, LargePlotsRender) {
  const Case cases[] = {
      {"100,000 long vectors at 4000 x 2800", [] { return vectors(100000); }, 4000, 2800, 0},
      {"a 10,000-segment polyline at 2000 px", [] { return polyline(10000); }, 2000, 2000, 1},
      {"1,000,000 vectors at 1000 px", [] { return vectors(1000000); }, 1000, 1000, 0},
  };
  const std::string png = std::string(testing::TempDir()) + "/vekt_scale_" +
                          std::to_string(getpid()) + ".png";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string drawing = c.drawing();
    vekt_device* plot = vekt_new_plotsize_device(1, 1);
    vekt_reader* r =
        vekt_new_reader(newVektMemoryIStream(drawing.data(), drawing.size()), plot, 0, 1);
    double box[4];
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vekt_read(r, 1), 0) << vekt_get_error();
    ASSERT_EQ(vekt_getplotsize(plot, 1, box), 0);
    vekt_device* paint = vekt_new_paint_device(vekt_new_png_image(c.width, c.height, 24, 0, 1),
                                               png.c_str(), box, c.antialias);
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ(vekt_paint_device_set_threads(paint, 4), 0);
    EXPECT_EQ(vekt_reader_imbue(r, paint), 0);
    EXPECT_EQ(vekt_read(r, 1), 0) << vekt_get_error();
    vekt_destroy_reader(r);
    const vekttest::PngFile f = vekttest::readPng(png);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.width, static_cast<unsigned>(c.width));
    EXPECT_EQ(f.height, static_cast<unsigned>(c.height));
    // Random vectors over the whole sheet cross its middle row.
    int inked = 0;
    for (unsigned x = 0; x < f.width; ++x) inked += f.at(x, f.height / 2) < 128;
    EXPECT_GT(inked, 10);
    std::remove(png.c_str());
  }
}

}  // namespace
