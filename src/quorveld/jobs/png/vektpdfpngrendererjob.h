// The job that turns page 1 of a client's PDF into a PNG image: Ghostscript rasterises
// the page (first turned or stamped by a cached PDF file subjob when asked), and the
// drawn annotations are then painted onto the image.
#ifndef QUORVELD_JOBS_PNG_VEKTPDFPNGRENDERERJOB_H
#define QUORVELD_JOBS_PNG_VEKTPDFPNGRENDERERJOB_H

#include "vektpngrendererjob.h"

namespace Quorvel {

class VEKTPdfPngRendererJob : public VEKTPngRendererJob {
 public:
  // The arguments of VEKTPngRendererJob, passed on unchanged.
  VEKTPdfPngRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                        const preview::AnnotationSeq& annotations, const PngJobOptions& options);
  ~VEKTPdfPngRendererJob() override;

  // Renders the page (or the tile) into the worker's job file.  0 on success; -1 with
  // the reason in vekt_get_error().  Throws preview::DRMError "PDF file is encrypted.",
  // Ghostscript's failures (Quorvel::Exception) and what the subjob throws.
  int render(Zelto::Mutex* workerMutex) override;

  // The matrix that carries a point of the unturned page whose crop box is `page` to
  // the page turned counter-clockwise by `angle` (90, 180, 270 and their negative
  // twins; any other angle gives the identity).  Pure.
  static void turnedPageMatrix(const double page[4], int angle, double m[6]);

 private:
  // Paints the drawn annotations onto the PNG in the job file, which covers `box`.
  int paintAnnotations(const std::string& jobFile, const double box[4]);
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PNG_VEKTPDFPNGRENDERERJOB_H
