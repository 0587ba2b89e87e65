// The annotation-insertion job through the job framework, with a private cache and
// workers and client streams served by this program: the drawing comes back byte for
// byte with one block per frame, drawn annotations land in their frame, the other kinds
// only in the job's identity, and a file that cannot be written fails the job.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <string>
#include <vector>

#include "../../test_job_support.h"
#include "inkf1.h"
#include "insertedblocks.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "pngreader.h"
#include "vektinsertrendererjob.h"
#include "vektpngrendererjob.h"

namespace JobTest {
namespace {

using Quorvel::VEKTInsertRendererJob;
using Quorvel::VEKTPngRendererJob;
using QuorTest::ActiveMemoryStream;
using QuorTest::Ink;
using QuorTest::InsertedBlock;
using QuorTest::inkCount;
using QuorTest::MemoryStreamContent;

std::string dataFile(const std::string& name) {
  return QuorTest::readFile(std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name);
}

MemoryStreamContent content(const std::string& uniqueName, const std::string& prettyName,
                            const std::string& data,
                            const std::string& mimeType = "image/hpgl") {
  return {uniqueName, prettyName, mimeType, 1234.5, data};
}

// An empty asset: nothing drawn, the pen's colour, transparency and raster operation put
// back as they were.
const std::regex emptyAsset("IWPC[0-9]+,[0-9]+,[0-9]+,[0-9]+\x1b%1A\x1b\\*v[01]N\x1b\\*v[01]O"
                            "\x1b\\*l[0-9]+O\x1b%1B");

class InsertJobTest : public JobFixture {
 protected:
  void SetUp() override {
    QuorTest::testOrb();
    JobFixture::SetUp();
    startPool(2);
  }
  void TearDown() override {
    VEKTInsertRendererJob::setMaxFractBits(0);
    Quorvel::VEKTRendererJob::setPdfBorder(0);
    JobFixture::TearDown();
  }

  // One annotation over `fdf` of `kind` in `color`.
  void addAnnotation(preview::AnnotationSeq* annotations, const ActiveMemoryStream& fdf,
                     preview::AnnotationKind kind, const char* color, const char* name) {
    const CORBA::ULong i = annotations->length();
    annotations->length(i + 1);
    (*annotations)[i].stream = preview::IMimeInputStream::_duplicate(fdf.ref());
    (*annotations)[i].paramA = CORBA::string_dup("tester");
    (*annotations)[i].paramB = CORBA::string_dup(name);
    (*annotations)[i].color = CORBA::string_dup(color);
    (*annotations)[i].kind = kind;
  }

  // Inserts and returns the entry; a failure of the request fails the test.
  Ref<VEKTRendererCacheEntry> insert(const ActiveMemoryStream& drawing,
                                     const preview::AnnotationSeq& annotations,
                                     const char* stamp = "", int angle = 0) {
    try {
      return VEKTInsertRendererJob::insertAnnotations(drawing.ref(), angle, stamp, annotations);
    } catch (const CORBA::UserException& e) {
      ADD_FAILURE() << "insertAnnotations raised " << e._name();
    }
    return Ref<VEKTRendererCacheEntry>();
  }

  // The blocks of `output` over `input`; fails the test when the output is anything else.
  std::vector<InsertedBlock> blocksOf(const std::string& input, const std::string& output) {
    std::vector<InsertedBlock> blocks;
    std::string why;
    EXPECT_TRUE(QuorTest::splitInsertedBlocks(input, output, &blocks, &why)) << why;
    return blocks;
  }
};

// The ink of a rendered PNG file.
QuorTest::Ink inkOf(const std::string& pngPath) {
  Quorvel::PngReader png;
  png.open(pngPath, true);
  const uint32_t channels = png.rowBytes / png.width;
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < png.height; ++y) {
    png.readRow();
    for (uint32_t x = 0; x < png.width; ++x) {
      for (uint32_t k = 0; k < 3; ++k) rgb.push_back(png.rowBuffer[x * channels + k % channels]);
    }
  }
  return QuorTest::inkOfRgb(png.width, png.height, rgb);
}

TEST_F(InsertJobTest, TagIsAngleAnnotationKeyAndHowEachAnnotationIsDrawn) {
  MemoryStreamContent c = content("u", "p", "");
  ActiveMemoryStream fdf(QuorTest::rootPoa(), c);
  preview::AnnotationSeq annotations;
  EXPECT_EQ(VEKTInsertRendererJob::makeUniqueTag(-90, annotations), "-90deg");
  addAnnotation(&annotations, fdf, preview::ANNOTATION_DRAWN, "#00ff00", "x");
  addAnnotation(&annotations, fdf, preview::ANNOTATION_MODE_3, "", "y");
  EXPECT_EQ(VEKTInsertRendererJob::makeUniqueTag(90, annotations),
            "90deg;x:u:p:1234.5;y:u:p:1234.5|2:#00ff00|1:");
}

TEST_F(InsertJobTest, CorpusDrawingsComeBackByteForByteWithAnEmptyBlockBeforeEachFrameEnd) {
  const struct {
    const char* file;
    size_t frames;
  } rows[] = {
      {"hpgl/frames.hpgl", 3},         // FR, FR with a line end before ";", PG
      {"hpgl/pjl_wrapped.pcl", 1},     // PJL and PCL around HP-GL/2, ended by PG
      {"hpgl/gnuplot_text.hpgl", 1},   // labels and device-control escapes; no frame end
      {"hpgl/gnuplot_pcl5.pcl", 1},    // PCL 5 wrapper; no frame end: before its exit
      {"hpgl/plotutils_hpgl2.hpgl", 1},
      {"hpgl/pstoedit_plan.hpgl", 1},  // "PG1;": the page number goes with its command
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string input = dataFile(row.file);
    ASSERT_FALSE(input.empty());
    ActiveMemoryStream drawing(QuorTest::rootPoa(),
                               content(row.file, std::string(row.file) + ".plt", input));
    Ref<VEKTRendererCacheEntry> entry = insert(drawing, preview::AnnotationSeq());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getMimeType(), "image/hpgl");
    EXPECT_EQ(entry->getOutputUniqueName(), row.file);
    EXPECT_EQ(entry->getOutputPrettyName(), std::string(row.file) + ".plt");
    const std::vector<InsertedBlock> blocks =
        blocksOf(input, QuorTest::readFile(entry->getDataFile()));
    ASSERT_EQ(blocks.size(), row.frames);
    for (const InsertedBlock& block : blocks) {
      EXPECT_TRUE(std::regex_match(block.text, emptyAsset)) << block.text;
      // Before the frame's end: its advance, the exit from HP-GL/2, or the end of the
      // drawing.
      const std::string next = input.substr(block.at, 2);
      EXPECT_TRUE(next == "PG" || next == "FR" || next == "\x1b%" || block.at == input.size())
          << "block before \"" << next << "\" at " << block.at;
    }
  }
}

TEST_F(InsertJobTest, DrawnAnnotationGoesIntoItsFrameInItsColourAndOtherKindsOnlyIntoTheTag) {
  const std::string input = dataFile("hpgl/frames.hpgl");
  ActiveMemoryStream drawing(QuorTest::rootPoa(), content("frames", "frames.plt", input));
  ActiveMemoryStream ink(QuorTest::rootPoa(),
                         content("ink", "ink.fdf", dataFile("fdf/ink.fdf"), "application/vnd.fdf"));

  preview::AnnotationSeq drawn;
  addAnnotation(&drawn, ink, preview::ANNOTATION_DRAWN, "#0000ff", "ink1");
  Ref<VEKTRendererCacheEntry> withInk = insert(drawing, drawn);
  ASSERT_TRUE(withInk);
  std::vector<InsertedBlock> blocks = blocksOf(input, QuorTest::readFile(withInk->getDataFile()));
  ASSERT_EQ(blocks.size(), 3u);
  // The ink lies in the first frame: it is drawn solid with the current pen in blue and
  // the ink's width (4 points), as an open line, and the pen's own colour, the drawing's
  // width unit (millimetres, every pen at its default 0.35) and line type are put back at
  // the end.
  EXPECT_FALSE(std::regex_match(blocks[0].text, emptyAsset));
  EXPECT_NE(blocks[0].text.find("PC1,0,0,255LTWU0PW1.4111,1PUPA"), std::string::npos)
      << blocks[0].text;
  EXPECT_EQ(blocks[0].text.find("PM0"), std::string::npos) << blocks[0].text;
  EXPECT_NE(blocks[0].text.find(";PU;"), std::string::npos) << blocks[0].text;
  EXPECT_NE(blocks[0].text.find("PC1,0,0,0WU0LT99\x1b%1A"), std::string::npos)
      << blocks[0].text;
  // Whole numbers unless fraction bits are allowed.
  EXPECT_EQ(blocks[0].text.find('>'), std::string::npos) << blocks[0].text;
  EXPECT_TRUE(std::regex_match(blocks[1].text, emptyAsset)) << blocks[1].text;
  EXPECT_TRUE(std::regex_match(blocks[2].text, emptyAsset)) << blocks[2].text;

  for (preview::AnnotationKind kind : {preview::ANNOTATION_MODE_0, preview::ANNOTATION_MODE_3}) {
    preview::AnnotationSeq notDrawn;
    addAnnotation(&notDrawn, ink, kind, "#0000ff", "ink1");
    Ref<VEKTRendererCacheEntry> entry = insert(drawing, notDrawn);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->getDataFile(), withInk->getDataFile()) << "kind " << kind;
    for (const InsertedBlock& block : blocksOf(input, QuorTest::readFile(entry->getDataFile())))
      EXPECT_TRUE(std::regex_match(block.text, emptyAsset)) << "kind " << kind << block.text;
  }
}

TEST(InsertFrameAssets, AnotherDeviceGetsNothingAndTheReadGoesOn) {
  // The context is not even looked at for a device that cannot take HPGL.
  vekt_device* sizer = vekt_new_plotsize_device(1, 1);
  ASSERT_NE(sizer, nullptr);
  const double m[6] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  const double box[4] = {0.0, 0.0, 100.0, 100.0};
  EXPECT_EQ(VEKTInsertRendererJob::renderFrameAssets(nullptr, sizer, m, m, box, 0), 0);
  double extent[4];
  ASSERT_EQ(vekt_getplotsize(sizer, 1, extent), 0);
  EXPECT_EQ(extent[2] - extent[0], 0.0);  // nothing was drawn into it
  vekt_device_destroy(sizer);
}

TEST_F(InsertJobTest, UnreadableAnnotationFailsTheJobAlsoWhenItIsNotDrawn) {
  ActiveMemoryStream drawing(QuorTest::rootPoa(),
                             content("plan", "plan.plt", dataFile("hpgl/pstoedit_plan.hpgl")));
  ActiveMemoryStream broken(QuorTest::rootPoa(),
                            content("broken", "broken.fdf", dataFile("fdf/ink.fdf")));
  broken.servant().setReadError("annotation gone");
  preview::AnnotationSeq annotations;
  addAnnotation(&annotations, broken, preview::ANNOTATION_MODE_3, "", "gone");
  EXPECT_THROW(VEKTInsertRendererJob::insertAnnotations(drawing.ref(), 0, "", annotations),
               preview::IOError);
}

TEST_F(InsertJobTest, StampsMakeSeparateEntriesWithTheSameDrawing) {
  const std::string input = dataFile("hpgl/pstoedit_shapes.hpgl");
  ActiveMemoryStream drawing(QuorTest::rootPoa(), content("shapes", "shapes.plt", input));
  Ref<VEKTRendererCacheEntry> plain = insert(drawing, preview::AnnotationSeq(), "");
  Ref<VEKTRendererCacheEntry> stamped = insert(drawing, preview::AnnotationSeq(), "COPY");
  ASSERT_TRUE(plain && stamped);
  EXPECT_NE(plain->getDataFile(), stamped->getDataFile());
  EXPECT_EQ(QuorTest::readFile(plain->getDataFile()), QuorTest::readFile(stamped->getDataFile()));
  // Asked again, each comes from the cache.
  EXPECT_EQ(insert(drawing, preview::AnnotationSeq(), "COPY")->getDataFile(),
            stamped->getDataFile());
}

TEST_F(InsertJobTest, FractionBitsFollowTheLimit) {
  // The drawing's units are 1/40 mm: an exact point needs four fraction bits.
  const std::string input = dataFile("hpgl/pstoedit_plan.hpgl");
  const struct {
    int limit;
    const char* flag;  // ">" and the encoded number of bits, or none
  } rows[] = {{0, nullptr}, {2, ">\xc3"}, {26, ">\xc7"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    VEKTInsertRendererJob::setMaxFractBits(row.limit);
    // The limit is a start-up setting outside the identity: a stream of its own each time.
    ActiveMemoryStream drawing(
        QuorTest::rootPoa(),
        content("plan-" + std::to_string(row.limit), "plan.plt", input));
    // A client stream is read once, and every job fetches its annotations anew.
    ActiveMemoryStream ink(QuorTest::rootPoa(), content("ink", "ink.fdf", dataFile("fdf/ink.fdf"),
                                                        "application/vnd.fdf"));
    preview::AnnotationSeq annotations;
    addAnnotation(&annotations, ink, preview::ANNOTATION_DRAWN, "#ff0000", "ink1");
    Ref<VEKTRendererCacheEntry> entry = insert(drawing, annotations);
    ASSERT_TRUE(entry);
    std::vector<InsertedBlock> blocks = blocksOf(input, QuorTest::readFile(entry->getDataFile()));
    ASSERT_EQ(blocks.size(), 1u);
    if (row.flag == nullptr)
      EXPECT_EQ(blocks[0].text.find('>'), std::string::npos);
    else
      EXPECT_NE(blocks[0].text.find(row.flag), std::string::npos);
  }
}

TEST_F(InsertJobTest, ResultThatCannotBeWrittenFailsTheJob) {
  const std::string input = dataFile("hpgl/pstoedit_shapes.hpgl");
  ActiveMemoryStream drawing(QuorTest::rootPoa(), content("full", "full.plt", input));
  // The download fits, the annotated copy does not: its last bytes meet a full file.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = input.size() + 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    VEKTInsertRendererJob::insertAnnotations(drawing.ref(), 0, "", preview::AnnotationSeq());
  } catch (const preview::VEKTError& e) {
    error = e.message.in();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
}

// The plotter's view: the inserted drawing, rendered without annotations, shows the
// annotations where the PNG job paints them over the drawing, frame by frame.
TEST_F(InsertJobTest, RenderedAgainTheInsertedDrawingShowsTheAnnotationsWhereThePngJobPaintsThem) {
  Quorvel::VEKTRendererJob::setPdfBorder(10);
  const struct {
    const char* drawing;
    const char* fdf;
  } rows[] = {
      {"hpgl/frames.hpgl", "fdf/frames-place.fdf"},  // frames after the first; open polyline
      {"hpgl/lower_case.hpgl", "fdf/frames-place.fdf"},
      {"hpgl/gnuplot_pcl5.pcl", "fdf/shapes-place.fdf"},  // PCL 5 wrapper, no final PG
      {"hpgl/sc_large_units.hpgl", "fdf/shapes-place.fdf"},  // one user unit is 25 mm
      {"hpgl/pstoedit_plan.hpgl", "fdf/shapes-place.fdf"},
      // widths relative to the diagonal (WU1), given again after the first frame's block
      // and kept from before it by another pen
      {"hpgl/relative_widths.hpgl", "fdf/frames-place.fdf"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.drawing);
    const std::string input = dataFile(row.drawing);
    const std::string name = std::string("place-") + std::to_string(++n);
    ActiveMemoryStream drawing(QuorTest::rootPoa(), content(name, "drawing.plt", input));
    // A client stream is read once: every job gets its own annotation stream.
    auto annotationsOver = [&](std::unique_ptr<ActiveMemoryStream>* holder) {
      holder->reset(new ActiveMemoryStream(
          QuorTest::rootPoa(), content(name + ".fdf", "place.fdf", dataFile(row.fdf),
                                       "application/vnd.fdf")));
      preview::AnnotationSeq annotations;
      addAnnotation(&annotations, **holder, preview::ANNOTATION_DRAWN, "#0000ff", "place");
      return annotations;
    };
    std::unique_ptr<ActiveMemoryStream> forInsert, forPng;
    Ref<VEKTRendererCacheEntry> inserted = insert(drawing, annotationsOver(&forInsert));
    ASSERT_TRUE(inserted);
    const std::string output = QuorTest::readFile(inserted->getDataFile());
    ASSERT_FALSE(blocksOf(input, output).empty());
    ActiveMemoryStream again(QuorTest::rootPoa(), content(name + "-inserted", "again.plt", output));

    const Ink painted = inkOf(VEKTPngRendererJob::renderPngByPixelSize(
                                  drawing.ref(), 900, false, 0, "", annotationsOver(&forPng))
                                  ->getDataFile());
    const Ink plain = inkOf(VEKTPngRendererJob::renderPngByPixelSize(
                                drawing.ref(), 900, false, 0, "", preview::AnnotationSeq())
                                ->getDataFile());
    const Ink replotted = inkOf(VEKTPngRendererJob::renderPngByPixelSize(
                                    again.ref(), 900, false, 0, "", preview::AnnotationSeq())
                                    ->getDataFile());
    ASSERT_EQ(replotted.width, painted.width);
    ASSERT_EQ(replotted.height, painted.height);
    // The whole page, and the annotations' own ink (what neither drawing has alone).
    const Ink expected = QuorTest::inkWithout(painted, plain);
    const Ink got = QuorTest::inkWithout(replotted, plain);
    ASSERT_GT(inkCount(expected), 300u);
    EXPECT_GE(inkF1(painted, replotted, 1), 0.98);
    EXPECT_GE(inkF1(expected, got, 1), 0.98) << inkCount(expected) << " " << inkCount(got);
  }
}

}  // namespace
}  // namespace JobTest
