// Changes to a signed document written as an incremental update: the original bytes stay
// as they are, so that every signature over them still verifies, and the changed and new
// objects follow with a cross-reference section of their own.
#ifndef VEKTPDF_INCREMENTAL_UPDATE_H
#define VEKTPDF_INCREMENTAL_UPDATE_H

#include <qpdf/QPDF.hh>

#include <map>
#include <memory>
#include <string>

namespace vektpdf {

class IncrementalUpdate {
 public:
  IncrementalUpdate(const IncrementalUpdate&) = delete;
  IncrementalUpdate& operator=(const IncrementalUpdate&) = delete;

  // Remembers every object of the document as it was read from `original` (the bytes
  // qpdf parsed; they must outlive this object). NULL with the error text set when the
  // original's last cross-reference section cannot be found, so that an update could not
  // be chained to it. Throws what qpdf throws.
  static std::unique_ptr<IncrementalUpdate> begin(QPDF& qpdf, const std::string& original);

  // The original followed by the objects that are new or differ from what begin saw, with
  // a cross-reference section of the original's kind and a trailer chained to it; the
  // original alone when nothing changed. When `mark` is an object of the update,
  // *markOffset receives where its "obj" line starts. Throws what qpdf throws.
  std::string write(QPDF& qpdf, QPDFObjGen mark, size_t* markOffset) const;

 private:
  IncrementalUpdate(const std::string& original, size_t lastXref, bool xrefStream);

  const std::string& original_;
  size_t lastXref_;   // offset of the original's last cross-reference section
  bool xrefStream_;   // that section is a cross-reference stream
  std::map<QPDFObjGen, std::string> digests_;  // per object as read
};

}  // namespace vektpdf

#endif  // VEKTPDF_INCREMENTAL_UPDATE_H
