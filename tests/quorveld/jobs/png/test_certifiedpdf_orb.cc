// Previews of a certified PDF (/Perms /DocMDP, no changes permitted): the PNG, turned or
// stamped, and the pattern seek over its turned pages render as for the same document
// without the certification, while the document itself is still refused those changes,
// also after the preview cached its turned and stamped copy.
#include <gtest/gtest.h>

#include <string>

#include "../../test_job_support.h"
#include "../../../vektpdf/pdf_test_util.h"
#include "gsrunner.h"
#include "memorymimeinputstream.h"
#include "orbtestenv.h"
#include "vektpdffilejob.h"
#include "vektpngrendererjob.h"
#include "vektpngseekjob.h"

namespace JobTest {
namespace {

using Quorvel::VEKTPdfFileJob;
using Quorvel::VEKTPngRendererJob;
using Quorvel::VEKTPngSeekJob;
using QuorTest::ActiveMemoryStream;
using QuorTest::MemoryStreamContent;

constexpr char kCertification[] = "The PDF file's certification (DocMDP permission 1) forbids ";

class CertifiedPdfPreview : public JobFixture {
 protected:
  void SetUp() override {
    QuorTest::testOrb();
    JobFixture::SetUp();
    Quorvel::setRunPdfScript(QUOR_SOURCE_DIR);
    Quorvel::locateGhostscript("");
    startPool(2);
    std::string out;
    ASSERT_EQ(vpt::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        keys_.file("key.pem"), "-out", keys_.file("cert.pem"), "-days", "2",
                        "-subj", "/CN=quorvel test signer"},
                       &out, &out),
              0)
        << out;
    certified_ = vpt::certifiedPdf(keys_, 1);
    // The same bytes without the certification: the signature stays, its objects keep
    // their offsets.
    const std::string perms = "/Perms << /DocMDP 6 0 R >>";
    plain_ = certified_;
    plain_.replace(plain_.find(perms), perms.size(), std::string(perms.size(), ' '));
  }

  MemoryStreamContent pdf(const std::string& name, const std::string& data) {
    return {name, name + ".pdf", "application/pdf", 77.0, data};
  }

  vpt::TempDir keys_;
  std::string certified_;
  std::string plain_;
};

TEST_F(CertifiedPdfPreview, TurnedAndStampedPngRendersAndTheDocumentIsStillRefused) {
  ActiveMemoryStream certified(QuorTest::rootPoa(), pdf("certified", certified_));
  ActiveMemoryStream plain(QuorTest::rootPoa(), pdf("plain", plain_));
  const struct {
    int angle;
    const char* stamp;
    const char* refused;
  } cases[] = {{90, "", "rotating pages"}, {0, "DRAFT", "stamps"}, {270, "DRAFT", "rotating pages"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.angle) + " deg, stamp \"" + c.stamp + "\"");
    Ref<VEKTRendererCacheEntry> png, twin;
    ASSERT_NO_THROW(png = VEKTPngRendererJob::renderPngByResolution(
                        certified.ref(), 36.0, true, c.angle, c.stamp, preview::AnnotationSeq()));
    ASSERT_TRUE(png);
    twin = VEKTPngRendererJob::renderPngByResolution(plain.ref(), 36.0, true, c.angle, c.stamp,
                                                     preview::AnnotationSeq());
    ASSERT_TRUE(twin);
    EXPECT_EQ(QuorTest::readFile(png->getDataFile()), QuorTest::readFile(twin->getDataFile()));

    // The document asked for with the same parameters is made anew, and refused.
    try {
      VEKTPdfFileJob::renderPdf(certified.ref(), preview::PdfInfoSeq(), c.angle, c.stamp,
                                preview::AnnotationSeq());
      ADD_FAILURE() << "the certified document was changed";
    } catch (const preview::VEKTError& e) {
      EXPECT_EQ(std::string(e.message.in()), std::string(kCertification) + c.refused + ".");
    }
  }
}

TEST_F(CertifiedPdfPreview, PatternIsSoughtOnTheTurnedPagesOfACertifiedDrawing) {
  VEKTPngSeekJob::setRenderSize(256);
  ActiveMemoryStream certified(QuorTest::rootPoa(), pdf("certified", certified_));
  ActiveMemoryStream plain(QuorTest::rootPoa(), pdf("plain", plain_));
  // The drawing's page is turned for every angle sought; the pattern turned too comes
  // from a turned copy as well.
  for (int angle : {0, 90}) {
    SCOPED_TRACE("pattern at " + std::to_string(angle) + " deg");
    Ref<VEKTRendererCacheEntry> found, twin;
    ASSERT_NO_THROW(found = VEKTPngSeekJob::seekPattern(certified.ref(), certified.ref(), angle));
    ASSERT_TRUE(found);
    twin = VEKTPngSeekJob::seekPattern(plain.ref(), plain.ref(), angle);
    ASSERT_TRUE(twin);
    const std::string result = QuorTest::readFile(found->getDataFile());
    EXPECT_EQ(result.rfind("angle=", 0), 0u) << result;
    EXPECT_EQ(result, QuorTest::readFile(twin->getDataFile()));
  }
  VEKTPngSeekJob::setRenderSize(2048);
}

}  // namespace
}  // namespace JobTest
