// The PDF jobs without an ORB: their unique tags, the signer's password file, and both
// jobs run by the job framework over local input files (a PDF turned, an encrypted PDF
// refused, HPGL through the HPGL-to-PDF subjob).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../test_job_support.h"
#include "jobutils.h"
#include "quorexception.h"
#include "stderrcapture.h"
#include "testpdf.h"
#include "vektpdf.h"
#include "vektpdffilejob.h"
#include "vektpdfrendererjob.h"

namespace Quorvel {
namespace {

preview::PdfInfoSeq infoOf(const std::vector<std::pair<preview::PdfInfoKey, const char*>>& kv) {
  preview::PdfInfoSeq seq;
  seq.length(kv.size());
  for (size_t i = 0; i < kv.size(); ++i) {
    seq[i].key = kv[i].first;
    seq[i].value = CORBA::string_dup(kv[i].second);
  }
  return seq;
}

PdfJobOptions options(const preview::PdfInfoSeq& info, int32_t angle) {
  PdfJobOptions o;
  o.info = info;
  o.angle = angle;
  return o;
}

TEST(PdfJobTag, HpglToPdfNamesTheSimpleEntriesAndTheAngle) {
  const struct {
    preview::PdfInfoSeq info;
    int32_t angle;
    const char* expected;
  } cases[] = {
      {infoOf({{preview::PDF_INFO_TITLE, "Plan"}}), 0, "title=Plan,0deg"},
      {infoOf({{preview::PDF_INFO_SCALE_ANNO, "1:50"},
               {preview::PDF_INFO_AUTHOR, "A, B"},
               {preview::PDF_INFO_ANNOTATION, ""}}),
       -90, "scale_anno=1:50,author=A, B,annotation=,-90deg"},
      // Script entries are the file job's: neither written here nor part of the tag.
      {infoOf({{preview::PDF_INFO_SUBMIT_MSG, "ok"}, {preview::PDF_INFO_OPEN_SCRIPT, "x"}}), 270,
       "270deg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VEKTPdfRendererJob::makeUniqueTag(options(c.info, c.angle)), c.expected);
}

TEST(PdfJobTag, AnEntryWithAControlCharacterIsRefusedUnderItsOwnName) {
  const struct {
    preview::PdfInfoSeq info;
    const char* message;
  } cases[] = {
      {infoOf({{preview::PDF_INFO_TITLE, "Plan\r\nstamp=x"}}),
       "Document information title holds a control character."},
      {infoOf({{preview::PDF_INFO_TITLE, "Plan"}, {preview::PDF_INFO_AUTHOR, "A\x7f"}}),
       "Document information author holds a control character."},
  };
  for (const auto& c : cases) {
    try {
      VEKTPdfRendererJob::makeUniqueTag(options(c.info, 0));
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const preview::IOError& e) {
      EXPECT_STREQ(e.message.in(), c.message);
    }
  }
  // A PDF input's simple entries are neither written nor part of its tag.
  EXPECT_EQ(VEKTPdfFileJob::makeUniqueTag(options(infoOf({{preview::PDF_INFO_TITLE, "a\tb"}}), 0),
                                          preview::AnnotationSeq(), true),
            "0deg");
}

TEST(PdfJobTag, FileJobNamesScriptsByTheirChecksumAndHpglInputAlsoByItsSimpleEntries) {
  // 123456789 is the check input of the 64-bit CRC: 0x62EC59E3F1A4F00A.
  const preview::PdfInfoSeq info = infoOf({{preview::PDF_INFO_TITLE, "Plan"},
                                           {preview::PDF_INFO_OPEN_SCRIPT, "123456789"},
                                           {preview::PDF_INFO_SUBMIT_MSG, ""}});
  const preview::AnnotationSeq none;
  EXPECT_EQ(VEKTPdfFileJob::makeUniqueTag(options(info, 90), none, true),
            "open_script=7128171145767219210,submit_msg=0,90deg");
  EXPECT_EQ(VEKTPdfFileJob::makeUniqueTag(options(info, 90), none, false),
            "title=Plan,open_script=7128171145767219210,submit_msg=0,90deg");

  // Values that differ after their first byte are told apart; simple entries of a PDF
  // input are not written, so they do not matter.
  const auto tagOf = [&](const char* script, const char* title) {
    return VEKTPdfFileJob::makeUniqueTag(
        options(infoOf({{preview::PDF_INFO_TITLE, title}, {preview::PDF_INFO_DC_SCRIPT, script}}),
                0),
        none, true);
  };
  EXPECT_NE(tagOf("a = 1;", "x"), tagOf("a = 2;", "x"));
  EXPECT_EQ(tagOf("a = 1;", "x"), tagOf("a = 1;", "y"));
}

TEST(PdfJobSubmit, OnlyTheSubmitMessageKeyAsksForSigning) {
  EXPECT_FALSE(hasSubmitMessage(infoOf({{preview::PDF_INFO_TITLE, "x"}})));
  EXPECT_TRUE(hasSubmitMessage(
      infoOf({{preview::PDF_INFO_TITLE, "x"}, {preview::PDF_INFO_SUBMIT_MSG, ""}})));
}

TEST(PdfJobSigner, PasswordFileOfAtMost31BytesIsReadAndNothingOfItIsReported) {
  QuorTest::TempDir dir;
  const std::string secret31(31, 'k');
  EXPECT_NO_THROW(VEKTPdfFileJob::readSignerPassFile(dir.writeFile("ok.txt", secret31 + "\r\n")));
  const struct {
    std::string path;
    const char* reason;
  } refused[] = {
      {dir.writeFile("long.txt", secret31 + "k"), "holds more than 31 bytes"},
      {dir.file("missing.txt"), "No such file or directory"},
  };
  for (const auto& r : refused) {
    try {
      VEKTPdfFileJob::readSignerPassFile(r.path);
      ADD_FAILURE() << r.path << " was read";
    } catch (const Exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("Cannot read P12 password file: ", 0), 0u) << what;
      EXPECT_NE(what.find(r.reason), std::string::npos) << what;
      EXPECT_EQ(what.find("kkkk"), std::string::npos) << what;
    }
  }
}

// ---- The jobs over local files --------------------------------------------------------

// A holder over a file that already is local, kept with the holder.
class LocalFileHolder : public VEKTFileDataHolder {
 public:
  LocalFileHolder(const std::string& path, const std::string& mime) : VEKTFileDataHolder(false) {
    fileName = path;
    mimeType = mime;
  }
};

std::string dataFile(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

// What a command prints on standard output (the test's own fixed commands only).
std::string outputOf(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PdfJobRun : public JobTest::JobFixture {
 protected:
  JobIdentity identity(const std::string& name) {
    return {name, name + ".pdf", "unused", "", 1287241461.0};
  }
  // The crop box and native angle of the first page of a result.
  static void pageOf(const Ref<VEKTRendererCacheEntry>& entry, double box[4]) {
    ASSERT_TRUE(entry);
    ASSERT_EQ(getPdfPageBox(vekt_new_file_istream(entry->getDataFile().c_str()), box, nullptr), 0)
        << vekt_get_error();
  }
};

// A job that is interrupted (stopped, or over its time bound) while it opens a large PDF
// stops opening it at the next check instead of walking the rest of the file.
TEST_F(PdfJobRun, AnInterruptedJobStopsOpeningAPdf) {
  constexpr int kPages = 40000;
  const std::string path = dir_.writeFile("pages.pdf", QuorTest::flatPagesPdf(kPages));

  // Asks the job as the library does, and interrupts it from another thread (as a stop
  // does) at the first question.
  struct Watch {
    Ref<RendererJob> job;
    int asked = 0;
    static int interrupted(void* data) {
      auto* self = static_cast<Watch*>(data);
      if (++self->asked == 1) std::thread([&] { self->job->interrupt(nullptr); }).join();
      return RendererJob::interruptedCallback(self->job->interruptedData());
    }
  };
  double box[4];
  Watch quiet{Ref<RendererJob>::adopt(job("quiet", "t"))};
  ASSERT_FALSE(quiet.job->isInterrupted());
  ASSERT_EQ(getPdfPageBox(vekt_new_file_istream(path.c_str()), box, nullptr,
                          RendererJob::interruptedCallback, quiet.job->interruptedData()),
            0)
      << vekt_get_error();

  Watch stopped{Ref<RendererJob>::adopt(job("stopped", "t"))};
  EXPECT_EQ(getPdfPageBox(vekt_new_file_istream(path.c_str()), box, nullptr, &Watch::interrupted,
                          &stopped),
            -1);
  EXPECT_STREQ(vekt_get_error(), "Interrupted.");
  EXPECT_TRUE(stopped.job->isInterrupted());
  // the first question after the interrupt ends the opening
  EXPECT_EQ(stopped.asked, 1);
}

TEST_F(PdfJobRun, FileJobTurnsThePageOfAPdfAndRefusesAnEncryptedOne) {
  startPool(1);
  JobTest::Request turned = JobTest::runRequest(new VEKTPdfFileJob(
      new LocalFileHolder(dataFile("pdf/gs-a4.pdf"), "application/pdf"), identity("turned"),
      preview::AnnotationSeq(), options(preview::PdfInfoSeq(), 90)));
  ASSERT_EQ(turned.error, "");
  EXPECT_EQ(turned.entry->getMimeType(), "application/pdf");
  EXPECT_EQ(turned.entry->getInputUniqueTag(), "90deg");
  double box[4];
  pageOf(turned.entry, box);
  EXPECT_DOUBLE_EQ(box[2] - box[0], 842.0);
  EXPECT_DOUBLE_EQ(box[3] - box[1], 595.0);

  JobTest::Request locked = JobTest::runRequest(new VEKTPdfFileJob(
      new LocalFileHolder(dataFile("pdf/gs-a4-encrypted.pdf"), "application/pdf"),
      identity("locked"), preview::AnnotationSeq(), options(preview::PdfInfoSeq(), 0)));
  EXPECT_EQ(locked.error, "DRMError: PDF file is encrypted.");
}

TEST_F(PdfJobRun, FileJobOnHpglRunsTheHpglToPdfJobAsItsSubjob) {
  startPool(1);
  QuorTest::TempDir dir;
  const std::string hpgl =
      dir.writeFile("plan.plt", "IN;SP1;PU0,0;PD4000,0,4000,2000,0,2000,0,0;PU;SP0;");
  const preview::PdfInfoSeq info = infoOf({{preview::PDF_INFO_TITLE, "Plan"}});
  // A stamp, as the servant sends plain HPGL to the HPGL-to-PDF job alone.
  JobIdentity stamped = identity("plan");
  stamped.stamp = "DRAFT";
  JobTest::Request r =
      JobTest::runRequest(new VEKTPdfFileJob(new LocalFileHolder(hpgl, "image/hpgl"), stamped,
                                             preview::AnnotationSeq(), options(info, 90)));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.entry->getInputUniqueTag(), "title=Plan,90deg");
  // The subjob's own result is cached under its own tag, without a stamp.
  Ref<VEKTRendererCacheEntry> sub =
      RendererJob::lookupCache({"plan", "plan.pdf", "title=Plan,90deg", "", 1287241461.0,
                                Quorvel::ResultKind::kHpglPdf});
  ASSERT_TRUE(sub);
  EXPECT_NE(sub->getDataFile(), r.entry->getDataFile());
  // Turned by 90 degrees: the 100 mm x 50 mm plot stands upright, with its border.
  double box[4];
  pageOf(r.entry, box);
  EXPECT_GT(box[3] - box[1], box[2] - box[0]);
  EXPECT_NEAR(box[3] - box[1], 283.5 + 2 * VEKTRendererJob::getPdfBorder(), 3.0);
}

// A timestamp that no PDF date can hold never fails the document: HPGL to PDF and the
// file job (a stamp makes the servant send HPGL there) both leave the creation date out
// and say so once per job.
TEST_F(PdfJobRun, TimestampsNoPdfDateHoldsLeaveTheCreationDateOut) {
  startPool(1);
  QuorTest::TempDir dir;
  const std::string hpgl = dir.writeFile("plan.plt", "IN;SP1;PU0,0;PD400,0,400,200,0,0;PU;");
  const double timestamps[] = {1287241461000.0, 1e300, -1e300, HUGE_VAL, -HUGE_VAL};
  int n = 0;
  for (double timestamp : timestamps) {
    for (bool stamped : {false, true}) {
      SCOPED_TRACE(::testing::Message() << timestamp << (stamped ? " stamped" : ""));
      JobIdentity id = identity("dated" + std::to_string(n++));
      id.inputTimestamp = timestamp;
      QuorTest::StderrCapture log;
      JobTest::Request r;
      if (stamped) {
        id.stamp = "DRAFT";
        r = JobTest::runRequest(new VEKTPdfFileJob(new LocalFileHolder(hpgl, "image/hpgl"), id,
                                                   preview::AnnotationSeq(),
                                                   options(preview::PdfInfoSeq(), 0)));
      } else {
        id.inputUniqueTag = "0deg";
        r = JobTest::runRequest(new VEKTPdfRendererJob(new LocalFileHolder(hpgl, "image/hpgl"),
                                                       id, options(preview::PdfInfoSeq(), 0)));
      }
      ASSERT_EQ(r.error, "");
      const std::string info = outputOf("pdfinfo " + r.entry->getDataFile());
      EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
      EXPECT_EQ(info.find("CreationDate:"), std::string::npos) << info;
      EXPECT_NE(info.find("ModDate:"), std::string::npos) << info;
      EXPECT_EQ(countOf(log.text(), "the creation date is left out"), 1u) << log.text();
    }
  }
}

// Viewers refuse pages over 14,400 points a side, and the border is drawn around the
// fitted plot: a plot larger than that fills the page to the limit, border included.
TEST_F(PdfJobRun, LargePlotsFillAtMostTheLargestPageWithTheirBorder) {
  // The daemon's default border, 2 cm.
  struct BorderGuard {
    double saved = VEKTRendererJob::getPdfBorder();
    BorderGuard() { VEKTRendererJob::setPdfBorder(56.69291338582677); }
    ~BorderGuard() { VEKTRendererJob::setPdfBorder(saved); }
  } border;
  startPool(1);
  QuorTest::TempDir dir;
  // 40 plotter units to the millimetre: 400,000 units are 10 m, far over 5.08 m.
  const struct {
    const char* name;
    const char* drawing;
  } plots[] = {
      {"wide", "IN;SP1;PU0,0;PD400000,0,400000,100000,0,0;PU;"},
      {"tall", "IN;SP1;PU0,0;PD100000,0,100000,400000,0,0;PU;"},
      {"square", "IN;SP1;PU0,0;PD400000,0,400000,400000,0,0;PU;"},
  };
  for (const auto& plot : plots) {
    for (int angle : {0, 90}) {
      SCOPED_TRACE(::testing::Message() << plot.name << " " << angle);
      const std::string hpgl = dir.writeFile(std::string(plot.name) + ".plt", plot.drawing);
      JobTest::Request r = JobTest::runRequest(
          new VEKTPdfRendererJob(new LocalFileHolder(hpgl, "image/hpgl"),
                                 identity(plot.name + std::to_string(angle)),
                                 options(preview::PdfInfoSeq(), angle)));
      ASSERT_EQ(r.error, "");
      double box[4];
      pageOf(r.entry, box);
      const double longer = std::max(box[2] - box[0], box[3] - box[1]);
      EXPECT_LE(longer, 14400.0);
      EXPECT_GT(longer, 14399.0);
      // And as poppler reads it.
      const std::string info = outputOf("pdfinfo " + r.entry->getDataFile());
      const size_t at = info.find("Page size:");
      ASSERT_NE(at, std::string::npos) << info;
      double w = 0, h = 0;
      ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf pts", &w, &h), 2) << info;
      EXPECT_LE(std::max(w, h), 14400.0) << info;
    }
  }
}

}  // namespace
}  // namespace Quorvel
