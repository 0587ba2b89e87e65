// Small previews and the ends of long work, end to end: thumbnails of a large sheet down
// to 16 pixels, a stop that arrives during a large comparison, and a Ghostscript that
// must not outlive a daemon killed with signal 9.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "testpdf.h"
#include "testtext.h"

namespace QuorTest {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: nothing here is decided by a daemon's start or stop speed.
constexpr int kStartMillis = 30000;

bool isDark(uint8_t r, uint8_t g, uint8_t b) { return r < 100 && g < 100 && b < 100; }
bool isWhite(uint8_t r, uint8_t g, uint8_t b) { return r > 230 && g > 230 && b > 230; }
bool isGreen(uint8_t r, uint8_t g, uint8_t b) { return g > 100 && g > r + 50 && g > b + 50; }

// The pixel at (x, y) of `image`, counted from the top left.
const uint8_t* pixel(const Image& image, uint32_t x, uint32_t y) {
  return &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
}

// An A0 sheet (2384 x 3370 points) whose lower left quarter is black.
std::string a0Pdf() {
  return buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 2384 3370] /Contents 4 0 R >>",
                   streamObject("", "0 0 0 rg 0 0 1192 1685 re f")});
}

// A page whose forms draw each other twice, 40 levels deep: Ghostscript works on it for
// as long as it is let.
std::string endlessPdf() {
  const int depth = 40;
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject << /F 5 0 R "
      ">> >> /Contents 4 0 R >>",
      streamObject("", "/F Do")};
  for (int level = 0; level < depth; ++level) {
    const int next = 5 + level + 1;
    objects.push_back(
        level + 1 < depth
            ? streamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << "
                           "/XObject << /F " + std::to_string(next) + " 0 R >> >>",
                           "/F Do /F Do")
            : streamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                           "0 0 100 100 re f"));
  }
  return buildPdf(objects);
}

// A green ink stroke in the upper right quarter of an A0 sheet.
const char kA0Ink[] =
    "%FDF-1.2\n"
    "1 0 obj\n<< /FDF << /Annots [2 0 R] >> >>\nendobj\n"
    "2 0 obj\n<< /Type /Annot /Subtype /Ink /Page 0 /Rect [1500 2000 2300 3300] /C [0 1 0] "
    "/BS << /W 120 >> /InkList [[1600 2100 2200 2100 2200 3200]] /T (tester) /F 4 >>\nendobj\n"
    "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

// The processes whose parent is `pid`, with their command names.
std::vector<std::pair<pid_t, std::string>> childProcessesOf(pid_t pid) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::string out;
  runProgram({"ps", "-e", "-o", "pid=,ppid=,comm="}, &out);
  std::istringstream in(out);
  long child = 0, parent = 0;
  std::string comm;
  while (in >> child >> parent >> comm) {
    if (parent == pid) found.emplace_back(static_cast<pid_t>(child), comm);
  }
  return found;
}

// True while `pid` exists and has not ended (a zombie counts as ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!stat || !std::getline(stat, all)) return false;
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

// Polls `cond` for up to `ms`.
template <class F>
bool eventually(F cond, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// ---- Thumbnails --------------------------------------------------------------------------

class ThumbnailTest : public DaemonSuite<ThumbnailTest> {
 protected:
  static void SetUpTestSuite() {
    startDaemon({{"quorveld_pdf_border", "0"}},
                {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "60"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }

  Image thumbnail(preview::IMimeInputStream_ptr input, uint32_t px,
                  const preview::AnnotationSeq& annotations = preview::AnnotationSeq()) {
    const std::string path = inst_->dir() + "/thumbnail.png";
    described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPngByPixelSize(input, px, false, 0, "", annotations);
      return fetchResult(result.in(), path);
    });
    std::string out;
    EXPECT_EQ(runProgram({"pngcheck", path}, &out), 0) << out;
    return decodePng(path);
  }
};

TEST_F(ThumbnailTest, LargeSheetsGiveThumbnailsDownToSixteenPixels) {
  struct Case {
    uint32_t px;
    uint32_t width, height;  // 2384 x 3370 points fitted into px
  } cases[] = {{64, 45, 64}, {32, 23, 32}, {16, 11, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.px);
    auto stream = clientStream("a0-" + std::to_string(c.px) + ".pdf", a0Pdf(), 1000000000.0,
                               "application/pdf");
    Image image = thumbnail(stream->ref(), c.px);
    ASSERT_EQ(c.width, image.width);
    ASSERT_EQ(c.height, image.height);
    EXPECT_EQ(2, image.colorType);
    // The resolution the size implies (72 * px / 3370), to whole pixels per metre.
    EXPECT_NEAR(72.0 * c.px / 3370, image.xdpi, 0.0128);
    // The black quarter at the lower left, paper elsewhere.
    const uint8_t* inside = pixel(image, c.width / 4, c.height * 3 / 4);
    const uint8_t* outside = pixel(image, c.width * 3 / 4, c.height * 3 / 4);
    EXPECT_TRUE(isDark(inside[0], inside[1], inside[2]));
    EXPECT_TRUE(isWhite(outside[0], outside[1], outside[2]));
  }
}

TEST_F(ThumbnailTest, AnnotationsAreDrawnOnTheThumbnailItself) {
  auto stream = clientStream("a0-inked.pdf", a0Pdf(), 1000000000.0, "application/pdf");
  auto fdf = clientStream("a0-inked.fdf", kA0Ink, 1000000000.0, "application/vnd.fdf");
  preview::AnnotationSeq seq;
  seq.length(1);
  seq[0].stream = preview::IMimeInputStream::_duplicate(fdf->ref());
  seq[0].paramA = CORBA::string_dup("tester");
  seq[0].paramB = CORBA::string_dup("note");
  seq[0].color = CORBA::string_dup("#00ff00");
  seq[0].kind = preview::ANNOTATION_DRAWN;
  Image image = thumbnail(stream->ref(), 64, seq);
  ASSERT_EQ(45u, image.width);
  ASSERT_EQ(64u, image.height);
  EXPECT_GT(image.count(isGreen), 0u);
  // Every green pixel lies where the stroke is: 1540..2260 x 2040..3260 points with its
  // width, i.e. columns 29..42 and rows 2..25 of the 45 x 64 image (64 / 3370 pixels a
  // point), give or take a pixel.
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = pixel(image, x, y);
      if (!isGreen(p[0], p[1], p[2])) continue;
      EXPECT_GE(x, 28u);
      EXPECT_LE(x, 44u);
      EXPECT_GE(y, 1u);
      EXPECT_LE(y, 26u);
    }
  }
}

TEST_F(ThumbnailTest, SmallDrawingsAlsoGiveSixteenPixels) {
  auto stream = clientStream("small-thumbnail.plt", rectangleHpgl());
  Image image = thumbnail(stream->ref(), 16);
  EXPECT_EQ(16u, image.width);
  EXPECT_EQ(8u, image.height);
}

// ---- The ends of long work ---------------------------------------------------------------

// A daemon of its own for each test: these tests stop or kill it.
class LongWorkTest : public ::testing::Test {
 protected:
  void start(const std::string& app) {
    inst_ = std::make_unique<Installation>(
        e2eNaming().port(), std::map<std::string, std::string>{{"quorveld_pdf_border", "0"}},
        std::map<std::string, std::string>{{"quorveld_job_nWorkers", "2"},
                                           {"quorveld_job_renderTimeout", "120"}},
        app);
    daemon_ = std::make_unique<QuorveldProcess>(
        *inst_, std::vector<std::string>{"-a", app, "-v", "quor", "-n", "--stderr"});
    ASSERT_TRUE(daemon_->start());
    renderer_ = waitForRenderer(app, kStartMillis);
    ASSERT_FALSE(CORBA::is_nil(renderer_.in())) << daemon_->log();
  }

  std::unique_ptr<Installation> inst_;
  std::unique_ptr<QuorveldProcess> daemon_;
  preview::IHPGLRenderer_var renderer_;
};

// A comparison of two small tiles on a 32767-pixel square writes about 32767 blank rows
// of 98 KB; a stop must not wait for them.
TEST_F(LongWorkTest, AStopDuringALargeComparisonEndsAtOnce) {
  start("compare-stop");
  auto a = clientStream("stop-a.plt", rectangleHpgl());
  auto b = clientStream("stop-b.plt", rectangleHpgl());
  preview::BoundingBox tile;
  tile.llx = 0;
  tile.lly = 0;
  tile.urx = 20;
  tile.ury = 20;
  tile.native_angle = 0;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    try {
      preview::IMimeInputStream_var result = renderer_->comparePngTileByResolution(
          a->ref(), tile, b->ref(), tile, 72.0, false, 32767, 32767);
    } catch (const CORBA::Exception&) {
      // The stop fails the request one way or another.
    }
    answered = true;
  });
  ASSERT_TRUE(daemon_->waitForLog("out: width,height,depth,color_type,row_bytes = 32767,32767",
                                  kStartMillis))
      << daemon_->log();
  const auto stopped = Clock::now();
  const int status = daemon_->stop(SIGTERM, kStartMillis);
  const auto took = Clock::now() - stopped;
  client.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(0, status) << daemon_->log();
  // Generous: the comparison alone takes about 20 s, an idle stop well under 1 s.
  EXPECT_LT(took, std::chrono::seconds(2)) << daemon_->log();
}

// Ghostscript busy with a page that never ends must not outlive a daemon killed with
// signal 9, which has no chance to stop it.
TEST_F(LongWorkTest, GhostscriptEndsWithADaemonKilledWithSignalNine) {
  start("gs-orphan");
  auto stream = clientStream("endless.pdf", endlessPdf(), 1000000000.0, "application/pdf");
  std::thread client([&] {
    try {
      preview::IMimeInputStream_var result = renderer_->renderPngByResolution(
          stream->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
    } catch (const CORBA::Exception&) {
      // The daemon dies under the request.
    }
  });
  pid_t gs = -1;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& child : childProcessesOf(daemon_->pid()))
          if (child.second == "gs") gs = child.first;
        return gs > 0;
      },
      kStartMillis))
      << daemon_->log();
  ASSERT_EQ(0, kill(daemon_->pid(), SIGKILL));
  daemon_->waitExit(kStartMillis);
  const bool ended = eventually([&] { return !running(gs); }, 10000);
  if (!ended) kill(gs, SIGKILL);
  EXPECT_TRUE(ended) << "gs " << gs << " outlived the daemon";
  client.join();
}

}  // namespace
}  // namespace QuorTest
