// PDF file editing on qpdf objects.
#include "vektpdf/pdf_file.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "vektpdf/annot_shape.h"
#include "vektpdf/content_device.h"
#include "vektpdf/content_writer.h"
#include "vektpdf/incremental_update.h"
#include "vektpdf/pdf_inspect.h"
#include "vektpdf/pdf_objects.h"
#include "vektpdf/pdf_signer.h"
#include "vektpdf/pdf_text.h"
#include "vektpdf/stream_io.h"

namespace vektpdf {

namespace {

// Edits an open PDF through qpdf objects in memory and writes the result once at the end.
// PdfFile::open checks and parses the bytes into a PdfDocument, which the PdfFile shares with its
// page devices. Edits first ask whether the document's certification permits them; what is drawn
// on a page device reaches the page only when the device finishes, so devices must finish before
// write. Writing ends in signAndWrite, which appends an update to a signed input and rewrites
// other files whole. A new signature is put in last, because it covers the finished bytes.
const double kLetter[4] = {0, 0, 612, 792};

// The catalog's additional-action keys of the script entries 11..15.
const char* const kDocumentActions[] = {"/WC", "/WS", "/DS", "/WP", "/DP"};

// Name of the document-level script in the JavaScript name tree.
const char* const kOpenScriptName = "OpenScript";

const char* const kEncryptedText = "PDF file is encrypted.";

// The matrix holds the translation first: m[0] and m[1] move, m[2] and m[3] give x, m[4] and m[5]
// give y. PDF orders its six numbers differently, so they have to be rearranged before they go
// into a file.
void mapPoint(const double m[6], double x, double y, double* ox, double* oy) {
  *ox = m[0] + m[2] * x + m[3] * y;
  *oy = m[1] + m[4] * x + m[5] * y;
}

// All four corners are mapped because a turn can make any of them the new minimum or maximum. For
// an angle that is not a multiple of 90 the result is the upright box around the turned one.
void mapBox(const double m[6], const double in[4], double out[4]) {
  double xs[4], ys[4];
  mapPoint(m, in[0], in[1], &xs[0], &ys[0]);
  mapPoint(m, in[2], in[1], &xs[1], &ys[1]);
  mapPoint(m, in[2], in[3], &xs[2], &ys[2]);
  mapPoint(m, in[0], in[3], &xs[3], &ys[3]);
  out[0] = *std::min_element(xs, xs + 4);
  out[1] = *std::min_element(ys, ys + 4);
  out[2] = *std::max_element(xs, xs + 4);
  out[3] = *std::max_element(ys, ys + 4);
}

// Maps a flat array of coordinates pairwise, in place.
void mapCoordinateArray(const double m[6], QPDFObjectHandle a) {
  if (!a.isArray()) return;
  int n = a.getArrayNItems();
  // An odd last number has no partner and stays as it is.
  for (int i = 0; i + 1 < n; i += 2) {
    QPDFObjectHandle x = a.getArrayItem(i), y = a.getArrayItem(i + 1);
    // A pair with an entry that is not a number is left alone, while the pairs after it are still
    // mapped.
    if (!x.isNumber() || !y.isNumber()) continue;
    double ox, oy;
    mapPoint(m, x.getNumericValue(), y.getNumericValue(), &ox, &oy);
    a.setArrayItem(i, QPDFObjectHandle::newReal(ox, 4));
    a.setArrayItem(i + 1, QPDFObjectHandle::newReal(oy, 4));
  }
}

// Turns an appearance form with the page: its matrix is followed by the rotation's linear
// part, so the turned form fits the turned rectangle by translation alone.
void rotateAppearance(const double m[6], QPDFObjectHandle form, std::set<QPDFObjGen>* done) {
  if (!form.isStream()) return;
  // Several annotations may share one form. The set lets it be turned once only; a second pass
  // would turn it twice.
  if (form.isIndirect() && !done->insert(form.getObjGen()).second) return;
  QPDFObjectHandle dict = form.getDict();
  // A missing or malformed /Matrix counts as the identity, and so does a single entry that is not
  // a number.
  double f[6] = {1, 0, 0, 1, 0, 0};
  QPDFObjectHandle old = dict.getKey("/Matrix");
  if (old.isArray() && old.getArrayNItems() == 6) {
    for (int i = 0; i < 6; ++i)
      if (old.getArrayItem(i).isNumber()) f[i] = old.getArrayItem(i).getNumericValue();
  }
  // PDF row-vector form of the linear part: [a b c d] with x' = a x + c y, y' = b x + d y.
  double a = m[2], b = m[4], c = m[3], d = m[5];
  // The form's own matrix is applied first, then the turn. With an identity matrix and a quarter
  // turn (m[2..5] = 0 -1 1 0) the result is 0 1 -1 0 0 0.
  double r[6] = {f[0] * a + f[1] * c, f[0] * b + f[1] * d, f[2] * a + f[3] * c,
                 f[2] * b + f[3] * d, f[4] * a + f[5] * c, f[4] * b + f[5] * d};
  QPDFObjectHandle arr = QPDFObjectHandle::newArray();
  for (double v : r) arr.appendItem(QPDFObjectHandle::newReal(v, 6));
  dict.replaceKey("/Matrix", arr);
}

// Moves the rectangle, the coordinate lists and the appearances of one annotation with the page.
// Annotations and forms share the `done` set, so an annotation listed twice in /Annots is also
// turned once.
void rotateAnnotation(const double m[6], QPDFObjectHandle annot, std::set<QPDFObjGen>* done) {
  if (!annot.isDictionary()) return;
  if (annot.isIndirect() && !done->insert(annot.getObjGen()).second) return;
  double r[4];
  if (readBox(annot.getKey("/Rect"), r)) {
    double o[4];
    mapBox(m, r, o);
    annot.replaceKey("/Rect", boxArray(o));
  }
  // These entries are in page coordinates like /Rect, so they take the full matrix with its
  // translation. Absent ones are passed over by mapCoordinateArray.
  for (const char* key : {"/QuadPoints", "/L", "/Vertices", "/CL"})
    mapCoordinateArray(m, annot.getKey(key));
  QPDFObjectHandle ink = annot.getKey("/InkList");
  if (ink.isArray())
    for (int i = 0; i < ink.getArrayNItems(); ++i) mapCoordinateArray(m, ink.getArrayItem(i));
  QPDFObjectHandle ap = annot.getKey("/AP");
  if (!ap.isDictionary()) return;
  for (const std::string& k : ap.getKeys()) {
    QPDFObjectHandle v = ap.getKey(k);
    // An appearance entry is either the form itself or a dictionary with one form per state; each
    // state has to be turned, not only the one showing.
    if (v.isStream()) {
      rotateAppearance(m, v, done);
    } else if (v.isDictionary()) {
      for (const std::string& state : v.getKeys()) rotateAppearance(m, v.getKey(state), done);
    }
  }
}

// What a request may change in a document; a certification permits some of them.
enum class Change { kStamp, kRotation, kAnnotations, kScript, kSigning };

// The names complete the sentence "... forbids %s." in PdfDocument::permits.
const char* changeName(Change c) {
  switch (c) {
    case Change::kStamp: return "stamps";
    case Change::kRotation: return "rotating pages";
    case Change::kAnnotations: return "annotations";
    case Change::kScript: return "document scripts";
    case Change::kSigning: return "signing";
  }
  return "changes";
}

// The permission level of the document's certification (/Perms /DocMDP): 1 no changes,
// 2 form filling and signing, 3 also annotations; 0 when it is not certified. A level the
// format does not know is taken as the strictest.
int certificationLevel(QPDF& q) {
  QPDFObjectHandle perms = q.getRoot().getKey("/Perms");
  if (!perms.isDictionary()) return 0;
  QPDFObjectHandle sig = perms.getKey("/DocMDP");
  if (!sig.isDictionary()) return 0;
  // A certification that gives no /P has level 2, the default of the format.
  int level = 2;
  QPDFObjectHandle refs = sig.getKey("/Reference");
  for (int i = 0; refs.isArray() && i < refs.getArrayNItems(); ++i) {
    QPDFObjectHandle ref = refs.getArrayItem(i);
    if (!ref.isDictionary() || !ref.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
      continue;
    QPDFObjectHandle params = ref.getKey("/TransformParams");
    QPDFObjectHandle p = params.isDictionary() ? params.getKey("/P") : QPDFObjectHandle();
    if (!p.isInitialized() || p.isNull()) continue;
    // A /P of 5, or one that is not an integer, gives 1. If several references carry a /P, the
    // last one counts.
    level = p.isInteger() && p.getIntValue() >= 1 && p.getIntValue() <= 3
                ? static_cast<int>(p.getIntValue())
                : 1;
  }
  return level;
}

}  // namespace

// Turns the box counterclockwise and moves its lower left corner to the origin. For 90 degrees and
// a box of 0 0 612 792, the turn alone gives -792 0 0 612, so m becomes 792 0 0 -1 1 0 and the
// page is 792 wide and 612 high.
void rotationMatrix(int angle, const double box[4], double m[6]) {
  // Brings the angle into 0..359, so -90 is handled as 270.
  int a = angle % 360;
  if (a < 0) a += 360;
  double c, s;
  // Right angles get exact values: the cosine of a rounded pi/2 is not quite zero and would leave
  // tiny skews in the matrix and the boxes.
  switch (a) {
    case 0: c = 1; s = 0; break;
    case 90: c = 0; s = 1; break;
    case 180: c = -1; s = 0; break;
    case 270: c = 0; s = -1; break;
    default:
      c = std::cos(a * M_PI / 180);
      s = std::sin(a * M_PI / 180);
  }
  double lin[6] = {0, 0, c, -s, s, c}, turned[4];
  mapBox(lin, box, turned);
  m[0] = -turned[0];
  m[1] = -turned[1];
  m[2] = c;
  m[3] = -s;
  m[4] = s;
  m[5] = c;
}

// Shared state of an open file; the page devices hold it too.
struct PdfDocument {
  std::shared_ptr<QPDF> qpdf;  // NULL while the file needs a password
  // Also true for an encrypted file that opens without a password. qpdf is then set and edits
  // work, but setSigner still refuses.
  bool encrypted = false;
  // FDF documents whose objects were copied in: qpdf reads their stream data at write.
  std::vector<std::shared_ptr<QPDF>> sources;
  std::unique_ptr<PdfSigner> signer;
  // Set for a signed input: its changes are appended to its bytes instead of a rewrite.
  std::unique_ptr<IncrementalUpdate> update;
  // Becomes the /Reason of the signature when prepareSignature runs.
  std::string submitMessage;
  // Uninitialised until the first signed write creates the field; later writes use it again.
  QPDFObjectHandle signatureField;
  int certification = 0;  // permission level of a certified document, 0 when none
  // Set for a copy that is only rendered and never handed on as a document: its
  // certification then forbids nothing.
  bool renderOnly = false;

  int checkOpen() const { return qpdf ? 0 : vekt_set_error("%s", kEncryptedText); }

  // 0 when the document's certification permits the change, else -1 with the text set.
  int permits(Change c) const {
    // Level 2 permits signing and level 3 also annotations. Stamps, rotation and scripts are
    // refused at every level.
    if (certification == 0 || renderOnly) return 0;
    if (c == Change::kSigning && certification >= 2) return 0;
    if (c == Change::kAnnotations && certification >= 3) return 0;
    return vekt_set_error("The PDF file's certification (DocMDP permission %d) forbids %s.",
                          certification, changeName(c));
  }

  // The page object, or a null handle with the error text set.
  QPDFObjectHandle page(int n) {
    // Reading the page list can throw, so callers keep this call inside a try block.
    if (checkOpen()) return QPDFObjectHandle();
    const auto& pages = qpdf->getAllPages();
    if (n < 0 || static_cast<size_t>(n) >= pages.size()) {
      vekt_set_error("Page %d does not exist (the file has %zu pages).", n, pages.size());
      return QPDFObjectHandle();
    }
    return pages[static_cast<size_t>(n)];
  }

  // Gives the visible part of the page, with inherited boxes taken into account. A media box of 0
  // 0 612 792 and a crop box of 100 100 700 700 give 100 100 612 700. A missing crop box, or one
  // that does not overlap the media box, gives the media box; a missing media box counts as
  // Letter.
  static void cropBoxOf(QPDFObjectHandle page, double box[4]) {
    QPDFPageObjectHelper ph(page);
    double media[4], crop[4];
    if (!readBox(ph.getAttribute("/MediaBox", false), media))
      std::copy(kLetter, kLetter + 4, media);
    if (!readBox(ph.getAttribute("/CropBox", false), crop)) std::copy(media, media + 4, crop);
    double clipped[4] = {std::max(crop[0], media[0]), std::max(crop[1], media[1]),
                         std::min(crop[2], media[2]), std::min(crop[3], media[3])};
    if (clipped[0] >= clipped[2] || clipped[1] >= clipped[3])
      std::copy(media, media + 4, box);
    else
      std::copy(clipped, clipped + 4, box);
  }

  // Wraps the drawing in a stamp annotation. When nothing was drawn there is no extent, and the
  // page stays unchanged.
  void addDrawnAnnotation(QPDFObjectHandle page, ContentWriter* w) {
    double ext[4];
    if (!w->extent(ext)) return;
    // One point of margin on each side: an extent of 10 10 50 50 becomes 9 9 51 51. The same box
    // goes to the form and to /Rect, so the drawing keeps its size and place.
    ext[0] -= 1;
    ext[1] -= 1;
    ext[2] += 1;
    ext[3] += 1;
    std::set<std::string> modes;
    std::string content = w->take(&modes);
    QPDFObjectHandle form = newForm(*qpdf, content, ext, modes);
    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Stamp"));
    annot.replaceKey("/Rect", boxArray(ext));
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(kAnnotPrint | kAnnotReadOnly |
                                                        kAnnotLocked | kAnnotLockedContents));
    annot.replaceKey("/P", page);
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", form);
    annot.replaceKey("/AP", ap);
    appendAnnotation(*qpdf, page, annot);
  }

  // Puts the drawing before the page's own content, which then paints over it. Empty content
  // leaves the page unchanged.
  void addBackground(QPDFObjectHandle page, ContentWriter* w) {
    std::set<std::string> modes;
    std::string content = w->take(&modes);
    if (content.empty()) return;
    QPDFPageObjectHelper ph(page);
    // Asks qpdf for a copy when the resources are shared or inherited, so that the additions below
    // affect this page alone.
    QPDFObjectHandle res = ph.getAttribute("/Resources", true);
    if (!res.isDictionary()) {
      res = QPDFObjectHandle::newDictionary();
      page.replaceKey("/Resources", res);
    }
    // Shared graphics-state dictionaries are copied before ours go in.
    QPDFObjectHandle gs = res.getKey("/ExtGState");
    if (gs.isDictionary() && gs.isIndirect()) res.replaceKey("/ExtGState", gs.shallowCopy());
    addExtGStates(res, modes);
    // The q and Q pair keeps colours, clips and line settings of the background from reaching the
    // page's content.
    ph.addPageContents(QPDFObjectHandle::newStream(qpdf.get(), "q\n" + content + "Q\n"), true);
  }

  QPDFObjectHandle infoDictionary() {
    QPDFObjectHandle trailer = qpdf->getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (!info.isDictionary()) {
      info = qpdf->makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    return info;
  }

  void prepareSignature();
  int signAndWrite(vekt_ostream* os);
};

namespace {

// How a page takes what was drawn for it: as a new annotation or behind its content.
using PagePlacement = void (PdfDocument::*)(QPDFObjectHandle page, ContentWriter* w);

// Drawing for one page, put into the file at finish the way `place` says.
class PageDrawingDevice final : public ContentDevice {
 public:
  // Sharing the document keeps it alive until the device is gone, even if the PdfFile is destroyed
  // first.
  PageDrawingDevice(std::shared_ptr<PdfDocument> doc, int page, PagePlacement place)
      : doc_(doc), page_(page), place_(place) {}
  // The target page already exists, so the end of a page starts nothing new; the drawing goes on
  // collecting until finish.
  int showPage(int) override { return 0; }
  int finish() override {
    QPDFObjectHandle page = doc_->page(page_);
    if (!page.isInitialized()) return -1;
    ((*doc_).*place_)(page, &writer());
    return 0;
  }

 private:
  std::shared_ptr<PdfDocument> doc_;
  int page_;
  PagePlacement place_;
};

// A drawing device for an existing page; NULL with the error set when there is none.
vekt_device* newPageDrawingDevice(const std::shared_ptr<PdfDocument>& doc, int page,
                                  PagePlacement place, ContentDeviceKind kind) {
  try {
    // Looked up here only so that a bad page number is reported before anything is drawn; finish
    // fetches the page again.
    if (!doc->page(page).isInitialized()) return nullptr;
  } catch (std::exception& e) {
    vekt_set_error("Cannot open page %d: %s", page, e.what());
    return nullptr;
  }
  return newContentDevice(std::make_unique<PageDrawingDevice>(doc, page, place), kind);
}

}  // namespace

PdfFile::PdfFile(std::shared_ptr<PdfDocument> doc) : doc_(std::move(doc)) {}
PdfFile::~PdfFile() = default;

// The order of the steps matters: the raw bytes are checked before parsing, the page tree before
// qpdf walks it, and the state of a signed file is recorded before anything can change it. Returns
// null with the error text set, except for a file that needs a password, which comes back as a
// PdfFile without a document.
std::unique_ptr<PdfFile> PdfFile::open(std::string bytes, const Interrupted& interrupted) {
  auto doc = std::make_shared<PdfDocument>();
  try {
    // qpdf cannot be interrupted while it parses: what would make that long is refused
    // before it starts.
    ByteFacts facts;
    if (refuseHostileBytes(bytes, interrupted, &facts)) return nullptr;
    const std::string* original = nullptr;
    // `original` is pointed at the bytes that were parsed. IncrementalUpdate keeps a reference to
    // them, so they have to live as long as the update.
    doc->qpdf = openDocument(std::move(bytes), "PDF file", "", &original);
    doc->encrypted = doc->qpdf->isEncrypted();
    // Before qpdf lists the pages (which copies every repeated one) and before anything
    // renders or hands on the file.
    if (checkInterrupted(interrupted) ||
        refuseHostilePageTree(*doc->qpdf, facts.objects, interrupted))
      return nullptr;
    // Without signatures there is nothing to preserve: update stays null, the file is rewritten
    // whole, and the certification level stays 0.
    if (facts.signatures) {
      // Taken before the page tree is read, so that qpdf's mends of it go into the update.
      doc->update = IncrementalUpdate::begin(*doc->qpdf, *original);
      doc->certification = certificationLevel(*doc->qpdf);
    }
    if (checkInterrupted(interrupted)) return nullptr;
    // Reading the page tree now surfaces damage that repair cannot mend.
    doc->qpdf->getAllPages();
  } catch (QPDFExc& e) {
    if (e.getErrorCode() != qpdf_e_password) {
      vekt_set_error("Cannot read PDF file: %s", e.what());
      return nullptr;
    }
    // With no qpdf object, the methods that need the document fail in checkOpen with the text for
    // encrypted files, while encrypted() still answers.
    doc->qpdf.reset();
    doc->encrypted = true;
  } catch (std::exception& e) {
    vekt_set_error("Cannot read PDF file: %s", e.what());
    return nullptr;
  }
  return std::unique_ptr<PdfFile>(new PdfFile(doc));
}

bool PdfFile::encrypted() const { return doc_->encrypted; }

// Has two effects: permits allows every change, and signAndWrite rewrites the file even if it was
// signed.
void PdfFile::setRenderOnly() { doc_->renderOnly = true; }

int PdfFile::pageCount() const {
  if (doc_->checkOpen()) return -1;
  try {
    return static_cast<int>(doc_->qpdf->getAllPages().size());
  } catch (std::exception& e) {
    return vekt_set_error("Cannot read the page tree: %s", e.what());
  }
}

int PdfFile::cropBox(int page, double box[4]) const {
  try {
    QPDFObjectHandle p = doc_->page(page);
    if (!p.isInitialized()) return -1;
    PdfDocument::cropBoxOf(p, box);
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot read the crop box of page %d: %s", page, e.what());
  }
}

int PdfFile::nativeAngle(int page, int* angle) const {
  try {
    QPDFObjectHandle p = doc_->page(page);
    if (!p.isInitialized()) return -1;
    // /Rotate may be inherited from a parent node of the page tree.
    QPDFObjectHandle r = QPDFPageObjectHelper(p).getAttribute("/Rotate", false);
    long long v = 0;
    if (r.isInteger()) {
      v = r.getIntValue();
    } else if (r.isReal()) {
      double d = r.getNumericValue();
      // The range test keeps llround from overflowing; a value beyond it counts as 0. The result
      // keeps its sign: -90 stays -90, 450 becomes 90, and 89.6 is rounded to 90.
      v = std::isfinite(d) && std::fabs(d) < 1e15 ? std::llround(d) : 0;
    }
    *angle = static_cast<int>(v % 360);
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot read the rotation of page %d: %s", page, e.what());
  }
}

// Writes the turn into the page itself: content, boxes and annotations are all mapped with one
// matrix, and no /Rotate stays in effect. The old /Rotate is not added to the angle, so a caller
// who wants to keep it has to include it.
int PdfFile::rotatePage(int page, int angle) {
  try {
    QPDFObjectHandle p = doc_->page(page);
    if (!p.isInitialized() || doc_->permits(Change::kRotation)) return -1;
    QPDFPageObjectHelper ph(p);
    double crop[4], m[6];
    PdfDocument::cropBoxOf(p, crop);
    // Built from the crop box, so the visible part of the turned page starts at the origin.
    rotationMatrix(angle, crop, m);

    std::string cm = "q\n";
    // Rearranged into PDF's order. A quarter turn of a 612 by 792 page gives 0 1 -1 0 792 0.
    const double pdf[6] = {m[2], m[4], m[3], m[5], m[0], m[1]};
    for (double v : pdf) {
      std::string n;
      appendPdfNumber(&n, v, 8);
      cm += n + " ";
    }
    cm += "cm\n";
    ph.addPageContents(QPDFObjectHandle::newStream(doc_->qpdf.get(), cm), true);
    // Closes the q put in front, so the turn applies to the existing content only. The line break
    // before Q separates it from the last operator of that content. A background added afterwards
    // lands before the q and is therefore in the coordinates of the turned page.
    ph.addPageContents(QPDFObjectHandle::newStream(doc_->qpdf.get(), "\nQ\n"), false);

    double media[4], out[4];
    if (!readBox(ph.getAttribute("/MediaBox", false), media))
      std::copy(kLetter, kLetter + 4, media);
    // Uses the matrix of the crop box, so the media box may reach below zero. With media 0 0 612
    // 792, crop 100 100 500 700 and 180 degrees, it becomes -112 -92 500 700 and the crop box 0 0
    // 400 600.
    mapBox(m, media, out);
    p.replaceKey("/MediaBox", boxArray(out));
    mapBox(m, crop, out);
    p.replaceKey("/CropBox", boxArray(out));
    for (const char* key : {"/BleedBox", "/TrimBox", "/ArtBox"}) {
      double b[4];
      // These boxes are not inherited, so only the page's own entries are mapped.
      if (!readBox(p.getKey(key), b)) continue;
      mapBox(m, b, out);
      p.replaceKey(key, boxArray(out));
    }

    std::set<QPDFObjGen> done;
    QPDFObjectHandle annots = p.getKey("/Annots");
    if (annots.isArray())
      for (int i = 0; i < annots.getArrayNItems(); ++i)
        rotateAnnotation(m, annots.getArrayItem(i), &done);

    p.removeKey("/Rotate");
    // With the page's own entry gone, a parent's value would take effect and turn the page again;
    // an explicit 0 overrides it.
    QPDFObjectHandle inherited = ph.getAttribute("/Rotate", false);
    if (inherited.isNumber() && inherited.getNumericValue() != 0)
      p.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot rotate page %d: %s", page, e.what());
  }
}

// Key 9 sets the submit message, 10 the script run on opening, and 11 to 15 the scripts in
// kDocumentActions. An empty text removes the entry.
int PdfFile::setInfo(int key, const char* value, const char* encoding) {
  if (doc_->checkOpen()) return -1;
  if (key < 9 || key > 15)
    return vekt_set_error("Document information key %d cannot be set on a PDF file.", key);
  std::string text;
  if (!textToUtf8(value, encoding, &text)) return -1;
  try {
    QPDF& q = *doc_->qpdf;
    QPDFObjectHandle root = q.getRoot();
    if (key == 9) {
      // The submit message asks for a signature.
      if (doc_->permits(Change::kSigning)) return -1;
      // Kept for prepareSignature, apart from the copy that goes into the information dictionary
      // below.
      doc_->submitMessage = text;
      // A certified document takes the message as the reason of its signature alone.
      if (doc_->certification != 0) return 0;
      QPDFObjectHandle info = doc_->infoDictionary();
      if (text.empty()) info.removeKey("/SubmitMessage");
      else info.replaceKey("/SubmitMessage", QPDFObjectHandle::newUnicodeString(text));
      return 0;
    }
    if (doc_->permits(Change::kScript)) return -1;
    QPDFObjectHandle action;
    // Shared by both kinds of script below; when the text is empty the handle stays unset and only
    // the removal branches run.
    if (!text.empty()) {
      action = QPDFObjectHandle::newDictionary();
      action.replaceKey("/Type", QPDFObjectHandle::newName("/Action"));
      action.replaceKey("/S", QPDFObjectHandle::newName("/JavaScript"));
      action.replaceKey("/JS", QPDFObjectHandle::newUnicodeString(text));
      action = q.makeIndirectObject(action);
    }
    if (key == 10) {
      QPDFObjectHandle names = root.getKey("/Names");
      if (!names.isDictionary()) {
        // Nothing is there to remove, so no empty dictionary is added to the file. The same holds
        // for the name tree and /AA below.
        if (text.empty()) return 0;
        names = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/Names", names);
      }
      QPDFObjectHandle tree = names.getKey("/JavaScript");
      if (!tree.isDictionary()) {
        if (text.empty()) return 0;
        tree = QPDFNameTreeObjectHelper::newEmpty(q).getObjectHandle();
        names.replaceKey("/JavaScript", tree);
      }
      QPDFNameTreeObjectHelper helper(tree, q);
      // The fixed name makes a second call replace the script instead of adding another; other
      // scripts in the tree stay.
      if (text.empty()) helper.remove(kOpenScriptName);
      else helper.insert(kOpenScriptName, action);
      return 0;
    }
    QPDFObjectHandle aa = root.getKey("/AA");
    if (!aa.isDictionary()) {
      if (text.empty()) return 0;
      aa = QPDFObjectHandle::newDictionary();
      root.replaceKey("/AA", aa);
    }
    // The range check at the top keeps this index within 0..4: key 11 is /WC and key 15 is /DP.
    const char* name = kDocumentActions[key - 11];
    if (text.empty()) aa.removeKey(name);
    else aa.replaceKey(name, action);
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot set document information %d: %s", key, e.what());
  }
}

// Only loads the key; the signature is made at write. When loading fails, a signer set earlier
// stays in place.
int PdfFile::setSigner(const char* p12Path, const char* password) {
  if (doc_->checkOpen()) return -1;
  if (doc_->encrypted) return vekt_set_error("Cannot sign an encrypted PDF file.");
  if (doc_->permits(Change::kSigning)) return -1;
  std::unique_ptr<PdfSigner> signer = PdfSigner::load(p12Path, password);
  if (!signer) return -1;
  doc_->signer = std::move(signer);
  return 0;
}

// Sets both lock flags on the page's annotations and keeps their other flags.
int PdfFile::lockPageAnnots(int page) {
  try {
    QPDFObjectHandle p = doc_->page(page);
    if (!p.isInitialized()) return -1;
    QPDFObjectHandle annots = p.getKey("/Annots");
    if (!annots.isArray()) return 0;
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (!a.isDictionary()) continue;
      long long f = a.getKey("/F").isInteger() ? a.getKey("/F").getIntValue() : 0;
      const long long locked = f | kAnnotLocked | kAnnotLockedContents;
      if (locked == f && a.getKey("/F").isInteger()) continue;
      // Asked only when an annotation really has to change, so a certified file whose annotations
      // are all locked already passes. The answer is the same for each annotation, so a refusal
      // comes before the first change.
      if (doc_->permits(Change::kAnnotations)) return -1;
      a.replaceKey("/F", QPDFObjectHandle::newInteger(locked));
    }
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot lock the annotations of page %d: %s", page, e.what());
  }
}

// The certification is checked when the device is created, not when its drawing is added at
// finish.
vekt_device* PdfFile::newAnnotationDevice(int page) {
  if (doc_->checkOpen() || doc_->permits(Change::kAnnotations)) return nullptr;
  return newPageDrawingDevice(doc_, page, &PdfDocument::addDrawnAnnotation,
                              ContentDeviceKind::kAnnotation);
}

vekt_device* PdfFile::newBackgroundDevice(int page) {
  if (doc_->checkOpen() || doc_->permits(Change::kStamp)) return nullptr;
  return newPageDrawingDevice(doc_, page, &PdfDocument::addBackground,
                              ContentDeviceKind::kBackground);
}

// Entries of mode 2 are drawn into one stamp per page; the others are copied in as annotations of
// their own. An entry for a missing page or outside the crop box is logged and skipped, and the
// import goes on.
int PdfFile::importBundle(const FdfBundle& bundle, double border) {
  if (doc_->checkOpen() || doc_->permits(Change::kAnnotations)) return -1;
  if (!std::isfinite(border)) return vekt_set_error("Invalid border.");
  try {
    QPDF& q = *doc_->qpdf;
    const auto pages = q.getAllPages();
    std::map<int, std::unique_ptr<ContentWriter>> drawn;
    std::set<QPDF*> used;
    for (const FdfEntry& e : bundle.entries()) {
      if (e.page < 0 || static_cast<size_t>(e.page) >= pages.size()) {
        vekt_log("FDF annotation for page %d left out: the file has %zu pages", e.page,
                 pages.size());
        continue;
      }
      QPDFObjectHandle page = pages[static_cast<size_t>(e.page)];
      double crop[4];
      PdfDocument::cropBoxOf(page, crop);
      const double* r = e.shape.rect;
      // Only a rectangle wholly beyond the crop box plus the border is left out. With a left edge
      // of 0 and a border of 10, an annotation whose right edge is at -5 stays and one at -15
      // goes.
      if (r[2] < crop[0] - border || r[0] > crop[2] + border || r[3] < crop[1] - border ||
          r[1] > crop[3] + border) {
        vekt_log("FDF annotation left out: it lies outside page %d", e.page);
        continue;
      }
      if (e.mode == 2) {
        // One writer per page collects all its entries, which then become a single annotation
        // after the loop.
        auto& w = drawn[e.page];
        if (!w) w = std::make_unique<ContentWriter>();
        // Clips each entry to the crop box. The gsave and grestore around it keep the clip and the
        // shape's settings from affecting the next entry in the same writer.
        if (w->gsave() || w->moveTo(crop[0], crop[1]) || w->lineTo(crop[2], crop[1]) ||
            w->lineTo(crop[2], crop[3]) || w->lineTo(crop[0], crop[3]) || w->closePath() ||
            w->clip(VEKT_FILL_NONZERO) || drawAnnotShape(w.get(), e.shape, 0, 0) ||
            w->grestore())
          return -1;
        continue;
      }
      QPDFObjectHandle copy = q.copyForeignObject(e.annot);
      // The set adds each source document once per import, however many of its annotations are
      // copied.
      if (used.insert(e.doc.get()).second) doc_->sources.push_back(e.doc);
      // /Page is the FDF way to name the page by number; in a PDF, /P refers to the page object.
      copy.removeKey("/Page");
      copy.replaceKey("/P", page);
      // An appearance that came with the annotation is kept unless the entry was recoloured, since
      // the old one would still show the former colour.
      if (isDrawable(e.shape) && (e.recoloured || !copy.getKey("/AP").isDictionary())) {
        QPDFObjectHandle form;
        double bbox[4];
        if (!appearanceForShape(q, e.shape, &form, bbox)) return -1;
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", form);
        copy.replaceKey("/AP", ap);
        // The new appearance is a single form, so a state name would have nothing to select.
        copy.removeKey("/AS");
        copy.replaceKey("/Rect", boxArray(bbox));
      }
      appendAnnotation(q, page, copy);
      QPDFObjectHandle popup = copy.getKey("/Popup");
      if (popup.isDictionary() && popup.isIndirect()) {
        // The popup was copied along with its annotation but still needs its own place in the
        // page's /Annots. It must be indirect, so that /Popup and the list refer to the same
        // object.
        popup.replaceKey("/P", page);
        appendAnnotation(q, page, popup);
      }
    }
    // Done after the loop, so drawings gathered from entries scattered through the bundle end up
    // in one stamp per page.
    for (auto& d : drawn) doc_->addDrawnAnnotation(pages[static_cast<size_t>(d.first)], d.second.get());
    return 0;
  } catch (std::exception& e) {
    return vekt_set_error("Cannot import FDF annotations: %s", e.what());
  }
}

// Adds an invisible signature field with a placeholder signature to the document. The signer fills
// in the written bytes, not these objects, so the placeholders are still there for another write.
void PdfDocument::prepareSignature() {
  // A repeated write reuses the field and refreshes its date and reason; otherwise each write
  // would add one more signature field.
  if (signatureField.isInitialized()) {
    QPDFObjectHandle sig = signatureField.getKey("/V");
    if (!submitMessage.empty())
      sig.replaceKey("/Reason", QPDFObjectHandle::newUnicodeString(submitMessage));
    sig.replaceKey("/M", QPDFObjectHandle::newString(pdfDateNow()));
    return;
  }
  QPDF& q = *qpdf;
  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle acro = root.getKey("/AcroForm");
  if (!acro.isDictionary()) {
    acro = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/AcroForm", acro);
  }
  QPDFObjectHandle fields = acro.getKey("/Fields");
  if (!fields.isArray()) {
    fields = QPDFObjectHandle::newArray();
    acro.replaceKey("/Fields", fields);
  }
  std::set<std::string> taken;
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle t = fields.getArrayItem(i).isDictionary()
                             ? fields.getArrayItem(i).getKey("/T")
                             : QPDFObjectHandle::newNull();
    if (t.isString()) taken.insert(t.getUTF8Value());
  }
  std::string name;
  // Starts at 1 and counts up until the name is free: with Signature1 in use, the field becomes
  // Signature2. signAndWrite may later find the field by this name.
  for (int n = 1; name.empty() || taken.count(name); ++n) name = "Signature" + std::to_string(n);

  QPDFObjectHandle sig = QPDFObjectHandle::newDictionary();
  sig.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
  sig.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
  sig.replaceKey("/SubFilter", QPDFObjectHandle::newName("/adbe.pkcs7.detached"));
  // Reserves the space for the byte range and the signature. Their values depend on the finished
  // file, and filling them in must not move any other byte.
  QPDFObjectHandle range = QPDFObjectHandle::newArray();
  range.appendItem(QPDFObjectHandle::newInteger(0));
  for (int i = 0; i < 3; ++i) range.appendItem(QPDFObjectHandle::newInteger(kByteRangePlaceholder));
  sig.replaceKey("/ByteRange", range);
  sig.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(kSignatureBytes, '\0')));
  sig.replaceKey("/M", QPDFObjectHandle::newString(pdfDateNow()));
  std::string cn = signer->commonName();
  if (!cn.empty()) sig.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(cn));
  if (!submitMessage.empty())
    sig.replaceKey("/Reason", QPDFObjectHandle::newUnicodeString(submitMessage));
  // Must be indirect: its object number is how signAndWrite finds the dictionary in the output.
  sig = q.makeIndirectObject(sig);

  // Needs at least one page; signAndWrite checks that before calling.
  QPDFObjectHandle page = q.getAllPages().at(0);
  QPDFObjectHandle field = QPDFObjectHandle::newDictionary();
  field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
  field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  field.replaceKey("/V", sig);
  // An empty rectangle makes the signature field invisible on the page.
  const double zero[4] = {0, 0, 0, 0};
  field.replaceKey("/Rect", boxArray(zero));
  field.replaceKey("/F", QPDFObjectHandle::newInteger(kAnnotPrint | kAnnotLocked));
  field.replaceKey("/P", page);
  field = q.makeIndirectObject(field);
  fields.appendItem(field);
  // Bit 1 says that the document holds signatures, bit 2 that it should be changed by appending
  // only.
  acro.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
  appendAnnotation(q, page, field);
  signatureField = field;
}

// Builds the complete output in memory and passes it to the stream only when every step has
// succeeded. The errors found here close the stream before returning.
int PdfDocument::signAndWrite(vekt_ostream* os) {
  std::string bytes;
  try {
    if (signer) {
      if (qpdf->getAllPages().empty()) {
        vekt_ostream_close(os);
        return vekt_set_error("Cannot sign a PDF file without pages.");
      }
      prepareSignature();
    }
    // A copy made for rendering only is read by Ghostscript alone: no signature of it
    // needs to verify, so it is rewritten whole, even where no update could keep them.
    if (update && !renderOnly) {
      // Every earlier signature keeps the bytes it covers; a new one covers them all.
      size_t sigOffset = std::string::npos;
      // Without a signer this is the empty id, which marks no object.
      const QPDFObjGen sigId = signer ? signatureField.getKey("/V").getObjGen() : QPDFObjGen();
      bytes = update->write(*qpdf, sigId, &sigOffset);
      if (signer) {
        if (sigOffset == std::string::npos) {
          vekt_ostream_close(os);
          return vekt_set_error("Signature dictionary not found in the written file.");
        }
        // Has to come after the update is complete, since the signature covers the original bytes
        // and the appended ones.
        if (signer->sign(&bytes, sigOffset)) {
          vekt_ostream_close(os);
          return -1;
        }
      }
      return writeWholeStream(os, bytes);
    }
    QPDFWriter writer(*qpdf);
    writer.setOutputMemory();
    // The signature dictionary must stay a plain object whose bytes can be patched.
    if (signer) writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
    std::shared_ptr<Buffer> buf = writer.getBufferSharedPointer();
    bytes.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    if (signer) {
      // Find where the writer put the signature dictionary by reading the result back.
      std::shared_ptr<QPDF> back = openDocument(bytes, "written PDF file", "");
      QPDFObjectHandle fields = back->getRoot().getKey("/AcroForm").getKey("/Fields");
      // qpdf numbers the objects anew when it writes, so the id held in memory does not apply to
      // the output. The field is found by its name, which prepareSignature chose to be unique
      // among the top-level fields.
      std::string want = signatureField.getKey("/T").getUTF8Value();
      QPDFObjGen sigId;
      for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
        QPDFObjectHandle f = fields.getArrayItem(i);
        if (f.isDictionary() && f.getKey("/T").isString() && f.getKey("/T").getUTF8Value() == want)
          sigId = f.getKey("/V").getObjGen();
      }
      auto xref = back->getXRefTable();
      auto it = xref.find(sigId);
      // Type 1 is an object stored directly at a file offset; one inside an object stream has no
      // bytes of its own to patch.
      if (!sigId.isIndirect() || it == xref.end() || it->second.getType() != 1) {
        vekt_ostream_close(os);
        return vekt_set_error("Signature dictionary not found in the written file.");
      }
      if (signer->sign(&bytes, static_cast<size_t>(it->second.getOffset()))) {
        vekt_ostream_close(os);
        return -1;
      }
    }
  } catch (IncrementalUpdate::Refused& e) {
    vekt_ostream_close(os);
    // A refusal already explains itself, so its text is passed on without the prefix used for
    // other errors.
    return vekt_set_error("%s", e.what());
  } catch (std::exception& e) {
    vekt_ostream_close(os);
    return vekt_set_error("Cannot write PDF file: %s", e.what());
  }
  return writeWholeStream(os, bytes);
}

int PdfFile::write(vekt_ostream* os) {
  if (!os) return vekt_set_error("No output stream.");
  if (doc_->checkOpen()) {
    // The stream is closed on this failure too, so the caller must not use it after the call.
    vekt_ostream_close(os);
    return -1;
  }
  return doc_->signAndWrite(os);
}

}  // namespace vektpdf
