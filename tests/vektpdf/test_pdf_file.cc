// PDF files: opening (also damaged and encrypted files), page geometry, rotation baked into
// the page, scripts and information, annotation locking, page devices and writing.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pdf_bombs.h"
#include "pdf_test_util.h"
#include "sanitizerbuild.h"

namespace {

using vpt::TempDir;

struct PdfCloser {
  void operator()(vekt_pdf_file* p) const { vekt_destroy_pdf_file(p); }
};
using PdfPtr = std::unique_ptr<vekt_pdf_file, PdfCloser>;

PdfPtr open(const std::string& path) { return PdfPtr(vpt::openPdf(path)); }

std::string fixture(const char* name) { return vpt::dataPath(std::string("pdf/") + name); }

TEST(PdfFile, PageCountBoxesAndNativeAngles) {
  PdfPtr pdf = open(fixture("boxes.pdf"));
  ASSERT_TRUE(pdf) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_is_encrypted(pdf.get()), 0);
  EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), 2);

  double box[4];
  // Inherited from the page tree.
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box), 0);
  EXPECT_DOUBLE_EQ(box[0], 10);
  EXPECT_DOUBLE_EQ(box[1], 20);
  EXPECT_DOUBLE_EQ(box[2], 585);
  EXPECT_DOUBLE_EQ(box[3], 822);
  // A crop box larger than the media box is cut to it.
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 1, box), 0);
  EXPECT_DOUBLE_EQ(box[0], 0);
  EXPECT_DOUBLE_EQ(box[1], 0);
  EXPECT_DOUBLE_EQ(box[2], 300);
  EXPECT_DOUBLE_EQ(box[3], 150);

  int angle = 0;
  ASSERT_EQ(vekt_pdf_file_get_native_page_angle(pdf.get(), 0, &angle), 0);
  EXPECT_EQ(angle, 90);
  ASSERT_EQ(vekt_pdf_file_get_native_page_angle(pdf.get(), 1, &angle), 0);
  EXPECT_EQ(angle, -270);

  EXPECT_NE(vekt_pdf_file_get_page_crop_box(pdf.get(), 2, box), 0);
  EXPECT_NE(std::string(vekt_get_error()).find("Page 2"), std::string::npos);
  EXPECT_NE(vekt_pdf_file_get_native_page_angle(pdf.get(), -1, &angle), 0);
}

TEST(PdfFile, GarbageAndMissingStreamsFail) {
  TempDir dir;
  vpt::writeFile(dir.file("junk.pdf"), "this is no PDF at all\n");
  EXPECT_FALSE(open(dir.file("junk.pdf")));
  EXPECT_STRNE(vekt_get_error(), "");
  EXPECT_EQ(vekt_new_pdf_file(nullptr), nullptr);
}

TEST(PdfFile, DamagedCrossReferenceIsRepaired) {
  TempDir dir;
  std::string bytes = vpt::readFile(fixture("asym.pdf"));
  // Shift every object by inserting a comment: the offsets in the table are now wrong.
  bytes.insert(bytes.find("1 0 obj"), "% padding that breaks the offsets\n");
  vpt::writeFile(dir.file("shifted.pdf"), bytes);
  PdfPtr pdf = open(dir.file("shifted.pdf"));
  ASSERT_TRUE(pdf) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), 1);
}

// The one page of the page trees below.
const char kPage[] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>";

std::string repeated(const std::string& item, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += item;
  return s;
}

// A page tree of `depth` inner nodes, each the only kid of the one before, over one page
// (object 3).
std::vector<std::string> chainOfNodes(int depth) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Count 1 /Kids [4 0 R] >>", kPage};
  for (int i = 1; i < depth; ++i) {
    const int self = 3 + i, kid = i + 1 < depth ? self + 1 : 3;
    objects.push_back("<< /Type /Pages /Count 1 /Kids [" + std::to_string(kid) + " 0 R] >>");
  }
  return objects;
}

// A page tree that reaches one page (or one node) twice, or claims more pages than the
// file has objects, is refused when the file is opened: qpdf would copy every repeated
// page (a 1.2 MB file listing one page 200,000 times costs hundreds of megabytes).
TEST(PdfFile, PageTreesThatRepeatOrOverclaimPagesAreRefusedAtOpening) {
  TempDir dir;
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const struct {
    const char* name;
    std::vector<std::string> objects;
  } cases[] = {
      {"one page 200,000 times",
       {catalog,
        "<< /Type /Pages /Count 2147483647 /Kids [" + repeated("3 0 R ", 200000) + "] >>",
        kPage}},
      {"one page twice", {catalog, "<< /Type /Pages /Count 2 /Kids [3 0 R 3 0 R] >>", kPage}},
      {"one page under two nodes",
       {catalog, "<< /Type /Pages /Count 2 /Kids [4 0 R 5 0 R] >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R] >>"}},
      {"one node twice",
       {catalog, "<< /Type /Pages /Count 2 /Kids [4 0 R 4 0 R] >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [3 0 R] >>"}},
      {"a loop",
       {catalog, "<< /Type /Pages /Count 1 /Kids [4 0 R] >>", kPage,
        "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [2 0 R 3 0 R] >>"}},
      {"a count no file of its size holds",
       {catalog, "<< /Type /Pages /Count 2147483647 /Kids [3 0 R] >>", kPage}},
      // Deep enough for qpdf's recursion to overflow the stack.
      {"a tree 50,000 levels deep", chainOfNodes(50000)},
      // 2^40 pages for a reader that follows every direct node, from a file of 4 KB.
      {"direct nodes over shared /Kids arrays, 40 levels",
       vpt::directNodesOverSharedKids(40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("tree.pdf");
    vpt::writeFile(path, vpt::buildPdf(c.objects));
    PdfPtr pdf = open(path);
    EXPECT_FALSE(pdf);
    EXPECT_NE(std::string(vekt_get_error()).find("page tree"), std::string::npos)
        << vekt_get_error();
  }

  // Two distinct pages under one inner node are a tree like any other.
  vpt::writeFile(dir.file("fine.pdf"),
                 vpt::buildPdf({catalog, "<< /Type /Pages /Count 2 /Kids [4 0 R] >>", kPage,
                                "<< /Type /Pages /Parent 2 0 R /Count 2 /Kids [3 0 R 5 0 R] >>",
                                kPage}));
  PdfPtr fine = open(dir.file("fine.pdf"));
  ASSERT_TRUE(fine) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_get_npages(fine.get()), 2);
  // Deep, but within what qpdf walks safely.
  vpt::writeFile(dir.file("deep.pdf"), vpt::buildPdf(chainOfNodes(900)));
  PdfPtr deep = open(dir.file("deep.pdf"));
  ASSERT_TRUE(deep) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_get_npages(deep.get()), 1);
}

// A stream whose bytes come from a file named in /F would be read from the machine that
// renders or opens the document; such documents are refused, whichever stream it is.
TEST(PdfFile, StreamsTakingTheirDataFromExternalFilesAreRefused) {
  TempDir dir;
  vpt::writeFile(dir.file("secret.txt"), "server secret");
  const std::string secret = dir.file("secret.txt");
  const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string pages = "<< /Type /Pages /Count 1 /Kids [3 0 R] >>";
  const std::string page =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
      "/Resources << /XObject << /Im1 5 0 R >> >> >>";
  const std::string content = vpt::streamObject("", "q 100 0 0 50 0 0 cm /Im1 Do Q");
  const std::string image = "/Type /XObject /Subtype /Image /Width 13 /Height 1 "
                            "/ColorSpace /DeviceGray /BitsPerComponent 8";
  const std::string samples(13, '\x80');
  const char* const external = "stream 5 0 takes its data from an external file.";
  const struct {
    const char* name;
    std::string contents;
    std::string image;
    const char* refusal;
  } cases[] = {
      {"image samples", content, vpt::streamObject(image + " /F (" + secret + ")", ""),
       external},
      {"page content", vpt::streamObject("/F (" + secret + ")", ""),
       vpt::streamObject(image, samples), "stream 4 0 takes its data from an external file."},
      {"an external file named by a dictionary, with filters", content,
       vpt::streamObject(image + " /F << /Type /Filespec /F (" + secret +
                             ") >> /FFilter /ASCIIHexDecode",
                         ""),
       external},
      // qpdf keeps the last value of a repeated key, other readers the first.
      {"the file named, then the key again with null", content,
       vpt::streamObject(image + " /F (" + secret + ") /F null", ""), external},
      {"the key spelled with an escape", content,
       vpt::streamObject(image + " /#46 (" + secret + ")", ""), external},
      {"the key with a null value", content, vpt::streamObject(image + " /F null", ""),
       external},
      {"the key behind a comment and a reference", content,
       vpt::streamObject(image + " %)\n/F 9 0 R", ""), external},
      {"another key twice", content,
       vpt::streamObject(image + " /Length 0 /Filter /FlateDecode /Filter null", samples),
       "stream 5 0 names its key /Filter twice."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpt::writeFile(dir.file("external.pdf"),
                   vpt::buildPdf({catalog, pages, page, c.contents, c.image}));
    EXPECT_FALSE(open(dir.file("external.pdf")));
    EXPECT_NE(std::string(vekt_get_error()).find(c.refusal), std::string::npos)
        << vekt_get_error();
  }
  // Other dictionaries may name /F (a link target's file, an annotation's flags), and a
  // string or another dictionary inside the stream's may hold it.
  vpt::writeFile(
      dir.file("other.pdf"),
      vpt::buildPdf({catalog, pages, page, content,
                     vpt::streamObject(image + " /Decode [1 0] /DecodeParms << /F 1 >> "
                                               "/Name (/F \\) /F)",
                                       samples),
                     "<< /Type /Annot /Subtype /Square /F 4 /Rect [0 0 10 10] >>"}));
  EXPECT_TRUE(open(dir.file("other.pdf"))) << vekt_get_error();
  // The same document with its data inside opens.
  vpt::writeFile(dir.file("inside.pdf"),
                 vpt::buildPdf({catalog, pages, page, content,
                                vpt::streamObject(image, std::string(13, '\x80'))}));
  EXPECT_TRUE(open(dir.file("inside.pdf"))) << vekt_get_error();
}

// Cross-reference rows that no file of that size holds (free rows, or rows all naming one
// object) and more objects than a request may hold are refused before qpdf reads them:
// qpdf keeps every row and every object in memory, a few hundred bytes each.
TEST(PdfFile, CrossReferenceRowsAndObjectsBeyondTheBoundAreRefusedAtOpening) {
  // Files of millions of rows and objects, checked on one thread: minutes under
  // ThreadSanitizer, which finds nothing in them the other builds would not.
  if (QuorTest::threadSanitized()) GTEST_SKIP() << "too slow under ThreadSanitizer";
  TempDir dir;
  const struct {
    const char* name;
    std::string pdf;
    const char* refusal;
  } cases[] = {
      {"two million free rows", vpt::xrefRowBomb(2000000, false),
       "cross-reference streams list 2000005 objects, more than its"},
      {"two million rows naming one object", vpt::xrefRowBomb(2000000, true),
       "cross-reference streams list 2000005 objects, more than its"},
      {"300,000 pages in object streams", vpt::objectStreamPages(300000),
       "objects, more than the 200000 allowed."},
      {"300,000 plain objects", vpt::buildPdf(vpt::manyObjects(300000)),
       "it holds 300000 objects, more than the 200000 allowed."},
      {"150,000 pages in object streams, counted", vpt::objectStreamPages(150000),
       "claims 150000 pages, more than its"},
      {"an array of 1,100,000 numbers that no page uses",
       vpt::buildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                      "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
                      "[" + repeated("1 ", 1100000) + "]"}),
       "its objects hold more than the 1000000 values allowed."},
      {"150,000 pages in object streams, not counted", vpt::objectStreamPages(150000, false),
       "holds more than the 100000 pages allowed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vpt::writeFile(dir.file("bomb.pdf"), c.pdf);
    EXPECT_FALSE(open(dir.file("bomb.pdf")));
    EXPECT_NE(std::string(vekt_get_error()).find(c.refusal), std::string::npos)
        << vekt_get_error();
  }
  // The same shapes within the bounds open with every page.
  const struct {
    const char* name;
    std::string pdf;
    int pages;
  } fine[] = {
      {"rows for its objects only", vpt::xrefRowBomb(0, false), 1},
      {"2,000 pages in object streams", vpt::objectStreamPages(2000), 2000},
  };
  for (const auto& c : fine) {
    SCOPED_TRACE(c.name);
    vpt::writeFile(dir.file("fine.pdf"), c.pdf);
    PdfPtr pdf = open(dir.file("fine.pdf"));
    ASSERT_TRUE(pdf) << vekt_get_error();
    EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), c.pages);
  }
}

// The caller is asked, while the bytes are checked and while the page tree is walked,
// whether to go on; the open ends at the first "stop".
TEST(PdfFile, OpeningHearsItsInterruptWhileCheckingAndWalking) {
  TempDir dir;
  constexpr int kPages = 40000;
  const std::string path = dir.file("pages.pdf");
  vpt::writeFile(path, QuorTest::flatPagesPdf(kPages));

  struct Asker {
    int asked = 0;
    int stopAt = 0;  // 0: never
    static int interrupted(void* data) {
      auto* self = static_cast<Asker*>(data);
      return ++self->asked == self->stopAt ? 1 : 0;
    }
  };
  auto openAsking = [&](Asker* asker) {
    return PdfPtr(vekt_new_pdf_file_interruptible(vekt_new_file_istream(path.c_str()),
                                                  &Asker::interrupted, asker));
  };
  Asker whole;
  PdfPtr pdf = openAsking(&whole);
  ASSERT_TRUE(pdf) << vekt_get_error();
  EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), kPages);
  // Asked every few thousand objects of the bytes and as often again in the page tree.
  EXPECT_GE(whole.asked, 2 * (kPages / 4096));
  for (int stopAt : {1, whole.asked / 2, whole.asked}) {
    SCOPED_TRACE(stopAt);
    Asker stopping;
    stopping.stopAt = stopAt;
    EXPECT_FALSE(openAsking(&stopping));
    EXPECT_STREQ(vekt_get_error(), "Interrupted.");
    EXPECT_EQ(stopping.asked, stopAt);
  }
}

TEST(PdfFile, EncryptedFilesAreReportedWithAndWithoutUserPassword) {
  TempDir dir;
  struct Case {
    const char* user;
    bool locked;
  } cases[] = {{"", false}, {"user-secret", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    std::string out = dir.file("enc.pdf");
    ASSERT_EQ(vpt::run({"qpdf", "--encrypt", c.user, "owner-secret", "256", "--",
                        fixture("three-pages.pdf"), out}),
              0);
    PdfPtr pdf = open(out);
    ASSERT_TRUE(pdf) << vekt_get_error();
    EXPECT_NE(vekt_pdf_file_is_encrypted(pdf.get()), 0);
    if (c.locked) {
      EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), -1);
      EXPECT_STREQ(vekt_get_error(), "PDF file is encrypted.");
      double box[4];
      EXPECT_NE(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box), 0);
      EXPECT_NE(vpt::writePdf(pdf.get(), dir.file("copy.pdf")), 0);
    } else {
      EXPECT_EQ(vekt_pdf_file_get_npages(pdf.get()), 3);
    }
  }
  PdfPtr plain = open(fixture("three-pages.pdf"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(vekt_pdf_file_is_encrypted(plain.get()), 0);
}

TEST(PdfFile, RewriteWithoutChangesKeepsPagesAndChecksClean) {
  TempDir dir;
  PdfPtr pdf = open(fixture("three-pages.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vpt::writePdf(pdf.get(), dir.file("out.pdf")), 0) << vekt_get_error();
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(dir.file("out.pdf"), &report)) << report;
  PdfPtr back = open(dir.file("out.pdf"));
  ASSERT_TRUE(back);
  EXPECT_EQ(vekt_pdf_file_get_npages(back.get()), 3);
}

// Rotating by 90, 180 and 270 degrees turns the rasterised page, annotation included, and
// the crop box becomes the turned box.
TEST(PdfFile, RotationIsBakedIntoThePage) {
  TempDir dir;
  const int dpi = 144;
  vpt::Raster original = vpt::rasterise(dir, fixture("asym.pdf"), dpi);
  ASSERT_EQ(original.width, 400);
  ASSERT_EQ(original.height, 200);

  for (int angle : {90, 180, 270, -90}) {
    SCOPED_TRACE(angle);
    PdfPtr pdf = open(fixture("asym.pdf"));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(vekt_pdf_file_rotate_page(pdf.get(), 0, angle), 0) << vekt_get_error();
    double box[4];
    ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box), 0);
    bool quarter = (angle % 180) != 0;
    EXPECT_NEAR(box[0], 0, 1e-6);
    EXPECT_NEAR(box[1], 0, 1e-6);
    EXPECT_NEAR(box[2], quarter ? 100 : 200, 1e-6);
    EXPECT_NEAR(box[3], quarter ? 200 : 100, 1e-6);
    std::string out = dir.file("rot.pdf");
    ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0) << vekt_get_error();
    std::string report;
    EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
    std::string info;
    vpt::run({"pdfinfo", "-box", out}, &info);
    EXPECT_TRUE(std::regex_search(
        info, std::regex(quarter ? R"(CropBox:\s+0\.00\s+0\.00\s+100\.00\s+200\.00)"
                                 : R"(CropBox:\s+0\.00\s+0\.00\s+200\.00\s+100\.00)")))
        << info;

    PdfPtr back = open(out);
    ASSERT_TRUE(back);
    int native = 1;
    ASSERT_EQ(vekt_pdf_file_get_native_page_angle(back.get(), 0, &native), 0);
    EXPECT_EQ(native, 0);

    vpt::Raster turned = vpt::rasterise(dir, out, dpi);
    vpt::Raster expected = original;
    int quarters = ((angle % 360) + 360) % 360 / 90;
    for (int i = 0; i < quarters; ++i) expected = vpt::turnCcw(expected);
    ASSERT_EQ(turned.width, expected.width);
    ASSERT_EQ(turned.height, expected.height);
    EXPECT_GE(vpt::inkIoU(turned, expected), 0.97);
    // The blue annotation frame turned along: compare the blue pixels alone.
    long blueBoth = 0, blueEither = 0;
    for (int y = 0; y < turned.height; ++y)
      for (int x = 0; x < turned.width; ++x) {
        auto blue = [](const unsigned char* p) { return p[2] > 150 && p[0] < 100; };
        bool a = blue(turned.at(x, y)), b = blue(expected.at(x, y));
        blueBoth += a && b;
        blueEither += a || b;
      }
    ASSERT_GT(blueEither, 100);
    EXPECT_GE(static_cast<double>(blueBoth) / blueEither, 0.9);
  }
}

TEST(PdfFile, RotationOfInheritedBoxesAndAngleTouchesOnlyThatPage) {
  TempDir dir;
  PdfPtr pdf = open(fixture("boxes.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf.get(), 0, 90), 0);
  double box[4];
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box), 0);
  // The crop box 10 20 585 822 turned: 802 wide, 575 high, at the origin.
  EXPECT_NEAR(box[2], 802, 1e-6);
  EXPECT_NEAR(box[3], 575, 1e-6);
  int native = 1;
  ASSERT_EQ(vekt_pdf_file_get_native_page_angle(pdf.get(), 0, &native), 0);
  EXPECT_EQ(native, 0);
  // The other page keeps its own rotation.
  ASSERT_EQ(vekt_pdf_file_get_native_page_angle(pdf.get(), 1, &native), 0);
  EXPECT_EQ(native, -270);
  ASSERT_EQ(vpt::writePdf(pdf.get(), dir.file("out.pdf")), 0);
  std::string info;
  vpt::run({"pdfinfo", "-box", "-f", "1", "-l", "2", dir.file("out.pdf")}, &info);
  EXPECT_NE(info.find("Page    1 rot:   0"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 rot:   90"), std::string::npos) << info;
}

TEST(PdfFile, RotationByOtherAnglesTurnsTheBoxToo) {
  TempDir dir;
  PdfPtr pdf = open(fixture("asym.pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf.get(), 0, 45), 0);
  double box[4];
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box), 0);
  const double side = 300 / std::sqrt(2.0);  // (200 + 100) * cos 45
  EXPECT_NEAR(box[0], 0, 1e-3);
  EXPECT_NEAR(box[2], side, 1e-3);
  EXPECT_NEAR(box[3], side, 1e-3);
  // 360 and 0 leave the geometry as it is.
  ASSERT_EQ(vekt_pdf_file_rotate_page(pdf.get(), 0, 360), 0);
  double same[4];
  ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), 0, same), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(same[i], box[i], 1e-3);
  ASSERT_EQ(vpt::writePdf(pdf.get(), dir.file("r45.pdf")), 0);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(dir.file("r45.pdf"), &report)) << report;
  EXPECT_NE(vekt_pdf_file_rotate_page(pdf.get(), 1, 90), 0);
}

// A copy of asym.pdf whose page, or the page tree above it, carries the /Rotate value.
void writeWithRotate(const std::string& out, QPDFObjectHandle rotate, bool onTree) {
  QPDF q;
  q.processFile(fixture("asym.pdf").c_str());
  QPDFObjectHandle page = q.getAllPages().at(0);
  QPDFObjectHandle holder = onTree ? page.getKey("/Parent") : page;
  holder.replaceKey("/Rotate", rotate);
  QPDFWriter w(q, out.c_str());
  w.write();
}

// The first page's /Rotate as written in the file, 0 when it has none.
long long writtenRotate(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  QPDFObjectHandle page = q.getAllPages().at(0);
  QPDFObjectHandle r = page.getKey("/Rotate");
  return r.isInteger() ? r.getIntValue() : 0;
}

// Any whole number of turns comes off the page's /Rotate, the direction stays; a viewer
// shows the page as the file says, and turning it back by that angle gives an upright page
// with nothing left in /Rotate.
TEST(PdfFile, NativeAngleIsReducedByWholeTurns) {
  TempDir dir;
  struct Case {
    double value;
    bool real;
    bool onTree;
    int native;
    bool shown;  // small enough for a viewer to take as it stands
  } cases[] = {
      {360, false, false, 0, true},     {450, false, false, 90, true},
      {720, false, false, 0, true},     {990, false, false, 270, true},
      {-90, false, false, -90, true},   {-360, false, false, 0, true},
      {-450, false, false, -90, true},  {-630, false, false, -270, true},
      {540, false, true, 180, true},    {36000000090.0, false, false, 90, false},
      {450, true, false, 90, false},    {-630, true, true, -270, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << (c.real ? " real" : "")
                                      << (c.onTree ? " inherited" : ""));
    std::string in = dir.file("in.pdf");
    writeWithRotate(in,
                    c.real ? QPDFObjectHandle::newReal(c.value, 1)
                           : QPDFObjectHandle::newInteger(static_cast<long long>(c.value)),
                    c.onTree);
    PdfPtr pdf = open(in);
    ASSERT_TRUE(pdf) << vekt_get_error();
    int native = 12345;
    ASSERT_EQ(vekt_pdf_file_get_native_page_angle(pdf.get(), 0, &native), 0) << vekt_get_error();
    EXPECT_EQ(native, c.native);
    if (!c.shown) continue;

    // The viewer's reading of the same page.
    std::string info;
    vpt::run({"pdfinfo", "-f", "1", "-l", "1", in}, &info);
    int clockwise = ((c.native % 360) + 360) % 360;
    EXPECT_TRUE(std::regex_search(
        info, std::regex("Page +1 rot: +" + std::to_string(clockwise) + "\n")))
        << info;
    vpt::Raster shown = vpt::rasterise(dir, in, 72);

    // Undoing the display rotation counter-clockwise bakes the same view into the page.
    ASSERT_EQ(vekt_pdf_file_rotate_page(pdf.get(), 0, (360 - clockwise) % 360), 0)
        << vekt_get_error();
    std::string out = dir.file("out.pdf");
    ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0) << vekt_get_error();
    EXPECT_EQ(writtenRotate(out), 0);
    PdfPtr back = open(out);
    ASSERT_TRUE(back);
    ASSERT_EQ(vekt_pdf_file_get_native_page_angle(back.get(), 0, &native), 0);
    EXPECT_EQ(native, 0);
    vpt::Raster baked = vpt::rasterise(dir, out, 72);
    ASSERT_EQ(baked.width, shown.width);
    ASSERT_EQ(baked.height, shown.height);
    EXPECT_GE(vpt::inkIoU(baked, shown), 0.97);
  }
}

// Turning by more than a full turn, or clockwise, is the same as turning by what is left
// in 0..359 degrees counter-clockwise: same boxes, same picture.
TEST(PdfFile, RotationBeyondAFullTurnOrBackwardsEqualsTheReducedTurn) {
  TempDir dir;
  struct Case {
    int angle;
    int reduced;
  } cases[] = {{450, 90}, {720, 0}, {1170, 90}, {-450, 270}, {-540, 180}, {-720, 0},
               {-1350, 90}};
  auto turned = [&](int angle, const std::string& out, double crop[4]) {
    PdfPtr pdf = open(fixture("asym.pdf"));
    if (!pdf || vekt_pdf_file_rotate_page(pdf.get(), 0, angle) ||
        vekt_pdf_file_get_page_crop_box(pdf.get(), 0, crop) || vpt::writePdf(pdf.get(), out))
      return false;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    double got[4], want[4];
    ASSERT_TRUE(turned(c.angle, dir.file("a.pdf"), got)) << vekt_get_error();
    ASSERT_TRUE(turned(c.reduced, dir.file("r.pdf"), want)) << vekt_get_error();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
    bool quarter = c.reduced % 180 != 0;
    EXPECT_NEAR(got[2], quarter ? 100 : 200, 1e-6);
    EXPECT_NEAR(got[3], quarter ? 200 : 100, 1e-6);

    QPDF a, r;
    a.processFile(dir.file("a.pdf").c_str());
    r.processFile(dir.file("r.pdf").c_str());
    QPDFObjectHandle pa = a.getAllPages().at(0), pr = r.getAllPages().at(0);
    EXPECT_FALSE(pa.hasKey("/Rotate"));
    for (const char* key : {"/MediaBox", "/CropBox"}) {
      QPDFObjectHandle ba = pa.getKey(key), br = pr.getKey(key);
      ASSERT_TRUE(ba.isArray() && br.isArray() && ba.getArrayNItems() == 4) << key;
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ba.getArrayItem(i).getNumericValue(), br.getArrayItem(i).getNumericValue(),
                    1e-6)
            << key << " " << i;
    }
    // The annotation went along to the same place.
    QPDFObjectHandle ra = pa.getKey("/Annots").getArrayItem(0).getKey("/Rect");
    QPDFObjectHandle rr = pr.getKey("/Annots").getArrayItem(0).getKey("/Rect");
    ASSERT_TRUE(ra.isArray() && rr.isArray());
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(ra.getArrayItem(i).getNumericValue(), rr.getArrayItem(i).getNumericValue(),
                  1e-6);

    vpt::Raster ia = vpt::rasterise(dir, dir.file("a.pdf"), 72);
    vpt::Raster ir = vpt::rasterise(dir, dir.file("r.pdf"), 72);
    ASSERT_GT(ia.width, 0);
    EXPECT_EQ(ia.width, ir.width);
    EXPECT_EQ(ia.height, ir.height);
    EXPECT_TRUE(ia.rgb == ir.rgb);
  }
}

TEST(PdfFile, ScriptsAndSubmitMessageAreWritten) {
  TempDir dir;
  PdfPtr pdf = open(fixture("three-pages.pdf"));
  ASSERT_TRUE(pdf);
  const char* scripts[] = {"app.alert('open');",  "app.alert('close');", "app.alert('ws');",
                           "app.alert('ds');",    "app.alert('wp');",    "app.alert('dp');"};
  for (int key = 10; key <= 15; ++key)
    ASSERT_EQ(vekt_pdf_file_set_info(pdf.get(), key, scripts[key - 10], "UTF-8"), 0)
        << vekt_get_error();
  ASSERT_EQ(vekt_pdf_file_set_info(pdf.get(), 9, "Gepr\xc3\xbc" "ft", "utf-8"), 0);
  EXPECT_NE(vekt_pdf_file_set_info(pdf.get(), 3, "keywords", "UTF-8"), 0);
  EXPECT_NE(vekt_pdf_file_set_info(pdf.get(), 11, "x", "EBCDIC"), 0);
  EXPECT_NE(vekt_pdf_file_set_info(pdf.get(), 11, "\xff\xfe", "UTF-8"), 0);
  std::string out = dir.file("js.pdf");
  ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0) << vekt_get_error();
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;

  std::string js;
  ASSERT_EQ(vpt::run({"pdfinfo", "-js", out}, &js), 0);
  for (const char* s : scripts) EXPECT_NE(js.find(s), std::string::npos) << s << "\n" << js;
  std::string custom;
  ASSERT_EQ(vpt::run({"pdfinfo", "-custom", out}, &custom), 0);
  EXPECT_NE(custom.find("Gepr\xc3\xbc" "ft"), std::string::npos) << custom;
  EXPECT_NE(custom.find("Three pages"), std::string::npos) << custom;

  // An empty value removes the script again.
  PdfPtr again = open(out);
  ASSERT_TRUE(again);
  ASSERT_EQ(vekt_pdf_file_set_info(again.get(), 12, "", "UTF-8"), 0);
  ASSERT_EQ(vekt_pdf_file_set_info(again.get(), 10, "", "UTF-8"), 0);
  ASSERT_EQ(vpt::writePdf(again.get(), dir.file("js2.pdf")), 0);
  ASSERT_EQ(vpt::run({"pdfinfo", "-js", dir.file("js2.pdf")}, &js), 0);
  EXPECT_EQ(js.find("app.alert('ws');"), std::string::npos) << js;
  EXPECT_EQ(js.find("app.alert('open');"), std::string::npos) << js;
  EXPECT_NE(js.find("app.alert('dp');"), std::string::npos) << js;
}

TEST(PdfFile, LockingSetsTheLockFlagsOfEveryAnnotationOfThePage) {
  TempDir dir;
  PdfPtr pdf = open(fixture("three-pages.pdf"));
  ASSERT_TRUE(pdf);
  for (int p = 0; p < 2; ++p) ASSERT_EQ(vekt_pdf_file_lock_page_annots(pdf.get(), p), 0);
  EXPECT_NE(vekt_pdf_file_lock_page_annots(pdf.get(), 3), 0);
  std::string out = dir.file("locked.pdf");
  ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0);
  // Flags 4 | 128 | 512 on pages 1 and 2, still 4 on page 3.
  std::string dump;
  ASSERT_EQ(vpt::run({"qpdf", "--qdf", "--object-streams=disable", out, dir.file("q.pdf")}), 0);
  dump = vpt::readFile(dir.file("q.pdf"));
  size_t locked = 0, pos = 0;
  while ((pos = dump.find("/F 644", pos)) != std::string::npos) ++locked, ++pos;
  EXPECT_EQ(locked, 2u);
  EXPECT_NE(dump.find("/F 4\n"), std::string::npos);
}

TEST(PdfFile, BackgroundAndAnnotationDevicesDrawIntoThePage) {
  TempDir dir;
  PdfPtr pdf = open(fixture("asym.pdf"));
  ASSERT_TRUE(pdf);
  vekt_device* bg = vekt_pdf_file_new_background_device(pdf.get(), 0);
  ASSERT_TRUE(bg) << vekt_get_error();
  EXPECT_STREQ(vekt_device_rtti(bg), "vekt_pdf_background_device");
  const double green[3] = {0, 1, 0};
  const double p0[2] = {120, 10}, p1[2] = {140, 10}, p2[2] = {140, 30}, p3[2] = {120, 30};
  bg->type->setrgbcolor(bg, green);
  bg->type->moveto(bg, p0);
  bg->type->lineto(bg, p1);
  bg->type->lineto(bg, p2);
  bg->type->lineto(bg, p3);
  bg->type->closepath(bg);
  bg->type->fill(bg, VEKT_FILL_NONZERO);
  ASSERT_EQ(vekt_device_finish(bg), 0) << vekt_get_error();
  vekt_device_destroy(bg);

  vekt_device* an = vekt_pdf_file_new_anno_device(pdf.get(), 0);
  ASSERT_TRUE(an);
  EXPECT_STREQ(vekt_device_rtti(an), "vekt_pdf_anno_device");
  const double red[3] = {1, 0, 0};
  const double a0[2] = {20, 60}, a1[2] = {60, 60};
  an->type->setrgbcolor(an, red);
  an->type->setlinewidth(an, 8);
  an->type->moveto(an, a0);
  an->type->lineto(an, a1);
  an->type->stroke(an);
  ASSERT_EQ(vekt_device_finish(an), 0);
  vekt_device_destroy(an);
  EXPECT_EQ(vekt_pdf_file_new_anno_device(pdf.get(), 1), nullptr);

  std::string out = dir.file("dev.pdf");
  ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  vpt::Raster r = vpt::rasterise(dir, out, 72);
  ASSERT_EQ(r.width, 200);
  const unsigned char* g = r.at(130, 100 - 20);
  EXPECT_TRUE(g[1] > 200 && g[0] < 60) << int(g[0]) << "," << int(g[1]);
  const unsigned char* rr = r.at(40, 100 - 60);
  EXPECT_TRUE(rr[0] > 200 && rr[1] < 60) << int(rr[0]) << "," << int(rr[1]);
  // The page's own black block is still drawn over the background.
  EXPECT_TRUE(r.ink(30, 100 - 20));
}

// A stamp text drawn through the background device of every page lies behind the content.
TEST(PdfFile, StampThroughTheBackgroundDevice) {
  TempDir dir;
  PdfPtr pdf = open(fixture("three-pages.pdf"));
  ASSERT_TRUE(pdf);
  for (int p = 0; p < 3; ++p) {
    double box[4];
    ASSERT_EQ(vekt_pdf_file_get_page_crop_box(pdf.get(), p, box), 0);
    vekt_device* bg = vekt_pdf_file_new_background_device(pdf.get(), p);
    ASSERT_TRUE(bg);
    ASSERT_EQ(vekt_device_stamp(bg, box, "COPY", "UTF-8", 500), 0) << vekt_get_error();
    ASSERT_EQ(vekt_device_finish(bg), 0);
    vekt_device_destroy(bg);
  }
  std::string out = dir.file("stamped.pdf");
  ASSERT_EQ(vpt::writePdf(pdf.get(), out), 0);
  std::string report;
  EXPECT_TRUE(vpt::qpdfCheckClean(out, &report)) << report;
  for (int page = 1; page <= 3; ++page) {
    vpt::Raster r = vpt::rasterise(dir, out, 36, page);
    long grey = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const unsigned char* px = r.at(x, y);
        grey += px[0] < 240 && px[0] == px[1] && px[1] == px[2] && px[0] > 60;
      }
    EXPECT_GT(grey, 50) << page;
  }
}

}  // namespace

namespace {

// Distinct files, bundles and devices are used on distinct threads at once.
TEST(PdfFile, DistinctObjectsOnDistinctThreads) {
  TempDir dir;
  std::vector<std::thread> threads;
  std::vector<int> results(4, -1);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      vekt_pdf_file* pdf = vpt::openPdf(fixture("asym.pdf"));
      vekt_pdf_fdf_bundle* b = vekt_pdf_new_fdf_bundle();
      const double colour[3] = {0.1 * t, 0, 1};
      int rc = pdf && b ? 0 : -1;
      if (rc == 0)
        rc = vekt_pdf_fdf_bundle_import_fdf(
            b, vekt_new_file_istream(vpt::dataPath("fdf/all-kinds.fdf").c_str()), "a", "n",
            "UTF-8", colour, t % 2 ? 0 : 3);
      if (rc == 0) rc = vekt_pdf_file_rotate_page(pdf, 0, 90 * t);
      if (rc == 0) rc = vekt_pdf_file_import_fdf_bundle(pdf, b, 1000);
      if (rc == 0) rc = vpt::writePdf(pdf, dir.file("t" + std::to_string(t) + ".pdf"));
      vekt_pdf_fdf_bundle_destroy(b);
      vekt_destroy_pdf_file(pdf);
      results[static_cast<size_t>(t)] = rc;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(results[static_cast<size_t>(t)], 0) << t;
    EXPECT_TRUE(vpt::qpdfCheckClean(dir.file("t" + std::to_string(t) + ".pdf")));
  }
}

}  // namespace
