// The job that renders an HPGL drawing into a 24-bit PNG image: the whole plot or a
// tile, at a resolution or fitted into a pixel size, rotated, with drawn annotations and
// an optional stamp.
#ifndef QUORVELD_JOBS_PNG_VEKTHPGLPNGRENDERERJOB_H
#define QUORVELD_JOBS_PNG_VEKTHPGLPNGRENDERERJOB_H

#include "vekt.h"
#include "vektpngrendererjob.h"

namespace Quorvel {

class VEKTHpglPngRendererJob : public VEKTPngRendererJob {
 public:
  // The arguments of VEKTPngRendererJob, passed on unchanged.
  VEKTHpglPngRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                         const preview::AnnotationSeq& annotations,
                         const PngJobOptions& options);
  ~VEKTHpglPngRendererJob() override;

  // Renders the primary input into the worker's job file.  0 on success; -1 with the
  // reason in vekt_get_error().  Runs on the job's worker; publishes its reader under
  // `workerMutex`, and leaves it for the caller to destroy.
  int render(Zelto::Mutex* workerMutex) override;

  // The page-asset callback: draws the bundle's annotations of page `page` onto `dev`,
  // placed by the page matrix `m`.  `context` is the render's {bundle, plot box}.
  static int renderPageAssets(void* context, vekt_device* dev, const double* m,
                              const double* unused, const double* pageBox, int page);
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PNG_VEKTHPGLPNGRENDERERJOB_H
