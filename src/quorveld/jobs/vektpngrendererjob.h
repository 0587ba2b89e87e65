// The jobs that turn a client's drawing into one PNG image: their shared parameters,
// their output names and unique tag, the thin-alpha setting, and the three runners
// through which the servant and other jobs obtain a rendered PNG from the cache.
#ifndef QUORVELD_JOBS_VEKTPNGRENDERERJOB_H
#define QUORVELD_JOBS_VEKTPNGRENDERERJOB_H

#include <cstdint>
#include <memory>
#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "vektrendererjob.h"

namespace Quorvel {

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
  static std::string makeUniqueTag(uint32_t pixelSize, double resolution, bool antialias,
                                   int32_t angle, const preview::BoundingBox* tile,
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
  // A job on the client's stream; `tile` (may be null) is copied.
  VEKTPngRendererJob(preview::IMimeInputStream_ptr stream, const std::string& inputUniqueName,
                     const std::string& inputPrettyName, const std::string& inputUniqueTag,
                     const std::string& stamp, double inputTimestamp,
                     const preview::AnnotationSeq& annotations, uint32_t pixelSize,
                     double resolution, bool antialias, int32_t angle,
                     const preview::BoundingBox* tile);

  uint32_t getPixelSize() const { return pixelSize_; }
  double getResolution() const { return resolution_; }
  bool getAntialias() const { return antialias_; }
  int32_t getAngle() const { return angle_; }
  // The tile, or null for the whole drawing.
  const preview::BoundingBox* getTile() const { return tile_.get(); }

 private:
  // The runners' common steps, after each has fixed its parameters.
  static Ref<VEKTRendererCacheEntry> startJob(
      preview::IMimeInputStream_ptr input, uint32_t pixelSize, double resolution,
      bool antialias, int32_t angle, const preview::BoundingBox* tile, const char* stamp,
      const preview::AnnotationSeq& annotations);

  const uint32_t pixelSize_;
  const double resolution_;
  const bool antialias_;
  const int32_t angle_;
  const std::unique_ptr<preview::BoundingBox> tile_;
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_VEKTPNGRENDERERJOB_H
