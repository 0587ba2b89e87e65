// The job that renders an HPGL drawing into a one-page PDF document: the plot on a page
// with a border, turned by an angle, with the simple document-information entries, the
// input's timestamp and the time of rendering.
#ifndef QUORVELD_JOBS_PDF_VEKTPDFRENDERERJOB_H
#define QUORVELD_JOBS_PDF_VEKTPDFRENDERERJOB_H

#include <string>

#include "pdfjoboptions.h"
#include "preview.hh"
#include "quorvelref.h"
#include "vekt.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"

namespace Quorvel {

class VEKTPdfRendererJob : public VEKTRendererJob {
 public:
  // A job on the client's stream; `input` carries the tag its runner built.
  VEKTPdfRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                     const PdfJobOptions& options);
  // A subjob over its parent's holder (counted here): the names and timestamp of
  // `input` are kept, the tag is built from `options` and the stamp is empty.
  VEKTPdfRendererJob(VEKTDataHolder* holder, const JobIdentity& input,
                     const PdfJobOptions& options);
  ~VEKTPdfRendererJob() override;
  VEKTPdfRendererJob(const VEKTPdfRendererJob&) = delete;
  VEKTPdfRendererJob& operator=(const VEKTPdfRendererJob&) = delete;

  // "application/pdf".
  std::string getMimeType() override;
  // The input's unique / pretty name with its extension replaced by ".pdf".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Renders the primary input into the worker's job file.  0 on success; -1 with the
  // reason in vekt_get_error().  Publishes its reader under `workerMutex` and leaves it
  // for the caller to destroy.
  int render(Zelto::Mutex* workerMutex) override;

  // "name=value," for every simple entry of `options.info` in order, then the angle and
  // "deg" (entries of other keys take no part).  Pure.
  static std::string makeUniqueTag(const PdfJobOptions& options);
  // Appends the "name=value," part of the tag for the simple entries of `info`; throws
  // preview::IOError "Document information <name> holds a control character." for an
  // entry whose value does.
  static void writeSimpleInfoKey(std::ostream& os, const preview::PdfInfoSeq& info);

  // The runner: builds the job for the client's stream `input` (not released here), runs
  // it through the job framework and returns the cache entry of the PDF.  Throws what the
  // stream and the job framework throw.  Safe from any number of request threads.
  static Ref<VEKTRendererCacheEntry> renderPdf(preview::IMimeInputStream_ptr input,
                                               const preview::PdfInfoSeq& info, int32_t angle);

  // The page-asset callback: the PDF device's own page assets; nothing for any other
  // device.  `context` is not used.
  static int renderPageAssets(void* context, vekt_device* dev, const double* m,
                              const double* unused, const double* pageBox, int page);

 private:
  const PdfJobOptions options_;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PDF_VEKTPDFRENDERERJOB_H
