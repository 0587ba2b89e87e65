// Job helpers: crop box and native angle of PDFs made by Ghostscript and turned or
// encrypted by qpdf, the document-information key table, the PDF date texts under fixed
// time zones, and PNG files of every colour type as rendering-library images.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "jobutils.h"
#include "pngwriter.h"
#include "preview.hh"
#include "tempdir.h"
#include "testerrors.h"
#include "vekt.h"

namespace {

using QuorTest::TempDir;

// Returns the exit status of the shell, or -1 when it did not exit normally, so comparing with 0
// catches a missing tool (127) as well as a failed one.
int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string pngFixture(const char* name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/png/" + name;
}

TEST(PdfInfoKeys, TableAndOutOfRange) {
  const char* names[] = {"title",       "author",    "subject",   "keywords",  "creator",
                         "annotation",  "scale_anno", "submit_msg", "open_script", "dc_script",
                         "ws_script",   "ds_script", "wp_script", "dp_script"};
  // The library's numbers leave out 5 and 6, so from "annotation" on the key is the index plus 2:
  // index 5 gives 7 and index 13 gives 15.
  const int vektKeys[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (unsigned k = 0; k < 14; ++k) {
    SCOPED_TRACE(k);
    EXPECT_STREQ(names[k], Quorvel::pdfInfoKeyName(k));
    EXPECT_EQ(vektKeys[k], Quorvel::vektPdfInfoKey(k));
  }
  EXPECT_EQ(7, Quorvel::vektPdfInfoKey(preview::PDF_INFO_ANNOTATION));
  EXPECT_STREQ("dp_script", Quorvel::pdfInfoKeyName(preview::PDF_INFO_DP_SCRIPT));
  // 14 is the first index past the table; the name is then an empty string, not a null pointer.
  for (unsigned k : {14u, 15u, 1000u}) {
    EXPECT_EQ(-1, Quorvel::vektPdfInfoKey(k));
    EXPECT_STREQ("", Quorvel::pdfInfoKeyName(k));
  }
}

// A 600 x 800 page with the crop box (50, 60, 550, 700), made by Ghostscript, and
// variants of it made by qpdf.
class PdfPageBoxTest : public ::testing::Test {
 protected:
  // The crop box differs from the page size on all four sides, so reporting the page's full box
  // instead would fail the tests.
  void SetUp() override {
    std::string ps = dir_.writeFile("page.ps",
                                    "%!PS\n<< /PageSize [600 800] >> setpagedevice\n"
                                    "[ /CropBox [50 60 550 700] /PAGE pdfmark\n"
                                    "0 0 0 setrgbcolor 40 40 200 100 rectfill showpage\n");
    pdf_ = dir_.file("page.pdf");
    // A fatal failure in SetUp skips the test body, so no test goes on without its PDF.
    ASSERT_EQ(0, run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + pdf_ +
                     " " + ps));
  }

  // The page with /Rotate set to `rotate` as written, through qpdf's editable form for
  // values qpdf itself never writes (negative, beyond 360).
  std::string rotated(int rotate) {
    std::string base = dir_.file("r" + std::to_string(rotate));
    std::string out = base + ".pdf";
    // Turning by 90 first makes sure that the file holds a "/Rotate 90" entry for sed to replace.
    // EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value.
    EXPECT_EQ(0, run("qpdf --rotate=90 " + pdf_ + " " + base + "-90.pdf"));
    // Switching object streams off keeps the page dictionary as plain text that sed can match. A
    // value of another length, such as -270, shifts the bytes behind it, so fix-qdf must rebuild
    // the offsets afterwards.
    EXPECT_EQ(0, run("qpdf --qdf --object-streams=disable " + base + "-90.pdf " + base +
                     ".qdf && sed 's|/Rotate 90|/Rotate " + std::to_string(rotate) + "|' " +
                     base + ".qdf > " + base + "-edit.qdf && fix-qdf " + base + "-edit.qdf > " +
                     out));
    return out;
  }

  // Opens a fresh library stream for each call; a null angle asks for the box alone.
  int boxOf(const std::string& path, double box[4], int* angle) {
    return Quorvel::getPdfPageBox(vekt_new_file_istream(path.c_str()), box, angle);
  }

  TempDir dir_;
  std::string pdf_;
};

TEST_F(PdfPageBoxTest, CropBoxAndNormalisedNativeAngle) {
  struct Case {
    int rotate;  // the page's /Rotate
    // The angle runs against /Rotate and is brought into 0 to 270: 450 is a turn of 90 and gives
    // 270, while -450 equals 270 and gives 90.
    int angle;   // what the helper reports
  } cases[] = {{0, 0},     {90, 270},   {180, 180}, {270, 90},  {-90, 90},
               {-270, 270}, {-180, 180}, {360, 0},   {450, 270}, {-450, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotate);
    // The start values can be no valid result, so an output that was not written shows up.
    double box[4] = {-1, -1, -1, -1};
    int angle = -1;
    ASSERT_EQ(0, boxOf(rotated(c.rotate), box, &angle));
    EXPECT_EQ(c.angle, angle);
    // The box stays in the coordinates of the unturned page, whatever the angle is.
    EXPECT_DOUBLE_EQ(50, box[0]);
    EXPECT_DOUBLE_EQ(60, box[1]);
    EXPECT_DOUBLE_EQ(550, box[2]);
    EXPECT_DOUBLE_EQ(700, box[3]);
  }
  double box[4];
  EXPECT_EQ(0, boxOf(pdf_, box, nullptr));
  EXPECT_DOUBLE_EQ(700, box[3]);
}

TEST_F(PdfPageBoxTest, EncryptedFilesRaiseTheDrmErrorEvenForTheBoxAlone) {
  // With an empty user password the file opens without asking but is still encrypted, so both
  // variants must raise the error.
  for (const char* user : {"user", ""}) {
    SCOPED_TRACE(user);
    std::string out = dir_.file(std::string("enc-") + user + ".pdf");
    ASSERT_EQ(0, run("qpdf --encrypt '" + std::string(user) + "' owner 256 -- " + pdf_ + " " +
                     out));
    // Asking for the box alone must not skip the encryption check.
    for (bool withAngle : {false, true}) {
      double box[4];
      int angle = 0;
      try {
        boxOf(out, box, withAngle ? &angle : nullptr);
        ADD_FAILURE() << "no DRM error";
      } catch (const preview::DRMError& e) {
        EXPECT_STREQ("PDF file is encrypted.", e.message.in());
      }
    }
  }
}

TEST_F(PdfPageBoxTest, LibraryFailuresGiveMinusOne) {
  double box[4];
  int angle = 0;
  // A null stream is a plain failure that the helper answers itself.
  EXPECT_EQ(-1, Quorvel::getPdfPageBox(nullptr, box, &angle));
  EXPECT_EQ(-1, boxOf(dir_.writeFile("garbage.pdf", "no PDF here\n"), box, &angle));
}

TEST(PdfDates, UtcTruncatesTowardZero) {
  EXPECT_EQ("19700101000000Z", Quorvel::formatPdfDateUtc(0.9));
  EXPECT_EQ("19700101000000Z", Quorvel::formatPdfDateUtc(-0.9));
  EXPECT_EQ("20101016150421Z", Quorvel::formatPdfDateUtc(1287241461.75));
  // -1.5 is cut to -1, the last second before the epoch; rounding down would give -2 and a text
  // ending in 58.
  EXPECT_EQ("19691231235959Z", Quorvel::formatPdfDateUtc(-1.5));
  // Neither NaN nor 1e300 can be converted to a whole number of seconds, so the result is empty.
  EXPECT_EQ("", Quorvel::formatPdfDateUtc(std::nan("")));
  EXPECT_EQ("", Quorvel::formatPdfDateUtc(1e300));
}

// A PDF date holds years 0000 to 9999; anything else is no date at all rather than a text
// the PDF writer refuses.
TEST(PdfDates, UtcYearsOutsideFourDigitsGiveNoDate) {
  // The rows sit on both sides of each limit: -62167219200 opens year 0000 and 253402300799 closes
  // 9999, and one second beyond either gives an empty text.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {253402300799.0, "99991231235959Z"},  // the last second of 9999
      {253402300800.0, ""},                 // the first of 10000
      {1287241461000.0, ""},                // milliseconds sent as seconds
      {-30925756800.0, "09900101000000Z"},  // a year of three digits keeps four
      {-62167219200.0, "00000101000000Z"},
      {-62167219201.0, ""},
      {-1e300, ""},
      {HUGE_VAL, ""},
      {-HUGE_VAL, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, Quorvel::formatPdfDateUtc(c.seconds)) << std::fixed << c.seconds;
}

// Restores TZ when a test leaves.
class TzGuard {
 public:
  // The value is copied because a later setenv may invalidate the pointer from getenv. had_ keeps
  // an unset TZ apart from an empty one.
  TzGuard() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
  }
  ~TzGuard() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Makes the C library take up the restored variable; without it the test's zone could stay in
    // force.
    tzset();
  }
  // A copy would restore TZ a second time, possibly in the middle of another test.
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// Formats the time in the zone now in force, as the 14 digits that open a PDF date, to compare
// with the helper's text.
std::string localStamp(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

TEST(PdfDates, LocalOffsetSignFollowsTheZone) {
  TzGuard guard;
  // POSIX zone strings count hours west of Greenwich as positive while the PDF suffix counts east
  // as positive, so the sign flips: EST5 gives -0500 and CET-1 gives +0100. A zero offset is
  // written with a minus.
  struct Case {
    const char* tz;
    const char* suffix;
  } cases[] = {
      {"UTC0", "-0000"},           {"EST5", "-0500"},           {"CET-1", "+0100"},
      {"<+0530>-5:30", "+0530"},   {"<-0330>3:30", "-0330"},    {"<+1245>-12:45", "+1245"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    // The clock may pass to the next second during the call, so the time is taken on both sides
    // and a match with either will do.
    time_t before = time(nullptr);
    std::string text = Quorvel::formatPdfDateLocal();
    time_t after = time(nullptr);
    // 14 digits and a suffix of 5 characters. The check is fatal because substr(14) throws on a
    // shorter text.
    ASSERT_EQ(19u, text.size()) << text;
    EXPECT_EQ(c.suffix, text.substr(14));
    std::string stamp = text.substr(0, 14);
    EXPECT_TRUE(stamp == localStamp(before) || stamp == localStamp(after)) << text;
  }
}

// Writes an 8-bit PNG of `colorType` (0 grey, 2 RGB, 3 palette) whose samples count up.
std::string writePng(const TempDir& dir, const char* name, int colorType, png_uint_32 w,
                     png_uint_32 h, std::vector<unsigned char>* samples) {
  std::string path = dir.file(name);
  png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  Quorvel::PngWriter writer;
  writer.open(path, w, h, 8, colorType, 0, colorType == 3 ? palette : nullptr,
              colorType == 3 ? 4 : 0, 1);
  for (png_uint_32 y = 0; y < h; ++y) {
    for (png_uint_32 i = 0; i < writer.rowBytes; ++i) {
      // Palette samples are indexes and must stay below the four entries, hence the modulo; the
      // others step by 7 along a row and by 31 between rows, so a shifted or swapped row shows.
      unsigned char v = static_cast<unsigned char>(colorType == 3 ? (y + i) % 4 : y * 31 + i * 7);
      writer.chunkBuffer[i] = v;
      // Samples are appended without padding, row after row, and the vector is not cleared first,
      // so the caller passes an empty one to compare with.
      samples->push_back(v);
    }
    writer.writeChunk();
  }
  writer.close();
  return path;
}

TEST(LoadPngImage, GreyAndRgbSampleForSample) {
  TempDir dir;
  struct Case {
    const char* name;
    int colorType;
    // Bits per pixel as the library reports them, not per sample: three samples of 8 bits make 24.
    int depth;
  } cases[] = {{"grey.png", 0, 8}, {"rgb.png", 2, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> samples;
    std::string path = writePng(dir, c.name, c.colorType, 5, 3, &samples);
    vekt_image* image = Quorvel::loadPngImage(path);
    ASSERT_NE(nullptr, image);
    int width = 0, height = 0, stride = 0, depth = 0;
    // Points into the image's own pixels, so the comparison has to be finished before the image is
    // destroyed.
    unsigned char* data = nullptr;
    ASSERT_EQ(0, vekt_image_get_size(image, &width, &height));
    ASSERT_EQ(0, vekt_image_get_data(image, &data, &stride, &depth));
    EXPECT_EQ(5, width);
    EXPECT_EQ(3, height);
    EXPECT_EQ(c.depth, depth);
    // Three rows were written: 15 grey samples give 5 bytes a row, 45 RGB samples give 15.
    size_t rowBytes = samples.size() / 3;
    // Rows are compared one by one because the image's stride may exceed the row length; padding
    // bytes are left out.
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(std::vector<unsigned char>(samples.begin() + y * rowBytes,
                                           samples.begin() + (y + 1) * rowBytes),
                std::vector<unsigned char>(data + y * stride, data + y * stride + rowBytes));
    }
    vekt_image_destroy(image);
  }
}

TEST(LoadPngImage, OtherKindsAreRejected) {
  TempDir dir;
  std::vector<unsigned char> unused;
  std::string palette8 = writePng(dir, "palette8.png", 3, 4, 2, &unused);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {palette8, "Unsupported color type 3."},
      {pngFixture("greyalpha.png"), "Unsupported color type 4."},
      {pngFixture("rgba.png"), "Unsupported color type 6."},
      {pngFixture("grey16.png"), "Unsupported bit depth 16."},
      {pngFixture("grey1.png"), "Unsupported bit depth 1."},
      {dir.file("missing.png"),
       "Error opening file " + dir.file("missing.png") + " for reading: No such file or directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The load is expected to throw before destroy is reached; should a file be accepted after
    // all, its image is still freed.
    EXPECT_EQ(c.error, QuorTest::errorOf([&] { vekt_image_destroy(Quorvel::loadPngImage(c.path)); }));
  }
}

}  // namespace
