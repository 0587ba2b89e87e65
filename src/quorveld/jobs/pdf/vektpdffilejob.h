// The job that finishes a PDF document: from the client's PDF, or from HPGL turned into
// PDF by a subjob, it writes the script entries, turns the first page, signs and locks
// when a submit message asks for it, adds the annotations, stamps every page and writes
// the file.
#ifndef QUORVELD_JOBS_PDF_VEKTPDFFILEJOB_H
#define QUORVELD_JOBS_PDF_VEKTPDFFILEJOB_H

#include <string>

#include "pdfjoboptions.h"
#include "preview.hh"
#include "quorvelref.h"
#include "vektpdf.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"

namespace Quorvel {

class VEKTPdfFileJob : public VEKTRendererJob {
 public:
  // A job on the client's stream; `input` carries the tag its runner built.
  VEKTPdfFileJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                 const preview::AnnotationSeq& annotations, const PdfJobOptions& options);
  // A subjob over its parent's fetched holder (counted here): names, stamp and
  // timestamp of `input` are kept, the tag is built from the rest.  With `forRendering`
  // the document is only for the parent to rasterise: it is made whatever a
  // certification forbids, under the kind ResultKind::kPdfForRendering, so that it never
  // answers a request for the document.
  VEKTPdfFileJob(VEKTDataHolder* holder, const JobIdentity& input,
                 const preview::AnnotationSeq& annotations, const PdfJobOptions& options,
                 bool forRendering = false);
  ~VEKTPdfFileJob() override;
  VEKTPdfFileJob(const VEKTPdfFileJob&) = delete;
  VEKTPdfFileJob& operator=(const VEKTPdfFileJob&) = delete;

  // "application/pdf".
  std::string getMimeType() override;
  // The input's unique / pretty name with its extension replaced by ".pdf".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Writes the finished document into the worker's job file.  0 on success; -1 with the
  // reason in vekt_get_error().  Throws preview::DRMError "PDF file is encrypted." and
  // what a subjob throws.
  int render(Zelto::Mutex* workerMutex) override;

  // The tag: for HPGL input (`pdfInput` false) the simple entries as the HPGL-to-PDF
  // job writes them, since its subjob puts them into this document; then
  // "name=<CRC-64 of the value>," for every script entry, the angle and "deg", the
  // annotation key and "|kind:colour" per annotation.  Asks the annotations' streams
  // for their names (remote calls: hold no lock).
  static std::string makeUniqueTag(const PdfJobOptions& options,
                                   const preview::AnnotationSeq& annotations, bool pdfInput);

  // The runner: builds the job for the client's stream `input` (not released here), runs
  // it through the job framework and returns the cache entry of the PDF.  Throws what the
  // stream and the job framework throw.  Safe from any number of request threads.
  static Ref<VEKTRendererCacheEntry> renderPdf(preview::IMimeInputStream_ptr input,
                                               const preview::PdfInfoSeq& info, int32_t angle,
                                               const char* stamp,
                                               const preview::AnnotationSeq& annotations);

  // ---- Signer settings: set once at start-up, before the workers start ----

  // The PKCS#12 file of the signing key and certificate, used as given (a relative
  // path is taken from the working directory when a document is signed).
  static void setSignerP12File(const std::string& path);
  // Reads the key's password from `path` into the process's 32-byte buffer.  Throws
  // Quorvel::Exception (facility quorvelvekt, ERROR) "Cannot read P12 password file: %s"
  // with the library's reason, which never holds the content.  The buffer is wiped at
  // exit and before every read.
  static void readSignerPassFile(const std::string& path);

 private:
  // Steps of render on the open document; each returns 0 or -1 (vekt error set).
  int addAnnotations(vekt_pdf_file* pdf, int pages);
  int stampPages(vekt_pdf_file* pdf, int pages);

  const PdfJobOptions options_;
  const bool forRendering_ = false;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PDF_VEKTPDFFILEJOB_H
