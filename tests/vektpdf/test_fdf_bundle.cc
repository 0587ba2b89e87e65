// FDF bundles: import in the three modes, drawing as paths shifted by an offset and in the
// given colour, counting per page, and import into PDF files as editable or locked
// annotations.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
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

// The drawn annotations of all-kinds.fdf in document order, as the document gives them.
struct FixtureKind {
  const char* subtype;
  double rect[4];
  bool hasColour;  // /C given
  double colour[3];
};
const FixtureKind kAllKinds[] = {
    {"/Ink", {17, 17, 103, 63}, true, {1, 0, 0}},
    {"/Line", {145, 40, 255, 60}, true, {0, 0, 1}},
    {"/Square", {300, 20, 380, 80}, true, {0, 0.5, 0}},
    {"/Circle", {400, 20, 480, 80}, true, {1, 0, 1}},
    {"/Polygon", {15, 115, 85, 185}, true, {0, 0, 0}},
    {"/PolyLine", {110, 110, 250, 190}, true, {0.5, 0, 0}},
    {"/Highlight", {300, 160, 400, 180}, true, {1, 1, 0}},
    {"/FreeText", {20, 250, 200, 300}, false, {0, 0, 0}},
    {"/Stamp", {300, 250, 500, 320}, true, {0, 0.6, 0}},
    {"/Text", {520, 250, 540, 270}, true, {1, 0.8, 0}},
};

// What one annotation drew into the recorder: the extent of its path points (control
// points included), the colours current at each fill and stroke, and its raster operation
// and dash.
struct Drawing {
  double extent[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  std::set<std::array<long, 3>> fills, strokes;
  int rop = 0;
  int dashes = 0;
};

std::array<long, 3> colourKey(const double c[3]) {
  return {std::lround(c[0] * 1000), std::lround(c[1] * 1000), std::lround(c[2] * 1000)};
}

// Splits the recording of a bundle's drawing into one Drawing per annotation: each comes
// inside a save level of its own, after the clip to the page box.
std::vector<Drawing> splitDrawings(const std::vector<RecordedOp>& ops) {
  std::vector<Drawing> out;
  std::vector<std::array<double, 3>> colours(1, std::array<double, 3>{0, 0, 0});
  int depth = 0;
  bool inside = false;
  for (const RecordedOp& op : ops) {
    if (op.name == "gsave") {
      ++depth;
      colours.push_back(colours.back());
    } else if (op.name == "grestore") {
      --depth;
      colours.pop_back();
      if (depth == 0) inside = false;
    } else if (op.name == "clip" && depth == 1) {
      out.emplace_back();
      inside = true;
    } else if (inside) {
      Drawing& d = out.back();
      if (op.name == "setrgbcolor") {
        colours.back() = {op.args[0], op.args[1], op.args[2]};
      } else if (op.name == "moveto" || op.name == "lineto" || op.name == "curveto") {
        for (size_t i = 0; i + 1 < op.args.size(); i += 2) {
          d.extent[0] = std::min(d.extent[0], op.args[i]);
          d.extent[1] = std::min(d.extent[1], op.args[i + 1]);
          d.extent[2] = std::max(d.extent[2], op.args[i]);
          d.extent[3] = std::max(d.extent[3], op.args[i + 1]);
        }
      } else if (op.name == "fill") {
        d.fills.insert(colourKey(colours.back().data()));
      } else if (op.name == "stroke") {
        d.strokes.insert(colourKey(colours.back().data()));
      } else if (op.name == "setrop3") {
        d.rop = static_cast<int>(op.args[0]);
      } else if (op.name == "setdash") {
        d.dashes = std::max(d.dashes, static_cast<int>(op.args[0]));
      }
    }
  }
  return out;
}

// Every kind of the all-kinds document, drawn with an offset: where its paths lie and in
// which colours it fills and strokes, with its own colours and with a colour given at import.
TEST(FdfBundle, EveryKindIsDrawnInPlaceAndInItsColours) {
  using Rgb = std::array<double, 3>;
  const Rgb red{1, 0, 0}, blue{0, 0, 1}, yellow{1, 1, 0}, darkGreen{0, 0.5, 0}, magenta{1, 0, 1},
      cyan{0, 1, 1}, black{0, 0, 0}, darkRed{0.5, 0, 0}, stampGreen{0, 0.6, 0},
      noteYellow{1, 0.8, 0}, given{0.2, 0.4, 0.6};
  // In the order of kAllKinds; the drawing stays inside the annotation's /Rect.
  struct Kind {
    double reach[4];  // the drawing spans at least this box
    bool exact;       // ... and no more
    std::vector<Rgb> fills, strokes;           // with the annotation's own colours
    std::vector<Rgb> givenFills, givenStrokes;  // with a colour given at import
    int rop;     // raster operation set, 0 for none
    int dashes;  // entries of the dash pattern
  } kinds[] = {
      // Ink: its strokes' own points.
      {{20, 20, 100, 60}, true, {}, {red}, {}, {given}, 0, 0},
      // Line: the closed arrow at its end is filled with the interior colour.
      {{150, 50, 250, 50}, false, {blue}, {blue}, {given}, {given}, 0, 0},
      // Square and circle keep their borders (width 3 and 2) inside the rectangle.
      {{301.5, 21.5, 378.5, 78.5}, true, {yellow}, {darkGreen}, {given}, {given}, 0, 0},
      {{401, 21, 479, 79}, true, {}, {magenta}, {}, {given}, 0, 2},
      // Polygon and polyline: their vertices (and the polyline's line endings).
      {{20, 120, 80, 180}, true, {cyan}, {black}, {given}, {given}, 0, 0},
      {{120, 120, 240, 180}, false, {}, {darkRed}, {}, {given}, 0, 0},
      // Highlight: its quad, multiplied onto the page.
      {{300, 160, 400, 180}, true, {yellow}, {}, {given}, {}, 0x88, 0},
      // Free text: in the colour of its default appearance, near the top left of its box.
      {{30, 288, 60, 292}, false, {blue}, {}, {given}, {}, 0, 0},
      // Stamp: a frame of width 4.2 (6% of the height) along the rectangle, the label inside.
      {{302.1, 252.1, 497.9, 317.9}, true, {stampGreen}, {stampGreen}, {given}, {given}, 0, 0},
      // Note: a filled icon whose outline stays black.
      {{520, 250, 540, 270}, true, {noteYellow}, {black}, {given}, {black}, 0, 0},
  };
  const double offset[2] = {12.5, -7.25};
  const double page[4] = {-1000, -1000, 2000, 2000};
  for (bool recolour : {false, true}) {
    SCOPED_TRACE(recolour ? "colour given" : "own colours");
    BundlePtr b(vekt_pdf_new_fdf_bundle());
    ASSERT_EQ(importFdf(b.get(), fdf("all-kinds.fdf"), recolour ? given.data() : nullptr, 2), 0)
        << vekt_get_error();
    std::vector<RecordedOp> ops;
    vekt_device* dev = vpt::newRecorder(&ops);
    ASSERT_EQ(vekt_pdf_fdf_bundle_render(b.get(), dev, offset, page, 0), 0) << vekt_get_error();
    vekt_device_destroy(dev);
    std::vector<Drawing> drawings = splitDrawings(ops);
    static_assert(std::size(kinds) == std::size(kAllKinds), "one row per kind");
    ASSERT_EQ(drawings.size(), std::size(kinds));
    for (size_t k = 0; k < drawings.size(); ++k) {
      const Kind& kind = kinds[k];
      const double* rect = kAllKinds[k].rect;
      const Drawing& d = drawings[k];
      SCOPED_TRACE(kAllKinds[k].subtype);
      for (int i = 0; i < 2; ++i) {
        const double dxy = offset[i];
        // Lower edges: reached, and not below the rectangle; upper edges likewise.
        EXPECT_LE(d.extent[i], kind.reach[i] + dxy + 1e-6);
        EXPECT_GE(d.extent[i], rect[i] + dxy - 1e-6);
        EXPECT_GE(d.extent[i + 2], kind.reach[i + 2] + dxy - 1e-6);
        EXPECT_LE(d.extent[i + 2], rect[i + 2] + dxy + 1e-6);
        if (kind.exact) {
          EXPECT_NEAR(d.extent[i], kind.reach[i] + dxy, 1e-6);
          EXPECT_NEAR(d.extent[i + 2], kind.reach[i + 2] + dxy, 1e-6);
        }
      }
      std::set<std::array<long, 3>> fills, strokes;
      for (const Rgb& c : recolour ? kind.givenFills : kind.fills) fills.insert(colourKey(c.data()));
      for (const Rgb& c : recolour ? kind.givenStrokes : kind.strokes)
        strokes.insert(colourKey(c.data()));
      EXPECT_EQ(d.fills, fills);
      EXPECT_EQ(d.strokes, strokes);
      EXPECT_EQ(d.rop, kind.rop);
      EXPECT_EQ(d.dashes, kind.dashes);
    }
  }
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

// An appearance whose bytes come from an external file would travel into the documents
// the annotation is imported into.
TEST(FdfBundle, AppearanceTakingItsDataFromAnExternalFileIsRefused) {
  TempDir dir;
  for (bool external : {true, false}) {
    SCOPED_TRACE(external);
    const std::string fdfText =
        "%FDF-1.2\n1 0 obj\n<< /FDF << /Annots [2 0 R] >> >>\nendobj\n"
        "2 0 obj\n<< /Type /Annot /Subtype /Square /Page 0 /Rect [10 10 50 50] "
        "/AP << /N 3 0 R >> >>\nendobj\n3 0 obj\n" +
        vpt::streamObject("/Type /XObject /Subtype /Form /BBox [0 0 40 40]" +
                              std::string(external ? " /F (/etc/hostname)" : ""),
                          "0 0 40 40 re f") +
        "\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    vpt::writeFile(dir.file("ap.fdf"), fdfText);
    BundlePtr b(vekt_pdf_new_fdf_bundle());
    if (external) {
      EXPECT_NE(importFdf(b.get(), dir.file("ap.fdf"), nullptr, 0), 0);
      EXPECT_NE(std::string(vekt_get_error()).find("external file"), std::string::npos)
          << vekt_get_error();
    } else {
      EXPECT_EQ(importFdf(b.get(), dir.file("ap.fdf"), nullptr, 0), 0) << vekt_get_error();
    }
  }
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

// The entries of a number array (NaN for any that is no number); empty for a non-array.
std::vector<double> numbers(QPDFObjectHandle array) {
  std::vector<double> v;
  for (int i = 0; array.isArray() && i < array.getArrayNItems(); ++i)
    v.push_back(array.getArrayItem(i).isNumber() ? array.getArrayItem(i).getNumericValue() : NAN);
  return v;
}

// Modes 0 and 3 put every kind onto its page as an annotation of its own subtype at its
// rectangle, with an appearance made to fit it, the title and numbered names given, and the
// flags of the mode; the pop-up comes along with its parent.
TEST(FdfBundle, EveryKindBecomesAnAnnotationOfItsSubtype) {
  const double given[3] = {0.2, 0.4, 0.6};
  struct Mode {
    int mode;
    const double* colour;
    long long flags;
  } modes[] = {{VEKT_PDF_FDF_EDITABLE, nullptr, 4}, {VEKT_PDF_FDF_LOCKED, given, 4 | 128 | 512}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    TempDir dir;
    vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
    ASSERT_TRUE(pdf);
    BundlePtr b(vekt_pdf_new_fdf_bundle());
    ASSERT_EQ(importFdf(b.get(), fdf("all-kinds.fdf"), m.colour, m.mode, "Reviewer", "k"), 0)
        << vekt_get_error();
    // The pages are 300 points square; the border keeps the kinds that lie beyond.
    ASSERT_EQ(vekt_pdf_file_import_fdf_bundle(pdf, b.get(), 1000), 0) << vekt_get_error();
    b.reset();
    std::string out = dir.file("kinds.pdf");
    ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
    vekt_destroy_pdf_file(pdf);
    std::string report;
    EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;

    QPDF q;
    q.processFile(out.c_str());
    std::vector<QPDFObjectHandle> pages = q.getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    // The imported ones are told apart from the page's own note by their names.
    std::map<std::string, QPDFObjectHandle> byName;
    QPDFObjectHandle popup;
    QPDFObjectHandle annots = pages[0].getKey("/Annots");
    ASSERT_TRUE(annots.isArray());
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (a.getKey("/NM").isString()) byName[a.getKey("/NM").getUTF8Value()] = a;
      if (a.getKey("/Subtype").isName() && a.getKey("/Subtype").getName() == "/Popup") popup = a;
    }
    for (size_t k = 0; k < std::size(kAllKinds); ++k) {
      const FixtureKind& kind = kAllKinds[k];
      SCOPED_TRACE(kind.subtype);
      std::string name = k == 0 ? "k" : "k-" + std::to_string(k + 1);
      ASSERT_TRUE(byName.count(name)) << name;
      QPDFObjectHandle a = byName[name];
      ASSERT_TRUE(a.getKey("/Subtype").isName());
      EXPECT_EQ(a.getKey("/Subtype").getName(), kind.subtype);
      EXPECT_EQ(a.getKey("/T").getUTF8Value(), "Reviewer");
      ASSERT_TRUE(a.getKey("/F").isInteger());
      EXPECT_EQ(a.getKey("/F").getIntValue(), m.flags);
      EXPECT_EQ(a.getKey("/P").getObjGen(), pages[0].getObjGen());
      EXPECT_FALSE(a.hasKey("/Page"));
      // The rectangle holds the document's own, grown by at most a point where a border
      // reaches beyond it.
      std::vector<double> rect = numbers(a.getKey("/Rect"));
      ASSERT_EQ(rect.size(), 4u);
      for (int i = 0; i < 2; ++i) {
        EXPECT_LE(rect[i], kind.rect[i] + 1e-3) << i;
        EXPECT_GE(rect[i], kind.rect[i] - 1) << i;
        EXPECT_GE(rect[i + 2], kind.rect[i + 2] - 1e-3) << i + 2;
        EXPECT_LE(rect[i + 2], kind.rect[i + 2] + 1) << i + 2;
      }
      // The appearance covers the rectangle exactly, so it is shown without scaling.
      QPDFObjectHandle ap = a.getKey("/AP").getKey("/N");
      ASSERT_TRUE(ap.isStream());
      std::vector<double> bbox = numbers(ap.getDict().getKey("/BBox"));
      ASSERT_EQ(bbox.size(), 4u);
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(bbox[i], rect[i], 1e-3) << i;
      EXPECT_GT(ap.getStreamData(qpdf_dl_generalized)->getSize(), 0u);
      std::vector<double> c = numbers(a.getKey("/C"));
      if (m.colour) {
        ASSERT_EQ(c.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], m.colour[i], 1e-3);
        // An interior colour, where there is one, goes the same way.
        std::vector<double> ic = numbers(a.getKey("/IC"));
        ASSERT_TRUE(ic.empty() || ic.size() == 3u);
        for (size_t i = 0; i < ic.size(); ++i) EXPECT_NEAR(ic[i], m.colour[i], 1e-3);
      } else if (kind.hasColour) {
        ASSERT_EQ(c.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], kind.colour[i], 1e-3);
      }
    }
    // The square's pop-up is on the page too, tied to it both ways.
    ASSERT_TRUE(popup.isDictionary());
    QPDFObjectHandle square = byName["k-3"];  // the third annotation of the document
    EXPECT_EQ(popup.getKey("/Parent").getObjGen(), square.getObjGen());
    EXPECT_EQ(square.getKey("/Popup").getObjGen(), popup.getObjGen());
    EXPECT_EQ(popup.getKey("/P").getObjGen(), pages[0].getObjGen());
    // Nothing landed on the other pages: each keeps its own single note.
    for (size_t p = 1; p < pages.size(); ++p) {
      QPDFObjectHandle other = pages[p].getKey("/Annots");
      ASSERT_TRUE(other.isArray());
      EXPECT_EQ(other.getArrayNItems(), 1) << p;
    }
  }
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
