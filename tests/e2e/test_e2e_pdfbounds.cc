// Small PDF files that claim far more than their bytes hold, end to end: every operation
// answers them with a refusal soon, and the daemon does not grow by what they claim.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "pdf_bombs.h"
#include "quorveldprocess.h"
#include "testpdf.h"

namespace QuorTest {
namespace {

// The VmHWM (peak resident memory) of a process in kB, 0 when unknown.
long peakKb(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  // "VmHWM:" is six characters long, so the parse starts at the padding before the number. strtol
  // skips that blank space and stops at the " kB" behind the digits.
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

class PdfBoundsTest : public DaemonSuite<PdfBoundsTest> {
 protected:
  static void SetUpTestSuite() {
    // The render bound of 60 seconds lies above the 50 seconds each call below may take, so a call
    // that ends only through that bound fails the test.
    startDaemon({}, {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "60"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }
};

TEST_F(PdfBoundsTest, FilesClaimingMoreThanTheirBytesAreRefusedByEveryOperation) {
  const struct {
    const char* name;
    std::string pdf;
    const char* reason;
  } cases[] = {
      {"direct nodes over shared /Kids, 40 levels",
       buildPdf(vpt::directNodesOverSharedKids(40)), "page tree"},
      {"5M free cross-reference rows", vpt::xrefRowBomb(5000000, false), "cross-reference"},
      {"300,000 pages in object streams", vpt::objectStreamPages(300000), "objects"},
      {"a stream naming its file twice",
       buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                 "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
                 streamObject("/F (/etc/hostname) /F null", "")}),
       "external file"},
  };
  // The kernel's peak value does not fall when memory is freed, so the difference between the two
  // readings also shows memory a call took and gave back.
  const long before = peakKb(daemon_->pid());
  // A reading of 0 means the value was not found, and the growth computed from it would mean
  // nothing.
  ASSERT_GT(before, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = clientStream(std::string(c.name) + ".pdf", c.pdf, 1000000000.0,
                               "application/pdf");
    // The lambdas hold `stream` by reference and run within the same pass of the loop, while it
    // still exists.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"renderPdf",
         [&] { renderer_->renderPdf(stream->ref(), preview::PdfInfoSeq(), 0, "",
                                    preview::AnnotationSeq()); }},
        {"by resolution",
         [&] { renderer_->renderPngByResolution(stream->ref(), 72.0, false, 0, "",
                                                preview::AnnotationSeq()); }},
        {"bounding box", [&] { renderer_->getBoundingBox(stream->ref()); }},
    };
    for (const auto& call : calls) {
      const auto start = std::chrono::steady_clock::now();
      try {
        call.second();
        ADD_FAILURE() << call.first << ": not refused";
      } catch (const preview::VEKTError& e) {
        // The text must name the expected reason; a file refused for some other defect would not
        // show that this bound works.
        EXPECT_NE(std::string(e.message.in()).find(c.reason), std::string::npos)
            << call.first << ": " << e.message.in();
      } catch (const CORBA::Exception& e) {
        // This handler has to come after the one for VEKTError, which is itself a CORBA exception
        // and would otherwise be caught here as a failure.
        ADD_FAILURE() << call.first << ": " << describeCorbaException(e);
      }
      // Generous: the point is an answer, not a time-out after the render bound.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50))
          << call.first;
    }
  }
  const long after = peakKb(daemon_->pid());
  // Both values are in kB, so the limit is 300 MB for the whole run of four files with three calls
  // each, not for one call.
  EXPECT_LT(after - before, 300L * 1024) << before << " kB before, " << after << " kB after";
}

}  // namespace
}  // namespace QuorTest
