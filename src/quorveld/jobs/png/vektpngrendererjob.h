// The jobs that turn a client's drawing into one PNG image: their shared parameters,
// their output names and unique tag, the thin-alpha setting, and the three runners
// through which the servant and other jobs obtain a rendered PNG from the cache.
#ifndef QUORVELD_JOBS_PNG_VEKTPNGRENDERERJOB_H
#define QUORVELD_JOBS_PNG_VEKTPNGRENDERERJOB_H

#include <cstdint>
#include <optional>
#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "vektpdf.h"
#include "vektrendererjob.h"

namespace Quorvel {

// The parameters of one PNG rendering, as the servant's three operations fix them.
struct PngJobOptions {
  uint32_t pixelSize = 0;   // fitted into this many pixels a side; 0 renders by resolution
  double resolution = 0.0;  // dots per inch; 0 renders by pixel size
  bool antialias = false;
  int32_t angle = 0;        // degrees; a tile brings its own angle instead
  std::optional<preview::BoundingBox> tile;  // none renders the whole drawing
};

class VEKTPngRendererJob : public VEKTRendererJob {
 public:
  ~VEKTPngRendererJob() override;
  VEKTPngRendererJob(const VEKTPngRendererJob&) = delete;
  VEKTPngRendererJob& operator=(const VEKTPngRendererJob&) = delete;

  // "image/png".
  std::string getMimeType() override;
  // The input's unique / pretty name with its extension replaced by ".png".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // Stores the process-wide thin alpha when it lies in [0.001, 1.0]; otherwise throws
  // Quorvel::Exception (facility quorveld, ERROR) and keeps the stored value.  Call at
  // start-up, before the workers start.
  static void setThinAlpha(double alpha);
  // The stored thin alpha (0.5 until set).  Safe from any thread after start-up.
  static double getThinAlpha();

  // The unique tag of a PNG job: "<px>px,", "<dpi>dpi,", the tile's corners, "antialias,",
  // the angle (the tile's own when there is a tile) and "deg", the annotation key, and per
  // annotation "|kind:colour".
  // Asks each annotation's stream for its names and timestamp (remote calls).
  static std::string makeUniqueTag(const PngJobOptions& options,
                                   const preview::AnnotationSeq& annotations);

  // The runners: build the job for the client's stream `input` (not released here), run it
  // through the job framework and return the cache entry of the PNG.  They throw what the
  // client's stream and the job framework throw (preview exceptions, CORBA system
  // exceptions).  Safe from any number of request threads at once.
  static Ref<VEKTRendererCacheEntry> renderPngByResolution(
      preview::IMimeInputStream_ptr input, double resolution, bool antialias, int32_t angle,
      const char* stamp, const preview::AnnotationSeq& annotations);
  static Ref<VEKTRendererCacheEntry> renderPngByPixelSize(
      preview::IMimeInputStream_ptr input, uint32_t pixelSize, bool antialias, int32_t angle,
      const char* stamp, const preview::AnnotationSeq& annotations);
  static Ref<VEKTRendererCacheEntry> renderPngTileByResolution(
      preview::IMimeInputStream_ptr input, double resolution, bool antialias,
      const preview::BoundingBox& tile, const char* stamp,
      const preview::AnnotationSeq& annotations);

 protected:
  // A job on the client's stream.
  VEKTPngRendererJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                     const preview::AnnotationSeq& annotations, const PngJobOptions& options);

  const PngJobOptions& getOptions() const { return options_; }
  // The tile, or null for the whole drawing.
  const preview::BoundingBox* getTile() const {
    return options_.tile ? &*options_.tile : nullptr;
  }
  // Imports every drawn annotation into `bundle` in its colour (the others are not
  // read); 0, or -1 with the vekt error text set.  During render only.
  int importDrawnAnnotations(vekt_pdf_fdf_bundle* bundle);

 private:
  // The runners' common steps, after each has fixed its parameters.
  static Ref<VEKTRendererCacheEntry> startJob(preview::IMimeInputStream_ptr input,
                                              const PngJobOptions& options, const char* stamp,
                                              const preview::AnnotationSeq& annotations);

  const PngJobOptions options_;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PNG_VEKTPNGRENDERERJOB_H
