// FDF bundles: import in the three modes, drawing as paths shifted by an offset and in the
// given colour, counting per page, and import into PDF files as editable or locked
// annotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace {

using vpt::RecordedOp;
using vpt::TempDir;

struct BundleCloser {
  void operator()(vekt_pdf_fdf_bundle* b) const { vekt_pdf_fdf_bundle_destroy(b); }
};
using BundlePtr = std::unique_ptr<vekt_pdf_fdf_bundle, BundleCloser>;

std::string fdf(const char* name) { return vpt::dataPath(std::string("fdf/") + name); }

int importFdf(vekt_pdf_fdf_bundle* b, const std::string& path, const double* colour, int mode,
              const char* a = "author", const char* n = "id") {
  vekt_istream* is = vekt_new_file_istream(path.c_str());
  if (!is) return -1;
  return vekt_pdf_fdf_bundle_import_fdf(b, is, a, n, "utf-8", colour, mode);
}

const double kBigPage[4] = {0, 0, 600, 400};
const double kNoOffset[2] = {0, 0};

TEST(FdfBundle, InkIsDrawnAtPointPlusOffsetInTheGivenColour) {
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  ASSERT_TRUE(b);
  const double colour[3] = {0.25, 0.5, 0.75};
  ASSERT_EQ(importFdf(b.get(), fdf("ink.fdf"), colour, 2), 0) << vekt_get_error();
  std::vector<RecordedOp> ops;
  vekt_device* dev = vpt::newRecorder(&ops);
  const double offset[2] = {-30, 12.5};
  ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, offset, kBigPage, 0), 0) << vekt_get_error();
  vekt_device_destroy(dev);

  // The clip to the page box comes first, then the ink polyline.
  std::vector<std::vector<double>> points;
  bool clipped = false, coloured = false, stroked = false;
  for (size_t i = 0; i < ops.size(); ++i) {
    const RecordedOp& op = ops[i];
    if (op.name == "clip") clipped = true;
    if (op.name == "setrgbcolor") {
      EXPECT_DOUBLE_EQ(op.args[0], 0.25);
      EXPECT_DOUBLE_EQ(op.args[1], 0.5);
      EXPECT_DOUBLE_EQ(op.args[2], 0.75);
      coloured = true;
    }
    if (clipped && (op.name == "moveto" || op.name == "lineto")) points.push_back(op.args);
    if (op.name == "stroke") stroked = true;
    if (op.name == "setlinewidth" && clipped) {
      EXPECT_DOUBLE_EQ(op.args[0], 4);
    }
  }
  EXPECT_TRUE(clipped && coloured && stroked);
  const double expected[3][2] = {{100, 100}, {200, 100}, {200, 150}};
  ASSERT_EQ(points.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(points[i][0], expected[i][0] + offset[0]);
    EXPECT_DOUBLE_EQ(points[i][1], expected[i][1] + offset[1]);
  }
  // The clip box is dropped from the path before the ink starts.
  for (size_t i = 0; i + 1 < ops.size(); ++i)
    if (ops[i].name == "clip") {
      EXPECT_EQ(ops[i + 1].name, "newpath");
    }
  // gsave and grestore pair up.
  long depth = 0;
  for (const RecordedOp& op : ops) depth += op.name == "gsave" ? 1 : op.name == "grestore" ? -1 : 0;
  EXPECT_EQ(depth, 0);
}

TEST(FdfBundle, WithoutColourTheAnnotationKeepsItsOwn) {
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  ASSERT_EQ(importFdf(b.get(), fdf("ink.fdf"), nullptr, 2), 0);
  std::vector<RecordedOp> ops;
  vekt_device* dev = vpt::newRecorder(&ops);
  ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, kNoOffset, kBigPage, 0), 0);
  vekt_device_destroy(dev);
  auto it = std::find_if(ops.begin(), ops.end(),
                         [](const RecordedOp& o) { return o.name == "setrgbcolor"; });
  ASSERT_NE(it, ops.end());
  EXPECT_EQ(it->args, (std::vector<double>{0, 0, 1}));
}

TEST(FdfBundle, CountSelectsByPageAndPageBox) {
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  ASSERT_EQ(importFdf(b.get(), fdf("two-pages.fdf"), nullptr, 2), 0);
  struct Case {
    double offset[2];
    double box[4];
    int page;
    int count;
  } cases[] = {
      {{0, 0}, {0, 0, 600, 400}, 0, 1},      // the circle; the far square is outside
      {{0, 0}, {0, 0, 600, 400}, 1, 1},      // the square of page 1
      {{0, 0}, {0, 0, 600, 400}, 2, 0},
      {{0, 0}, {0, 0, 100, 100}, 0, 0},      // the circle lies at x 120..160
      {{-100, 0}, {0, 0, 100, 100}, 0, 1},   // shifted into the box
      {{-4990, -4990}, {0, 0, 100, 100}, 0, 1},  // only the far square
      {{0, 0}, {-1e6, -1e6, 1e6, 1e6}, 0, 2},
  };
  for (const Case& c : cases) {
    int n = -1;
    ASSERT_EQ(vekt_pdf_fdf_bundle_count_annotations(b.get(), &n, c.offset, c.box, c.page), 0);
    EXPECT_EQ(n, c.count) << c.page << " " << c.offset[0];
  }
  // What render draws is what count counts.
  std::vector<RecordedOp> ops;
  vekt_device* dev = vpt::newRecorder(&ops);
  ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, kNoOffset, kBigPage, 2), 0);
  EXPECT_TRUE(ops.empty());
  vekt_device_destroy(dev);
}

TEST(FdfBundle, EveryKindIsDrawn) {
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  ASSERT_EQ(importFdf(b.get(), fdf("all-kinds.fdf"), nullptr, 2), 0) << vekt_get_error();
  int n = 0;
  ASSERT_EQ(vekt_pdf_fdf_bundle_count_annotations(b.get(), &n, kNoOffset, kBigPage, 0), 0);
  // Ink, line, square, circle, polygon, polyline, highlight, free text, stamp, note; the
  // pop-up travels with its parent and is not drawn on its own.
  EXPECT_EQ(n, 10);
  std::vector<RecordedOp> ops;
  vekt_device* dev = vpt::newRecorder(&ops);
  ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, kNoOffset, kBigPage, 0), 0) << vekt_get_error();
  vekt_device_destroy(dev);
  long fills = 0, strokes = 0, curves = 0, rops = 0;
  for (const RecordedOp& op : ops) {
    fills += op.name == "fill";
    strokes += op.name == "stroke";
    curves += op.name == "curveto";
    rops += op.name == "setrop3";
  }
  EXPECT_GT(fills, 5);    // square, polygon, highlight, arrow heads, text glyphs
  EXPECT_GT(strokes, 8);
  EXPECT_GT(curves, 8);   // circle and glyph outlines
  EXPECT_GE(rops, 1);     // the highlight multiplies
}

TEST(FdfBundle, DrawnIntoAPaintDeviceAtTheRightPlace) {
  vekt_image* img = vekt_new_png_image(600, 400, 24, 0, 1);
  ASSERT_TRUE(img);
  vekt_device* dev = vekt_new_paint_device(img, "", kBigPage, 0);
  ASSERT_TRUE(dev) << vekt_get_error();
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  const double red[3] = {1, 0, 0};
  ASSERT_EQ(importFdf(b.get(), fdf("ink.fdf"), red, 2), 0);
  const double offset[2] = {50, 100};
  ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, offset, kBigPage, 0), 0);
  unsigned char* data = nullptr;
  int stride = 0;
  ASSERT_EQ(vekt_image_get_data(vekt_paint_device_get_image(dev), &data, &stride, nullptr), 0);
  auto pixel = [&](int x, int y) { return data + static_cast<size_t>(400 - 1 - y) * stride + x * 3; };
  // The ink's first segment runs from (100, 100) to (200, 100), drawn at y = 200.
  const unsigned char* on = pixel(200, 200);
  EXPECT_GT(on[0], 200);
  EXPECT_LT(on[1], 80);
  // Where it would be without the offset stays white.
  const unsigned char* off = pixel(150, 100);
  EXPECT_GT(off[1], 200);
  vekt_device_destroy(dev);
}

TEST(FdfBundle, BadInputFails) {
  TempDir dir;
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  vpt::writeFile(dir.file("junk.fdf"), "not an fdf document");
  EXPECT_NE(importFdf(b.get(), dir.file("junk.fdf"), nullptr, 2), 0);
  EXPECT_STRNE(vekt_get_error(), "");
  // A PDF is no FDF.
  EXPECT_NE(importFdf(b.get(), vpt::dataPath("pdf/asym.pdf"), nullptr, 2), 0);
  EXPECT_NE(importFdf(b.get(), fdf("ink.fdf"), nullptr, 1), 0);
  const double nan3[3] = {NAN, 0, 0};
  EXPECT_NE(importFdf(b.get(), fdf("ink.fdf"), nan3, 2), 0);
  int n = -1;
  ASSERT_EQ(vekt_pdf_fdf_bundle_count_annotations(b.get(), &n, kNoOffset, kBigPage, 0), 0);
  EXPECT_EQ(n, 0);
  EXPECT_NE(vekt_pdf_fdf_bundle_import_fdf(nullptr, vekt_new_file_istream(fdf("ink.fdf").c_str()),
                                           "", "", "utf-8", nullptr, 0),
            0);
}

TEST(FdfBundle, OversizedDocumentsAreRefusedWhole) {
  TempDir dir;
  std::string big = "%FDF-1.2\n1 0 obj << /FDF << /Annots [";
  for (int i = 0; i < 20001; ++i) big += "<< /Subtype /Square /Rect [0 0 1 1] >>";
  big += "] >> >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  vpt::writeFile(dir.file("many.fdf"), big);
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  EXPECT_NE(importFdf(b.get(), dir.file("many.fdf"), nullptr, 2), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("Too many FDF annotations"), std::string::npos)
      << vekt_get_error();
  int n = -1;
  ASSERT_EQ(vekt_pdf_fdf_bundle_count_annotations(b.get(), &n, kNoOffset, kBigPage, 0), 0);
  EXPECT_EQ(n, 0);
}

// Modes 0 and 3 become annotations of the file: editable with the lock flags cleared, or
// locked; with the title and name given, their appearance drawn in the given colour.
TEST(FdfBundle, ImportIntoPdfAsEditableAndLockedAnnotations) {
  TempDir dir;
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
  ASSERT_TRUE(pdf);
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  const double green[3] = {0, 1, 0};
  ASSERT_EQ(importFdf(b.get(), fdf("ink.fdf"), green, 0, "Editor \xc3\x84", "ink-editable"), 0);
  ASSERT_EQ(importFdf(b.get(), fdf("two-pages.fdf"), nullptr, 3, "Lock", "locked"), 0);
  ASSERT_EQ(vekt_pdf_file_import_fdf_bundle(pdf, b.get(), 20.0), 0) << vekt_get_error();
  // The bundle may go before the file is written.
  b.reset();
  std::string out = dir.file("annots.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;

  ASSERT_EQ(vpt::run({"qpdf", "--qdf", "--object-streams=disable", out, dir.file("q.pdf")}), 0);
  std::string dump = vpt::readFile(dir.file("q.pdf"));
  // Editable ink: its /F 4 stays without lock bits; title and name as given.
  EXPECT_NE(dump.find("/NM (ink-editable)"), std::string::npos);
  EXPECT_NE(dump.find("/Subtype /Ink"), std::string::npos);
  // Locked annotations: flags 128 | 512; the far square (outside page 0) is left out.
  size_t lockedCount = 0, pos = 0;
  while ((pos = dump.find("/F 640", pos)) != std::string::npos) ++lockedCount, ++pos;
  EXPECT_EQ(lockedCount, 2u);
  EXPECT_NE(dump.find("/NM (locked)"), std::string::npos);
  EXPECT_NE(dump.find("/NM (locked-2)"), std::string::npos);
  EXPECT_EQ(dump.find("/NM (locked-3)"), std::string::npos);
  EXPECT_NE(dump.find("/T (Lock)"), std::string::npos);

  // The ink is painted green where it lies: (100,100)-(200,100) on a 300 x 300 page.
  vpt::Raster r = vpt::rasterise(dir, out, 72);
  ASSERT_EQ(r.width, 300);
  const unsigned char* p = r.at(150, 300 - 100);
  EXPECT_TRUE(p[1] > 200 && p[0] < 80 && p[2] < 80) << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  // The square of page 2 (index 1) keeps its red.
  vpt::Raster r2 = vpt::rasterise(dir, out, 72, 2);
  const unsigned char* q = r2.at(21, 300 - 40);
  EXPECT_TRUE(q[0] > 200 && q[1] < 80) << int(q[0]) << "," << int(q[1]);
}

// An annotation with an appearance of its own keeps it, also after the bundle is gone;
// editable mode clears the lock flags it came with.
TEST(FdfBundle, OwnAppearanceSurvivesTheBundleAndEditableClearsLocks) {
  TempDir dir;
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
  ASSERT_TRUE(pdf);
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  ASSERT_EQ(importFdf(b.get(), fdf("stamp-ap.fdf"), nullptr, 0, "", ""), 0) << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_import_fdf_bundle(pdf, b.get(), 0), 0) << vekt_get_error();
  b.reset();
  std::string out = dir.file("stamp.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  vpt::Raster r = vpt::rasterise(dir, out, 72);
  const unsigned char* p = r.at(120, 100 - 50);
  EXPECT_TRUE(p[2] > 200 && p[0] < 60 && p[1] < 60) << int(p[0]) << "," << int(p[1]);
  ASSERT_EQ(vpt::run({"qpdf", "--qdf", "--object-streams=disable", out, dir.file("q.pdf")}), 0);
  std::string dump = vpt::readFile(dir.file("q.pdf"));
  size_t at = dump.find("/Subtype /Stamp");
  ASSERT_NE(at, std::string::npos);
  size_t begin = dump.rfind(" obj", at), end = dump.find("endobj", at);
  std::string stamp = dump.substr(begin, end - begin);
  EXPECT_NE(stamp.find("/F 4\n"), std::string::npos) << stamp;
  EXPECT_EQ(stamp.find("/NM"), std::string::npos) << stamp;
}

TEST(FdfBundle, DrawnModeImportsAsPathsInALockedPageAnnotation) {
  TempDir dir;
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
  ASSERT_TRUE(pdf);
  BundlePtr b(vekt_pdf_new_fdf_bundle());
  const double magenta[3] = {1, 0, 1};
  ASSERT_EQ(importFdf(b.get(), fdf("two-pages.fdf"), magenta, 2), 0);
  ASSERT_EQ(vekt_pdf_file_import_fdf_bundle(pdf, b.get(), 0), 0) << vekt_get_error();
  std::string out = dir.file("drawn.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, out), 0);
  vekt_destroy_pdf_file(pdf);
  EXPECT_TRUE(vpt::qpdfCheckClean(out));
  vpt::Raster r = vpt::rasterise(dir, out, 72);
  // The circle at 120..160 x 20..60: its left edge at x = 120.5, y = 40.
  bool found = false;
  for (int x = 118; x <= 124; ++x) {
    const unsigned char* p = r.at(x, 100 - 40);
    if (p[0] > 200 && p[2] > 200 && p[1] < 80) found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
