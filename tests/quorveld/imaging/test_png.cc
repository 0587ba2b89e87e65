// PngReader and PngWriter: files of other writers (palette, 16-bit, grey+alpha, RGBA,
// interlaced, 1-bit grey, and renderings made by plotting programs, checked against
// libpng's own decoding), resolutions, round trips through the writer and the paint
// device, and the failure texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "pngreader.h"
#include "pngshrink.h"
#include "pngwriter.h"
#include "quorexception.h"
#include "stderrcapture.h"
#include "tempdir.h"
#ifdef QUOR_TEST_WITH_VEKT
#include "vekt.h"
#endif

namespace {

std::string fixture(const char* name) { return std::string(QUOR_PNG_FIXTURES) + "/" + name; }

// Leaves the reader after its last row, where a further readRow throws, so a second pass needs a
// new open.
std::vector<std::vector<unsigned char>> readAll(Quorvel::PngReader& r) {
  std::vector<std::vector<unsigned char>> rows;
  for (png_uint_32 y = 0; y < r.height; ++y) {
    r.readRow();
    // Copied at once, since rowBuffer belongs to the reader; the result stays valid after the next
    // readRow, open or close.
    rows.emplace_back(r.rowBuffer, r.rowBuffer + r.rowBytes);
  }
  return rows;
}

TEST(PngReader, HeaderAndRowsOfForeignFiles) {
  struct Case {
    const char* file;
    bool expand;
    png_uint_32 w, h;
    int depth, color, interlace;
    // Bytes as delivered, not as stored: a palette or 1-bit pixel takes one byte (10 for
    // grey1.png), expansion makes three of it (5 pixels give 15), a 16-bit sample takes two (4
    // give 8), and alpha is dropped (3 RGBA pixels give 9, not 12). Depth and colour type stay
    // those of the file even when the palette is expanded.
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
    // close also has to clear the header fields, so that nothing of the last file can be taken for
    // the next one's.
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(r.width, 0u);
    EXPECT_EQ(r.rowBytes, 0u);
    EXPECT_EQ(r.fileName, "");
  }
}

// A file decoded by libpng's simplified API: its size and every colour sample, row
// after row, widened to unsigned; alpha samples are left out.
struct Decoded {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<unsigned> samples;
  std::string error;
};

// On failure only error is set and the size stays 0, so callers check error before they compare
// samples. The format must keep its colours ahead of alpha and must not be a colour-mapped one, as
// the loop below picks samples by position.
Decoded decodeSimplified(const std::string& path, png_uint_32 format) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    d.error = image.message;
    return d;
  }
  // Set between the two libpng calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the second call go by the value stored here.
  image.format = format;
  std::vector<unsigned char> buffer(PNG_IMAGE_SIZE(image));
  // The row stride 0 packs the rows without gaps, so one running pixel index covers the whole
  // image. The background may be null because files with alpha are asked for with alpha; a format
  // without it would make libpng blend the pixels, and the samples would no longer be those of the
  // file.
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) {
    d.error = image.message;
    return d;
  }
  d.width = image.width;
  d.height = image.height;
  const unsigned channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  // Alpha counts as a channel when stepping from pixel to pixel but is not copied: RGBA has 4
  // channels and 3 colours, so pixel 1 gives the samples at 4, 5 and 6.
  const unsigned colours = (format & PNG_FORMAT_FLAG_ALPHA) != 0 ? channels - 1 : channels;
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  const bool wide = PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format) == 2;
  // Read through this pointer only for two-byte formats, whose samples libpng stores in the
  // machine's byte order; readerSamples joins the reader's big-endian pairs to the same numbers.
  const png_uint_16* wideSamples = reinterpret_cast<const png_uint_16*>(buffer.data());
  for (size_t i = 0; i < pixels; ++i) {
    for (unsigned c = 0; c < colours; ++c) {
      const size_t at = i * channels + c;
      d.samples.push_back(wide ? wideSamples[at] : buffer[at]);
    }
  }
  return d;
}

// Every colour sample PngReader delivers, in the layout of Decoded: 16-bit samples
// joined from their two bytes, palette indices looked up in the file's palette.
std::vector<unsigned> readerSamples(Quorvel::PngReader& r, bool indices) {
  png_colorp palette = nullptr;
  int count = 0;
  if (indices) r.readPalette(&palette, &count);
  std::vector<unsigned> samples;
  for (const std::vector<unsigned char>& row : readAll(r)) {
    if (r.bitDepth == 16) {
      // High byte first: the bytes 121 and 24 give 121 * 256 + 24 = 31000.
      for (size_t i = 0; i + 1 < row.size(); i += 2) samples.push_back(row[i] * 256u + row[i + 1]);
    } else if (indices) {
      for (unsigned char index : row) {
        // Keeps the lookups below inside the palette, and also catches a missing one, where count
        // is 0 and the pointer null. The list returned is then short, so the caller's comparison
        // fails as well.
        if (index >= count) {
          ADD_FAILURE() << "index " << int(index) << " beyond a palette of " << count;
          return samples;
        }
        samples.push_back(palette[index].red);
        samples.push_back(palette[index].green);
        samples.push_back(palette[index].blue);
      }
    } else {
      samples.insert(samples.end(), row.begin(), row.end());
    }
  }
  return samples;
}

// Where two sample lists part, for a readable failure instead of a dump of both.
std::string firstDifference(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  // The sizes are compared first because the loop below indexes both lists by the length of a.
  if (a.size() != b.size())
    return std::to_string(a.size()) + " samples against " + std::to_string(b.size());
  size_t differing = 0;
  size_t first = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // The old count is tested, so first is set at the first difference and then kept. For {1, 2,
    // 3} and {1, 5, 9} the text is "2 samples differ, the first at 1: 2 against 5". Equal lists
    // give an empty text, which is what the test expects.
    if (differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " samples differ, the first at " + std::to_string(first) +
         ": " + std::to_string(a[first]) + " against " + std::to_string(b[first]);
}

// Files written by plotting programs (a 1-bit grey rendering, 8-bit RGB renderings with a
// colour profile) and the hand-made fixtures of the colour types those lack: the reader
// delivers the size and the very samples libpng's simplified API decodes from the file.
TEST(PngReader, SamplesEqualLibpngsOwnDecoding) {
  const std::string plots = std::string(QUOR_SOURCE_DIR) + "/tests/data/hpgl/";
  const struct Case {
    std::string path;
    bool expand;
    png_uint_32 w, h;
    png_uint_32 rowBytes;
    png_uint_32 format;  // the simplified API's layout holding the same samples
    bool indices;        // the reader hands out palette indices
  } cases[] = {
      {plots + "plotutils.png", false, 600, 600, 600, PNG_FORMAT_GRAY, false},
      {plots + "pstoedit_shapes.png", false, 800, 600, 2400, PNG_FORMAT_RGB, false},
      {plots + "gnuplot.png", false, 600, 420, 1800, PNG_FORMAT_RGB, false},
      {fixture("palette4.png"), true, 5, 3, 15, PNG_FORMAT_RGB, false},
      {fixture("palette4.png"), false, 5, 3, 5, PNG_FORMAT_RGB, true},
      {fixture("grey16.png"), false, 4, 2, 8, PNG_FORMAT_LINEAR_Y, false},
      {fixture("greyalpha.png"), false, 3, 2, 3, PNG_FORMAT_GA, false},
      {fixture("rgba.png"), false, 3, 2, 9, PNG_FORMAT_RGBA, false},
      {fixture("interlaced.png"), false, 9, 9, 27, PNG_FORMAT_RGB, false},
  };
  for (const Case& c : cases) {
    // palette4.png is in the table twice, so the path alone would not tell which case failed.
    SCOPED_TRACE(c.path + (c.expand ? " expanded" : ""));
    const Decoded expected = decodeSimplified(c.path, c.format);
    // Stops the test here, as a failed decoding has no samples worth comparing with.
    ASSERT_EQ(expected.error, "");
    ASSERT_EQ(expected.width, c.w);
    ASSERT_EQ(expected.height, c.h);

    Quorvel::PngReader r;
    r.open(c.path, c.expand);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
    ASSERT_EQ(r.rowBytes, c.rowBytes);
    EXPECT_EQ(firstDifference(readerSamples(r, c.indices), expected.samples), "");
  }
}

// One reader goes through all the files without a close in between, so open must also work on a
// reader that still has a file open. The rows are copies and do not depend on that.
TEST(PngReader, SampleValues) {
  Quorvel::PngReader r;
  // 1-bit grey: one byte per pixel, widened to 0 and 255.
  r.open(fixture("grey1.png"), false);
  auto rows = readAll(r);
  // A chequerboard that starts with black: pixel (0,0) is 0 and pixel (1,0) is 255.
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
  // Pixel x of row y is (x, y, 7), so an alpha byte left in would shift all that follows it.
  EXPECT_EQ(rows[1], (std::vector<unsigned char>{0, 1, 7, 1, 1, 7, 2, 1, 7}));
  r.open(fixture("greyalpha.png"), false);
  rows = readAll(r);
  EXPECT_EQ(rows[1], (std::vector<unsigned char>{1, 51, 101}));
  // 16-bit samples stay 16-bit, big-endian.
  r.open(fixture("grey16.png"), false);
  rows = readAll(r);
  // Bytes 2 and 3 are the second pixel of the row.
  EXPECT_EQ(rows[1][2] * 256 + rows[1][3], 31000);
  // No palette: null and 0.
  r.readPalette(&pal, &n);
  // Both variables still hold the palette of palette4.png and its 3 entries, so this shows that
  // readPalette overwrites them and does not merely leave them alone.
  EXPECT_EQ(pal, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(PngReader, InterlacedFilesAreReadWhole) {
  Quorvel::PngReader r;
  r.open(fixture("interlaced.png"), false);
  auto rows = readAll(r);
  for (unsigned y = 0; y < 9; ++y) {
    for (unsigned x = 0; x < 9; ++x) {
      // Red tells the column, green the row and blue their sum, so a pixel put in the wrong place
      // by one of the interlace passes shows up. The largest value is 20 * 8 = 160, which fits a
      // byte.
      EXPECT_EQ(rows[y][3 * x], 20 * x) << x << "," << y;
      EXPECT_EQ(rows[y][3 * x + 1], 20 * y);
      EXPECT_EQ(rows[y][3 * x + 2], x + y);
    }
  }
  EXPECT_THROW(r.readRow(), Quorvel::Exception);  // past the last row
}

TEST(PngReader, Resolutions) {
  struct Case {
    const char* file;
    // The file holds pixels per metre, and 0.0254 metres make an inch: 2835 gives 72.009 dpi. A
    // file without a resolution reports 0.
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
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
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
  // Closing after a failed open must be harmless, and the reader must be usable again afterwards.
  r.close();

  r.open(fixture("truncated.png"), false);
  try {
    // The header is intact, so open succeeds and the error comes from one of the rows; the first
    // throw ends the loop. Only the start of the text is compared, because the rest is the cause
    // as reported from below.
    for (int i = 0; i < 40; ++i) r.readRow();
    FAIL() << "no exception";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Png-Error reading row data from file " + fixture("truncated.png") + ": ", 0), 0u)
        << e.what();
  }
  r.close();
  EXPECT_FALSE(r.isOpen());
}

TEST(PngReader, ClosingEarlyIsNoError) {
  // Declared outside the inner block so that it outlives the reader and also catches what the
  // destructor prints.
  QuorTest::StderrCapture capture;
  {
    Quorvel::PngReader r;
    r.open(fixture("rgba.png"), false);
    // One row of two is read, so close meets a file with image data left over.
    r.readRow();
    r.close();
    r.open(fixture("grey1.png"), false);
    r.readRow();
  }  // the destructor closes
  EXPECT_EQ(capture.text().find("Png-Error reading"), std::string::npos);
  EXPECT_EQ(capture.text().find("ERROR"), std::string::npos) << capture.text();
}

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
        // The largest sample is 4 * 40 + 20 = 180, so the cast loses nothing and the values read
        // back can be compared with the same formula.
        for (unsigned i = 0; i < w.rowBytes; ++i) w.chunkBuffer[i] = static_cast<png_byte>(y * 40 + i);
        w.writeChunk();
      }
      w.close();
      EXPECT_EQ(w.fileName, "");
    }
    // Needs pngcheck on the path; a missing tool gives a nonzero status and fails the test.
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

TEST(PngWriter, PaletteChunksOfRows) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("pal.png");
  png_color pal[2] = {{0, 0, 0}, {10, 20, 30}};
  {
    Quorvel::PngWriter w;
    // The last argument is the number of rows per chunk: the 4 rows go out in two writeChunk
    // calls, each with 2 * rowBytes bytes filled. Neither finish nor close is called, so the end
    // of the block has to complete the file before the reader opens it.
    w.open(path, 4, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, pal, 2, 2);
    for (int chunk = 0; chunk < 2; ++chunk) {
      for (unsigned i = 0; i < 2 * w.rowBytes; ++i) w.chunkBuffer[i] = static_cast<png_byte>(i % 2);
      w.writeChunk();
    }
  }
  Quorvel::PngReader r;
  r.open(path, true);
  auto rows = readAll(r);
  // Expanded to RGB, bytes 3 to 5 are the second pixel, which has index 1 and so the colour 10,
  // 20, 30.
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
  try {
    // The file itself can be created here, so the error comes from libpng and not from the system,
    // and has another text than the one above.
    w.open(path, 1, 1, 7, PNG_COLOR_TYPE_RGB, 0, nullptr, 0, 1);  // no such bit depth
    FAIL() << "no exception";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Png-Error writing file " + path + ": ", 0), 0u) << e.what();
  }
  w.close();
  // Without an open file there is no chunk to write, and the call must throw.
  EXPECT_THROW(w.writeChunk(), Quorvel::Exception);
}

// Writes `rows` (8-bit samples) as a PNG of the given colour type.
void writeRows(const std::string& path, png_uint_32 width, int colorType,
               const std::vector<std::vector<unsigned char>>& rows) {
  Quorvel::PngWriter w;
  w.open(path, width, static_cast<png_uint_32>(rows.size()), 8, colorType, 0, nullptr, 0, 1);
  for (const auto& row : rows) {
    // The copy goes by the length of the row, not of the buffer, so each row must have exactly
    // width times channels samples, alpha included.
    std::copy(row.begin(), row.end(), w.chunkBuffer);
    w.writeChunk();
  }
  w.finish();
}

TEST(PngShrink, BlocksAreAveragedAndTheResolutionWritten) {
  QuorTest::TempDir dir;
  struct Case {
    const char* what;
    png_uint_32 width;
    int colorType;
    unsigned factor;
    std::vector<std::vector<unsigned char>> rows;
    // One output sample is the mean of a factor by factor block. In the grey case 0, 1, 0, 0
    // average 0.25 and give 0, and 255, 255, 0, 255 average 191.25 and give 191. The blue samples
    // of the RGB case average 127.5 and give 128, so halves go up. Alpha is dropped and gives no
    // weight: 100, 200, 100, 200 make 150 although alpha is 0 in the first row.
    std::vector<std::vector<unsigned char>> want;
  } cases[] = {
      {"grey, rounded to the nearest", 4, 0, 2,
       {{0, 1, 255, 255}, {0, 0, 0, 255}},
       {{0, 191}}},
      {"RGB, each sample on its own", 2, 2, 2,
       {{10, 0, 255, 20, 0, 255}, {30, 0, 0, 40, 0, 0}},
       {{25, 0, 128}}},
      {"grey with alpha comes out grey", 2, 4, 2,
       {{100, 0, 200, 0}, {100, 9, 200, 9}},
       {{150}}},
      {"factor 1 copies", 2, 0, 1, {{7, 8}}, {{7, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The names are the same in each case, so the files of the case before have to be replaced.
    const std::string from = dir.file("large.png");
    const std::string to = dir.file("small.png");
    writeRows(from, c.width, c.colorType, c.rows);
    // PNG stores whole pixels per metre: 1.44 / 0.0254 = 56.69 becomes 57 and 0.5 / 0.0254 = 19.69
    // becomes 20. The two differ so that swapped axes would be noticed.
    Quorvel::shrinkPng(from, to, c.factor, 1.44, 0.5);
    EXPECT_EQ(0, std::system(("pngcheck -q " + to + " >/dev/null").c_str()));
    Quorvel::PngReader r;
    r.open(to, false);
    EXPECT_EQ(c.colorType == 2 ? 2 : 0, r.colorType);
    EXPECT_EQ(8, r.bitDepth);
    // Whole pixels per metre: 57 and 20.
    EXPECT_DOUBLE_EQ(57 * 0.0254, r.xResolution);
    EXPECT_DOUBLE_EQ(20 * 0.0254, r.yResolution);
    EXPECT_EQ(c.want, readAll(r));
  }
}

TEST(PngShrink, SidesThatAreNoMultipleAreRefused) {
  QuorTest::TempDir dir;
  const std::string from = dir.file("odd.png");
  // The height 2 can be halved but the width 3 cannot; one such side is enough for a refusal.
  writeRows(from, 3, 0, {{1, 2, 3}, {4, 5, 6}});
  try {
    Quorvel::shrinkPng(from, dir.file("small.png"), 2, 72, 72);
    ADD_FAILURE() << "shrunk";
  } catch (const Quorvel::Exception& e) {
    EXPECT_EQ("Cannot shrink " + from + " (3 x 2, depth 8) by 2.", std::string(e.what()));
  }
}

TEST(PngWriter, NeverWritesThroughALink) {
  QuorTest::TempDir dir;
  const std::string target = dir.writeFile("target", "keep");
  const std::string link = dir.file("job_0000");
  // Without the link, open would simply create a new file and the test would check nothing.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Quorvel::PngWriter w;
  EXPECT_THROW(w.open(link, 1, 1, 8, PNG_COLOR_TYPE_GRAY, 0, nullptr, 0, 1), Quorvel::CException);
  // The exception alone is not enough, since the target could have been emptied before it was
  // thrown.
  EXPECT_EQ(QuorTest::readFile(target), "keep");
}

#ifdef QUOR_TEST_WITH_VEKT
TEST(PngReader, ReadsWhatThePaintDeviceWrites) {
  QuorTest::TempDir dir;
  const std::string path = dir.file("paint.png");
  vekt_image* img = vekt_new_png_image(30, 20, 8, 0, 1);
  // In points, 72 to the inch: 30 pixels over 36 points, half an inch, make 60 dpi, and so do 20
  // pixels over 24 points.
  const double box[4] = {0, 0, 36, 24};  // 60 dpi
  vekt_device* dev = vekt_new_paint_device(img, path.c_str(), box, 0);
  ASSERT_NE(dev, nullptr);
  // The lower half of the page, as y runs upwards here. Image rows run downwards, so rows 0 to 9
  // stay white and rows 10 to 19 turn black.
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
  // The tolerance covers the rounding to whole pixels per metre: 60 dpi is 2362.2, and 2362 reads
  // back as 59.995.
  EXPECT_NEAR(r.xResolution, 60.0, 0.02);
  EXPECT_NEAR(r.yResolution, 60.0, 0.02);
  auto rows = readAll(r);
  EXPECT_EQ(rows[0][0], 255);
  EXPECT_EQ(rows[9][29], 255);
  EXPECT_EQ(rows[10][0], 0);
  EXPECT_EQ(rows[19][29], 0);
}
#endif

}  // namespace
