// The search of a small pattern drawing (typically a title-block label) in the
// lower-right corner of a drawing at its four rotations, by FFT correlation; the result
// is a key=value text in the cache that the servant reads back.
#ifndef QUORVELD_JOBS_ANALYSIS_VEKTPNGSEEKJOB_H
#define QUORVELD_JOBS_ANALYSIS_VEKTPNGSEEKJOB_H

#include <cstdint>
#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vekt.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"
#include "zeltomutex.h"

namespace Quorvel {

class FFTImage;

// What one angle of the search found.
struct SeekAngleResult {
  double dx = 0.0;           // pattern's left edge from the drawing box's left edge, points
  double dy = 0.0;           // pattern's lower edge on the page, points
  double correlation = 0.0;  // peak height; corrected by the render afterwards
  double separation = 0.0;   // how clearly the peak stands out
  double overlap = 0.0;      // how far the pattern sticks out of the drawing box, points
};

// The job over the drawing's client stream; it holds the cache entry of the pattern,
// rendered to PNG beforehand by the PNG job, for its whole life.
class VEKTPngSeekJob : public VEKTRendererJob {
 public:
  // `pattern` is held until destruction; the drawing is reached through a download.
  VEKTPngSeekJob(preview::IMimeInputStream_ptr drawing, const Ref<VEKTRendererCacheEntry>& pattern,
                 const JobIdentity& input);
  ~VEKTPngSeekJob() override;
  VEKTPngSeekJob(const VEKTPngSeekJob&) = delete;
  VEKTPngSeekJob& operator=(const VEKTPngSeekJob&) = delete;

  // "image/png" (recorded in the manifest only; the result is text).
  std::string getMimeType() override;
  // The input names with their extension replaced by ".png".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Searches the pattern at 0, 90, 180 and 270 degrees and writes the result text to the
  // worker's job file.  Returns 0, or -1 with the rendering library's error text set
  // ("Bounding box is empty." for a seek area under 2 pixels, "Pattern image is empty."
  // for a blank pattern).  Throws Quorvel::Exception for a pattern without resolution,
  // an unwritable result file, and what the FFT image, the PNG reader and Ghostscript
  // throw.
  int render(Zelto::Mutex* workerMutex) override;

  // The runner: renders the pattern (not released here) at the label size with its
  // `angle`, then runs the search of it in `drawing` (not released here) and returns
  // the cache entry of the result text.  Throws what the PNG job, the client's streams
  // and the job framework throw.  Safe from any number of request threads at once.
  static Ref<VEKTRendererCacheEntry> seekPattern(preview::IMimeInputStream_ptr drawing,
                                                 preview::IMimeInputStream_ptr pattern,
                                                 int32_t angle);

  // ---- Process-wide settings, set at start-up before the workers start ----------------

  // Sets the side of the square FFT images and the label size to half of it.  Throws
  // what FFTImage::checkDimension throws (no power of two of at least 2).
  static void setRenderSize(unsigned n);
  // Sets the pixel size at which the pattern is rendered; 0 stands for half the render
  // size.  Throws Quorvel::Exception "label_render_size is greater than render_size."
  // for a value not below the render size.
  static void setLabelRenderSize(unsigned n);
  // Sets the factor applied to every correlation.
  static void setCorrelationFactor(double factor);
  static unsigned getRenderSize();
  static unsigned getLabelRenderSize();
  static double getCorrelationFactor();

 private:
  // The pattern's resolution (dots per inch) and size (points), and its spectrum.
  struct Pattern;

  // One search at angle `angle` (degrees): renders the seek area of the drawing (with
  // `reader` for HPGL, by Ghostscript for a PDF when `reader` is null), correlates it
  // with the pattern and fills `out`.  `box` is the unrotated drawing box.  0 or -1.
  int checkAngle(SeekAngleResult& out, vekt_reader* reader, const Pattern& pattern,
                 const double box[4], int angle);
  // Renders the seek area `area` (w x h pixels) of the PDF turned by `angle` into `image`.
  void loadPdfArea(FFTImage& image, const std::string& pdfFile, const double area[4], int w,
                   int h, int angle);
  // Writes the result text to the worker's job file; throws on a write or close failure.
  void writeResult(const SeekAngleResult& best, int bestAngle, const double box[4],
                   int nativeAngle);

  Ref<VEKTRendererCacheEntry> pattern_;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_ANALYSIS_VEKTPNGSEEKJOB_H
