// PDF documents that must not harm the daemon or the people who open its results, end to
// end: streams that name server files, page trees that repeat a page, timestamps no PDF
// date holds, plots larger than a PDF page, and signed documents that are changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "testpdf.h"
#include "testtext.h"

namespace QuorTest {
namespace {

const char signerSecret[] = "quorvel-safety-secret-0815";

std::string dataFile(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
  std::string out;
  const int rc = runProgram(argv, &out);
  if (status != nullptr) *status = rc;
  return out;
}

// A page whose image takes its samples, one grey byte a pixel, from `samples`: a file
// path (/F) or, when `inside` is set, the stream's own bytes.
std::string imagePdf(const std::string& samples, size_t width, bool inside) {
  const std::string dict = "/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                           " /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8";
  return buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                   "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                       " 10] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>",
                   streamObject("", "q " + std::to_string(width) + " 0 0 10 0 0 cm /Im1 Do Q"),
                   inside ? streamObject(dict, samples)
                          : streamObject(dict + " /F (" + samples + ")", "")});
}

// The VmHWM (peak resident memory) of a process in kB, 0 when unknown.
long peakKb(pid_t pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

class PdfSafetyTest : public DaemonSuite<PdfSafetyTest> {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=quorvel safety signer", "-keyout", keys_->file("key.pem"), "-out",
         keys_->file("cert.pem")});
    run({"openssl", "pkcs12", "-export", "-in", keys_->file("cert.pem"), "-inkey",
         keys_->file("key.pem"), "-out", keys_->file("signer.p12"), "-passout",
         std::string("pass:") + signerSecret});
    keys_->writeFile("signer.txt", std::string(signerSecret) + "\n");
    chmod(keys_->file("signer.p12").c_str(), 0600);
    chmod(keys_->file("signer.txt").c_str(), 0600);
    startDaemon({{"quorveld_pdf_border", "20"}},
                {{"quorveld_job_nWorkers", "2"},
                 {"quorveld_job_renderTimeout", "60"},
                 {"quorveld_pdf_signer_p12_file", keys_->file("signer.p12")},
                 {"quorveld_pdf_signer_pass_file", keys_->file("signer.txt")}});
  }
  static void TearDownTestSuite() {
    stopDaemon();
    delete keys_;
    keys_ = nullptr;
  }

  // renderPdf into a file of the installation; returns its path.
  std::string renderPdf(preview::IMimeInputStream_ptr input, const preview::PdfInfoSeq& info,
                        long angle, const char* stamp, const std::string& name) {
    const std::string path = inst_->dir() + "/" + name;
    described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPdf(input, info, angle, stamp, preview::AnnotationSeq());
      return fetchResult(result.in(), path);
    });
    return path;
  }
  static preview::PdfInfoSeq submit(const char* message) {
    preview::PdfInfoSeq seq;
    seq.length(1);
    seq[0].key = preview::PDF_INFO_SUBMIT_MSG;
    seq[0].value = CORBA::string_dup(message);
    return seq;
  }
  // Every operation that reads a PDF, each of which must refuse `stream` with a
  // renderer error whose text holds `reason`.
  void expectRefusedEverywhere(ActiveMemoryStream& stream, const std::string& reason) {
    const preview::BoundingBox tile{0.0, 0.0, 5.0, 5.0, 0};
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"renderPdf",
         [&] { renderer_->renderPdf(stream.ref(), preview::PdfInfoSeq(), 0, "",
                                    preview::AnnotationSeq()); }},
        {"renderPdf stamped",
         [&] { renderer_->renderPdf(stream.ref(), preview::PdfInfoSeq(), 0, "X",
                                    preview::AnnotationSeq()); }},
        {"insertAnnotations",
         [&] { renderer_->insertAnnotations(stream.ref(), 0, "", preview::AnnotationSeq()); }},
        {"by resolution",
         [&] { renderer_->renderPngByResolution(stream.ref(), 72.0, false, 0, "",
                                                preview::AnnotationSeq()); }},
        {"by resolution turned",
         [&] { renderer_->renderPngByResolution(stream.ref(), 72.0, false, 90, "",
                                                preview::AnnotationSeq()); }},
        {"tile",
         [&] { renderer_->renderPngTileByResolution(stream.ref(), 72.0, false, tile, "",
                                                    preview::AnnotationSeq()); }},
        {"bounding box", [&] { renderer_->getBoundingBox(stream.ref()); }},
    };
    for (const auto& call : calls) {
      try {
        call.second();
        ADD_FAILURE() << call.first << ": not refused";
      } catch (const preview::VEKTError& e) {
        EXPECT_NE(std::string(e.message.in()).find(reason), std::string::npos)
            << call.first << ": " << e.message.in();
      } catch (const preview::IOError& e) {
        // A subjob's renderer error reaches its parent's client by its name alone; the
        // reason is in the log.
        EXPECT_STREQ(e.message.in(), "VEKTError") << call.first;
        EXPECT_NE(daemon_->log().find(reason), std::string::npos) << call.first;
      } catch (const CORBA::Exception& e) {
        ADD_FAILURE() << call.first << ": " << describeCorbaException(e);
      }
    }
  }

  static TempDir* keys_;
};

TempDir* PdfSafetyTest::keys_ = nullptr;

// An image whose samples come from a file of the server (here one in the temporary
// directory, which Ghostscript may read) never comes back, as pixels or as a reference.
TEST_F(PdfSafetyTest, StreamsNamingServerFilesAreRefusedByEveryOperation) {
  TempDir dir;
  const std::string secret = "KIVO-password";
  const std::string secretFile = dir.writeFile("secret.txt", secret);
  auto external =
      clientStream("external.pdf", imagePdf(secretFile, secret.size(), false), 1000000000.0,
                   "application/pdf");
  expectRefusedEverywhere(*external, "external file");

  // The same picture with its samples inside renders, so the refusal is the file's.
  auto inside = clientStream("inside.pdf", imagePdf(secret, secret.size(), true), 1000000000.0,
                             "application/pdf");
  const std::string path = inst_->dir() + "/inside.png";
  described([&] {
    preview::IMimeInputStream_var result = renderer_->renderPngByResolution(
        inside->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
    return fetchResult(result.in(), path);
  });
  const Image image = decodePng(path);
  ASSERT_EQ(image.width, secret.size());
  // Each pixel is the grey of one byte of the samples.
  for (size_t x = 0; x < secret.size(); ++x)
    EXPECT_NEAR(image.rgb[(5 * image.width + x) * 3], static_cast<uint8_t>(secret[x]), 2) << x;
}

// A small file whose page tree lists one page 200,000 times and claims 2^31 - 1 pages is
// refused by every operation without the daemon growing by hundreds of megabytes.
TEST_F(PdfSafetyTest, PageTreesRepeatingAPageAreRefusedWithoutTheMemoryTheyClaim) {
  std::string kids;
  for (int i = 0; i < 200000; ++i) kids += "3 0 R ";
  const std::string pdf = buildPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Count 2147483647 /Kids [" + kids + "] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"});
  ASSERT_GT(pdf.size(), 1000000u);
  const long before = peakKb(daemon_->pid());
  auto stream = clientStream("repeated.pdf", pdf, 1000000000.0, "application/pdf");
  expectRefusedEverywhere(*stream, "page tree");
  const long after = peakKb(daemon_->pid());
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 200L * 1024) << before << " kB before, " << after << " kB after";
}

// A client that sends milliseconds for seconds, or a timestamp that is no date at all,
// still gets its PDF, without a creation date, and the log says so once per job.
TEST_F(PdfSafetyTest, TimestampsNoPdfDateHoldsLeaveOnlyTheCreationDateOut) {
  const struct {
    const char* name;
    double timestamp;
    const char* stamp;
  } cases[] = {{"millis.plt", 1287241461000.0, ""},
               {"millis-stamped.plt", 1287241461000.0, "COPY"},
               {"huge.plt", 1e300, ""},
               {"huge-stamped.plt", 1e300, "COPY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = clientStream(c.name, rectangleHpgl(), c.timestamp);
    const std::string pdf =
        renderPdf(stream->ref(), preview::PdfInfoSeq(), 0, c.stamp, std::string(c.name) + ".pdf");
    const std::string info = run({"pdfinfo", pdf});
    EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
    EXPECT_EQ(info.find("CreationDate:"), std::string::npos) << info;
    EXPECT_NE(info.find("ModDate:"), std::string::npos) << info;
    size_t lines = 0;
    for (const std::string& line : QuorTest::lines(daemon_->log()))
      if (line.find(std::string(c.name) + "(") != std::string::npos &&
          line.find("the creation date is left out") != std::string::npos)
        ++lines;
    EXPECT_EQ(lines, 1u) << daemon_->log();
  }
}

// A plot of 10 m by 2.5 m gets a page of at most 14,400 points a side, its border
// included.
TEST_F(PdfSafetyTest, LargePlotsStayWithinTheLargestPdfPage) {
  auto stream = clientStream("large.plt", "IN;SP1;PU0,0;PD400000,0,400000,100000,0,0;PU;");
  const std::string pdf = renderPdf(stream->ref(), preview::PdfInfoSeq(), 90, "", "large.pdf");
  const std::string info = run({"pdfinfo", pdf});
  double w = 0, h = 0;
  const size_t at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &w, &h), 2) << info;
  EXPECT_LE(w, 14400.0) << info;
  EXPECT_LE(h, 14400.0) << info;
  EXPECT_GT(h, 14000.0) << info;
}

// What pdfsig says of each signature of a file, in order: true where it verified.
std::vector<bool> signaturesValid(const std::string& pdf, std::string* report) {
  *report = run({"pdfsig", pdf});
  return pdfsigVerdicts(*report);
}

// A signed drawing that is stamped, turned or signed again keeps its signature: the
// change is appended, and a new signature covers the whole new file.
TEST_F(PdfSafetyTest, ChangesToSignedDrawingsKeepEveryEarlierSignature) {
  auto plain = clientStream("signme.pdf", readFile(dataFile("pdf/gs-three-pages.pdf")), 1000000000.0,
                            "application/pdf");
  const std::string signedPdf =
      renderPdf(plain->ref(), submit("approved"), 0, "", "signed-once.pdf");
  std::string report;
  ASSERT_EQ(signaturesValid(signedPdf, &report), std::vector<bool>{true}) << report;
  const std::string original = readFile(signedPdf);

  const struct {
    const char* name;
    long angle;
    const char* stamp;
    bool sign;
  } cases[] = {{"stamped", 0, "COPY", false},
               {"turned", 90, "", false},
               {"signed-again", 0, "", true},
               {"stamped-and-signed", 0, "COPY", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = clientStream(std::string("signed-") + c.name + ".pdf", original, 1000000000.0,
                              "application/pdf");
    const std::string out = renderPdf(input->ref(), c.sign ? submit("again") : preview::PdfInfoSeq(),
                                      c.angle, c.stamp, std::string(c.name) + ".pdf");
    const std::string bytes = readFile(out);
    EXPECT_EQ(bytes.compare(0, original.size(), original), 0) << "the signed bytes changed";
    EXPECT_GT(bytes.size(), original.size());
    int status = 0;
    const std::string check = run({"qpdf", "--check", out}, &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_EQ(signaturesValid(out, &report), std::vector<bool>(c.sign ? 2 : 1, true)) << report;
    if (c.angle == 90) {
      const std::string info = run({"pdfinfo", out});
      EXPECT_NE(info.find("Page size:       842 x 595 pts"), std::string::npos) << info;
    }
  }
}

}  // namespace
}  // namespace QuorTest
