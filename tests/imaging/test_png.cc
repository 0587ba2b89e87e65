// PngReader and PngWriter: files of other writers (palette, 16-bit, grey+alpha, RGBA,
// interlaced, 1-bit grey), resolutions, round trips through the writer and the paint
// device, and the failure texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pngreader.h"
#include "pngwriter.h"
#include "quorexception.h"
#include "stderrcapture.h"
#include "tempdir.h"
#ifdef QUOR_TEST_WITH_VEKT
#include "vekt.h"
#endif

namespace {

// Fixture files with known pixels are opened through the reader, and their header fields, row
// bytes and palette are compared with fixed values. The writer is tested by reading its files
// back, so those tests depend on the reader being right. Both classes work in a set order: open,
// then rows or chunks one at a time through a shared buffer, then close, which resets the public
// fields. Failure tests compare message texts, in full where the wording is the product's own and
// by prefix where the ending is left open.
std::string fixture(const char* name) { return std::string(QUOR_PNG_FIXTURES) + "/" + name; }

// Expects a freshly opened reader, since it asks for exactly height rows. Each row is copied
// because the next readRow reuses the buffer.
std::vector<std::vector<unsigned char>> readAll(Quorvel::PngReader& r) {
  std::vector<std::vector<unsigned char>> rows;
  for (png_uint_32 y = 0; y < r.height; ++y) {
    r.readRow();
    rows.emplace_back(r.rowBuffer, r.rowBuffer + r.rowBytes);
  }
  return rows;
}

// Depth and colour type describe the file, while rowBytes describes what is delivered. The RGBA
// file keeps colour type 6 but gives 3 pixels of 3 bytes, 9 in all, and the 1-bit file gives 10
// bytes for 10 pixels.
TEST(PngReader, HeaderAndRowsOfForeignFiles) {
  struct Case {
    const char* file;
    bool expand;
    png_uint_32 w, h;
    int depth, color, interlace;
    png_uint_32 rowBytes;
  } cases[] = {
      {"palette4.png", false, 5, 3, 4, 3, 0, 5},
      {"palette4.png", true, 5, 3, 4, 3, 0, 15},
      {"grey16.png", false, 4, 2, 16, 0, 0, 8},
      {"greyalpha.png", false, 3, 2, 8, 4, 0, 3},
      {"rgba.png", false, 3, 2, 8, 6, 0, 9},
      {"interlaced.png", false, 9, 9, 8, 2, 1, 27},
      {"grey1.png", false, 10, 3, 1, 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Quorvel::PngReader r;
    r.open(fixture(c.file), c.expand);
    EXPECT_TRUE(r.isOpen());
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
    EXPECT_EQ(r.bitDepth, c.depth);
    EXPECT_EQ(r.colorType, c.color);
    EXPECT_EQ(r.interlaceType, c.interlace);
    EXPECT_EQ(r.rowBytes, c.rowBytes);
    EXPECT_EQ(r.fileName, fixture(c.file));
    EXPECT_EQ(readAll(r).size(), c.h);
    r.close();
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.rowBytes, 0u);
    EXPECT_EQ(r.fileName, "");
  }
}

// One reader is opened again and again without a close in between, so this also covers open on a
// reader that is already open.
TEST(PngReader, SampleValues) {
  Quorvel::PngReader r;
  // 1-bit grey: one byte per pixel, widened to 0 and 255.
  r.open(fixture("grey1.png"), false);
  auto rows = readAll(r);
  for (unsigned y = 0; y < 3; ++y)
    for (unsigned x = 0; x < 10; ++x) EXPECT_EQ(rows[y][x], (x + y) % 2 ? 255 : 0);
  // Palette: indices unless expanded.
  r.open(fixture("palette4.png"), false);
  rows = readAll(r);
  EXPECT_EQ(rows[1][0], 1);
  EXPECT_EQ(rows[2][3], 2);
  png_colorp pal = nullptr;
  int n = 0;
  r.readPalette(&pal, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(pal[2].blue, 255);
  EXPECT_EQ(pal[2].red, 0);
  r.open(fixture("palette4.png"), true);
  rows = readAll(r);
  EXPECT_EQ(rows[1][0], 0);    // index 1 = green
  EXPECT_EQ(rows[1][1], 255);
  // RGBA delivered as RGB, grey+alpha as grey.
  r.open(fixture("rgba.png"), false);
  rows = readAll(r);
  EXPECT_EQ(rows[1], (std::vector<unsigned char>{0, 1, 7, 1, 1, 7, 2, 1, 7}));
  r.open(fixture("greyalpha.png"), false);
  rows = readAll(r);
  EXPECT_EQ(rows[1], (std::vector<unsigned char>{1, 51, 101}));
  // 16-bit samples stay 16-bit, big-endian.
  r.open(fixture("grey16.png"), false);
  rows = readAll(r);
  EXPECT_EQ(rows[1][2] * 256 + rows[1][3], 31000);
  // No palette: null and 0.
  r.readPalette(&pal, &n);
  EXPECT_EQ(pal, nullptr);
  EXPECT_EQ(n, 0);
}

// The fixture's pixel at (x, y) is (20x, 20y, x + y), so a pixel put in the wrong place shows up.
// At 9 by 9 it reaches beyond the 8 by 8 interlace pattern.
TEST(PngReader, InterlacedFilesAreReadWhole) {
  Quorvel::PngReader r;
  r.open(fixture("interlaced.png"), false);
  auto rows = readAll(r);
  for (unsigned y = 0; y < 9; ++y) {
    for (unsigned x = 0; x < 9; ++x) {
      EXPECT_EQ(rows[y][3 * x], 20 * x) << x << "," << y;
      EXPECT_EQ(rows[y][3 * x + 1], 20 * y);
      EXPECT_EQ(rows[y][3 * x + 2], x + y);
    }
  }
  EXPECT_THROW(r.readRow(), Quorvel::Exception);  // past the last row
}

// PNG stores pixels per metre, so the expected value is that number times 0.0254: 2835 gives
// 72.009 dpi. Files expected to report no resolution give 0.
TEST(PngReader, Resolutions) {
  struct Case {
    const char* file;
    double dpi;
  } cases[] = {{"palette4.png", 2835 * 0.0254}, {"grey16.png", 0.0}, {"grey1.png", 0.0},
               {"rgba.png", 23622 * 0.0254}};
  for (const Case& c : cases) {
    Quorvel::PngReader r;
    r.open(fixture(c.file), false);
    EXPECT_DOUBLE_EQ(r.xResolution, c.dpi) << c.file;
    EXPECT_DOUBLE_EQ(r.yResolution, c.dpi) << c.file;
  }
  Quorvel::PngReader r;
  r.open(fixture("palette4.png"), false);
  EXPECT_NEAR(r.xResolution, 72.009, 1e-9);
}

TEST(PngReader, FailureTexts) {
  Quorvel::PngReader r;
  const std::string missing = "/nonexistent/plan.png";
  try {
    r.open(missing, false);
    FAIL() << "no exception";
  } catch (const Quorvel::CException& e) {
    EXPECT_STREQ(e.what(), "Error opening file /nonexistent/plan.png for reading: No such file or directory.");
    EXPECT_EQ(e.getFacility(), 0x8);
    EXPECT_EQ(e.getPriority(), 3);
  }
  EXPECT_FALSE(r.isOpen());

  try {
    r.open(fixture("notpng.png"), false);
    FAIL() << "no exception";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Png-Error reading file " + fixture("notpng.png") + ": Not a PNG file.");
  }
  r.close();

  // The header is intact, so open succeeds and the failure comes only while rows are read.
  r.open(fixture("truncated.png"), false);
  try {
    // The bound ends the loop if no row ever fails, and FAIL then reports it.
    for (int i = 0; i < 40; ++i) r.readRow();
    FAIL() << "no exception";
  } catch (const Quorvel::Exception& e) {
    // rfind with position 0 tests for a prefix; the text after it is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Png-Error reading row data from file " + fixture("truncated.png") + ": ", 0), 0u)
        << e.what();
  }
  r.close();
  EXPECT_FALSE(r.isOpen());
}

// The capture starts before the reader exists and is checked after the inner scope, so messages
// from both the explicit close and the destructor are seen.
TEST(PngReader, ClosingEarlyIsNoError) {
  QuorTest::StderrCapture capture;
  {
    Quorvel::PngReader r;
    r.open(fixture("rgba.png"), false);
    r.readRow();
    r.close();
    r.open(fixture("grey1.png"), false);
    r.readRow();
  }  // the destructor closes
  EXPECT_EQ(capture.text().find("Png-Error reading"), std::string::npos);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

// Sample values are y * 40 + i, at most 4 * 40 + 20 = 180, so they fit a byte without wrapping and
// differ between neighbouring rows.
TEST(PngWriter, RoundTripThroughTheReader) {
  QuorTest::TempDir dir;
  struct Case {
    int color;
    int channels;
  } cases[] = {{PNG_COLOR_TYPE_GRAY, 1}, {PNG_COLOR_TYPE_RGB, 3}};
  for (const Case& c : cases) {
    const std::string path = dir.file("out" + std::to_string(c.color) + ".png");
    {
      Quorvel::PngWriter w;
      EXPECT_EQ(w.rowsPerChunk, 1u);
      w.open(path, 7, 5, 8, c.color, PNG_INTERLACE_NONE, nullptr, 0, 1);
      EXPECT_EQ(w.rowBytes, 7u * c.channels);
      for (unsigned y = 0; y < 5; ++y) {
        for (unsigned i = 0; i < w.rowBytes; ++i) w.chunkBuffer[i] = static_cast<png_byte>(y * 40 + i);
        w.writeChunk();
      }
      w.close();
      EXPECT_EQ(w.fileName, "");
    }
    // The external pngcheck program judges the file independently of the reader; it must be
    // installed for this to pass.
    EXPECT_EQ(std::system(("pngcheck -q '" + path + "' >/dev/null").c_str()), 0);
    Quorvel::PngReader r;
    r.open(path, false);
    EXPECT_EQ(r.colorType, c.color);
    EXPECT_EQ(r.xResolution, 0.0);  // no resolution chunk
    auto rows = readAll(r);
    for (unsigned y = 0; y < 5; ++y)
      for (unsigned i = 0; i < r.rowBytes; ++i) EXPECT_EQ(rows[y][i], y * 40 + i);
  }
}

// Two chunks of two rows make up the four rows. There is no close call: leaving the scope must
// finish the file before it is read.
TEST(PngWriter, PaletteChunksOfRows) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("pal.png");
  png_color pal[2] = {{0, 0, 0}, {10, 20, 30}};
  {
    Quorvel::PngWriter w;
    w.open(path, 4, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, pal, 2, 2);
    for (int chunk = 0; chunk < 2; ++chunk) {
      for (unsigned i = 0; i < 2 * w.rowBytes; ++i) w.chunkBuffer[i] = static_cast<png_byte>(i % 2);
      w.writeChunk();
    }
  }
  Quorvel::PngReader r;
  r.open(path, true);
  auto rows = readAll(r);
  // Every row holds indices 0, 1, 0, 1. Expanded, pixel 1 takes bytes 3 to 5, which are 10, 20 and
  // 30 from palette entry 1.
  EXPECT_EQ(rows[3][3], 10);
  EXPECT_EQ(rows[3][5], 30);
  EXPECT_EQ(rows[3][0], 0);
}

TEST(PngWriter, FailureTexts) {
  Quorvel::PngWriter w;
  try {
    w.open("/nonexistent/out.png", 1, 1, 8, 0, 0, nullptr, 0, 1);
    FAIL() << "no exception";
  } catch (const Quorvel::CException& e) {
    EXPECT_STREQ(e.what(), "Error opening PNG file /nonexistent/out.png for writing: No such file or directory.");
    EXPECT_EQ(e.getFacility(), 0x8);
  }
  QuorTest::TempDir dir;
  const std::string path = dir.file("bad.png");
  // The same writer is used again after the failed open. This time the path is writable, so the
  // error comes from the PNG parameters.
  try {
    w.open(path, 1, 1, 7, PNG_COLOR_TYPE_RGB, 0, nullptr, 0, 1);  // no such bit depth
    FAIL() << "no exception";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Png-Error writing file " + path + ": ", 0), 0u) << e.what();
  }
  w.close();
  // Writing a chunk with no file open must throw.
  EXPECT_THROW(w.writeChunk(), Quorvel::Exception);
}

#ifdef QUOR_TEST_WITH_VEKT
// 30 pixels across 36 points, half an inch, make 60 dpi. Whole pixels per metre can't hold that
// exactly: 2362 gives about 59.995, hence the tolerance.
TEST(PngReader, ReadsWhatThePaintDeviceWrites) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("paint.png");
  vekt_image* img = vekt_new_png_image(30, 20, 8, 0, 1);
  const double box[4] = {0, 0, 36, 24};  // 60 dpi
  vekt_device* dev = vekt_new_paint_device(img, path.c_str(), box, 0);
  ASSERT_NE(dev, nullptr);
  const double a[2] = {0, 0}, b[2] = {36, 0}, c[2] = {36, 12}, d[2] = {0, 12};
  dev->type->moveto(dev, a);
  dev->type->lineto(dev, b);
  dev->type->lineto(dev, c);
  dev->type->lineto(dev, d);
  dev->type->fill(dev, VEKT_FILL_NONZERO);
  ASSERT_EQ(vekt_showpage(dev, 0), 0) << vekt_get_error();
  vekt_device_destroy(dev);
  Quorvel::PngReader r;
  r.open(path, true);
  EXPECT_EQ(r.bitDepth, 8);
  EXPECT_EQ(r.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_NEAR(r.xResolution, 60.0, 0.02);
  EXPECT_NEAR(r.yResolution, 60.0, 0.02);
  auto rows = readAll(r);
  // The filled rectangle covers y from 0 to 12 of 24, and y grows upwards while PNG rows run down,
  // so rows 0 to 9 stay white and rows 10 to 19 are black.
  EXPECT_EQ(rows[0][0], 255);
  EXPECT_EQ(rows[9][29], 255);
  EXPECT_EQ(rows[10][0], 0);
  EXPECT_EQ(rows[19][29], 0);
}
#endif

}  // namespace
