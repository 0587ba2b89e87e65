// The abstract job of every rendering through the vekt library: it owns the job's input
// holders and annotations, fetches them before rendering, publishes the vekt reader
// that an interrupt must reach, and turns every failure into the job's status.
#ifndef QUORVELD_VEKTRENDERERJOB_H
#define QUORVELD_VEKTRENDERERJOB_H

#include <string>
#include <vector>

#include "preview.hh"
#include "quorvelvektdata.h"
#include "rendererjob.h"
#include "vekt.h"
#include "zeltomutex.h"

namespace Quorvel {

class VEKTRendererJob : public RendererJob {
 public:
  // A job over an existing holder, which it counts (subjobs share their parent's).
  // Annotations are deep-copied.
  VEKTRendererJob(VEKTDataHolder* holder, const JobIdentity& input,
                  const preview::AnnotationSeq& annotations);
  // A job over a client's stream, reached through a new download holder.
  VEKTRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                  const preview::AnnotationSeq& annotations);
  ~VEKTRendererJob() override;

  // Fetches the input and every annotation, renders, and caches the result; every
  // failure becomes a final status.  Never throws.
  void run(Zelto::Mutex* workerMutex) override;
  // Interrupts the running subjob and the published reader.  Safe from any thread.
  void interrupt(Zelto::Mutex* workerMutex) override;
  // Releases the annotation holders (last to first), then the input holder.
  void releaseInputs() override;

  // The render step of a concrete job: writes the output to the worker's job file and
  // returns 0, or non-zero with the vekt error text set.  May throw the preview
  // exceptions.  A reader it creates is published with setReader and left to run.
  virtual int render(Zelto::Mutex* workerMutex) = 0;

  // The input holder (null once the inputs are released).
  VEKTDataHolder* getInput() const { return input_.get(); }
  const preview::AnnotationSeq& getAnnotations() const { return annotations_; }
  // The holder of annotation `i`, valid during render; throws preview::IOError
  // "Invalid access to annotation data." before the annotations are fetched or for an
  // index out of range.
  VEKTDataHolder* annotationInput(unsigned i) const;

  // Publishes `reader` for interruption (under `workerMutex` when not null).
  void setReader(Zelto::Mutex* workerMutex, vekt_reader* reader);
  // Destroys the published reader, if any (under `workerMutex` when not null).
  void destroyReader(Zelto::Mutex* workerMutex);

  // The first pass of a drawing: opens a reader of `stream` over a new plot-size device
  // and publishes it with setReader; the reader owns stream and device.  Null, with the
  // stream closed and the vekt error text set, when either cannot be made.
  vekt_reader* openPlotSizeReader(Zelto::Mutex* workerMutex, vekt_istream* stream,
                                  vekt_device** sizer);
  // Reads the whole drawing through a reader of openPlotSizeReader and stores its extent
  // (llx, lly, urx, ury) in `box`; 0, or -1 with the vekt error text set.
  static int readPlotSize(vekt_reader* reader, vekt_device* sizer, double box[4]);

  // Process-wide settings, set at start-up before the workers start.
  static void setPdfBorder(double points);
  static double getPdfBorder();
  static void setStampSize(double size);
  static double getStampSize();
  // Threads one render may draw a page on (1 until set): the daemon's CPUs shared among
  // its workers, so that all renders together use about as many threads as there are
  // CPUs to run them.
  static void setRenderThreads(unsigned threads);
  static unsigned getRenderThreads();
  // The share of `cpus` CPUs each of `workers` concurrent renders gets: cpus / workers
  // rounded down, at least 1.
  static unsigned renderThreadsFor(unsigned cpus, unsigned workers);
  // The CPUs this process may run on (its affinity mask), at least 1.
  static unsigned usableCpus();

  // A paint device as vekt_new_paint_device makes it, drawing on the render threads set
  // above. Null with the vekt error text set; the image is released then too.
  static vekt_device* newPaintDevice(vekt_image* image, const char* pngPath,
                                     const double box[4], int antialias);

 private:
  // Records a caught failure: logs nothing itself, destroys the reader, sets the status.
  void fail(Zelto::Mutex* workerMutex, int status, const char* message);

  DataHolderRef input_;
  preview::AnnotationSeq annotations_;
  std::vector<DataHolderRef> annotationInputs_;
  bool annotationInputsMade_;
  vekt_reader* reader_;  // under the worker mutex
};

}  // namespace Quorvel

#endif  // QUORVELD_VEKTRENDERERJOB_H
