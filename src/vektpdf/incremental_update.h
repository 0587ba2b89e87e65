// Changes to a signed document written as an incremental update: the original bytes stay
// as they are, so that every signature over them still verifies, and the changed and new
// objects follow with a cross-reference section of their own.
#ifndef VEKTPDF_INCREMENTAL_UPDATE_H
#define VEKTPDF_INCREMENTAL_UPDATE_H

#include <qpdf/QPDF.hh>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace vektpdf {

class IncrementalUpdate {
 public:
  IncrementalUpdate(const IncrementalUpdate&) = delete;
  IncrementalUpdate& operator=(const IncrementalUpdate&) = delete;

  // Thrown by write when the document changed but no update can keep its signatures.
  class Refused : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // Remembers every object of the document as it was read from `original` (the bytes
  // qpdf parsed; they must outlive this object). The update is chained to the section
  // that the last "startxref" outside comments names, or, when that names none, to the
  // last section of the file (where qpdf's rebuild of a damaged file ends). When there is
  // none, or the document is encrypted, the update refuses every change. Throws what
  // qpdf throws.
  static std::unique_ptr<IncrementalUpdate> begin(QPDF& qpdf, const std::string& original);

  // The original followed by the objects that are new or differ from what begin saw, with
  // a cross-reference section of the original's kind and a trailer chained to it; the
  // original alone when nothing changed. When `mark` is an object of the update,
  // *markOffset receives where its "obj" line starts. Throws Refused (its text says why)
  // when something changed that no update can hold, and what qpdf throws.
  std::string write(QPDF& qpdf, QPDFObjGen mark, size_t* markOffset) const;

 private:
  IncrementalUpdate(const std::string& original, size_t lastXref, bool xrefStream,
                    std::string refusal);

  const std::string& original_;
  size_t lastXref_;   // offset of the original's last cross-reference section
  bool xrefStream_;   // that section is a cross-reference stream
  std::string refusal_;  // why no update can be written; empty when one can
  std::map<QPDFObjGen, std::string> digests_;  // per object as read
};

}  // namespace vektpdf

#endif  // VEKTPDF_INCREMENTAL_UPDATE_H
