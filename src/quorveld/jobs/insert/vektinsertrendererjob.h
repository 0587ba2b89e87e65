// The job that inserts a client's annotations into an HPGL drawing as HPGL of their own:
// the drawing is copied byte for byte and each frame gets the drawn annotations just
// before the command that ends it, so that any plotter or viewer shows them.
#ifndef QUORVELD_JOBS_INSERT_VEKTINSERTRENDERERJOB_H
#define QUORVELD_JOBS_INSERT_VEKTINSERTRENDERERJOB_H

#include <cstdint>
#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vekt.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"

namespace Quorvel {

class VEKTInsertRendererJob : public VEKTRendererJob {
 public:
  // A job on the client's stream `stream` (fetched through a download), turning the
  // drawing by `angle` degrees for the layout in which the annotations are placed.
  VEKTInsertRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                        const preview::AnnotationSeq& annotations, int32_t angle);
  ~VEKTInsertRendererJob() override;
  VEKTInsertRendererJob(const VEKTInsertRendererJob&) = delete;
  VEKTInsertRendererJob& operator=(const VEKTInsertRendererJob&) = delete;

  // "image/hpgl".
  std::string getMimeType() override;
  // The input's unique / pretty name, unchanged.
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Copies the primary input into the worker's job file through the HPGL insert filter
  // and draws the drawn annotations into every frame through the HPGL asset device.
  // 0 on success; -1 with the reason in vekt_get_error().  Runs on the job's worker;
  // publishes its reader under `workerMutex` and leaves it for the caller to destroy.
  int render(Zelto::Mutex* workerMutex) override;

  // The unique tag: the angle, "deg", the annotation key, and per annotation
  // "|kind:colour".  Asks each annotation's stream for its names and timestamp (remote
  // calls).
  static std::string makeUniqueTag(int32_t angle, const preview::AnnotationSeq& annotations);

  // The runner: builds the job for the client's stream `input` (not released here), runs
  // it through the job framework and returns the cache entry of the annotated drawing.
  // Throws what the client's stream and the job framework throw.  Safe from any number
  // of request threads at once.
  static Ref<VEKTRendererCacheEntry> insertAnnotations(preview::IMimeInputStream_ptr input,
                                                       int32_t angle, const char* stamp,
                                                       const preview::AnnotationSeq& annotations);

  // The frame-asset callback of the second read: on the HPGL asset device, draws the
  // annotations that lie in frame `frame`'s box (`box` mapped by `m1`) on the page the
  // PNG job lays out, in the drawing's current pen and user units (`m2`); other devices
  // get nothing.
  // `context` is the render's {reader, bundle}.  0, or -1 with the error text set.
  static int renderFrameAssets(void* context, vekt_device* dev, const double* m1,
                               const double* m2, const double* box, int frame);

  // The upper limit of fraction bits in the written coordinates (0 until set: whole
  // numbers).  Set at start-up, before the workers start; read by every render.
  static void setMaxFractBits(int bits);
  static int getMaxFractBits();

 private:
  const int32_t angle;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_INSERT_VEKTINSERTRENDERERJOB_H
