// What bounds a render: an interrupt from another thread ends a long page promptly, even
// inside one huge self-crossing polygon; a page's record is bounded by memory with a
// reason; running out of memory is an error, not a crash. Bounds are generous: they tell
// a hang from an end.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "vekt.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"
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

// A reader over the drawing with an antialiased PNG page fitted to its plot: 300 dpi, or
// longSide pixels on its longer side.
struct Render {
  vekt_reader* reader = nullptr;
  vekt_device* paint = nullptr;  // owned by the reader
  std::string png;
  explicit Render(const std::string& drawing, const std::string& name, int longSide = 0)
      : png(tempPng(name)) {
    vekt_device* plot = vekt_new_plotsize_device(1, 1);
    reader = vekt_new_reader(vekt::newMemoryIStream(drawing.data(), drawing.size()), plot, 0, 1);
    double box[4];
    EXPECT_NE(reader, nullptr);
    EXPECT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    EXPECT_EQ(vekt_getplotsize(plot, 1, box), 0);
    EXPECT_EQ(vekt_reader_set_dynamic_page(reader, box, 72000, 72000, 0, 0), 0);
    const double dpi =
        longSide > 0 ? longSide * 72.0 / std::max(box[2] - box[0], box[3] - box[1]) : 300;
    const int w = static_cast<int>((box[2] - box[0]) * dpi / 72);
    const int h = static_cast<int>((box[3] - box[1]) * dpi / 72);
    paint = vekt_new_paint_device(vekt_new_png_image(w, h, 24, 0, 1), png.c_str(), box, 1);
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

// Reads the drawing onto its page and interrupts the read after `delay`; the read's result,
// and how many seconds after the interrupt it ended.
std::pair<int, double> readInterruptedAfter(Render& r, std::chrono::milliseconds delay) {
  std::chrono::steady_clock::time_point sent;
  std::thread interrupter([&r, &sent, delay] {
    std::this_thread::sleep_for(delay);
    sent = std::chrono::steady_clock::now();
    vekt_reader_interrupt(r.reader);
  });
  const int rc = vekt_read(r.reader, 1);
  interrupter.join();
  return {rc, seconds(sent)};
}

// One polygon whose page takes minutes to fill (cairo cannot be stopped inside a call):
// the page is drawn in bands short enough that the interrupt is heard between them.
TEST(PaintLimits, InterruptIsHeardInsideOneHugePath) {
  const std::string drawing = randomPolygons(1, 400000);
  ASSERT_GT(drawing.size(), 3500000u);  // about 4 MB of HPGL
  Render r(drawing, "huge");
  const auto [rc, heard] = readInterruptedAfter(r, std::chrono::seconds(1));
  EXPECT_NE(rc, 0);
  EXPECT_STREQ(vekt_get_error(), "Interrupted.");
  EXPECT_LT(heard, 15.0);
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

// `n` pseudo-random vectors, each its own stroke, over a 250 mm square.
std::string randomVectors(int n) {
  std::string s = "IN;SP1;";
  unsigned seed = 11;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return std::to_string((seed >> 8) % 10001);
  };
  for (int i = 0; i < n; ++i) s += "PU" + next() + "," + next() + ";PD" + next() + "," + next() + ";";
  return s;
}

TEST(PaintLimits, RecordBeyondItsMemoryBoundIsRefusedWithAReason) {
  const std::string drawing = randomVectors(5000);
  for (const size_t limit : {size_t{64} << 10, size_t{64} << 20}) {
    Render r(drawing, "record");
    ASSERT_EQ(vekt::setPaintRecordLimit(r.paint, limit), 0);
    const int rc = vekt_read(r.reader, 1);
    if (limit < (size_t{1} << 20)) {
      EXPECT_NE(rc, 0);
      EXPECT_NE(std::string(vekt_get_error()).find("too large to render"), std::string::npos)
          << vekt_get_error();
    } else {
      EXPECT_EQ(rc, 0) << vekt_get_error();
    }
  }
}

// A few hundred bytes of drawing over a metre of plot, at the largest page there is.
constexpr int kLargestPage = 16383;

// `n` segments of a 50 mm pen, each its own piece, spread over a metre's plot.
std::string widePens(int n) {
  std::string s = "IN;SP1;PW50;";
  unsigned seed = 5;
  auto next = [&seed](unsigned range) {
    seed = seed * 1103515245u + 12345u;
    return std::to_string((seed >> 8) % range);
  };
  for (int i = 0; i < n; ++i) {
    s += "PU" + next(40001) + "," + next(30001) + ";PD" + next(40001) + "," + next(30001) + ";";
  }
  return s + "PU;SP0;";
}

// `n` squares of 250 mm hatched as finely as a drawing may ask, over a metre's plot.
std::string fineHatches(int n) {
  std::string s = "IN;SP1;FT3,0.001,45;";
  for (int i = 0; i < n; ++i) {
    const int x = (i * 3001) % 30000, y = (i * 1999) % 20000;
    s += "PU" + std::to_string(x) + "," + std::to_string(y) + ";RA" + std::to_string(x + 10000) +
         "," + std::to_string(y + 10000) + ";";
  }
  return s + "PU;SP0;";
}

// Drawings whose pixels would take the rasteriser tens of minutes are refused while they
// are read, with the reason, before any of it is drawn.
TEST(PaintLimits, DrawingBeyondItsPixelBoundIsRefusedPromptly) {
  struct Case {
    const char* name;
    std::string drawing;
  };
  const Case cases[] = {{"wide pens", widePens(500)}, {"fine hatching", fineHatches(200)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.drawing.size(), 16000u);  // a few kilobytes
    Render r(c.drawing, "pixels", kLargestPage);
    const auto start = std::chrono::steady_clock::now();
    const int rc = vekt_read(r.reader, 1);
    const double took = seconds(start);
    EXPECT_NE(rc, 0);
    const std::string error = vekt_get_error();
    EXPECT_EQ(error.rfind("Drawing is too large to render (", 0), 0u) << error;
    EXPECT_NE(error.find(" million pixels to draw)."), std::string::npos) << error;
    EXPECT_LT(took, 20.0);
    EXPECT_NE(access(r.png.c_str(), F_OK), 0) << r.png;
  }
}

// The drawings of the corpus, at the largest page, count a small part of the bound: it
// refuses nothing that is drawn today.
TEST(PaintLimits, CorpusStaysFarBelowThePixelBound) {
  // Every corpus drawing at the largest page: minutes under ThreadSanitizer, and no thread
  // of its own to check.
  if (QuorTest::threadSanitized()) GTEST_SKIP() << "too slow under ThreadSanitizer";
  const std::string dir = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";
  for (const char* name : {"frames.hpgl", "gnuplot_hpgl.hpgl", "gnuplot_pcl5.pcl",
                           "gnuplot_text.hpgl", "lower_case.hpgl", "pjl_wrapped.pcl",
                           "plotutils_hpgl1.hpgl", "plotutils_hpgl2.hpgl", "plotutils_pcl5.pcl",
                           "pstoedit_plan.hpgl", "pstoedit_shapes.hpgl", "sc_large_units.hpgl"}) {
    SCOPED_TRACE(name);
    std::ifstream in(dir + name, std::ios::binary);
    ASSERT_TRUE(in) << dir + name;
    const std::string drawing((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    Render r(drawing, "corpus", kLargestPage);
    ASSERT_EQ(vekt_read(r.reader, 1), 0) << vekt_get_error();
    EXPECT_LT(vekt::paintPixels(r.paint), 5e7);
  }
}

// One drawing that takes many seconds to draw, within the bound: an interrupt sent while
// it is drawn is heard within its drawing.
TEST(PaintLimits, InterruptIsHeardInsideOneWideStrokeOrHatch) {
  struct Case {
    const char* name;
    std::string drawing;
    int longSide;
  };
  const Case cases[] = {{"wide pens", widePens(20), kLargestPage},
                        {"fine hatching", fineHatches(1), 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Render r(c.drawing, "heard", c.longSide);
    const auto [rc, heard] = readInterruptedAfter(r, std::chrono::milliseconds(300));
    EXPECT_NE(rc, 0);
    EXPECT_STREQ(vekt_get_error(), "Interrupted.");
    EXPECT_LT(heard, 10.0);
  }
}

// Address space in use by this process, in bytes.
size_t addressSpace() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A path that outgrows the memory the process may have, drawn through the device's slots
// as a C caller would: the slot fails with a reason and the process lives on.
TEST(PaintLimits, OutOfMemoryIsAnErrorNotACrash) {
  if (vekttest::sanitized()) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    vekt_device* dev = vekt_new_paint_device(vekt_new_png_image(100, 100, 8, 0, 1), "",
                                             (const double[4]){0, 0, 100, 100}, 0);
    if (dev == nullptr) _exit(3);
    const rlim_t room = addressSpace() + (rlim_t{24} << 20);
    const struct rlimit lim = {room, room};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
    int rc = dev->type->moveto(dev, (const double[2]){0, 0});
    for (int i = 0; rc == 0 && i < 4000000; ++i) {
      const double p[2] = {double(i % 100), double(i % 97)};
      rc = dev->type->lineto(dev, p);
    }
    const bool said = std::string(vekt_get_error()).find("out of memory") != std::string::npos;
    if (rc == 0) _exit(2);
    fprintf(stderr, "%s\n", vekt_get_error());
    vekt_device_destroy(dev);
    _exit(said ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
