// PDF documents end to end: a real omniNames, a real quorveld, real Ghostscript, and this
// program as the client.  Documents are checked with poppler's and qpdf's tools, page
// images against Ghostscript's own rendering of the same page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "tempdir.h"
#include "testtext.h"

namespace QuorTest {
namespace {

// Generous: nothing here is decided by speed.
constexpr int startMillis = 30000;
// The signer's password: never to be seen in a log.
const char signerSecret[] = "quorvel-e2e-secret-4711";

std::string dataFile(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

// Reports a failing tool without ending the test, so the caller still gets the output to search or
// print. Where a status other than 0 is acceptable, runProgram is called directly, as QdfDocument
// does for qpdf's warnings.
std::string run(const std::vector<std::string>& argv) {
  std::string out;
  const int status = runProgram(argv, &out);
  if (status != 0) ADD_FAILURE() << argv[0] << " ended with " << status << ": " << out;
  return out;
}

// The value of "Key:   value" in pdfinfo's output ("" when absent).
std::string infoValue(const std::string& pdfinfo, const std::string& key) {
  for (const std::string& line : lines(pdfinfo)) {
    // The colon belongs to the comparison, so the key "Page" would not match the line "Pages: 1".
    // For "Page size" the first 10 characters are compared, and the value starts at the first
    // character after them that is not a space.
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    size_t start = line.find_first_not_of(' ', key.size() + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

// Makes a throwaway signing key: a self-signed certificate and its key in a PKCS#12
// file, protected by `password`.
void makeSigner(const TempDir& dir, const std::string& password) {
  // -nodes leaves key.pem unencrypted, so openssl asks for no passphrase. The password protects
  // the PKCS#12 file written by the next command, which is the one the daemon is given.
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
       "/CN=quorvel e2e signer", "-keyout", dir.file("key.pem"), "-out", dir.file("cert.pem")});
  run({"openssl", "pkcs12", "-export", "-in", dir.file("cert.pem"), "-inkey", dir.file("key.pem"),
       "-out", dir.file("signer.p12"), "-passout", "pass:" + password});
  // The file ends with a newline that is not part of the PKCS#12 password. Signing succeeds only
  // if the daemon leaves it out.
  dir.writeFile("signer.txt", password + "\n");
  // Restricted to the owner because a password file that others can read makes the daemon write a
  // warning, which the last test of this file looks for.
  chmod(dir.file("signer.p12").c_str(), 0600);
  chmod(dir.file("signer.txt").c_str(), 0600);
}

// ---- PDF structure, read from qpdf's QDF form (one dictionary key a line) ------------

struct PdfAnnotation {
  // Counted from 0 in document order, while the helpers that call poppler count pages from 1.
  int page;
  std::string subtype;
  // The annotation's /F value, or 0 when the entry is absent. The tests look at 128, the Locked
  // flag of the PDF standard.
  long flags;
};

// The constructor has qpdf rewrite the document as text beside the original and splits that text
// into objects; every query afterwards works on the stored strings. The text file "<pdf>.qdf"
// stays on disk, and a test may read it once the object has been constructed. The patterns rely on
// qpdf's layout and would not fit an arbitrary PDF.
class QdfDocument {
 public:
  explicit QdfDocument(const std::string& pdf) {
    const std::string qdf = pdf + ".qdf";
    std::string out;
    // qpdf's exit status 3 means warnings only.
    const int status = runProgram({"qpdf", "--qdf", "--object-streams=disable", pdf, qdf}, &out);
    EXPECT_TRUE(status == 0 || status == 3) << out;
    const std::string text = readFile(qdf);
    // Group 1 is qpdf's page comment with further comment lines, group 2 the object number and
    // group 3 the body. "%% Page 1", "%% Original object ID: 4 0", "3 0 obj" gives number 3 and
    // marks it as a page. The body is matched lazily, so it ends at the first endobj and does not
    // swallow the objects behind it.
    std::regex object(R"((%% Page \d+\n(?:%%[^\n]*\n)*)?(\d+) 0 obj\n([\s\S]*?)\nendobj)");
    for (std::sregex_iterator i(text.begin(), text.end(), object), end; i != end; ++i) {
      const int number = std::stoi((*i)[2]);
      objects_[number] = (*i)[3];
      // The optional group takes part in the match only for page objects. As the text is read from
      // front to back, pages_ gets them in the order of the file.
      if ((*i)[1].matched) pages_.push_back(number);
    }
  }

  size_t pageCount() const { return pages_.size(); }
  std::string object(int number) const {
    auto it = objects_.find(number);
    return it == objects_.end() ? "" : it->second;
  }
  // The catalog (the object of "/Type /Catalog").
  std::string catalog() const {
    for (const auto& kv : objects_)
      if (kv.second.find("/Type /Catalog") != std::string::npos) return kv.second;
    return "";
  }
  std::vector<PdfAnnotation> annotations() const {
    std::vector<PdfAnnotation> out;
    for (size_t p = 0; p < pages_.size(); ++p) {
      std::smatch m;
      const std::string page = object(pages_[p]);
      // A page without an /Annots array written out in its own dictionary contributes nothing. The
      // character class also matches line ends, which is needed because QDF puts each array
      // element on its own line.
      if (!std::regex_search(page, m, std::regex(R"(/Annots \[([^\]]*)\])"))) continue;
      // A copy, because `m` is reused for each annotation below while the iterator over the
      // references is still running on this text.
      const std::string refs = m[1];
      std::regex ref(R"((\d+) 0 R)");
      for (std::sregex_iterator i(refs.begin(), refs.end(), ref), end; i != end; ++i) {
        const std::string annot = object(std::stoi((*i)[1]));
        PdfAnnotation a{static_cast<int>(p), "", 0};
        if (std::regex_search(annot, m, std::regex(R"(/Subtype /(\w+))"))) a.subtype = m[1];
        // The line start and the blank after /F keep other keys that begin with F from matching. A
        // line "  /F 132" gives 132, and 132 & 128 is 128, so that annotation counts as locked.
        if (std::regex_search(annot, m, std::regex(R"(\n\s*/F (\d+))"))) a.flags = std::stol(m[1]);
        out.push_back(a);
      }
    }
    return out;
  }

 private:
  std::map<int, std::string> objects_;
  std::vector<int> pages_;
};

// The annotation subtypes an FDF file holds (its popups excepted, which belong to them).
std::set<std::string> fdfSubtypes(const std::string& fdf) {
  std::set<std::string> out;
  // Expects the three names side by side with single blanks, the way the test's FDF files write
  // them. An annotation with another order of keys would not be counted.
  std::regex subtype(R"(/Type /Annot /Subtype /(\w+))");
  for (std::sregex_iterator i(fdf.begin(), fdf.end(), subtype), end; i != end; ++i)
    if ((*i)[1] != "Popup") out.insert((*i)[1]);
  return out;
}

// ---- Images ---------------------------------------------------------------------------

// `image` cut to the w x h pixels from (x, y) (top-left origin).
Image crop(const Image& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  Image out;
  out.width = w;
  out.height = h;
  for (uint32_t row = y; row < y + h; ++row) {
    // Three bytes a pixel, rows without padding. For x = 100, y = 2 in an image 595 pixels wide
    // the row starts at (2 * 595 + 100) * 3 = 3870. The rectangle must lie inside the image, as
    // nothing here checks it.
    auto from = image.rgb.begin() + (static_cast<size_t>(row) * image.width + x) * 3;
    out.rgb.insert(out.rgb.end(), from, from + static_cast<size_t>(w) * 3);
  }
  return out;
}

// Empty when `a` and `b` have the same size and differ only in a few pixels (edges may
// fall on the other side of a pixel); otherwise what differs.
std::string imageDifference(const Image& a, const Image& b) {
  std::ostringstream os;
  if (a.width != b.width || a.height != b.height) {
    os << a.width << "x" << a.height << " against " << b.width << "x" << b.height;
    return os.str();
  }
  size_t differing = 0;
  for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
    int d = 0;
    // The largest difference among the three channels counts, so a pure change of hue is noticed
    // just like a change of brightness.
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    if (d > 64) ++differing;
  }
  const size_t pixels = a.rgb.size() / 3;
  // Up to half a percent of the pixels may differ. An A4 page at 72 dpi has 595 * 842 = 500990
  // pixels, so 2504 differing ones pass and 2505 do not.
  if (differing * 200 > pixels) os << differing << " of " << pixels << " pixels differ";
  return os.str();
}

// True while `pid` names a process that has not ended (a zombie has).
bool alive(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ...", and the name may itself contain blanks and brackets, so
  // the last ')' is searched and the state stands two characters after it. A text without a
  // bracket, as for a process that is gone, counts as ended.
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool isGreen(uint8_t r, uint8_t g, uint8_t b) { return g > 200 && r < 80 && b < 80; }
// Counts the stamp's ink: equal channels between 31 and 239 leave out black lines, the white page
// and everything coloured. A document can have greys of its own, so the tests on PDF files compare
// with a picture without the stamp.
bool isMidGrey(uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b && r > 30 && r < 240; }
bool isDark(uint8_t r, uint8_t g, uint8_t b) { return r < 100 && g < 100 && b < 100; }

// The smallest rectangle (x0, y0, x1, y1, pixels, top-left origin) holding every pixel
// for which `pred` holds; x0 > x1 when there is none.
template <class Pred>
std::array<long, 4> extent(const Image& image, Pred pred) {
  // Starting with the minimum beyond the far edge and the maximum at -1 lets the first matching
  // pixel set all four values without a special case. The bounds are inclusive.
  std::array<long, 4> box{long(image.width), long(image.height), -1, -1};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      if (!pred(p[0], p[1], p[2])) continue;
      box[0] = std::min<long>(box[0], x);
      box[1] = std::min<long>(box[1], y);
      box[2] = std::max<long>(box[2], x);
      box[3] = std::max<long>(box[3], y);
    }
  }
  return box;
}

// ---- The daemon ------------------------------------------------------------------------

class PdfTest : public DaemonSuite<PdfTest> {
 protected:
  static void SetUpTestSuite() {
    // The key files must exist before startDaemon, since their paths go into the daemon's
    // configuration. The pointer is static because the suite's set-up runs without a fixture
    // object.
    keys_ = new TempDir();
    makeSigner(*keys_, signerSecret);
    // One level more: the job lines at DEBUG show which jobs and subjobs ran.
    startDaemon({{"quorveld_pdf_border", "20"}},
                {{"quorveld_job_nWorkers", "3"},
                 {"quorveld_job_renderTimeout", "60"},
                 {"quorveld_pdf_signer_p12_file", keys_->file("signer.p12")},
                 {"quorveld_pdf_signer_pass_file", keys_->file("signer.txt")}},
                {"-v", "quor", "-n", "--stderr"});
  }
  static void TearDownTestSuite() {
    // Whatever ran, the password stayed out of the log.
    EXPECT_EQ(stopDaemon().find(signerSecret), std::string::npos);
    // Deleted after the daemon has stopped, because its configuration points to the files in this
    // directory.
    delete keys_;
    keys_ = nullptr;
  }

  static std::unique_ptr<ActiveMemoryStream> pdfStream(const std::string& name,
                                                       const std::string& file,
                                                       double timestamp = 1000000000.0) {
    const std::string data = readFile(dataFile("pdf/" + file));
    // Shows a missing or misspelt data file here, and not later as a puzzling error from the
    // daemon.
    EXPECT_FALSE(data.empty()) << file;
    return clientStream(name, data, timestamp, "application/pdf");
  }
  static std::unique_ptr<ActiveMemoryStream> fdfStream(const std::string& name,
                                                       const std::string& data) {
    return clientStream(name, data, 1000000000.0, "application/vnd.fdf");
  }
  // One annotation over `fdf`, which must live as long as the sequence is used.
  static preview::AnnotationSeq annotation(ActiveMemoryStream& fdf, preview::AnnotationKind kind,
                                           const char* color = "") {
    preview::AnnotationSeq seq;
    seq.length(1);
    seq[0].stream = preview::IMimeInputStream::_duplicate(fdf.ref());
    seq[0].paramA = CORBA::string_dup("tester");
    seq[0].paramB = CORBA::string_dup("note");
    seq[0].color = CORBA::string_dup(color);
    seq[0].kind = kind;
    return seq;
  }
  static preview::PdfInfoSeq info(
      const std::vector<std::pair<preview::PdfInfoKey, std::string>>& kv) {
    preview::PdfInfoSeq seq;
    // A CORBA sequence has no elements until its length is set, so this comes before the first
    // index.
    seq.length(kv.size());
    for (size_t i = 0; i < kv.size(); ++i) {
      seq[i].key = kv[i].first;
      seq[i].value = CORBA::string_dup(kv[i].second.c_str());
    }
    return seq;
  }

  // renderPdf into the file `name` of the installation; returns its path.
  std::string renderPdf(preview::IMimeInputStream_ptr input, const preview::PdfInfoSeq& pdfInfo,
                        long angle, const char* stamp, const preview::AnnotationSeq& annotations,
                        const std::string& name) {
    const std::string path = inst_->dir() + "/" + name;
    described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPdf(input, pdfInfo, angle, stamp, annotations);
      return fetchResult(result.in(), path);
    });
    std::string out;
    // Every document made through this helper is checked for a sound structure, so the tests need
    // not do it. The path is returned even after a failure.
    EXPECT_EQ(runProgram({"qpdf", "--check", path}, &out), 0) << out;
    return path;
  }
  // A PNG of the stream through the daemon, decoded.
  Image png(preview::IMimeInputStream_ptr input, double dpi, uint32_t px, long angle,
            const preview::BoundingBox* tile, const char* stamp = "",
            const preview::AnnotationSeq& annotations = preview::AnnotationSeq()) {
    const std::string path = inst_->dir() + "/page.png";
    described([&] {
      // A tile goes first, then a pixel size other than 0, then the resolution. png(ref, 0.0, 842,
      // angle, nullptr) therefore fits to 842 pixels and ignores the dpi. With a tile, `angle` is
      // not used at all: the turn has to be set in the tile's own native_angle.
      preview::IMimeInputStream_var result =
          tile != nullptr
              ? renderer_->renderPngTileByResolution(input, dpi, false, *tile, stamp, annotations)
          : px != 0
              ? renderer_->renderPngByPixelSize(input, px, false, angle, stamp, annotations)
              : renderer_->renderPngByResolution(input, dpi, false, angle, stamp, annotations);
      return fetchResult(result.in(), path);
    });
    std::string out;
    EXPECT_EQ(runProgram({"pngcheck", path}, &out), 0) << out;
    return decodePng(path);
  }
  // Ghostscript's own rendering of the whole first page of `pdf` (its /Rotate honoured).
  Image ghostscript(const std::string& pdf, double dpi) {
    const std::string path = inst_->dir() + "/reference.png";
    std::ostringstream r;
    // The stream prints 72.0 as "72", where std::to_string would give "72.000000".
    r << "-r" << dpi;
    // One alpha bit each for text and graphics turns anti-aliasing off, so edges are hard and the
    // pixel comparison is not filled with slightly different greys.
    run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-dTextAlphaBits=1",
         "-dGraphicsAlphaBits=1", "-dFirstPage=1", "-dLastPage=1", r.str(), "-o", path, pdf});
    return decodePng(path);
  }
  // Page `page` (from 1) of `pdf` as pdftoppm draws it at `dpi`.
  Image poppler(const std::string& pdf, int page, int dpi) {
    const std::string stem = inst_->dir() + "/poppler";
    // With -singlefile pdftoppm writes exactly stem.png. Otherwise it would add the page number to
    // the name, and the decoding below would not find the file.
    run({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
         std::to_string(page), "-singlefile", "-png", pdf, stem});
    return decodePng(stem + ".png");
  }
  // How often the daemon's log holds `text`.
  static size_t logCount(const std::string& text) {
    // The log reaches back to the start of the suite's daemon, so lines of earlier tests are
    // counted too. A test that expects an exact number has to search for a stream name that no
    // other test uses.
    const std::string log = daemon_->log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  static TempDir* keys_;
};

TempDir* PdfTest::keys_ = nullptr;

// ---- HPGL to PDF -----------------------------------------------------------------------

TEST_F(PdfTest, HpglBecomesAPageOfThePlotWithItsBorderAndTheDocumentInformation) {
  const preview::PdfInfoSeq simple = info({{preview::PDF_INFO_TITLE, "Plan 4711"},
                                           {preview::PDF_INFO_AUTHOR, "Quorvel Tester"},
                                           {preview::PDF_INFO_SUBJECT, "Ground floor"},
                                           {preview::PDF_INFO_KEYWORDS, "plan, e2e"},
                                           {preview::PDF_INFO_CREATOR, "test_e2e_pdf"}});
  preview::PdfInfoSeq signedInfo = simple;
  // Growing a sequence keeps its elements, so the signed case has the same five entries plus the
  // submit message. The copy is a deep one and `simple` stays as it was.
  signedInfo.length(simple.length() + 1);
  signedInfo[simple.length()].key = preview::PDF_INFO_SUBMIT_MSG;
  signedInfo[simple.length()].value = CORBA::string_dup("Approved");
  auto ink = fdfStream("hpgl-ink.fdf", readFile(dataFile("fdf/ink.fdf")));

  // The tag of the plain PDF job; the file job runs it as a subjob for everything else.
  const std::string simpleTag =
      "(title=Plan 4711,author=Quorvel Tester,subject=Ground floor,keywords=plan, e2e,"
      "creator=test_e2e_pdf,0deg;): ";
  struct Case {
    const char* name;
    const preview::PdfInfoSeq* info;
    const char* stamp;
    bool annotated;
  } cases[] = {
      {"plain", &simple, "", false},
      {"stamp", &simple, "DRAFT", false},
      {"annotation", &simple, "", true},
      {"signed", &signedInfo, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("hpgl-") + c.name;
    // The timestamp has a fraction of .7 seconds, which the expected creation date drops: the
    // result is 15:04:21, not rounded up to :22.
    auto stream = clientStream(name, rectangleHpgl(), 1287241461.7);
    const preview::AnnotationSeq annotations =
        c.annotated ? annotation(*ink, preview::ANNOTATION_MODE_0) : preview::AnnotationSeq();
    const std::string pdf =
        renderPdf(stream->ref(), *c.info, 0, c.stamp, annotations, name + ".pdf");
    const std::string pdfinfo = run({"pdfinfo", pdf});
    EXPECT_EQ(infoValue(pdfinfo, "Title"), "Plan 4711");
    EXPECT_EQ(infoValue(pdfinfo, "Author"), "Quorvel Tester");
    EXPECT_EQ(infoValue(pdfinfo, "Subject"), "Ground floor");
    EXPECT_EQ(infoValue(pdfinfo, "Keywords"), "plan, e2e");
    EXPECT_EQ(infoValue(pdfinfo, "Creator"), "test_e2e_pdf");
    // The creation date is the input's timestamp, 2010-10-16 15:04:21 UTC.
    const std::string isoInfo = run({"pdfinfo", "-isodates", pdf});
    EXPECT_EQ(infoValue(isoInfo, "CreationDate"), "2010-10-16T15:04:21Z");
    EXPECT_FALSE(infoValue(isoInfo, "ModDate").empty());
    EXPECT_EQ(infoValue(pdfinfo, "Pages"), "1");

    // The plot (100 mm x 50 mm) with 20 points of border all round.
    Image page = poppler(pdf, 1, 72);
    EXPECT_NEAR(page.width, 283.5 + 40, 3.0);
    EXPECT_NEAR(page.height, 141.7 + 40, 3.0);
    auto plot = extent(page, isDark);
    EXPECT_NEAR(plot[0], 20, 2);
    EXPECT_NEAR(plot[1], 20, 2);
    // The bounds are inclusive, hence 21 and not 20. On a page 324 pixels wide the right border
    // takes columns 304 to 323, and the last dark column is 303.
    EXPECT_NEAR(plot[2], page.width - 21, 2);
    EXPECT_NEAR(plot[3], page.height - 21, 2);

    // Which job answered, and what it added.
    const bool plain = std::string(c.name) == "plain";
    // The plain case is answered by the PDF job in the worker itself. In the other three the file
    // job stands in front, and the same tag then appears as its subjob. The stream name before the
    // tag keeps the four cases apart in the shared log.
    EXPECT_EQ(logCount(name + simpleTag + "Starting in worker thread"), plain ? 1u : 0u);
    EXPECT_EQ(logCount(name + simpleTag + "Starting subjob"), plain ? 0u : 1u);
    if (std::string(c.name) == "stamp") {
      EXPECT_GT(page.count(isMidGrey), 300u);
    }
    if (c.annotated) {
      EXPECT_EQ(QdfDocument(pdf).annotations().size(), 1u);
    }
    // Comparing the pointers tells which information the row uses without one more field in the
    // table.
    if (c.info == &signedInfo) {
      const std::string sig = run({"pdfsig", pdf});
      EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
    }
  }
}

TEST_F(PdfTest, OtherInputTypesAreRefused) {
  auto text = clientStream("notes", "plain text", 1000000000.0, "text/plain");
  try {
    renderer_->renderPdf(text->ref(), preview::PdfInfoSeq(), 0, "", preview::AnnotationSeq());
    ADD_FAILURE() << "text rendered as PDF";
  } catch (const preview::IOError& e) {
    EXPECT_STREQ(e.message.in(), "Unsupported MIME type text/plain.");
  }
  // The MIME type alone decides the refusal: not one block of the content is read.
  EXPECT_EQ(text->servant().calls("readBlock"), 0);
}

// ---- PDF files -------------------------------------------------------------------------

TEST_F(PdfTest, ScriptEntriesBecomeTheDocumentScriptAndCatalogActions) {
  auto stream = pdfStream("scripts", "gs-a4.pdf");
  // Scripts without brackets, which a PDF string would escape.
  const char* scripts[] = {"var quorOpened = 1;", "var quorClosing = 2;",  "var quorSaving = 3;",
                           "var quorSaved = 4;",  "var quorPrinting = 5;", "var quorPrinted = 6;"};
  const preview::PdfInfoSeq entries = info({{preview::PDF_INFO_OPEN_SCRIPT, scripts[0]},
                                            {preview::PDF_INFO_DC_SCRIPT, scripts[1]},
                                            {preview::PDF_INFO_WS_SCRIPT, scripts[2]},
                                            {preview::PDF_INFO_DS_SCRIPT, scripts[3]},
                                            {preview::PDF_INFO_WP_SCRIPT, scripts[4]},
                                            {preview::PDF_INFO_DP_SCRIPT, scripts[5]}});
  const std::string pdf =
      renderPdf(stream->ref(), entries, 0, "", preview::AnnotationSeq(), "scripts.pdf");
  const std::string js = run({"pdfinfo", "-js", pdf});
  EXPECT_NE(js.find(scripts[0]), std::string::npos) << js;
  const std::string catalog = QdfDocument(pdf).catalog();
  // These are the standard's names for the actions before closing, before and after saving, and
  // before and after printing. The script for opening is not among them, as it becomes a document
  // script, which pdfinfo -js has shown above.
  for (const char* action : {"/WC", "/WS", "/DS", "/WP", "/DP"})
    EXPECT_NE(catalog.find(action), std::string::npos) << action << "\n" << catalog;
  // The file that QdfDocument wrote for the catalog check above, so this line has to come after
  // it.
  const std::string text = readFile(pdf + ".qdf");
  for (const char* script : scripts) EXPECT_NE(text.find(script), std::string::npos) << script;
}

TEST_F(PdfTest, SubmitMessageSignsTheDocumentAndLocksTheAnnotationsOfEveryPage) {
  // A first request puts an editable annotation on each of the three pages.
  auto fdf = fdfStream("three.fdf",
                       "%FDF-1.2\n1 0 obj\n<< /FDF << /Annots [2 0 R 3 0 R 4 0 R] >> >>\nendobj\n"
                       "2 0 obj\n<< /Type /Annot /Subtype /Square /Page 0 /Rect [50 50 150 150] "
                       "/C [1 0 0] >>\nendobj\n"
                       "3 0 obj\n<< /Type /Annot /Subtype /Circle /Page 1 /Rect [50 50 150 150] "
                       "/C [0 1 0] >>\nendobj\n"
                       "4 0 obj\n<< /Type /Annot /Subtype /Square /Page 2 /Rect [50 50 150 150] "
                       "/C [0 0 1] >>\nendobj\n"
                       "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
  auto original = pdfStream("tosign", "gs-three-pages.pdf");
  const std::string annotated =
      renderPdf(original->ref(), preview::PdfInfoSeq(), 0, "",
                annotation(*fdf, preview::ANNOTATION_MODE_0), "annotated.pdf");
  std::vector<PdfAnnotation> before = QdfDocument(annotated).annotations();
  ASSERT_EQ(before.size(), 3u);
  // The flag must be clear first, otherwise finding it set after signing would prove nothing.
  for (const PdfAnnotation& a : before) EXPECT_EQ(a.flags & 128, 0) << a.subtype;

  // The first result is fed back as a new input under its own name, so the annotations to be
  // locked are already part of the document and do not come with the request.
  auto second = clientStream("annotated", readFile(annotated), 1000000000.0, "application/pdf");
  const std::string signedPdf =
      renderPdf(second->ref(), info({{preview::PDF_INFO_SUBMIT_MSG, "Approved by the test"}}), 0,
                "", preview::AnnotationSeq(), "signed.pdf");
  const std::string sig = run({"pdfsig", signedPdf});
  EXPECT_NE(sig.find("Signature Validation: Signature is Valid."), std::string::npos) << sig;
  std::vector<PdfAnnotation> after = QdfDocument(signedPdf).annotations();
  std::set<int> pages;
  for (const PdfAnnotation& a : after) {
    // Signing may add annotations of its own, such as the signature's field, so only the two
    // subtypes put in above are checked.
    if (a.subtype != "Square" && a.subtype != "Circle") continue;
    EXPECT_EQ(a.flags & 128, 128) << a.subtype << " on page " << a.page;
    pages.insert(a.page);
  }
  // Catches what the loop cannot: an annotation lost from a page is not visited there and would go
  // unnoticed.
  EXPECT_EQ(pages, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(daemon_->log().find(signerSecret), std::string::npos);
}

TEST_F(PdfTest, FdfAnnotationsBecomeAnnotationsOfTheirSubtypeOrAreDrawn) {
  const std::string fdfText = readFile(dataFile("fdf/all-kinds.fdf"));
  const std::set<std::string> subtypes = fdfSubtypes(fdfText);
  // Guards the comparison further down. If the pattern found no subtype in the FDF, an empty set
  // of found annotations would equal it and the test would pass without testing anything.
  ASSERT_GE(subtypes.size(), 5u);
  struct Case {
    preview::AnnotationKind kind;
    bool annotations;
    bool locked;
  } cases[] = {{preview::ANNOTATION_MODE_0, true, false},
               {preview::ANNOTATION_MODE_3, true, true},
               {preview::ANNOTATION_DRAWN, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto doc = pdfStream("kinds", "gs-a4.pdf");
    auto fdf = fdfStream("all-kinds.fdf", fdfText);
    const std::string pdf =
        renderPdf(doc->ref(), preview::PdfInfoSeq(), 0, "", annotation(*fdf, c.kind, "#00ff00"),
                  "kinds" + std::to_string(c.kind) + ".pdf");
    std::set<std::string> found;
    // annotations() returns the vector by value, so the loop keeps it alive although the temporary
    // QdfDocument is gone before the first pass.
    for (const PdfAnnotation& a : QdfDocument(pdf).annotations()) {
      if (!c.annotations || subtypes.count(a.subtype) == 0) continue;
      found.insert(a.subtype);
      EXPECT_EQ((a.flags & 128) != 0, c.locked) << a.subtype;
    }
    if (c.annotations) {
      EXPECT_EQ(found, subtypes);
    } else {
      // One page annotation holds the drawing of them all.
      EXPECT_EQ(QdfDocument(pdf).annotations().size(), 1u);
      // Drawn in the colour asked for, in the lower left where the FDF puts them.
      Image page = poppler(pdf, 1, 72);
      auto green = extent(page, isGreen);
      EXPECT_GT(page.count(isGreen), 200u);
      EXPECT_LT(green[0], 100);
      // Image rows count downwards, so the lowest green row has the highest number. On a page 842
      // points high it must lie below row 512, within 330 points of the bottom edge.
      EXPECT_GT(green[3], long(page.height) - 330);
    }
  }
}

TEST_F(PdfTest, StampIsOnEveryPage) {
  auto plainStream = pdfStream("unstamped", "gs-three-pages.pdf");
  auto stampStream = pdfStream("stamped", "gs-three-pages.pdf");
  const std::string plain = renderPdf(plainStream->ref(), preview::PdfInfoSeq(), 0, "",
                                      preview::AnnotationSeq(), "unstamped.pdf");
  const std::string stamped = renderPdf(stampStream->ref(), preview::PdfInfoSeq(), 0,
                                        "CONFIDENTIAL", preview::AnnotationSeq(), "stamped.pdf");
  for (int page = 1; page <= 3; ++page) {
    // The same page without the stamp gives the greys the document has already. Comparing page by
    // page makes a stamp on the first page alone fail for pages 2 and 3.
    const size_t before = poppler(plain, page, 36).count(isMidGrey);
    const size_t after = poppler(stamped, page, 36).count(isMidGrey);
    EXPECT_GT(after, before + 500) << "page " << page;
  }
}

TEST_F(PdfTest, AngleTurnsTheFirstPageAndItsBox) {
  auto stream = pdfStream("turned", "gs-a4.pdf");
  const std::string pdf = renderPdf(stream->ref(), preview::PdfInfoSeq(), 90, "",
                                    preview::AnnotationSeq(), "turned.pdf");
  const std::string pdfinfo = run({"pdfinfo", pdf});
  // The first nine characters are the size itself; the unit and the paper name that pdfinfo adds
  // are cut off.
  EXPECT_EQ(infoValue(pdfinfo, "Page size").substr(0, 9), "842 x 595") << pdfinfo;
  // The turn is in the page's content and box, not in a /Rotate entry, so a viewer has nothing
  // left to turn.
  EXPECT_EQ(infoValue(pdfinfo, "Page rot"), "0");
  // Counter-clockwise by 90 degrees is what a /Rotate of 270 shows.
  EXPECT_EQ(
      imageDifference(poppler(pdf, 1, 36), poppler(dataFile("pdf/gs-a4-rotate270.pdf"), 1, 36)),
      "");
}

// ---- PDF pages as PNG ------------------------------------------------------------------

TEST_F(PdfTest, PngOfAPageEqualsGhostscriptsOwnRenderingOfTheSameBox) {
  // The reference of a page turned counter-clockwise by a is the page with /Rotate 360 - a.
  auto reference = [&](int angle) {
    // The outer remainder maps angle 0 to rotation 0 instead of 360, for which there is no file.
    // An angle of 90 takes the file with /Rotate 270.
    const int rotate = (360 - angle) % 360;
    return ghostscript(dataFile(rotate == 0 ? "pdf/gs-a4.pdf"
                                            : "pdf/gs-a4-rotate" + std::to_string(rotate) + ".pdf"),
                       72);
  };
  auto stream = pdfStream("raster", "gs-a4.pdf");
  for (int angle : {0, 90, 180, 270}) {
    SCOPED_TRACE(angle);
    const Image expected = reference(angle);
    EXPECT_EQ(imageDifference(png(stream->ref(), 72.0, 0, angle, nullptr), expected), "");
    // The longer side fitted to 842 pixels is 72 dpi again.
    EXPECT_EQ(imageDifference(png(stream->ref(), 0.0, 842, angle, nullptr), expected), "");

    // A tile is given on the unturned page; the image shows it turned.
    const double t[4] = {100.0, 150.0, 400.0, 450.0};
    preview::BoundingBox tile{t[0], t[1], t[2], t[3], angle};
    double box[4];  // the tile on the turned page
    switch (angle) {
      case 0:
        box[0] = t[0], box[1] = t[1], box[2] = t[2], box[3] = t[3];
        break;
      // Turning counter-clockwise by 90 degrees sends a point (x, y) to (842 - y, x). The tile
      // 100, 150, 400, 450 becomes 392, 100, 692, 400. The lower left corner of the new box comes
      // from two different corners of the old one, which is why the indices are mixed.
      case 90:
        box[0] = 842 - t[3], box[1] = t[0], box[2] = 842 - t[1], box[3] = t[2];
        break;
      case 180:
        box[0] = 595 - t[2], box[1] = 842 - t[3], box[2] = 595 - t[0], box[3] = 842 - t[1];
        break;
      // The case of 270 degrees: (x, y) goes to (y, 595 - x), so the tile becomes 150, 195, 450,
      // 495.
      default:
        box[0] = t[1], box[1] = 595 - t[2], box[2] = t[3], box[3] = 595 - t[0];
        break;
    }
    // PDF coordinates rise from the bottom and image rows count from the top. For the unturned
    // page the tile's upper edge at 450 is row 842 - 450 = 392.
    const uint32_t top = expected.height - static_cast<uint32_t>(box[3]);
    EXPECT_EQ(imageDifference(png(stream->ref(), 72.0, 0, 0, &tile),
                              crop(expected, static_cast<uint32_t>(box[0]), top,
                                   static_cast<uint32_t>(box[2] - box[0]),
                                   static_cast<uint32_t>(box[3] - box[1]))),
              "");
  }
}

TEST_F(PdfTest, DrawnAnnotationsArePaintedAtTheirPlace) {
  auto stream = pdfStream("inked", "gs-a4.pdf");
  auto fdf = fdfStream("inked.fdf", readFile(dataFile("fdf/ink.fdf")));
  Image page = png(stream->ref(), 72.0, 0, 0, nullptr, "",
                   annotation(*fdf, preview::ANNOTATION_DRAWN, "#00ff00"));
  // The ink's /Rect is [96 96 204 154] on a page 842 points high.
  auto green = extent(page, isGreen);
  EXPECT_GT(page.count(isGreen), 100u);
  // Two pixels of tolerance around the /Rect: columns 96 to 204 become 94 to 206, and rows 688 to
  // 746 become 686 to 748.
  EXPECT_GE(green[0], 94);
  EXPECT_LE(green[2], 206);
  EXPECT_GE(green[1], 842 - 156);
  EXPECT_LE(green[3], 842 - 94);
  // Other kinds are not painted.
  auto editable = fdfStream("inked-editable.fdf", readFile(dataFile("fdf/ink.fdf")));
  EXPECT_EQ(png(stream->ref(), 72.0, 0, 0, nullptr, "",
                annotation(*editable, preview::ANNOTATION_MODE_0, "#00ff00"))
                .count(isGreen),
            0u);
}

TEST_F(PdfTest, StampOrAngleRunsTheFileJobOnceAsACachedSubjob) {
  auto stream = pdfStream("subjobs", "gs-a4.pdf");
  Image turned = png(stream->ref(), 72.0, 0, 90, nullptr);
  EXPECT_EQ(turned.width, 842u);
  Image smaller = png(stream->ref(), 36.0, 0, 90, nullptr);
  // Half the resolution gives half of 842 pixels. The size also shows that this picture was really
  // drawn anew, although the turned document behind it came from the cache.
  EXPECT_EQ(smaller.width, 421u);
  EXPECT_EQ(logCount("subjobs(90deg;): Starting subjob"), 1u);

  Image stamped = png(stream->ref(), 36.0, 0, 0, nullptr, "DRAFT");
  // The image is not looked at. The call asks for a different size with the same stamp, so that
  // the count below shows whether the stamped document was made twice.
  png(stream->ref(), 0.0, 400, 0, nullptr, "DRAFT");
  EXPECT_EQ(logCount("subjobs(0deg;DRAFT): Starting subjob"), 1u);
  EXPECT_GT(stamped.count(isMidGrey),
            png(stream->ref(), 36.0, 0, 0, nullptr).count(isMidGrey) + 300);
  // No angle and no stamp: Ghostscript reads the download itself.
  EXPECT_EQ(logCount("subjobs(0deg;): Starting subjob"), 0u);
}

TEST_F(PdfTest, EncryptedDocumentIsADrmErrorForEveryOperation) {
  auto stream = pdfStream("encrypted", "gs-a4-encrypted.pdf");
  preview::BoundingBox tile{0.0, 0.0, 100.0, 100.0, 0};
  preview::BoundingBox turnedTile{0.0, 0.0, 100.0, 100.0, 90};
  // Each entry takes a different way through the daemon: directly, through the subjob that an
  // angle or a stamp needs, or as a tile. The error has to arrive with the same type and text from
  // all of them. The lambdas refer to the stream and the tiles, so they must be called within this
  // test.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"renderPdf",
       [&] {
         renderer_->renderPdf(stream->ref(), preview::PdfInfoSeq(), 0, "",
                              preview::AnnotationSeq());
       }},
      {"renderPdf turned",
       [&] {
         renderer_->renderPdf(stream->ref(), preview::PdfInfoSeq(), 90, "",
                              preview::AnnotationSeq());
       }},
      {"by resolution",
       [&] {
         renderer_->renderPngByResolution(stream->ref(), 72.0, false, 0, "",
                                          preview::AnnotationSeq());
       }},
      {"by resolution stamped",
       [&] {
         renderer_->renderPngByResolution(stream->ref(), 72.0, false, 0, "X",
                                          preview::AnnotationSeq());
       }},
      {"by pixel size turned",
       [&] {
         renderer_->renderPngByPixelSize(stream->ref(), 300, false, 90, "",
                                         preview::AnnotationSeq());
       }},
      {"tile",
       [&] {
         renderer_->renderPngTileByResolution(stream->ref(), 72.0, false, tile, "",
                                              preview::AnnotationSeq());
       }},
      {"turned tile",
       [&] {
         renderer_->renderPngTileByResolution(stream->ref(), 72.0, false, turnedTile, "",
                                              preview::AnnotationSeq());
       }},
  };
  for (const auto& call : calls) {
    try {
      call.second();
      ADD_FAILURE() << call.first << ": no DRMError";
    } catch (const preview::DRMError& e) {
      // This handler has to stand before the general one: DRMError is itself a CORBA::Exception,
      // and in the other order each expected error would be reported as a failure.
      EXPECT_STREQ(e.message.in(), "PDF file is encrypted.") << call.first;
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << call.first << ": " << describeCorbaException(e);
    }
  }
}

TEST_F(PdfTest, GhostscriptFailureIsAnIoErrorWithItsStatusAndTheDaemonServesOn) {
  auto broken = pdfStream("untyped", "gs-a4-untyped-page.pdf");
  try {
    renderer_->renderPngByResolution(broken->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
    ADD_FAILURE() << "Ghostscript's failure was not reported";
  } catch (const preview::IOError& e) {
    EXPECT_NE(std::string(e.message.in()).find("return non-zero status 1."), std::string::npos)
        << e.message.in();
  }
  auto good = pdfStream("afterfailure", "gs-a4.pdf");
  // 595 points at 36 dpi are 297.5 pixels, which are rounded up to 298.
  EXPECT_EQ(png(good->ref(), 36.0, 0, 0, nullptr).width, 298u);
}

// ---- Ghostscript that hangs, and the signer's password at start-up ---------------------

TEST(PdfProcessTest, HangingGhostscriptIsKilledWhenTheDaemonStops) {
  TempDir dir;
  // A stand-in that records its own and its child's process ids and waits for ever.
  const std::string script =
      dir.writeFile("hanging-gs", "#!/bin/sh\necho $$ > " + dir.file("pids") +
                                      "\nsleep 600 &\necho $! >> " + dir.file("pids") + "\nwait\n");
  chmod(script.c_str(), 0755);
  dir.writeFile("pass.txt", "x\n");
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_job_renderTimeout", "2"},
                     {"quorveld_gs_path", script},
                     {"quorveld_pdf_signer_pass_file", dir.file("pass.txt")}},
                    "hanging");
  QuorveldProcess daemon(inst, {"-a", "hanging", "-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("hanging", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();

  auto stream =
      clientStream("hang", readFile(dataFile("pdf/gs-a4.pdf")), 1000000000.0, "application/pdf");
  try {
    renderer->renderPngByResolution(stream->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
    ADD_FAILURE() << "a page was rendered";
  } catch (const preview::Timeout&) {
  } catch (const CORBA::Exception& e) {
    ADD_FAILURE() << describeCorbaException(e) << "\n" << daemon.log();
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 200 && pids.size() < 2; ++i) {
    // The whole file is read again on each try. Without clearing, a first process id read twice
    // would count as two and end the wait too early. The loop allows 200 tries of 50 ms, or 10
    // seconds.
    pids.clear();
    std::istringstream in(readFile(dir.file("pids")));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    if (pids.size() < 2) usleep(50000);
  }
  ASSERT_EQ(pids.size(), 2u);
  // Both processes still run after the request has timed out. The test needs this: it makes the
  // stop of the daemon the event that ends them.
  for (pid_t pid : pids) EXPECT_TRUE(alive(pid)) << pid;

  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
  // The sleep is a child of the script and not of the daemon, so ending the script alone would
  // leave it running.
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << pid << " outlived the daemon";
}

// Ghostscript sees nothing of the daemon's environment and works in its own run
// directory, not in the cache beside the signer's files; the empty run directory a
// daemon killed with signal 9 left is gone once a daemon starts.
TEST(PdfProcessTest, GhostscriptGetsAMinimalEnvironmentItsOwnDirectoryAndNoLeftovers) {
  TempDir dir;
  const std::string tmp = dir.file("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  // Yields a process id that is no longer in use, like that of a killed daemon. The child leaves
  // with _exit so that it runs none of the test program's exit handlers, and waitpid is needed
  // because a zombie would still hold the id.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string leftover = tmp + "/quorveld-gs-" + std::to_string(gone) + "-Xy12Zw";
  ASSERT_EQ(mkdir(leftover.c_str(), 0700), 0);

  const std::string report = dir.file("report");
  // The kernel's record of the environment at exec is read, not the shell's variables, so names
  // the shell sets for itself do not show up. Its entries end with zero bytes, which tr turns into
  // lines. Status 1 makes the request fail with the IOError expected below.
  const std::string script = dir.writeFile(
      "recording-gs", "#!/bin/sh\ntr '\\0' '\\n' < /proc/$$/environ > " + report +
                          "\necho \"cwd=$(readlink /proc/$$/cwd)\" >> " + report + "\nexit 1\n");
  chmod(script.c_str(), 0755);
  dir.writeFile("pass.txt", "x\n");
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_gs_path", script},
                     {"quorveld_pdf_signer_pass_file", dir.file("pass.txt")}},
                    "recording");
  const char* savedTmp = std::getenv("TMPDIR");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = savedTmp != nullptr ? savedTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("QUORVEL_E2E_DAEMON_ONLY", "kept-from-ghostscript", 1);
  QuorveldProcess daemon(inst, {"-a", "recording", "-n", "--stderr"});
  // The result is kept and asserted only after the environment is restored. An ASSERT here would
  // leave the test early, and later tests in this process would inherit the changed TMPDIR.
  const bool started = daemon.start();
  unsetenv("QUORVEL_E2E_DAEMON_ONLY");
  if (saved.empty()) unsetenv("TMPDIR");
  else setenv("TMPDIR", saved.c_str(), 1);
  ASSERT_TRUE(started);
  preview::IHPGLRenderer_var renderer = waitForRenderer("recording", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  struct stat st;
  EXPECT_NE(lstat(leftover.c_str(), &st), 0) << "left at start-up: " << leftover;

  auto stream =
      clientStream("record", readFile(dataFile("pdf/gs-a4.pdf")), 1000000000.0, "application/pdf");
  try {
    renderer->renderPngByResolution(stream->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
    ADD_FAILURE() << "the stand-in rendered a page";
  } catch (const preview::IOError&) {
  } catch (const CORBA::Exception& e) {
    ADD_FAILURE() << describeCorbaException(e) << "\n" << daemon.log();
  }
  std::set<std::string> names;
  std::string cwd, tempDir;
  std::istringstream in(readFile(report));
  for (std::string line; std::getline(in, line);) {
    // This line was added by the script and is no variable, so it must not get into the set of
    // names.
    if (line.rfind("cwd=", 0) == 0) {
      cwd = line.substr(4);
      continue;
    }
    names.insert(line.substr(0, line.find('=')));
    if (line.rfind("TMPDIR=", 0) == 0) tempDir = line.substr(7);
  }
  // The sets must be equal, so a variable that slipped through, such as QUORVEL_E2E_DAEMON_ONLY,
  // fails the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"PATH", "TEMP", "TMP", "TMPDIR"}));
  // rfind with position 0 tests for a prefix. The directory's name carries the daemon's process
  // id, in the same form as the leftover made above, and ends in a part that the test cannot
  // predict.
  EXPECT_EQ(tempDir.rfind(tmp + "/quorveld-gs-" + std::to_string(daemon.pid()) + "-", 0), 0u)
      << tempDir;
  EXPECT_EQ(cwd, tempDir);
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
}

TEST(PdfProcessTest, AnUnreadableSignerPasswordFileEndsTheStartUp) {
  TempDir dir;
  // 32 characters, one more than the 31 that the expected message allows.
  const std::string longSecret(32, 's');
  const std::string key = "quorveld_pdf_signer_pass_file";
  struct Case {
    const char* name;
    std::string file;  // "" leaves the key out: the default KIVO.txt is looked for
    const char* logged;
  } cases[] = {
      {"missing", dir.file("missing.txt"), "No such file or directory"},
      {"too long", dir.writeFile("long.txt", longSecret + "\n"), "holds more than 31 bytes"},
      {"default", "", "KIVO.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(e2eNaming().port(), {{key, c.file}}, {}, "passfile");
    std::string out;
    EXPECT_EQ(runQuorveld(inst, {"-v", "quor", "-a", "passfile", "-n", "--stderr"}, &out), 1)
        << out;
    EXPECT_NE(out.find("Cannot read P12 password file: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.logged), std::string::npos) << out;
    EXPECT_NE(out.find("finished with status [1]."), std::string::npos) << out;
    // Searches for the first 31 characters, so that a password cut to the permitted length would
    // be found in the log as well.
    EXPECT_EQ(out.find(longSecret.substr(0, 31)), std::string::npos) << out;
  }

  // The default name is relative to the cache base directory, the working directory.
  Installation inst(e2eNaming().port(), {{key, ""}}, {}, "passfile");
  // The daemon has not run yet, so the directory is made here to have the password file in place
  // before the start.
  mkdir(inst.cacheDir().c_str(), 0750);
  std::ofstream(inst.cacheDir() + "/KIVO.txt") << "kivo\n";
  // Readable by everyone on purpose: this causes the warning checked at the end, while the daemon
  // still starts.
  chmod((inst.cacheDir() + "/KIVO.txt").c_str(), 0644);
  QuorveldProcess daemon(inst, {"-a", "passfile", "-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("passfile", startMillis);
  EXPECT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
  // A password file others can read is worth a warning even when no debug lines are asked
  // for; the password itself stays out of the log.
  EXPECT_NE(daemon.log().find("WARN: Warning: password file KIVO.txt is readable by others"),
            std::string::npos)
      << daemon.log();
  // The search distinguishes upper and lower case, so the file name KIVO.txt in the warning does
  // not count as the password "kivo".
  EXPECT_EQ(daemon.log().find("kivo"), std::string::npos) << daemon.log();
}

}  // namespace
}  // namespace QuorTest
