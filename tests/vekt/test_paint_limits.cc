// Drawings that would keep the rasteriser busy for minutes: a huge self-crossing polygon
// ends in bounded time, rendered or refused with a reason, and an interrupt from another
// thread ends a long page promptly. Bounds are generous: they tell a hang from an end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "vekt.h"
#include "vekt_internal.h"
#include "vekt_test_env.h"

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

std::string tempPng(const std::string& name) {
  return std::string(testing::TempDir()) + "/vekt_limits_" + std::to_string(getpid()) + "_" +
         name + ".png";
}

// `polygons` filled polygons of `points` pseudo-random points each over a 250 mm square.
std::string randomPolygons(int polygons, int points) {
  std::string s = "IN;SP1;";
  unsigned seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % 10001);
  };
  for (int k = 0; k < polygons; ++k) {
    s += "PU0,0;PM0;PD";
    for (int i = 0; i < points; ++i) {
      s += (i ? "," : "") + std::to_string(next()) + "," + std::to_string(next());
    }
    s += ";PM2;FP;";
  }
  return s;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A reader over the drawing with a 300 dpi antialiased PNG page fitted to its plot.
struct Render {
  vekt_reader* reader = nullptr;
  std::string png;
  explicit Render(const std::string& drawing, const std::string& name) : png(tempPng(name)) {
    vekt_device* plot = vekt_new_plotsize_device(1, 1);
    reader = vekt_new_reader(vekt::newMemoryIStream(drawing.data(), drawing.size()), plot, 0, 1);
    double box[4];
    EXPECT_NE(reader, nullptr);
    EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    EXPECT_EQ(vekt_getplotsize(plot, 1, box), 0);
    EXPECT_EQ(vekt_reader_set_dynamic_page(reader, box, 72000, 72000, 0, 0), 0);
    const int w = static_cast<int>((box[2] - box[0]) * 300 / 72);
    const int h = static_cast<int>((box[3] - box[1]) * 300 / 72);
    vekt_device* paint =
        vekt_new_paint_device(vekt_new_png_image(w, h, 24, 0, 1), png.c_str(), box, 1);
    EXPECT_NE(paint, nullptr);
    EXPECT_EQ(vekt_reader_imbue(reader, paint), 0);
  }
  ~Render() {
    vekt_destroy_reader(reader);
    std::remove(png.c_str());
  }
  Render(const Render&) = delete;
  Render& operator=(const Render&) = delete;
};

TEST(PaintLimits, HugePolygonEndsInBoundedTimeWithAReason) {
  const std::string drawing = randomPolygons(1, 400000);
  ASSERT_GT(drawing.size(), 3500000u);  // about 4 MB of HPGL
  Render r(drawing, "huge");
  const auto start = std::chrono::steady_clock::now();
  const int rc = vekt_read(r.reader, 1);
  EXPECT_LT(seconds(start), 120.0);
  if (rc != 0) {
    EXPECT_NE(std::string(vekt_get_error()).find("too complex"), std::string::npos)
        << vekt_get_error();
  }
}

TEST(PaintLimits, InterruptEndsALongPagePromptly) {
  // Each polygon is within the limits; together they take the rasteriser many seconds.
  Render r(randomPolygons(60, 1800), "interrupted");
  std::thread interrupter([&r] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    vekt_reader_interrupt(r.reader);
  });
  const auto start = std::chrono::steady_clock::now();
  const int rc = vekt_read(r.reader, 1);
  const double took = seconds(start);
  interrupter.join();
  EXPECT_NE(rc, 0);
  EXPECT_STREQ(vekt_get_error(), "Interrupted.");
  EXPECT_LT(took, 30.0);
  // The bands drawn so far are not left behind as a file.
  EXPECT_NE(access(r.png.c_str(), F_OK), 0) << r.png;
}

}  // namespace
