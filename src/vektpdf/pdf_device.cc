// The PDF writing device: pages are kept as content text and rebuilt into a fresh qpdf
// document whenever one ends, so the file on disk is always whole.
#include "vektpdf/pdf_device.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vektpdf/annot_shape.h"
#include "vektpdf/content_device.h"
#include "vektpdf/pdf_objects.h"
#include "vektpdf/pdf_text.h"
#include "vektpdf/text_outline.h"

namespace vektpdf {

namespace {

// Turns drawing operations into a PDF file. The content device base gathers them in its writer;
// showPage moves that text, its blend modes and the waiting notes into a page record, and
// writeFile builds a new document from the records kept so far. Information values are held by
// key, the index into this table, and are read at each write, so they have to be set before the
// last page ends. Keys 7 and 8 also become annotations, but only on pages for which
// renderPageAssets is called before the page ends.
const char* const kInfoNames[] = {"/Title",        "/Author",  "/Subject",
                                  "/Keywords",     "/Creator", "/CreationDate",
                                  "/ModDate",      "/Annotation", "/ScaleAnno"};

// Pages beyond this are refused: each page end rewrites the whole file.
constexpr size_t kMaxPages = 10000;

// Size of the scale note's text and of the note icon, in points.
constexpr double kScaleTextSize = 8.0;
constexpr double kNoteSize = 20.0;

// Keeps plain strings and shapes instead of qpdf handles, because each write builds a QPDF of its
// own and handles would not outlive it.
class DocumentDevice final : public ContentDevice {
 public:
  // Copies the box without checking it; newPdfDevice has already made sure that it is finite and
  // not empty. The version is the digit after "1.".
  DocumentDevice(std::string path, const double box[4], int version, bool compress)
      : path_(std::move(path)), version_(version), compress_(compress) {
    for (int i = 0; i < 4; ++i) box_[i] = box[i];
  }

  // The page limit is tested before anything is taken from the writer, so a refusal leaves the
  // drawing where it is. The page is stored before the file is written: if the write fails, the
  // page stays in the list and the next write includes it.
  int showPage(int) override {
    if (pages_.size() >= kMaxPages) return vekt_set_error("Too many pages.");
    Page p;
    p.content = writer().take(&p.blendModes);
    // The new page's list is empty, so the swap also leaves pending_ empty for the next page.
    p.assets.swap(pending_);
    pages_.push_back(std::move(p));
    return writeFile();
  }

  // Ends a page that was drawn on or has notes waiting but was never shown. With no page at all it
  // adds an empty one, so that a file is still written.
  int finish() override {
    if (!writer().empty() || !pending_.empty() || pages_.empty()) return showPage(0);
    return 0;
  }

  // An empty value removes the key. When the conversion of the text or the date fails, the value
  // set earlier stays.
  int setInfo(int key, const char* value, const char* encoding) {
    if (key < 0 || key > 8)
      return vekt_set_error("Document information key %d cannot be set on the PDF device.",
                            key);
    std::string text;
    if (!textToUtf8(value, encoding, &text)) return -1;
    if (text.empty()) {
      info_.erase(key);
      return 0;
    }
    // Keys 5 and 6 are the two dates in kInfoNames; they are stored already in PDF date form.
    if (key == 5 || key == 6) {
      std::string date;
      if (!pdfDateFromText(text, &date)) return -1;
      text = date;
    }
    info_[key] = text;
    return 0;
  }

  // Queues a note for key 7 and a scale line for key 8, using the values set at this moment; a
  // later setInfo does not alter notes already queued. A second call for the same page queues them
  // again. The page number is only checked, since the notes go to whichever page ends next.
  int renderPageAssets(const double m[6], const double pageBox[4], int page) {
    for (int i = 0; i < 6; ++i)
      if (!std::isfinite(m[i])) return vekt_set_error("Invalid page matrix.");
    for (int i = 0; i < 4; ++i)
      if (!std::isfinite(pageBox[i])) return vekt_set_error("Invalid page box.");
    if (page < 0) return vekt_set_error("Invalid page number %d.", page);
    double a[4];
    vekt_matrix_xform_bbox(a, m, pageBox);
    auto note = info_.find(7);
    if (note != info_.end()) {
      Asset n;
      n.subtype = "/Text";
      n.contents = note->second;
      // Without the print flag the note icon shows on screen but not on paper.
      n.flags = 0;
      n.shape.kind = AnnotShape::kNote;
      n.shape.hasStroke = true;
      n.shape.stroke[0] = n.shape.stroke[1] = 1;
      // The icon is a square in the top left corner, shrunk to fit a small box. For a box of 0 0
      // 612 792 the rectangle is 0 772 20 792; in a box only 15 high the side is 15.
      double s = std::min(kNoteSize, std::min(a[2] - a[0], a[3] - a[1]));
      n.shape.rect[0] = a[0];
      n.shape.rect[1] = a[3] - s;
      n.shape.rect[2] = a[0] + s;
      n.shape.rect[3] = a[3];
      pending_.push_back(std::move(n));
    }
    auto scale = info_.find(8);
    if (scale != info_.end()) {
      Asset t;
      t.subtype = "/FreeText";
      t.contents = scale->second;
      t.flags = kAnnotPrint | kAnnotReadOnly | kAnnotLocked;
      t.shape.kind = AnnotShape::kFreeText;
      t.shape.width = 0;
      t.shape.fontSize = kScaleTextSize;
      t.shape.hasTextColour = true;
      t.shape.text = scale->second;
      // Sits in the bottom right corner with some room around the text. Text measured as 100 wide
      // in a box of 0 0 612 792 gives w = 108 and h = 13.6, so the rectangle is 504 0 612 13.6.
      // The max below keeps a long text from starting left of the box.
      double w = measureText(scale->second, kScaleTextSize, false) + 8;
      double h = kScaleTextSize * 1.2 + 4;
      t.shape.rect[0] = std::max(a[0], a[2] - w);
      t.shape.rect[1] = a[1];
      t.shape.rect[2] = a[2];
      t.shape.rect[3] = a[1] + h;
      pending_.push_back(std::move(t));
    }
    return 0;
  }

 private:
  struct Asset {
    std::string subtype;
    std::string contents;
    long long flags = 0;
    AnnotShape shape;
  };
  struct Page {
    std::string content;
    std::set<std::string> blendModes;
    std::vector<Asset> assets;
  };

  // Assembles the whole document in memory before the output path is opened, so a shape whose
  // appearance cannot be built ends the write without touching the file on disk.
  int writeFile() {
    try {
      QPDF q;
      q.emptyPDF();
      QPDFPageDocumentHelper pages(q);
      for (const Page& p : pages_) {
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", boxArray(box_));
        QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
        addExtGStates(res, p.blendModes);
        page.replaceKey("/Resources", res);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, p.content));
        // Made indirect before the annotations are added, because their /P entry has to refer to
        // the page object.
        page = q.makeIndirectObject(page);
        for (const Asset& a : p.assets) {
          QPDFObjectHandle form;
          double bbox[4];
          if (!appearanceForShape(q, a.shape, &form, bbox)) return -1;
          QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
          annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
          annot.replaceKey("/Subtype", QPDFObjectHandle::newName(a.subtype));
          annot.replaceKey("/Rect", boxArray(bbox));
          annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(a.contents));
          annot.replaceKey("/F", QPDFObjectHandle::newInteger(a.flags));
          annot.replaceKey("/P", page);
          // A free text annotation must carry a default appearance string; this one names the
          // font, the shape's size and black.
          if (a.subtype == "/FreeText") {
            std::string da = "/Helv ";
            appendPdfNumber(&da, a.shape.fontSize);
            da += " Tf 0 g";
            annot.replaceKey("/DA", QPDFObjectHandle::newString(da));
          }
          QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
          ap.replaceKey("/N", form);
          annot.replaceKey("/AP", ap);
          appendAnnotation(q, page, annot);
        }
        pages.addPage(QPDFPageObjectHelper(page), false);
      }
      QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
      info.replaceKey("/Producer", QPDFObjectHandle::newString("vektpdf"));
      for (const auto& kv : info_) {
        // Dates are plain PDF strings, the other values may need Unicode.
        if (kv.first == 5 || kv.first == 6)
          info.replaceKey(kInfoNames[kv.first], QPDFObjectHandle::newString(kv.second));
        else
          info.replaceKey(kInfoNames[kv.first], QPDFObjectHandle::newUnicodeString(kv.second));
      }
      q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
      const int fd = vekt_open_result_file(path_.c_str());
      FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
      if (file == nullptr) {
        // Saved at once, since closing the descriptor may change errno.
        const int error = errno;
        if (fd >= 0) ::close(fd);
        return vekt_set_error("Cannot open %s for writing: %s", path_.c_str(), strerror(error));
      }
      // Closes the file if qpdf throws during the write. It is released before the explicit fclose
      // below, so the file is never closed twice.
      std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
      QPDFWriter w(q);
      // The last argument tells qpdf to leave the file open; closing it here lets a failure of
      // fclose be reported.
      w.setOutputFile(path_.c_str(), file, false);
      w.setMinimumPDFVersion("1." + std::to_string(version_));
      w.setCompressStreams(compress_);
      w.setDeterministicID(true);
      w.write();
      // The error number is kept before fclose can overwrite it. fclose comes first in the
      // condition below, so it runs even when the flush has failed, and the flush error is the one
      // reported.
      const bool failed = fflush(file) != 0 || ferror(file);
      const int writeError = failed ? errno : 0;
      if (fclose(closer.release()) != 0 || failed) {
        const int error = failed ? writeError : errno;
        return vekt_set_system_error(error, "Cannot write PDF file %s: %s", path_.c_str(),
                                     strerror(error));
      }
      return 0;
    } catch (QPDFSystemError& e) {
      // qpdf's stdio pipeline throws this when fwrite fails
      return vekt_set_system_error(e.getErrno(), "Cannot write PDF file %s: %s", path_.c_str(),
                                   e.what());
    } catch (std::exception& e) {
      return vekt_set_error("Cannot write PDF file %s: %s", path_.c_str(), e.what());
    }
  }

  std::string path_;
  double box_[4];
  int version_;
  bool compress_;
  std::vector<Page> pages_;
  std::vector<Asset> pending_;  // notes of the page being drawn
  std::map<int, std::string> info_;
};

// The cast depends on kDocument being given to DocumentDevice objects alone, as newPdfDevice does.
// Callers test the result for null.
DocumentDevice* documentDevice(vekt_device* dev) {
  return static_cast<DocumentDevice*>(contentDeviceOf(dev, ContentDeviceKind::kDocument));
}

}  // namespace

vekt_device* newPdfDevice(const char* path, const double box[4], int version, int compress) {
  if (!path || !*path) {
    vekt_set_error("No PDF file path given.");
    return nullptr;
  }
  if (!box) {
    vekt_set_error("No page box given.");
    return nullptr;
  }
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(box[i])) {
      vekt_set_error("Invalid page box.");
      return nullptr;
    }
  if (!(box[2] > box[0] && box[3] > box[1])) {
    vekt_set_error("Bounding box is empty.");
    return nullptr;
  }
  if (version < 3 || version > 7) {
    vekt_set_error("Unsupported PDF version 1.%d.", version);
    return nullptr;
  }
  return newContentDevice(std::make_unique<DocumentDevice>(path, box, version, compress != 0),
                          ContentDeviceKind::kDocument);
}

int pdfDeviceSetInfo(vekt_device* dev, int key, const char* value, const char* encoding) {
  DocumentDevice* d = documentDevice(dev);
  if (!d) return vekt_set_error("Not a PDF device.");
  return d->setInfo(key, value, encoding);
}

int pdfDeviceRenderPageAssets(vekt_device* dev, const double matrix[6],
                              const double pageBox[4], int page) {
  DocumentDevice* d = documentDevice(dev);
  if (!d) return vekt_set_error("Not a PDF device.");
  if (!matrix || !pageBox) return vekt_set_error("No page matrix or box given.");
  return d->renderPageAssets(matrix, pageBox, page);
}

}  // namespace vektpdf
