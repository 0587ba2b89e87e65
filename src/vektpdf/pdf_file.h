// An open PDF file being edited: page geometry, rotation baked into pages, document
// information and scripts, annotation import and locking, drawing devices, signing and
// writing.
#ifndef VEKTPDF_PDF_FILE_H
#define VEKTPDF_PDF_FILE_H

#include <memory>
#include <string>

#include "vekt.h"
#include "vektpdf/fdf_bundle.h"
#include "vektpdf/pdf_inspect.h"

namespace vektpdf {

struct PdfDocument;

// One PDF file. Every operation returns 0 (or a value) on success and -1 with the vekt
// error text set on failure; none throws. One owner thread at a time.
class PdfFile {
 public:
  ~PdfFile();
  PdfFile(const PdfFile&) = delete;
  PdfFile& operator=(const PdfFile&) = delete;

  // Parses the bytes of a PDF file (taken over). A file that needs a password opens
  // locked: encrypted() is true and every other operation fails. NULL on failure (also
  // when `interrupted` says so before the file is read).
  static std::unique_ptr<PdfFile> open(std::string bytes, const Interrupted& interrupted = {});

  bool encrypted() const;
  // Marks the file as a copy made only to be rendered, never handed on as a document:
  // changes its certification forbids are made all the same.
  void setRenderOnly();
  int pageCount() const;
  int cropBox(int page, double box[4]) const;
  int nativeAngle(int page, int* angle) const;
  int rotatePage(int page, int angle);
  int setInfo(int key, const char* value, const char* encoding);
  int setSigner(const char* p12Path, const char* password);
  int lockPageAnnots(int page);

  // Devices drawing into the page; they keep the document alive. NULL on failure.
  vekt_device* newAnnotationDevice(int page);
  vekt_device* newBackgroundDevice(int page);

  int importBundle(const FdfBundle& bundle, double border);

  // Writes (and signs) the file into os, which is taken over and closed.
  int write(vekt_ostream* os);

 private:
  explicit PdfFile(std::shared_ptr<PdfDocument> doc);
  std::shared_ptr<PdfDocument> doc_;
};

// The rotation that turns box counter-clockwise by angle degrees and moves the turned
// box's lower left corner to the origin (exact for multiples of 90).
void rotationMatrix(int angle, const double box[4], double m[6]);

}  // namespace vektpdf

#endif  // VEKTPDF_PDF_FILE_H
