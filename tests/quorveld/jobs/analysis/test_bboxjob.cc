// The bounding-box job through the job framework, with a private cache and workers and
// client streams served by this program: HPGL measured as the rendering library
// measures it, PDF pages as poppler reports them, encrypted PDFs refused, the answer
// cached, and a text that cannot be written never cached.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <sstream>
#include <string>

#include "../../test_job_support.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "namingservice.h"
#include "testtext.h"
#include "vektbboxjob.h"
#include "vektinsertrendererjob.h"

namespace JobTest {
namespace {

using Quorvel::VEKTBBoxJob;
using QuorTest::ActiveMemoryStream;
using QuorTest::MemoryStreamContent;

std::string dataPath(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

MemoryStreamContent content(const std::string& uniqueName, const std::string& prettyName,
                            const std::string& data, const std::string& mimeType) {
  return {uniqueName, prettyName, mimeType, 77.0, data};
}

// The result text for a box and an angle, as the job must write it.
std::string boxText(const double box[4], int angle) {
  char text[256];
  // Results are compared as whole files, so the number format must match the job's to the last
  // character: 100.0 gives "100" and 0.5 gives "0.5".
  snprintf(text, sizeof text, "llx=%.16g\nlly=%.16g\nurx=%.16g\nury=%.16g\nnative_angle=%d\n",
           box[0], box[1], box[2], box[3], angle);
  return text;
}

// The plot box the rendering library measures for the drawing in `path`.
void vektPlotBox(const std::string& path, double box[4]) {
  // The ASSERT macros return from the enclosing function, which therefore has to be void, and the
  // box goes out through the array.
  vekt_device* sizer = vekt_new_plotsize_device(1, 1);
  vekt_reader* reader = vekt_new_reader(vekt_new_file_istream(path.c_str()), sizer, 0, 1);
  ASSERT_NE(reader, nullptr) << vekt_get_error();
  ASSERT_EQ(vekt_read(reader, 1), 0) << vekt_get_error();
  ASSERT_EQ(vekt_getplotsize(sizer, 1, box), 0);
  vekt_destroy_reader(reader);
}

// "llx=..." lines of a result as key -> number.
double value(const std::string& text, const std::string& key) {
  // The "=" is part of the comparison, so a key matches only as a whole name: for "llx" the first
  // four characters must be "llx=", and the number is parsed from the fifth on.
  for (const std::string& line : QuorTest::lines(text))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return std::stod(line.substr(key.size() + 1));
  ADD_FAILURE() << "no " << key << " in " << text;
  return 0.0;
}

class BBoxJobTest : public JobFixture {
 protected:
  void SetUp() override {
    // The ORB is set up before the fixture and the workers start last, so a test body can serve
    // streams and request boxes at once.
    QuorTest::testOrb();
    JobFixture::SetUp();
    startPool(2);
  }
};

TEST_F(BBoxJobTest, HpglDrawingGivesThePlotBoxTheLibraryMeasuresAndAngleZero) {
  for (const char* file : {"hpgl/pstoedit_plan.hpgl", "hpgl/frames.hpgl", "hpgl/gnuplot_pcl5.pcl"}) {
    SCOPED_TRACE(file);
    double box[4];
    vektPlotBox(dataPath(file), box);
    // The unique name contains the file name, which gives each drawing its own cache identity
    // although all share the pretty name.
    ActiveMemoryStream drawing(QuorTest::rootPoa(),
                               content(std::string("id/") + file, "plan.plt",
                                       QuorTest::readFile(dataPath(file)), "image/hpgl"));
    Ref<VEKTRendererCacheEntry> entry = VEKTBBoxJob::getBoundingBox(drawing.ref());
    ASSERT_TRUE(entry);
    EXPECT_EQ(QuorTest::readFile(entry->getDataFile()), boxText(box, 0));
    EXPECT_EQ(entry->getMimeType(), "text/plain");
    EXPECT_EQ(entry->getOutputUniqueName(), Quorvel::replaceExtension(std::string("id/") + file, ".bbox"));
    EXPECT_EQ(entry->getOutputPrettyName(), "plan.bbox");
  }
}

TEST_F(BBoxJobTest, PdfGivesTheCropBoxOfPageOneAndItsNativeAngleCounterClockwise) {
  for (const char* file : {"pdf/gs-a4.pdf", "pdf/gs-a4-rotate90.pdf", "pdf/gs-a4-rotate180.pdf",
                           "pdf/gs-a4-rotate270.pdf", "pdf/boxes.pdf", "pdf/three-pages.pdf"}) {
    SCOPED_TRACE(file);
    std::string info;
    ASSERT_EQ(QuorTest::runProgram({"pdfinfo", "-box", dataPath(file)}, &info), 0) << info;
    ActiveMemoryStream pdf(QuorTest::rootPoa(),
                           content(file, file, QuorTest::readFile(dataPath(file)), "application/pdf"));
    Ref<VEKTRendererCacheEntry> entry = VEKTBBoxJob::getBoundingBox(pdf.ref());
    ASSERT_TRUE(entry);
    const std::string text = QuorTest::readFile(entry->getDataFile());
    double crop[4] = {0, 0, 0, 0};
    // If pdfinfo printed no rotation, -1 would make the expected angle 361 % 360 = 1, which is no
    // quarter turn.
    int rotate = -1;
    for (const std::string& line : QuorTest::lines(info)) {
      // A line that does not begin with the literal text leaves the variables as they were, so
      // both patterns can be tried on every line.
      sscanf(line.c_str(), "CropBox: %lf %lf %lf %lf", &crop[0], &crop[1], &crop[2], &crop[3]);
      sscanf(line.c_str(), "Page rot: %d", &rotate);
    }
    const char* keys[] = {"llx", "lly", "urx", "ury"};
    // pdfinfo rounds to two decimals, which can be off by 0.005; the tolerance is just above that.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(value(text, keys[i]), crop[i], 0.006) << keys[i];
    // /Rotate turns clockwise; the native angle is the counter-clockwise turn.
    EXPECT_EQ(value(text, "native_angle"), (360 - rotate) % 360) << text;
  }
}

TEST_F(BBoxJobTest, EncryptedPdfIsADrmError) {
  ActiveMemoryStream pdf(QuorTest::rootPoa(),
                         content("locked", "locked.pdf", QuorTest::readFile(dataPath("pdf/gs-a4-encrypted.pdf")),
                                 "application/pdf"));
  try {
    // Only DRMError is caught: a normal return reaches the failure below, and another exception
    // fails the test by escaping.
    VEKTBBoxJob::getBoundingBox(pdf.ref());
    ADD_FAILURE() << "no DRMError";
  } catch (const preview::DRMError& e) {
    EXPECT_STREQ(e.message.in(), "PDF file is encrypted.");
  }
}

TEST_F(BBoxJobTest, MimeTypeOtherThanExactlyApplicationPdfIsReadAsHpgl) {
  double box[4];
  // The expected box is whatever the HPGL reader makes of the PDF's bytes, not the page size.
  vektPlotBox(dataPath("pdf/gs-a4.pdf"), box);
  ActiveMemoryStream pdf(QuorTest::rootPoa(),
                         content("a4", "a4.pdf", QuorTest::readFile(dataPath("pdf/gs-a4.pdf")),
                                 "Application/PDF"));
  Ref<VEKTRendererCacheEntry> entry = VEKTBBoxJob::getBoundingBox(pdf.ref());
  ASSERT_TRUE(entry);
  EXPECT_EQ(QuorTest::readFile(entry->getDataFile()), boxText(box, 0));
}

TEST_F(BBoxJobTest, SecondRequestIsACacheHitThatNeverReadsTheStream) {
  ActiveMemoryStream drawing(QuorTest::rootPoa(),
                             content("twice", "twice.plt", QuorTest::readFile(dataPath("hpgl/frames.hpgl")),
                                     "image/hpgl"));
  Ref<VEKTRendererCacheEntry> first = VEKTBBoxJob::getBoundingBox(drawing.ref());
  ASSERT_TRUE(first);
  const int reads = drawing.servant().calls("readBlock");
  // Without a first read, the equal counts below would prove nothing.
  EXPECT_GT(reads, 0);
  Ref<VEKTRendererCacheEntry> second = VEKTBBoxJob::getBoundingBox(drawing.ref());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->getDataFile(), first->getDataFile());
  EXPECT_EQ(drawing.servant().calls("readBlock"), reads);
  // One size query over both requests shows that the second did not ask for the size either.
  EXPECT_EQ(drawing.servant().calls("getStreamSize"), 1);
}

TEST_F(BBoxJobTest, TextThatCannotBeWrittenFailsTheJob) {
  const std::string input = QuorTest::readFile(dataPath("hpgl/frames.hpgl"));
  ActiveMemoryStream drawing(QuorTest::rootPoa(), content("full", "full.plt", input, "image/hpgl"));
  // Another job brings the drawing into the cache; then no file may grow past 40 bytes.
  Quorvel::VEKTInsertRendererJob::insertAnnotations(drawing.ref(), 0, "", preview::AnnotationSeq());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process; ignored, the write fails with EFBIG instead,
  // whose text is looked for below.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The text has 35 characters besides its four numbers, so it
  // passes 40 once these take more than five together.
  small.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    VEKTBBoxJob::getBoundingBox(drawing.ref());
  } catch (const preview::VEKTError& e) {
    error = e.message.in();
  }
  // The limit is lifted before the checks, so that their own output is not cut short.
  setrlimit(RLIMIT_FSIZE, &old);
  // If the job succeeds, the error stays empty and this check fails too.
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  // The key has to equal the job's own identity, tag "bbox" and empty stamp included, or the
  // lookup would miss even a stored result.
  EXPECT_FALSE(Quorvel::VEKTRendererCache::cacheFind({"full", "full.plt", "bbox", "", 77.0}));
}

}  // namespace
}  // namespace JobTest
