// Annotation insertion and the bounding box end to end: a real omniNames, a real
// quorveld and this program as the client.  Inserted drawings are checked byte for byte
// against their input and, rendered again, against the ink of the PNG job's painting of
// the same annotation; boxes against the rendering library and poppler.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../quorveld/jobs/insert/inkf1.h"
#include "../quorveld/jobs/insert/insertedblocks.h"
#include "daemonsuite.h"
#include "e2eclient.h"
#include "namingservice.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "testtext.h"
#include "vekt.h"

namespace QuorTest {
namespace {

// Finds test data through the source directory compiled in as QUOR_SOURCE_DIR, so the tests run
// from whatever working directory. The name is relative to tests/data and brings its own
// subdirectory, as in "fdf/ink.fdf".
std::string dataPath(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

// One daemon and one cache serve the whole suite. The cache finds results without reading a
// drawing's content again, so a drawing name used by two tests could turn the later test's job
// into a cache hit. That is why the tests put prefixes such as "place/" and "box/" before the file
// names; keep to this when adding a test.
class InsertTest : public DaemonSuite<InsertTest> {
 protected:
  static void SetUpTestSuite() {
    // The default PDF border: annotations are placed relative to it.  Fraction bits up
    // to 8: the corpus's 1/40 mm units need 4 for exact points.
    startDaemon({}, {{"quorveld_job_nWorkers", "2"},
                     {"quorveld_job_renderTimeout", "60"},
                     {"quorveld_hpgl_max_fract_bits", "8"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }

  // A fresh client stream over the ink annotation (every job reads its annotations anew,
  // and a client stream is read once), drawn in blue unless `kind` says otherwise.
  struct Ink {
    std::unique_ptr<ActiveMemoryStream> stream;
    preview::AnnotationSeq annotations;
  };
  // The returned Ink has to outlive the call that uses its annotations: `stream` owns the client
  // object that the daemon calls back while the job runs, and the sequence holds a mere reference
  // to it. Returning the struct moves the unique_ptr, so the stream object itself stays where the
  // reference points.
  static Ink ink(preview::AnnotationKind kind = preview::ANNOTATION_DRAWN) {
    Ink ink;
    ink.stream = clientStream("ink.fdf", readFile(dataPath("fdf/ink.fdf")), 1000000000.0,
                              "application/vnd.fdf");
    ink.annotations.length(1);
    // An object reference in a CORBA sequence is taken over on assignment and released with the
    // sequence. _duplicate gives it a count of its own; without it the reference that `stream`
    // keeps would be released twice. string_dup below serves the same end for the strings, which
    // the sequence frees.
    ink.annotations[0].stream = preview::IMimeInputStream::_duplicate(ink.stream->ref());
    ink.annotations[0].paramA = CORBA::string_dup("tester");
    ink.annotations[0].paramB = CORBA::string_dup("ink1");
    ink.annotations[0].color = CORBA::string_dup("#0000ff");
    ink.annotations[0].kind = kind;
    return ink;
  }

  // The annotated drawing's bytes; its MIME type and names checked on the way.
  std::string insertInto(ActiveMemoryStream& drawing, const preview::AnnotationSeq& annotations,
                         const std::string& expectedMime = "image/hpgl") {
    return described([&] {
      // The _var releases the remote result at the end of the lambda, so the type, the name and
      // the content are all asked for inside it.
      preview::IMimeInputStream_var result =
          renderer_->insertAnnotations(drawing.ref(), 0, "", annotations);
      CORBA::String_var mime = result->getMimeType();
      EXPECT_EQ(std::string(mime.in()), expectedMime);
      if (expectedMime == "image/hpgl") {
        // The drawing keeps its names.
        CORBA::String_var name = result->getUniqueName();
        CORBA::String_var inputName = drawing.ref()->getUniqueName();
        EXPECT_STREQ(name.in(), inputName.in());
      }
      // Every call writes to the same file. The tests compare the returned bytes, so a later call
      // may overwrite it.
      return fetchResult(result.in(), inst_->dir() + "/inserted");
    });
  }

  // The PNG of `stream` fitted into 600 pixels.
  Image png(preview::IMimeInputStream_ptr stream,
            const preview::AnnotationSeq& annotations = preview::AnnotationSeq()) {
    return described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPngByPixelSize(stream, 600, false, 0, "", annotations);
      fetchResult(result.in(), inst_->dir() + "/page.png");
      // fetchResult is called here for the file it writes. The image is decoded before the next
      // call replaces page.png, so a test can hold several images at once.
      return decodePng(inst_->dir() + "/page.png");
    });
  }

  preview::BoundingBox box(preview::IMimeInputStream_ptr stream) {
    return described([&] { return renderer_->getBoundingBox(stream); });
  }
};

TEST_F(InsertTest, EveryCorpusDrawingComesBackByteForByteWithABlockBeforeEachFrameEnd) {
  // `frames` is the number of blocks expected, one for each frame of the drawing: frames.hpgl has
  // three and so gets three blocks, even though the ink lies in the first.
  const struct {
    const char* file;
    size_t frames;
  } rows[] = {{"hpgl/frames.hpgl", 3},          {"hpgl/pjl_wrapped.pcl", 1},
              {"hpgl/gnuplot_text.hpgl", 1},    {"hpgl/gnuplot_pcl5.pcl", 1},
              {"hpgl/gnuplot_hpgl.hpgl", 1},    {"hpgl/plotutils_hpgl1.hpgl", 1},
              {"hpgl/plotutils_hpgl2.hpgl", 1}, {"hpgl/plotutils_pcl5.pcl", 1},
              {"hpgl/pstoedit_plan.hpgl", 1},   {"hpgl/pstoedit_shapes.hpgl", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string input = readFile(dataPath(row.file));
    auto drawing = clientStream(row.file, input);
    Ink annotation = ink();
    const std::string output = insertInto(*drawing, annotation.annotations);
    std::vector<InsertedBlock> blocks;
    std::string why;
    // An ASSERT, because the blocks mean nothing when the output is not the input plus insertions.
    // It ends the whole test, so the drawings after a failing one are not tried.
    ASSERT_TRUE(splitInsertedBlocks(input, output, &blocks, &why)) << why;
    EXPECT_EQ(blocks.size(), row.frames);
    for (const InsertedBlock& block : blocks) {
      // `at` is an offset into the input. PG and FR end a page or frame in HP-GL/2, and ESC %
      // switches between HP-GL/2 and the printer's own language, so ink placed after one of them
      // would miss its frame. With at == input.size() substr yields an empty string instead of
      // throwing, and the last condition accepts that end.
      const std::string next = input.substr(block.at, 2);
      EXPECT_TRUE(next == "PG" || next == "FR" || next == "\x1b%" || block.at == input.size())
          << next;
    }
    // The ink lies in the first frame: the first block draws it, an open line drawn with
    // the pen, in encoded coordinates with fraction bits, which the configured limit
    // allows.
    EXPECT_NE(blocks.at(0).text.find("PE>"), std::string::npos) << blocks[0].text;
    EXPECT_NE(blocks.at(0).text.find(";PU;"), std::string::npos) << blocks[0].text;
  }
}

TEST_F(InsertTest, RenderedAgainTheInsertedInkLiesWhereThePngJobPaintsTheAnnotation) {
  for (const char* file : {"hpgl/frames.hpgl", "hpgl/pjl_wrapped.pcl", "hpgl/gnuplot_hpgl.hpgl",
                           "hpgl/plotutils_hpgl2.hpgl", "hpgl/pstoedit_shapes.hpgl",
                           "hpgl/gnuplot_text.hpgl", "hpgl/plotutils_hpgl1.hpgl",
                           "hpgl/plotutils_pcl5.pcl", "hpgl/pstoedit_plan.hpgl",
                           "hpgl/gnuplot_pcl5.pcl", "hpgl/lower_case.hpgl",
                           "hpgl/sc_large_units.hpgl"}) {
    SCOPED_TRACE(file);
    const std::string input = readFile(dataPath(file));
    auto drawing = clientStream(std::string("place/") + file, input);
    Ink forInsert = ink();
    // The drawing with the ink gets a name of its own because both are rendered with the same
    // parameters below. Under one name the second picture could be answered with the first one's
    // cached image, and the comparison would see no ink at all.
    auto inserted = clientStream(std::string("inserted/") + file,
                                 insertInto(*drawing, forInsert.annotations));
    Ink forPng = ink();
    const Image plain = png(drawing->ref());
    const Image painted = png(drawing->ref(), forPng.annotations);
    const Image again = png(inserted->ref());
    // The plain picture sets the size. Ink that widened the plot box would change the scale of the
    // fit into 600 pixels, and every pixel would then be compared with the wrong place.
    ASSERT_EQ(again.width, plain.width);
    ASSERT_EQ(again.height, plain.height);
    ASSERT_EQ(painted.width, plain.width);
    ASSERT_EQ(painted.height, plain.height);
    // The namespace is spelled out because inside the fixture plain `Ink` means the struct with
    // the annotation stream, which hides the pixel mask of the same name.
    const QuorTest::Ink plainInk = inkOfRgb(plain.width, plain.height, plain.rgb);
    const QuorTest::Ink paintedInk = inkOfRgb(painted.width, painted.height, painted.rgb);
    const QuorTest::Ink againInk = inkOfRgb(again.width, again.height, again.rgb);
    // The whole page, and the annotation's own ink.
    const QuorTest::Ink expected = inkWithout(paintedInk, plainInk);
    const QuorTest::Ink got = inkWithout(againInk, plainInk);
    ASSERT_GT(inkCount(expected), 50u);
    // Both comparisons are needed. On a page with 10000 ink pixels an annotation of 100 could be
    // missing altogether and the whole page would still score about 0.995; the second comparison,
    // on the annotation's ink alone, would then fail. The first in turn notices damage to the
    // drawing itself.
    EXPECT_GE(inkF1(paintedInk, againInk, 1), 0.98);
    EXPECT_GE(inkF1(expected, got, 1), 0.98) << inkCount(expected) << " " << inkCount(got);
  }
}

TEST_F(InsertTest, AnnotationsOfOtherKindsAreNotDrawnButMakeAResultOfTheirOwn) {
  const std::string input = readFile(dataPath("hpgl/pstoedit_plan.hpgl"));
  auto drawing = clientStream("kinds", input);
  std::vector<std::string> outputs;
  for (preview::AnnotationKind kind : {preview::ANNOTATION_MODE_0, preview::ANNOTATION_MODE_3}) {
    Ink annotation = ink(kind);
    const std::string output = insertInto(*drawing, annotation.annotations);
    std::vector<InsertedBlock> blocks;
    std::string why;
    ASSERT_TRUE(splitInsertedBlocks(input, output, &blocks, &why)) << why;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text.find("PM0"), std::string::npos) << blocks[0].text;
    // A new job each time: the annotation's stream is asked for its content.
    EXPECT_GT(annotation.stream->servant().calls("readBlock"), 0) << kind;
  }
}

TEST_F(InsertTest, PdfInputIsAnsweredWithAPdfHoldingTheAnnotations) {
  auto pdf = clientStream("insert-pdf", readFile(dataPath("pdf/gs-a4.pdf")), 1000000000.0,
                          "application/pdf");
  Ink annotation = ink(preview::ANNOTATION_MODE_0);  // kept as an editable annotation
  const std::string output = insertInto(*pdf, annotation.annotations, "application/pdf");
  const std::string path = inst_->dir() + "/inserted.pdf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before qpdf opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << output;
  std::string out;
  EXPECT_EQ(runProgram({"qpdf", "--check", path}, &out), 0) << out;
  // The QDF form without object streams writes the dictionaries as plain text. In a compressed
  // object stream the two searches below would find nothing, even with the annotation present.
  ASSERT_EQ(runProgram({"qpdf", "--qdf", "--object-streams=disable", path,
                        inst_->dir() + "/inserted.qdf"},
                       &out),
            0)
      << out;
  const std::string qdf = readFile(inst_->dir() + "/inserted.qdf");
  EXPECT_NE(qdf.find("/Subtype /Ink"), std::string::npos);
  EXPECT_NE(qdf.find("/T (tester)"), std::string::npos);
}

// Rounds a value the way a text with 16 significant digits does. A double can need 17 to survive
// the trip: 0.1 + 0.2 is 0.30000000000000004, prints as 0.3 and is read back as a different
// number. The measured box must go through the same loss before it is compared with EXPECT_EQ.
double sixteenDigits(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.16g", v);
  return strtod(text, nullptr);
}

TEST_F(InsertTest, HpglBoundingBoxIsThePlotBoxTheLibraryMeasures) {
  for (const char* file : {"hpgl/frames.hpgl", "hpgl/pstoedit_plan.hpgl", "hpgl/pjl_wrapped.pcl"}) {
    SCOPED_TRACE(file);
    double expected[4];
    vekt_device* sizer = vekt_new_plotsize_device(1, 1);
    vekt_reader* reader =
        vekt_new_reader(vekt_new_file_istream(dataPath(file).c_str()), sizer, 0, 1);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
    ASSERT_EQ(vekt_getplotsize(sizer, 1, expected), 0);
    vekt_destroy_reader(reader);
    auto drawing = clientStream(std::string("box/") + file, readFile(dataPath(file)));
    const preview::BoundingBox b = box(drawing->ref());
    // The cached text keeps 16 significant digits.
    EXPECT_EQ(b.llx, sixteenDigits(expected[0]));
    EXPECT_EQ(b.lly, sixteenDigits(expected[1]));
    EXPECT_EQ(b.urx, sixteenDigits(expected[2]));
    EXPECT_EQ(b.ury, sixteenDigits(expected[3]));
    EXPECT_EQ(b.native_angle, 0);
  }
}

TEST_F(InsertTest, PdfBoundingBoxIsTheCropBoxWithTheCounterClockwiseAngle) {
  // /Rotate counts clockwise and native_angle counter-clockwise, so the expected angle is 360 less
  // the file's rotation: the page with /Rotate 90 gives 270 and the one with 270 gives 90.
  const struct {
    const char* file;
    long angle;
  } rows[] = {{"pdf/gs-a4.pdf", 0},
              {"pdf/gs-a4-rotate90.pdf", 270},
              {"pdf/gs-a4-rotate270.pdf", 90},
              {"pdf/boxes.pdf", 270}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // The crop box as poppler reads it.
    std::string info;
    ASSERT_EQ(runProgram({"pdfinfo", "-box", dataPath(row.file)}, &info), 0) << info;
    // sscanf writes nothing for a line that does not start with "CropBox:", so the -1 values stay
    // when pdfinfo prints no such line and the comparisons fail instead of reading unset memory.
    double crop[4] = {-1, -1, -1, -1};
    for (const std::string& line : lines(info))
      sscanf(line.c_str(), "CropBox: %lf %lf %lf %lf", &crop[0], &crop[1], &crop[2], &crop[3]);
    auto pdf = clientStream(row.file, readFile(dataPath(row.file)), 1000000000.0,
                            "application/pdf");
    const preview::BoundingBox b = box(pdf->ref());
    // pdfinfo prints the boxes with two decimals, which can be off by 0.005: 595.276 appears as
    // 595.28. The tolerance lies just above that.
    EXPECT_NEAR(b.llx, crop[0], 0.006);
    EXPECT_NEAR(b.lly, crop[1], 0.006);
    EXPECT_NEAR(b.urx, crop[2], 0.006);
    EXPECT_NEAR(b.ury, crop[3], 0.006);
    EXPECT_EQ(b.native_angle, row.angle);
  }
}

TEST_F(InsertTest, EncryptedPdfBoundingBoxIsADrmError) {
  auto pdf = clientStream("locked", readFile(dataPath("pdf/gs-a4-encrypted.pdf")), 1000000000.0,
                          "application/pdf");
  try {
    // Called directly and not through box(), because the exception's type is what is tested. An
    // exception of another type leaves the test and is reported by the framework.
    renderer_->getBoundingBox(pdf->ref());
    ADD_FAILURE() << "no DRMError";
  } catch (const preview::DRMError& e) {
    EXPECT_STREQ(e.message.in(), "PDF file is encrypted.");
  }
}

// Every regular file below `dir` whose content is `text`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links. A link is neither a directory nor a regular file here,
    // so it is passed over and a link to a parent cannot make the recursion endless.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& f : filesHolding(path, text)) found.push_back(f);
    } else if (S_ISREG(st.st_mode) && readFile(path) == text) {
      found.push_back(path);
    }
  }
  closedir(d);
  return found;
}

TEST_F(InsertTest, SecondBoxIsACacheHitAndABrokenCachedTextIsASystemErrorTheDaemonSurvives) {
  auto drawing = clientStream("cached-box", readFile(dataPath("hpgl/pstoedit_shapes.hpgl")));
  const preview::BoundingBox first = box(drawing->ref());
  const int reads = drawing->servant().calls("readBlock");
  const int sizes = drawing->servant().calls("getStreamSize");
  EXPECT_GT(reads, 0);
  const preview::BoundingBox second = box(drawing->ref());
  EXPECT_EQ(second.ury, first.ury);
  EXPECT_EQ(drawing->servant().calls("readBlock"), reads);
  EXPECT_EQ(drawing->servant().calls("getStreamSize"), sizes);

  // The cached text loses its "ury" line (renamed, so that its size stays).
  char text[256];
  // The test knows no file names inside the cache, so it finds the entry by its content. The
  // returned values were read from such a text, and printing them in the same format rebuilds it;
  // the check for exactly one match confirms that.
  snprintf(text, sizeof text, "llx=%.16g\nlly=%.16g\nurx=%.16g\nury=%.16g\nnative_angle=0\n",
           first.llx, first.lly, first.urx, first.ury);
  const std::vector<std::string> cached = filesHolding(inst_->cacheDir(), text);
  ASSERT_EQ(cached.size(), 1u) << text;
  std::string broken = text;
  broken.replace(broken.find("ury="), 4, "urz=");
  std::ofstream(cached[0], std::ios::binary | std::ios::trunc) << broken;
  EXPECT_THROW(renderer_->getBoundingBox(drawing->ref()), CORBA::SystemException);
  // The unchanged count shows that the daemon did not quietly measure the drawing again: the error
  // comes from the cached text itself.
  EXPECT_EQ(drawing->servant().calls("readBlock"), reads);

  // The daemon serves on.
  auto other = clientStream("after-broken", readFile(dataPath("hpgl/pstoedit_plan.hpgl")));
  // A different drawing, so the answer takes a job of its own and not the entry broken above.
  EXPECT_GT(box(other->ref()).urx, 0.0);
}

}  // namespace
}  // namespace QuorTest
