// A bundle of annotations taken from FDF documents, each with its page, import mode and
// drawable shape; drawn into devices or imported into PDF files.
#ifndef VEKTPDF_FDF_BUNDLE_H
#define VEKTPDF_FDF_BUNDLE_H

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>
#include <vector>

#include "vektpdf/annot_shape.h"
#include "vektpdf/path_sink.h"

namespace vektpdf {

// One annotation of a bundle.
struct FdfEntry {
  std::shared_ptr<QPDF> doc;  // the FDF document that holds the dictionary
  QPDFObjectHandle annot;     // indirect annotation dictionary inside doc
  AnnotShape shape;           // geometry, colour override applied
  int page = 0;
  int mode = 0;
  bool recoloured = false;    // a colour was given at import
};

// Annotations from FDF documents. One owner thread; entries are read-only after import.
class FdfBundle {
 public:
  FdfBundle();
  ~FdfBundle();
  FdfBundle(const FdfBundle&) = delete;
  FdfBundle& operator=(const FdfBundle&) = delete;

  // Parses an FDF document (bytes are taken over) and adds its annotations with the
  // title paramA, the name paramB, the colour (or NULL) and the mode. 0 or -1 with the
  // error text set; on failure nothing is added.
  int importFdf(std::string bytes, const char* paramA, const char* paramB,
                const char* encoding, const double* colour, int mode);

  // True when the entry is drawn for page with offset (dx, dy) within pageBox.
  static bool selected(const FdfEntry& e, double dx, double dy, const double pageBox[4],
                       int page);

  // Draws every selected entry clipped to pageBox. 0 or -1.
  int render(PathSink* sink, double dx, double dy, const double pageBox[4], int page) const;

  // Number of selected entries.
  int count(double dx, double dy, const double pageBox[4], int page) const;

  const std::vector<FdfEntry>& entries() const;

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Opens a PDF or FDF document held in bytes (taken over) with repair of damage and without
// warnings on standard error. The QPDF shares ownership of the bytes; when `held` is given
// it receives them, valid while the QPDF lives. Throws what qpdf throws.
std::shared_ptr<QPDF> openDocument(std::string bytes, const char* description,
                                   const char* password, const std::string** held = nullptr);

}  // namespace vektpdf

#endif  // VEKTPDF_FDF_BUNDLE_H
