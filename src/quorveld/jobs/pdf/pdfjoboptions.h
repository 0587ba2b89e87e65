// The parameters that both PDF jobs take from a request: the document-information
// entries and the angle by which the page is turned.
#ifndef QUORVELD_JOBS_PDF_PDFJOBOPTIONS_H
#define QUORVELD_JOBS_PDF_PDFJOBOPTIONS_H

#include <cstdint>

#include "preview.hh"

namespace Quorvel {

struct PdfJobOptions {
  preview::PdfInfoSeq info;  // the client's entries, in their order (a deep copy)
  int32_t angle = 0;         // degrees, counter-clockwise
};

// True when `info` holds an entry of the submit-message key, which turns signing on.
bool hasSubmitMessage(const preview::PdfInfoSeq& info);

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PDF_PDFJOBOPTIONS_H
