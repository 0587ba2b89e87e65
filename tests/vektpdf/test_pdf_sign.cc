// Signing: a detached PKCS#7 signature over the byte ranges of the written file, checked by
// pdfsig and by openssl cms; the signer's key is made for the test and thrown away.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "pdf_test_util.h"

namespace {

using vpt::TempDir;

const char kP12Password[] = "p12-pass-Xq7";

class PdfSign : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(vpt::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        dir_.file("key.pem"), "-out", dir_.file("cert.pem"), "-days", "2",
                        "-subj", "/CN=quorvel test signer"},
                       &out, &out),
              0)
        << out;
    ASSERT_EQ(vpt::run({"openssl", "pkcs12", "-export", "-inkey", dir_.file("key.pem"), "-in",
                        dir_.file("cert.pem"), "-out", dir_.file("signer.p12"), "-passout",
                        std::string("pass:") + kP12Password},
                       &out, &out),
              0)
        << out;
  }

  TempDir dir_;
};

TEST_F(PdfSign, SignedFileIsValidForPdfsigAndOpensslOverTheByteRanges) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_set_info(pdf, 9, "Please approve", "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0)
      << vekt_get_error();
  for (int p = 0; p < 3; ++p) ASSERT_EQ(vekt_pdf_file_lock_page_annots(pdf, p), 0);
  std::string out = dir_.file("signed.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);

  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  std::string sig;
  vpt::run({"pdfsig", out}, &sig, &sig);
  EXPECT_NE(sig.find("Signature is Valid"), std::string::npos) << sig;
  EXPECT_NE(sig.find("adbe.pkcs7.detached"), std::string::npos) << sig;
  EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;

  // Rebuild what was signed from /ByteRange and check it with openssl.
  std::string bytes = vpt::readFile(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(bytes, m,
                                std::regex(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])")));
  size_t a = std::stoul(m[1]), b = std::stoul(m[2]), c = std::stoul(m[3]), d = std::stoul(m[4]);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(c + d, bytes.size());
  // The submit message is the signature's reason.
  EXPECT_NE(bytes.find("/Reason (Please approve)"), std::string::npos);
  ASSERT_EQ(bytes[b], '<');
  ASSERT_EQ(bytes[c - 1], '>');
  vpt::writeFile(dir_.file("signed-data.bin"), bytes.substr(a, b) + bytes.substr(c, d));
  std::string hex = bytes.substr(b + 1, c - b - 2);
  std::string der;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // The placeholder is padded with zero bytes, and a signature may itself end in one: cut
  // at the length its outer DER header gives, not at the last non-zero byte.
  ASSERT_GE(der.size(), 2u);
  ASSERT_EQ(static_cast<unsigned char>(der[0]), 0x30);
  size_t lenBytes = static_cast<unsigned char>(der[1]) & 0x80 ? der[1] & 0x7f : 0;
  ASSERT_LE(lenBytes, 4u);
  size_t bodyLen = lenBytes ? 0 : static_cast<unsigned char>(der[1]);
  for (size_t i = 0; i < lenBytes; ++i) bodyLen = (bodyLen << 8) | static_cast<unsigned char>(der[2 + i]);
  ASSERT_LE(2 + lenBytes + bodyLen, der.size());
  der.resize(2 + lenBytes + bodyLen);
  vpt::writeFile(dir_.file("sig.der"), der);
  std::string verify;
  EXPECT_EQ(vpt::run({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                      dir_.file("sig.der"), "-content", dir_.file("signed-data.bin"), "-CAfile",
                      dir_.file("cert.pem"), "-purpose", "any", "-out", "/dev/null"},
                     &verify, &verify),
            0)
      << verify;
  EXPECT_NE(verify.find("Verification successful"), std::string::npos) << verify;

  // A changed byte inside the signed ranges breaks the signature.
  std::string tampered = bytes;
  size_t at = tampered.find("/Title");
  ASSERT_NE(at, std::string::npos);
  tampered[at + 1] = 'X';
  vpt::writeFile(dir_.file("tampered.pdf"), tampered);
  vpt::run({"pdfsig", dir_.file("tampered.pdf")}, &sig, &sig);
  EXPECT_EQ(sig.find("Signature is Valid"), std::string::npos) << sig;
}

TEST_F(PdfSign, WrongPasswordAndMissingFileFailWithoutShowingThePassword) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
  ASSERT_TRUE(pdf);
  const char* wrong = "wrong-Pw-4711";
  EXPECT_NE(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), wrong), 0);
  EXPECT_EQ(std::string(vekt_get_error()).find(wrong), std::string::npos) << vekt_get_error();
  EXPECT_NE(std::string(vekt_get_error()).find("signer.p12"), std::string::npos);
  EXPECT_NE(vekt_pdf_file_set_signer(pdf, dir_.file("missing.p12").c_str(), kP12Password), 0);
  EXPECT_EQ(std::string(vekt_get_error()).find(kP12Password), std::string::npos);
  // Without a signer the file is written unsigned.
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("plain.pdf")), 0);
  std::string sig;
  vpt::run({"pdfsig", dir_.file("plain.pdf")}, &sig, &sig);
  EXPECT_EQ(sig.find("Signature is Valid"), std::string::npos);
  vekt_destroy_pdf_file(pdf);
}

TEST_F(PdfSign, RotatedAndAnnotatedFileCanBeSignedTwice) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf, 0, 90), 0);
  ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0);
  for (const char* name : {"one.pdf", "two.pdf"}) {
    ASSERT_EQ(vpt::writePdf(pdf, dir_.file(name)), 0) << vekt_get_error();
    std::string sig;
    vpt::run({"pdfsig", dir_.file(name)}, &sig, &sig);
    EXPECT_NE(sig.find("Signature is Valid"), std::string::npos) << sig;
    // One signature field, however often the file is written.
    EXPECT_EQ(sig.find("Signature #2"), std::string::npos) << sig;
  }
  vekt_destroy_pdf_file(pdf);
}

// What pdfsig says of each signature of a file, in order: true where it verified.
std::vector<bool> signaturesValid(const std::string& pdf, std::string* report) {
  vpt::run({"pdfsig", pdf}, report, report);
  return QuorTest::pdfsigVerdicts(*report);
}

// The edits a job makes to a document, each on its own.
struct Edit {
  const char* name;
  std::function<int(vekt_pdf_file*)> apply;
};

std::vector<Edit> edits(const std::string& fdfPath) {
  return {
      {"nothing", [](vekt_pdf_file*) { return 0; }},
      {"rotation", [](vekt_pdf_file* pdf) { return vekt_pdf_file_rotate_page(pdf, 0, 90); }},
      {"stamp",
       [](vekt_pdf_file* pdf) {
         for (int p = 0; p < 3; ++p) {
           double box[4];
           if (vekt_pdf_file_get_page_crop_box(pdf, p, box) != 0) return -1;
           vekt_device* bg = vekt_pdf_file_new_background_device(pdf, p);
           if (!bg) return -1;
           int rc = vekt_device_stamp(bg, box, "COPY", "UTF-8", 500) | vekt_device_finish(bg);
           vekt_device_destroy(bg);
           if (rc != 0) return -1;
         }
         return 0;
       }},
      {"annotations",
       [fdfPath](vekt_pdf_file* pdf) {
         vekt_pdf_fdf_bundle* b = vekt_pdf_new_fdf_bundle();
         int rc = vekt_pdf_fdf_bundle_import_fdf(b, vekt_new_file_istream(fdfPath.c_str()), "a",
                                                 "n", "UTF-8", nullptr, 0);
         if (rc == 0) rc = vekt_pdf_file_import_fdf_bundle(pdf, b, 0);
         vekt_pdf_fdf_bundle_destroy(b);
         return rc;
       }},
      {"script", [](vekt_pdf_file* pdf) { return vekt_pdf_file_set_info(pdf, 10, "app.alert(1);", "UTF-8"); }},
  };
}

// Changes to a signed document are appended to its bytes: every earlier signature still
// verifies for its revision, and the change shows as it does on the unsigned document.
TEST_F(PdfSign, ChangesToASignedFileAreAnUpdateAfterItsBytes) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0);
  const std::string signedPdf = dir_.file("signed.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, signedPdf), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  const std::string original = vpt::readFile(signedPdf);

  for (const Edit& edit : edits(vpt::dataPath("fdf/ink.fdf"))) {
    for (bool signAgain : {false, true}) {
      SCOPED_TRACE(std::string(edit.name) + (signAgain ? ", signed again" : ""));
      const std::string out = dir_.file("edited.pdf"), plain = dir_.file("plain.pdf");
      // The same edit on the document before it was signed, for its looks.
      vekt_pdf_file* unsignedPdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
      ASSERT_TRUE(unsignedPdf);
      ASSERT_EQ(edit.apply(unsignedPdf), 0) << vekt_get_error();
      ASSERT_EQ(vpt::writePdf(unsignedPdf, plain), 0) << vekt_get_error();
      vekt_destroy_pdf_file(unsignedPdf);

      pdf = vpt::openPdf(signedPdf);
      ASSERT_TRUE(pdf) << vekt_get_error();
      ASSERT_EQ(edit.apply(pdf), 0) << vekt_get_error();
      if (signAgain) {
        ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password),
                  0);
      }
      ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
      vekt_destroy_pdf_file(pdf);

      const std::string bytes = vpt::readFile(out);
      ASSERT_EQ(bytes.compare(0, original.size(), original), 0) << "the original bytes changed";
      if (std::string(edit.name) == "nothing" && !signAgain) {
        EXPECT_EQ(bytes, original);
      }
      std::string report;
      EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
      std::vector<bool> valid = signaturesValid(out, &report);
      EXPECT_EQ(valid, std::vector<bool>(signAgain ? 2 : 1, true)) << report;
      if (signAgain) {
        // The new signature covers the whole new file.
        std::smatch m;
        std::string rest = bytes.substr(original.size());
        ASSERT_TRUE(std::regex_search(
            rest, m, std::regex(R"(/ByteRange\s*\[\s*0\s+(\d+)\s+(\d+)\s+(\d+)\s*\])")));
        EXPECT_EQ(std::stoul(m[2]) + std::stoul(m[3]), bytes.size());
      }
      for (int page = 1; page <= 3; ++page) {
        vpt::Raster a = vpt::rasterise(dir_, plain, 36, page);
        vpt::Raster b = vpt::rasterise(dir_, out, 36, page);
        ASSERT_EQ(a.width, b.width) << page;
        ASSERT_EQ(a.height, b.height) << page;
        EXPECT_TRUE(a.rgb == b.rgb) << "page " << page << " looks different";
      }
    }
  }
}

// A signed file whose objects sit in object streams, listed by a cross-reference stream,
// gets an update of the same kind: qpdf and poppler read it, with the change.
TEST_F(PdfSign, UpdateOfAFileWithCrossReferenceStreamsIsAStreamToo) {
  // A signature field whose value a signer would fill; what matters here is that the
  // file carries one.
  const std::string sig =
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
      "/ByteRange [0 10 20 30] /Contents <00> >>";
  vpt::writeFile(
      dir_.file("table.pdf"),
      vpt::buildPdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
                     "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                     "/Annots [5 0 R] >>",
                     vpt::streamObject("", "0 0 1 rg 10 10 50 20 re f"),
                     "<< /Type /Annot /Subtype /Widget /FT /Sig /T (S) /Rect [0 0 0 0] "
                     "/P 3 0 R /V 6 0 R >>",
                     sig}));
  const std::string input = dir_.file("streams.pdf");
  std::string out;
  ASSERT_EQ(vpt::run({"qpdf", "--object-streams=generate", dir_.file("table.pdf"), input}, &out,
                     &out),
            0)
      << out;
  const std::string original = vpt::readFile(input);
  ASSERT_NE(original.find("/Type /XRef"), std::string::npos);

  vekt_pdf_file* pdf = vpt::openPdf(input);
  ASSERT_TRUE(pdf) << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf, 0, 90), 0);
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("turned.pdf")), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);

  const std::string bytes = vpt::readFile(dir_.file("turned.pdf"));
  ASSERT_EQ(bytes.compare(0, original.size(), original), 0);
  const std::string update = bytes.substr(original.size());
  EXPECT_NE(update.find("/Type /XRef"), std::string::npos) << update.substr(0, 400);
  EXPECT_EQ(update.find("\ntrailer"), std::string::npos);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(dir_.file("turned.pdf"), &report)) << report;
  vpt::run({"pdfinfo", dir_.file("turned.pdf")}, &report, &report);
  EXPECT_NE(report.find("100 x 200 pts"), std::string::npos) << report;
  // The blue bar stands upright now.
  vpt::Raster r = vpt::rasterise(dir_, dir_.file("turned.pdf"), 72);
  ASSERT_EQ(r.width, 100);
  ASSERT_EQ(r.height, 200);
  long blue = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) blue += r.at(x, y)[2] > 200 && r.at(x, y)[0] < 50;
  EXPECT_NEAR(blue, 1000, 150);
}

// A certified document takes only the changes its permission level allows: none at 1,
// signing at 2, signing and annotations at 3. What it takes keeps the certification's
// bytes; a request that changes nothing gets the document back as it was.
TEST_F(PdfSign, CertifiedDocumentIsChangedOnlyAsItsCertificationPermits) {
  std::vector<Edit> all = edits(vpt::dataPath("fdf/ink.fdf"));
  const std::string p12 = dir_.file("signer.p12");
  all.push_back({"submit message", [](vekt_pdf_file* pdf) {
                   return vekt_pdf_file_set_info(pdf, 9, "Approved", "UTF-8");
                 }});
  all.push_back({"signing", [p12](vekt_pdf_file* pdf) {
                   if (vekt_pdf_file_set_info(pdf, 9, "Approved", "UTF-8") != 0 ||
                       vekt_pdf_file_set_signer(pdf, p12.c_str(), kP12Password) != 0)
                     return -1;
                   return vekt_pdf_file_lock_page_annots(pdf, 0);
                 }});
  all.push_back({"drawn annotation", [](vekt_pdf_file* pdf) {
                   vekt_device* dev = vekt_pdf_file_new_anno_device(pdf, 0);
                   if (!dev) return -1;
                   vekt_device_destroy(dev);
                   return 0;
                 }});
  for (int level = 1; level <= 3; ++level) {
    const std::string input = dir_.file("certified.pdf");
    vpt::writeFile(input, vpt::certifiedPdf(dir_, level));
    const std::string original = vpt::readFile(input);
    std::string report;
    ASSERT_EQ(signaturesValid(input, &report), std::vector<bool>{true}) << report;
    for (const Edit& edit : all) {
      const std::string name = edit.name;
      SCOPED_TRACE("level " + std::to_string(level) + ", " + name);
      const bool signs = name == "signing" || name == "submit message";
      const bool permitted = name == "nothing" || (signs && level >= 2) ||
                             (name.find("annotation") != std::string::npos && level >= 3);
      vekt_pdf_file* pdf = vpt::openPdf(input);
      ASSERT_TRUE(pdf) << vekt_get_error();
      const int rc = edit.apply(pdf);
      if (!permitted) {
        EXPECT_EQ(rc, -1);
        EXPECT_NE(std::string(vekt_get_error())
                      .find("certification (DocMDP permission " + std::to_string(level) +
                            ") forbids"),
                  std::string::npos)
            << vekt_get_error();
        vekt_destroy_pdf_file(pdf);
        continue;
      }
      ASSERT_EQ(rc, 0) << vekt_get_error();
      const std::string out = dir_.file("out.pdf");
      ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
      vekt_destroy_pdf_file(pdf);
      const std::string bytes = vpt::readFile(out);
      ASSERT_EQ(bytes.compare(0, original.size(), original), 0) << "the original bytes changed";
      if (name == "nothing" || name == "submit message") {
        EXPECT_EQ(bytes, original);
      }
      EXPECT_EQ(signaturesValid(out, &report),
                std::vector<bool>(name == "signing" ? 2 : 1, true))
          << report;
    }
  }
}

// A copy made only to be rendered is turned, stamped and annotated whatever its
// certification forbids; the mark is the copy's own, and the file opened again still
// refuses every change.
TEST_F(PdfSign, RenderOnlyCopyOfACertifiedDocumentTakesEveryChange) {
  const std::string input = dir_.file("certified.pdf");
  vpt::writeFile(input, vpt::certifiedPdf(dir_, 1));
  const std::string fdf = vpt::dataPath("fdf/ink.fdf");
  vekt_pdf_file* pdf = vpt::openPdf(input);
  ASSERT_TRUE(pdf) << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_set_render_only(pdf), 0);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf, 0, 90), 0) << vekt_get_error();
  double box[4];
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf, 0, box), 0) << vekt_get_error();
  vekt_device* bg = vekt_pdf_file_new_background_device(pdf, 0);
  ASSERT_TRUE(bg) << vekt_get_error();
  EXPECT_EQ(vekt_device_stamp(bg, box, "COPY", "UTF-8", 500), 0) << vekt_get_error();
  EXPECT_EQ(vekt_device_finish(bg), 0) << vekt_get_error();
  vekt_device_destroy(bg);
  vekt_pdf_fdf_bundle* bundle = vekt_pdf_new_fdf_bundle();
  ASSERT_EQ(vekt_pdf_fdf_bundle_import_fdf(bundle, vekt_new_file_istream(fdf.c_str()), "a", "n",
                                           "UTF-8", nullptr, 0),
            0)
      << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_import_fdf_bundle(pdf, bundle, 0), 0) << vekt_get_error();
  vekt_pdf_fdf_bundle_destroy(bundle);
  const std::string out = dir_.file("render.pdf");
  ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);

  vekt_pdf_file* turned = vpt::openPdf(out);
  ASSERT_TRUE(turned) << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(turned, 0, box), 0) << vekt_get_error();
  EXPECT_DOUBLE_EQ(box[2] - box[0], 100.0);
  EXPECT_DOUBLE_EQ(box[3] - box[1], 200.0);
  vekt_destroy_pdf_file(turned);

  vekt_pdf_file* again = vpt::openPdf(input);
  ASSERT_TRUE(again) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_rotate_page(again, 0, 90), -1);
  EXPECT_NE(std::string(vekt_get_error()).find("certification (DocMDP permission 1) forbids"),
            std::string::npos)
      << vekt_get_error();
  vekt_destroy_pdf_file(again);
  EXPECT_EQ(vekt_pdf_file_set_render_only(nullptr), -1);
}

// The end of a signed file that misleads a search for the last "startxref": a comment that
// reads like one, or one that names an ordinary object. The update is chained to the
// section the file's structure leads to, every signature stays valid and the trailer
// readable.
TEST_F(PdfSign, UpdateFindsTheLastSectionBehindAMisleadingEnd) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0);
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("signed.pdf")), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  const std::string signedBytes = vpt::readFile(dir_.file("signed.pdf"));
  const std::string ordinary = std::to_string(signedBytes.find("1 0 obj"));
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"comment line and end marker", "%startxref 0\n%%EOF\n"},
      {"one comment line", "%startxref 0 %%EOF"},
      {"startxref naming an ordinary object", "startxref\n" + ordinary + "\n%%EOF\n"},
  };
  const std::string p12 = dir_.file("signer.p12");
  const std::vector<Edit> changes = {
      {"nothing", [](vekt_pdf_file*) { return 0; }},
      {"rotation", [](vekt_pdf_file* pdf) { return vekt_pdf_file_rotate_page(pdf, 0, 90); }},
      {"signing", [p12](vekt_pdf_file* pdf) {
         return vekt_pdf_file_set_signer(pdf, p12.c_str(), kP12Password);
       }},
  };
  for (const auto& c : cases) {
    const std::string input = dir_.file("tail.pdf");
    vpt::writeFile(input, signedBytes + c.tail);
    const std::string original = vpt::readFile(input);
    for (const Edit& edit : changes) {
      SCOPED_TRACE(std::string(c.what) + ", " + edit.name);
      pdf = vpt::openPdf(input);
      ASSERT_TRUE(pdf) << vekt_get_error();
      ASSERT_EQ(edit.apply(pdf), 0) << vekt_get_error();
      const std::string out = dir_.file("out.pdf");
      ASSERT_EQ(vpt::writePdf(pdf, out), 0) << vekt_get_error();
      vekt_destroy_pdf_file(pdf);
      const std::string bytes = vpt::readFile(out);
      ASSERT_EQ(bytes.compare(0, original.size(), original), 0) << "the original bytes changed";
      if (std::string(edit.name) == "nothing") {
        EXPECT_EQ(bytes, original);
        continue;
      }
      std::string report;
      EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
      EXPECT_EQ(signaturesValid(out, &report),
                std::vector<bool>(std::string(edit.name) == "signing" ? 2 : 1, true))
          << report;
      vpt::run({"pdfinfo", out}, &report, &report);
      EXPECT_TRUE(std::regex_search(report, std::regex(R"(\nPages:\s+3\n)"))) << report;
    }
  }
}

// An encrypted signed file cannot take an update (its objects would have to be encrypted
// alike) and a rewrite would break its signatures: a change is refused, and a request that
// changes nothing gets the file back as it was.
TEST_F(PdfSign, EncryptedSignedFileRefusesChangesAndComesBackUnchanged) {
  vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/three-pages.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0);
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("signed.pdf")), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  std::string out;
  ASSERT_EQ(vpt::run({"qpdf", "--encrypt", "", "owner-pass", "256", "--", dir_.file("signed.pdf"),
                      dir_.file("encrypted.pdf")},
                     &out, &out),
            0)
      << out;
  const std::string original = vpt::readFile(dir_.file("encrypted.pdf"));

  pdf = vpt::openPdf(dir_.file("encrypted.pdf"));
  ASSERT_TRUE(pdf) << vekt_get_error();
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("same.pdf")), 0) << vekt_get_error();
  EXPECT_EQ(vpt::readFile(dir_.file("same.pdf")), original);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf, 0, 90), 0);
  EXPECT_EQ(vpt::writePdf(pdf, dir_.file("turned.pdf")), -1);
  EXPECT_STREQ(vekt_get_error(), "Signed PDF file cannot be changed: it is encrypted.");
  vekt_destroy_pdf_file(pdf);

  // A preview's own turned copy keeps no signature and is written all the same.
  pdf = vpt::openPdf(dir_.file("encrypted.pdf"));
  ASSERT_TRUE(pdf) << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_set_render_only(pdf), 0);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf, 0, 90), 0);
  ASSERT_EQ(vpt::writePdf(pdf, dir_.file("preview.pdf")), 0) << vekt_get_error();
  vekt_destroy_pdf_file(pdf);
  ASSERT_EQ(vpt::run({"qpdf", "--check", dir_.file("preview.pdf")}, &out, &out), 0) << out;
}

// A key file that others may read is still used, but the operator is told which file it is;
// the password never shows in that line.
TEST_F(PdfSign, KeyFileReadableByOthersIsWarnedAbout) {
  struct Case {
    mode_t mode;
    bool warned;
  } cases[] = {{0600, false}, {0400, false}, {0644, true}, {0604, true}, {0666, true}};
  vpt::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    log.lines.clear();
    ASSERT_EQ(chmod(dir_.file("signer.p12").c_str(), c.mode), 0);
    vekt_pdf_file* pdf = vpt::openPdf(vpt::dataPath("pdf/asym.pdf"));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(vekt_pdf_file_set_signer(pdf, dir_.file("signer.p12").c_str(), kP12Password), 0)
        << vekt_get_error();
    vekt_destroy_pdf_file(pdf);
    std::vector<std::string> warnings;
    for (const std::string& l : log.lines) {
      EXPECT_EQ(l.find(kP12Password), std::string::npos) << l;
      if (l.find("readable by others") != std::string::npos) warnings.push_back(l);
    }
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(dir_.file("signer.p12")), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << (warnings.empty() ? "" : warnings[0]);
    }
  }
}

}  // namespace
