// Comparison and pattern seek end to end: a real omniNames, a real quorveld process and
// this program as the client.  A title-block label is put at known offsets in the
// lower-right corner of HPGL drawings and of PDF pages that Ghostscript makes from
// PostScript, turned so that each of the four angles is the one that finds it.
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "orbtestenv.h"
#include "pngwriter.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

constexpr int startMillis = 30000;
constexpr double kPi = 3.141592653589793;
constexpr double kPointsPerUnit = 72.0 / 1016.0;  // HPGL plotter units (0.025 mm)

// ---- Drawings --------------------------------------------------------------------------

struct Point {
  double x, y;
};
using Polyline = std::vector<Point>;

// The label in plotter units: a 100 mm x 40 mm block with fields, a cross, a zigzag and
// text-like strokes; nothing in it repeats under a turn.
std::vector<Polyline> labelLines() {
  return {{{0, 0}, {4000, 0}, {4000, 1600}, {0, 1600}, {0, 0}},
          {{0, 800}, {4000, 800}},
          {{1200, 0}, {1200, 1600}},
          {{2800, 800}, {2800, 1600}},
          {{0, 0}, {1200, 800}},
          {{0, 800}, {1200, 0}},
          {{2800, 1000}, {3100, 1400}, {3400, 1000}, {3700, 1400}, {4000, 1000}},
          {{1400, 200}, {2600, 200}},
          {{1400, 400}, {2200, 400}},
          {{1400, 600}, {2400, 600}},
          {{1400, 1000}, {1400, 1400}, {1800, 1400}},
          {{1900, 1000}, {2300, 1400}, {2600, 1100}}};
}

// An A3 landscape sheet (plotter units): its frame and some parts far from the label.
constexpr double kSheetWidth = 16800;
constexpr double kSheetHeight = 11880;
std::vector<Polyline> sheetLines() {
  return {{{0, 0}, {kSheetWidth, 0}, {kSheetWidth, kSheetHeight}, {0, kSheetHeight}, {0, 0}},
          {{2000, 8000}, {6000, 8000}, {6000, 10000}, {2000, 10000}, {2000, 8000}},
          {{3000, 3000}, {9000, 7000}},
          {{7000, 9000}, {11000, 9000}}};
}

// Where the label's lower-left corner lies on the sheet (plotter units).
constexpr double kLabelX = kSheetWidth - 4000 - 400;
constexpr double kLabelY = 400;

// The point turned clockwise by `angle` degrees, so that a counter-clockwise turn by
// `angle` (what the search does) gives the sheet back.
Point turnBack(Point p, int angle) {
  switch (angle) {
    case 90: return {p.y, -p.x};
    case 180: return {-p.x, -p.y};
    case 270: return {-p.y, p.x};
    default: return p;
  }
}

std::string hpgl(const std::vector<Polyline>& lines, int angle, double dx, double dy) {
  std::ostringstream os;
  os << "IN;SP1;PW0.5;";
  for (const Polyline& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      const Point p = turnBack({line[i].x + dx, line[i].y + dy}, angle);
      os << (i == 0 ? "PU" : "PD") << std::lround(p.x) << "," << std::lround(p.y) << ";";
    }
  }
  os << "PU;SP0;";
  return os.str();
}

std::string labelHpgl() { return hpgl(labelLines(), 0, 0, 0); }

// The sheet with the label, turned back by `angle`.
std::string sheetHpgl(int angle) {
  std::vector<Polyline> lines = sheetLines();
  for (Polyline line : labelLines()) {
    for (Point& p : line) p = {p.x + kLabelX, p.y + kLabelY};
    lines.push_back(line);
  }
  return hpgl(lines, angle, 0, 0);
}

// PostScript strokes of the label whose ink (with the line width) starts at (x, y) points.
std::string labelPostScript(double x, double y) {
  const double pen = 0.5 * 72.0 / 25.4;
  std::ostringstream ps;
  ps.precision(10);
  ps << pen << " setlinewidth 0 setlinecap 0 setlinejoin 0 setgray\n";
  for (const Polyline& line : labelLines()) {
    ps << "newpath";
    for (size_t i = 0; i < line.size(); ++i)
      ps << " " << line[i].x * kPointsPerUnit + x + pen / 2 << " "
         << line[i].y * kPointsPerUnit + y + pen / 2 << (i == 0 ? " moveto" : " lineto");
    ps << " stroke\n";
  }
  return ps.str();
}

// The bytes of the PDF that Ghostscript writes for the PostScript program `ps`.
std::string pdfFromPostScript(const std::string& dir, const std::string& name,
                              const std::string& ps) {
  const std::string base = dir + "/" + name;
  std::ofstream(base + ".ps") << ps;
  std::string out;
  EXPECT_EQ(runProgram({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                        "-sOutputFile=" + base + ".pdf", base + ".ps"},
                       &out),
            0)
      << out;
  return readFile(base + ".pdf");
}

// A PDF page of the sheet's size with a frame, some parts and the label at (labelX,
// labelY) points, turned back by `angle`.
std::string sheetPdf(const std::string& dir, int angle, double labelX, double labelY) {
  const double w = kSheetWidth * kPointsPerUnit;
  const double h = kSheetHeight * kPointsPerUnit;
  const bool upright = angle == 0 || angle == 180;
  std::ostringstream ps;
  ps.precision(10);
  ps << "%!PS\n<< /PageSize [" << (upright ? w : h) << " " << (upright ? h : w)
     << "] >> setpagedevice\n";
  switch (angle) {
    case 90: ps << "0 " << w << " translate -90 rotate\n"; break;
    case 180: ps << w << " " << h << " translate 180 rotate\n"; break;
    case 270: ps << h << " 0 translate 90 rotate\n"; break;
    default: break;
  }
  ps << labelPostScript(labelX, labelY);
  std::vector<Polyline> parts = sheetLines();
  parts.erase(parts.begin());
  for (const Polyline& line : parts) {
    ps << "newpath";
    for (size_t i = 0; i < line.size(); ++i)
      ps << " " << line[i].x * kPointsPerUnit << " " << line[i].y * kPointsPerUnit
         << (i == 0 ? " moveto" : " lineto");
    ps << " stroke\n";
  }
  ps << "newpath 10 10 moveto " << w - 10 << " 10 lineto " << w - 10 << " " << h - 10
     << " lineto 10 " << h - 10 << " lineto closepath stroke\nshowpage\n";
  return pdfFromPostScript(dir, "sheet" + std::to_string(angle), ps.str());
}

// ---- The daemon ------------------------------------------------------------------------

class AnalysisTest : public DaemonSuite<AnalysisTest> {
 protected:
  static void SetUpTestSuite() {
    startDaemon({{"quorveld_pdf_border", "0"}},
                {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "120"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }

  // Reads a result stream into a file and decodes it; *name gets its unique name.
  Image fetch(preview::IMimeInputStream_ptr result, std::string* name = nullptr) {
    if (name != nullptr) {
      CORBA::String_var n = result->getUniqueName();
      *name = n.in();
    }
    const std::string path = inst_->dir() + "/result.png";
    fetchResult(result, path);
    return decodePng(path);
  }

  preview::SeekResult seek(preview::IMimeInputStream_ptr drawing,
                           preview::IMimeInputStream_ptr pattern) {
    return described([&] { return renderer_->seekPattern(drawing, pattern, 0); });
  }

  // How often the daemon has searched `drawing` for label.plt (one line per search: its
  // first angle).
  static size_t searches(const std::string& drawing) {
    std::istringstream log(daemon_->log());
    const std::string job = drawing + ";label.plt(seek;";
    size_t n = 0;
    for (std::string line; std::getline(log, line);)
      if (line.find(job) != std::string::npos &&
          line.find("): angle,correlation,separation,offset,overlap=0,") != std::string::npos)
        ++n;
    return n;
  }
};

bool isGrey(const Image& im, size_t pixel, uint8_t value) {
  return im.rgb[3 * pixel] == value && im.rgb[3 * pixel + 1] == value &&
         im.rgb[3 * pixel + 2] == value;
}
size_t countGrey(const Image& im, uint8_t value) {
  return im.count([value](uint8_t r, uint8_t g, uint8_t b) {
    return r == value && g == value && b == value;
  });
}

// ---- Comparison ------------------------------------------------------------------------

TEST_F(AnalysisTest, ComparisonShowsPaperInkAndWhatOnlyOneRenderingHas) {
  auto a = clientStream("a.plt", rectangleHpgl());
  // The same rectangle with a line along its diagonal.
  auto b = clientStream("b.plt", "IN;SP1;PU0,0;PD4000,0,4000,2000,0,2000,0,0;PU0,0;PD4000,2000;PU;SP0;");
  std::string name;
  Image diff = fetch(described([&] {
                       return renderer_->comparePngByPixelSize(a->ref(), 0, b->ref(), 0, 400,
                                                               false);
                     }),
                     &name);
  EXPECT_EQ(name, "a-b.png");
  EXPECT_EQ(diff.colorType, 2);
  EXPECT_EQ(diff.width, 400u);
  const size_t paper = countGrey(diff, 102);
  const size_t bothInk = countGrey(diff, 0);
  const size_t secondOnly = countGrey(diff, 255);
  const size_t firstOnly = countGrey(diff, 153);
  EXPECT_GT(paper, diff.width * diff.height * 8 / 10);
  EXPECT_GT(bothInk, diff.width + diff.height);  // the rectangle's outline
  EXPECT_GT(secondOnly, diff.width);                   // the diagonal
  EXPECT_EQ(firstOnly, 0u);
  // The pixel in the middle lies on the diagonal; a corner on the outline.
  EXPECT_TRUE(isGrey(diff, (diff.height / 2) * diff.width + diff.width / 2, 255) ||
              isGrey(diff, (diff.height / 2) * diff.width + diff.width / 2 + 1, 255));
  EXPECT_TRUE(isGrey(diff, 0, 0));

  // Swapped, the diagonal is ink of the first only.
  Image swapped = fetch(described([&] {
    return renderer_->comparePngByPixelSize(b->ref(), 0, a->ref(), 0, 400, false);
  }));
  EXPECT_EQ(countGrey(swapped, 153), secondOnly);
  EXPECT_EQ(countGrey(swapped, 255), 0u);
  std::string out;
  EXPECT_EQ(runProgram({"pngcheck", inst_->dir() + "/result.png"}, &out), 0) << out;
}

TEST_F(AnalysisTest, ComparisonOfDifferentSizesPutsTheSmallerBottomRight) {
  auto a = clientStream("wide.plt", rectangleHpgl());
  // Turned by 90 degrees, the same drawing is tall: the output covers both.
  Image plain = fetch(described([&] {
    return renderer_->renderPngByResolution(a->ref(), 36.0, false, 0, "", preview::AnnotationSeq());
  }));
  Image diff = fetch(described([&] {
    return renderer_->comparePngByResolution(a->ref(), 0, a->ref(), 90, 36.0, false);
  }));
  Image turned = fetch(described([&] {
    return renderer_->renderPngByResolution(a->ref(), 36.0, false, 90, "", preview::AnnotationSeq());
  }));
  ASSERT_GT(plain.width, turned.width);
  ASSERT_GT(turned.height, plain.height);
  EXPECT_EQ(diff.width, plain.width);
  EXPECT_EQ(diff.height, turned.height);
  // Inside the outlines: neither covers the top left; only the turned rendering the top
  // right (paper at 60 %), only the first the bottom left (paper unchanged), both the
  // bottom right.
  const uint32_t right = diff.width - turned.width / 2;
  const uint32_t bottom = diff.height - plain.height / 2;
  EXPECT_TRUE(isGrey(diff, 5 * diff.width + 5, 0));
  EXPECT_TRUE(isGrey(diff, 5 * diff.width + right, 153));
  EXPECT_TRUE(isGrey(diff, bottom * diff.width + 5, 255));
  EXPECT_TRUE(isGrey(diff, bottom * diff.width + right, 102));
}

TEST_F(AnalysisTest, TileComparisonWithEmptyTilesAndMinimumSize) {
  auto a = clientStream("ta.plt", rectangleHpgl());
  auto b = clientStream("tb.plt", rectangleHpgl());
  const preview::BoundingBox empty{0, 0, 0, 0, 0};
  const preview::BoundingBox inner{20, 20, 80, 40, 0};  // paper only, 60 x 20 points
  std::string name;
  Image alone = fetch(described([&] {
                        return renderer_->comparePngTileByResolution(
                            a->ref(), empty, b->ref(), inner, 72.0, false, 100, 30);
                      }),
                      &name);
  EXPECT_EQ(name, "null-tb.png");
  EXPECT_EQ(alone.width, 100u);
  EXPECT_EQ(alone.height, 30u);
  EXPECT_EQ(countGrey(alone, 153), 60u * 20u);  // the second tile at 60 %
  EXPECT_EQ(countGrey(alone, 0), 100u * 30u - 60u * 20u);
  EXPECT_TRUE(isGrey(alone, 29 * 100 + 99, 153));

  Image first = fetch(described([&] {
                        return renderer_->comparePngTileByResolution(
                            a->ref(), inner, b->ref(), empty, 72.0, false, 0, 0);
                      }),
                      &name);
  EXPECT_EQ(name, "ta-null.png");
  EXPECT_EQ(countGrey(first, 255), 60u * 20u);

  try {
    renderer_->comparePngTileByResolution(a->ref(), empty, b->ref(), empty, 72.0, false, 0, 0);
    ADD_FAILURE() << "two empty tiles were compared";
  } catch (const preview::VEKTError& e) {
    EXPECT_STREQ(e.message.in(), "Both bounding boxes are empty.");
  }
}

// ---- Pattern seek ----------------------------------------------------------------------

struct Expected {
  double dx, dy;  // points
};

void expectFound(const preview::SeekResult& r, int angle, Expected at, const double box[4],
                 int nativeAngle, const std::string& what) {
  // One pixel of the label's rendering: 512 pixels across its width with the line.
  const double pixel = (4000 * kPointsPerUnit + 0.5 * 72.0 / 25.4) / 512.0;
  SCOPED_TRACE(what + " at " + std::to_string(angle));
  EXPECT_EQ(r.angle, angle);
  EXPECT_NEAR(r.dx, at.dx, pixel);
  EXPECT_NEAR(r.dy, at.dy, pixel);
  EXPECT_NEAR(r.correlation, kPi, 0.25 * kPi);
  EXPECT_GT(r.separation, 0.0);
  EXPECT_NEAR(r.overlap, 0.0, 1e-9);
  EXPECT_NEAR(r.llx, box[0], 0.01);
  EXPECT_NEAR(r.lly, box[1], 0.01);
  EXPECT_NEAR(r.urx, box[2], 0.01);
  EXPECT_NEAR(r.ury, box[3], 0.01);
  EXPECT_EQ(r.native_angle, nativeAngle);
}

TEST_F(AnalysisTest, LabelInHpglDrawingsIsFoundAtEachAngle) {
  auto label = clientStream("label.plt", labelHpgl());
  for (int angle : {0, 90, 180, 270}) {
    const std::string name = "sheet" + std::to_string(angle) + ".plt";
    auto sheet = clientStream(name, sheetHpgl(angle));
    const preview::SeekResult r = seek(sheet->ref(), label->ref());
    // The drawing's extent is the frame with half the line width around it, and the
    // label's ink starts that half width before its lines, so the offsets are exact.
    const double half = 0.25 * 72.0 / 25.4;
    const double w = kSheetWidth * kPointsPerUnit;
    const double h = kSheetHeight * kPointsPerUnit;
    const Point corners[2] = {turnBack({0, 0}, angle), turnBack({w, h}, angle)};
    const double box[4] = {std::min(corners[0].x, corners[1].x) - half,
                           std::min(corners[0].y, corners[1].y) - half,
                           std::max(corners[0].x, corners[1].x) + half,
                           std::max(corners[0].y, corners[1].y) + half};
    expectFound(r, angle, {kLabelX * kPointsPerUnit, kLabelY * kPointsPerUnit}, box, 0, name);
    EXPECT_EQ(searches(name), 1u);
  }
}

TEST_F(AnalysisTest, LabelInPdfPagesIsFoundAtEachAngle) {
  auto label = clientStream("label.plt", labelHpgl());
  const double w = kSheetWidth * kPointsPerUnit;
  const double h = kSheetHeight * kPointsPerUnit;
  const Expected at{w - 320.0, 25.0};
  for (int angle : {0, 90, 180, 270}) {
    const std::string name = "page" + std::to_string(angle) + ".pdf";
    auto page = clientStream(name, sheetPdf(inst_->dir(), angle, at.dx, at.dy), 1000000000.0,
                             "application/pdf");
    const preview::SeekResult r = seek(page->ref(), label->ref());
    const bool upright = angle == 0 || angle == 180;
    const double box[4] = {0, 0, upright ? w : h, upright ? h : w};
    expectFound(r, angle, at, box, 0, name);
  }
}

// Pages smaller than the seek area are searched whole; what lies off the page counts as
// overlap, measured from the page's own edges wherever its crop box lies.
TEST_F(AnalysisTest, OverlapIsWhatSticksOutOfThePage) {
  auto label = clientStream("label.plt", labelHpgl());
  const double pixel = (4000 * kPointsPerUnit + 0.5 * 72.0 / 25.4) / 512.0;
  const struct {
    const char* name;
    const char* pageSetup;
    double x, y;  // the label's ink, points
    double dx, dy, overlap;
  } cases[] = {
      {"left.pdf", "<< /PageSize [400 300] >> setpagedevice\n", -10, 20, -10, 20, 10},
      {"inside.pdf", "<< /PageSize [400 300] >> setpagedevice\n", 40, 20, 40, 20, 0},
      // The crop box starts 500 points up the page: the label lies inside it.
      {"cropped.pdf",
       "<< /PageSize [400 800] >> setpagedevice [ /CropBox [0 500 400 800] /PAGE pdfmark\n", 50,
       520, 50, 520, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ps = std::string("%!PS\n") + c.pageSetup + labelPostScript(c.x, c.y) +
                           "showpage\n";
    auto page = clientStream(c.name, pdfFromPostScript(inst_->dir(), c.name, ps), 1000000000.0,
                             "application/pdf");
    const preview::SeekResult r = seek(page->ref(), label->ref());
    EXPECT_EQ(r.angle, 0);
    EXPECT_NEAR(r.dx, c.dx, pixel);
    EXPECT_NEAR(r.dy, c.dy, pixel);
    EXPECT_NEAR(r.overlap, c.overlap, pixel);
    EXPECT_GT(r.correlation, 0.5 * kPi);
  }
}

// No corner of the page holds anything at any angle: nothing matches, and the answer
// still consists of numbers.
TEST_F(AnalysisTest, BlankCornersGiveNoMatchButFiniteNumbers) {
  auto label = clientStream("label.plt", labelHpgl());
  const std::string ps = "%!PS\n<< /PageSize [2000 1400] >> setpagedevice\n" +
                         labelPostScript(857, 643) + "showpage\n";
  auto page = clientStream("centre.pdf", pdfFromPostScript(inst_->dir(), "centre", ps),
                           1000000000.0, "application/pdf");
  const preview::SeekResult r = seek(page->ref(), label->ref());
  EXPECT_EQ(r.angle, 0);
  EXPECT_NEAR(r.correlation, 0.0, 0.01);
  for (double v : {r.dx, r.dy, r.correlation, r.separation, r.overlap})
    EXPECT_TRUE(std::isfinite(v)) << v;
}

TEST_F(AnalysisTest, RepeatedSeekIsACacheHit) {
  auto label = clientStream("label.plt", labelHpgl());
  auto sheet = clientStream("again.plt", sheetHpgl(0));
  const preview::SeekResult first = seek(sheet->ref(), label->ref());
  EXPECT_EQ(searches("again.plt"), 1u);
  const preview::SeekResult second = seek(sheet->ref(), label->ref());
  EXPECT_EQ(searches("again.plt"), 1u);
  EXPECT_EQ(second.dx, first.dx);
  EXPECT_EQ(second.correlation, first.correlation);
  // A renewed pattern (another timestamp) is searched again.
  auto renewed = clientStream("label.plt", labelHpgl(), 1000000100.0);
  seek(sheet->ref(), renewed->ref());
  EXPECT_EQ(searches("again.plt"), 2u);
}

TEST_F(AnalysisTest, SeekFailuresCarryTheirTexts) {
  auto label = clientStream("label.plt", labelHpgl());
  // A hairline: its extent is far less than a pixel high.
  auto line = clientStream("line.plt", "IN;SP1;PW0.01;PU0,0;PD8000,0;PU;SP0;");
  try {
    renderer_->seekPattern(line->ref(), label->ref(), 0);
    ADD_FAILURE() << "an empty seek area was searched";
  } catch (const preview::VEKTError& e) {
    EXPECT_STREQ(e.message.in(), "Bounding box is empty.");
  }
  // White ink only.
  auto blank = clientStream("blank.plt", "IN;PC1,255,255,255;SP1;PU0,0;PD4000,0,4000,1600;PU;");
  auto sheet = clientStream("blanksheet.plt", sheetHpgl(0));
  try {
    renderer_->seekPattern(sheet->ref(), blank->ref(), 0);
    ADD_FAILURE() << "a blank pattern was searched";
  } catch (const preview::VEKTError& e) {
    EXPECT_STREQ(e.message.in(), "Pattern image is empty.");
  }
}

// The pattern's rendering in the cache is replaced by a PNG without a physical-size
// chunk (as another producer could have left it): the search refuses it.
TEST_F(AnalysisTest, PatternWithoutResolutionIsRefused) {
  auto label = clientStream("nores.plt", labelHpgl());
  auto sheet = clientStream("nores-sheet.plt", sheetHpgl(0));
  preview::IMimeInputStream_var rendered = described([&] {
    return renderer_->renderPngByPixelSize(label->ref(), 512, true, 0, "", preview::AnnotationSeq());
  });
  // The cached file of that rendering, found by its manifest.
  std::string dataFile;
  const std::string cache = inst_->cacheDir() + "/cache";
  DIR* top = opendir(cache.c_str());
  ASSERT_NE(top, nullptr);
  while (dirent* sub = readdir(top)) {
    if (sub->d_name[0] == '.') continue;
    DIR* d = opendir((cache + "/" + sub->d_name).c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string file = cache + "/" + sub->d_name + "/" + e->d_name;
      if (file.size() < 9 || file.compare(file.size() - 9, 9, ".manifest") != 0) continue;
      const std::string text = readFile(file);
      if (text.find("input_unique_name=nores.plt\r\n") == std::string::npos ||
          text.find("input_unique_tag=512px,antialias,0deg\r\n") == std::string::npos)
        continue;
      const size_t at = text.find("disk_file=") + 10;
      dataFile = cache + "/" + sub->d_name + "/" + text.substr(at, text.find('\r', at) - at);
    }
    closedir(d);
  }
  closedir(top);
  ASSERT_FALSE(dataFile.empty());
  {
    Quorvel::PngWriter writer;
    writer.open(dataFile, 64, 32, 8, 0, 0, nullptr, 0, 1);
    for (int y = 0; y < 32; ++y) {
      std::fill(writer.chunkBuffer, writer.chunkBuffer + writer.rowBytes, y == 10 ? 0 : 255);
      writer.writeChunk();
    }
    writer.close();
  }
  try {
    renderer_->seekPattern(sheet->ref(), label->ref(), 0);
    ADD_FAILURE() << "a pattern without resolution was used";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "PNG Image nores.png(nores.plt.png) has no resolution information.");
  }
}

TEST(AnalysisSettingsTest, SeekSettingsAreLoggedAndBadOnesStopTheStartUp) {
  {
    Installation inst(e2eNaming().port(), {}, {});
    QuorveldProcess daemon(inst, {"-n", "--stderr"});
    ASSERT_TRUE(daemon.start());
    for (const char* line : {"Using seek size [1024].", "Using label size [512].",
                             "Using white over estimation factor [1.000000].",
                             "Using correlation correction factor [1.000000]."})
      EXPECT_TRUE(daemon.waitForLog(line, startMillis)) << line << "\n" << daemon.log();
    EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
  }
  const struct {
    std::map<std::string, std::string> settings;
    const char* logged;
  } cases[] = {
      {{{"quorveld_seek_size", "1000"}}, "Dimension 1000 is not a power of 2."},
      {{{"quorveld_seek_size", "1"}}, "Dimension 1 is less than 2."},
      {{{"quorveld_seek_size", "256"}, {"quorveld_label_size", "256"}},
       "label_render_size is greater than render_size."},
  };
  for (const auto& c : cases) {
    Installation inst(e2eNaming().port(), {}, c.settings);
    std::string out;
    EXPECT_EQ(runQuorveld(inst, {"-n", "--stderr"}, &out), 1) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace QuorTest
