// The job that measures a drawing: the plot box of an HPGL drawing, or the crop box and
// native angle of a PDF's first page, kept in the cache as a small text of key=value
// lines that the servant reads back.
#ifndef QUORVELD_JOBS_ANALYSIS_VEKTBBOXJOB_H
#define QUORVELD_JOBS_ANALYSIS_VEKTBBOXJOB_H

#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"

namespace Quorvel {

class VEKTBBoxJob : public VEKTRendererJob {
 public:
  // A job on the client's stream `stream` (fetched through a download); `input` carries
  // no stamp.
  VEKTBBoxJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input);
  ~VEKTBBoxJob() override;
  VEKTBBoxJob(const VEKTBBoxJob&) = delete;
  VEKTBBoxJob& operator=(const VEKTBBoxJob&) = delete;

  // "text/plain".
  std::string getMimeType() override;
  // The input's unique / pretty name with its extension replaced by ".bbox".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Measures the primary input and writes "llx=", "lly=", "urx=", "ury=" (%.16g) and
  // "native_angle=" lines to the worker's job file.  0 on success; -1 with the reason in
  // vekt_get_error() (also when the file cannot be written).  Throws preview::DRMError
  // for an encrypted PDF.  Runs on the job's worker; a reader it creates is published
  // under `workerMutex` and left for the caller to destroy.
  int render(Zelto::Mutex* workerMutex) override;

  // The runner: measures the client's stream `input` (not released here) under the tag
  // "bbox" and returns the cache entry of the text.  Throws what the client's stream and
  // the job framework throw.  Safe from any number of request threads at once.
  static Ref<VEKTRendererCacheEntry> getBoundingBox(preview::IMimeInputStream_ptr input);
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_ANALYSIS_VEKTBBOXJOB_H
