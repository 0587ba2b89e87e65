// The difference image of two renderings: both inputs are rendered to PNG by the PNG
// jobs, each cached on its own, and a comparison job writes one image in which every
// byte tells whether the first, the second, both or neither rendering has ink there.
#ifndef QUORVELD_JOBS_ANALYSIS_VEKTPNGCOMPAREJOB_H
#define QUORVELD_JOBS_ANALYSIS_VEKTPNGCOMPAREJOB_H

#include <cstdint>
#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "rendererjob.h"
#include "vektrenderercacheentry.h"
#include "zeltomutex.h"

namespace Quorvel {

// A job without input holders: it reads the data files of the two cache entries it
// holds (so they stay readable while it runs) and never calls the rendering library.
// Its input timestamp is the later of the two files' modification times, so that the
// comparison is made again when either rendering was renewed.
class VEKTPngCompareJob : public RendererJob {
 public:
  // The largest output side; a larger minimum size is refused by the tile runner.
  static constexpr int32_t kMaxSide = 32768;

  // `first` or `second` may be null (an empty tile); both are held until destruction.
  VEKTPngCompareJob(const Ref<VEKTRendererCacheEntry>& first,
                    const Ref<VEKTRendererCacheEntry>& second, int32_t minWidth,
                    int32_t minHeight, const JobIdentity& input);
  // Drops the second and then the first entry.
  ~VEKTPngCompareJob() override;
  VEKTPngCompareJob(const VEKTPngCompareJob&) = delete;
  VEKTPngCompareJob& operator=(const VEKTPngCompareJob&) = delete;

  // Writes the difference image into the worker's job file and caches it; a failure
  // becomes status 5 with its message.  Never throws.
  void run(Zelto::Mutex* workerMutex) override;
  // Makes the running comparison stop before its next row.  Safe from any thread.
  void interrupt(Zelto::Mutex* workerMutex) override;
  // "image/png".
  std::string getMimeType() override;
  // The input names with their extension replaced by ".png".
  std::string getOutputUniqueName() override;
  std::string getOutputPrettyName() override;

  // True once interrupt has been called (read under `workerMutex` when not null).
  bool isInterrupted(Zelto::Mutex* workerMutex) const;

  // Writes the difference image of the two entries' PNG files to `jobFile`: the larger
  // width and height (at least the minimum size), both images against the bottom and
  // right edge, a byte the first has alone unchanged, one the second has alone at 60 %,
  // where both have one |60 % of the second - the first|, elsewhere 0.  Throws
  // Quorvel::Exception (facility quorvelpng) for inputs that are not 8-bit, colour types
  // that cannot be compared, an interruption, and what the PNG reader and writer throw
  // (a file that cannot be finished, as on a full disk, included).
  void comparePngFiles(const std::string& jobFile, Zelto::Mutex* workerMutex);

  // The runners: render both inputs (the client's streams, not released here) with the
  // PNG jobs, then compare them; each returns the cache entry of the difference image.
  // They throw what the PNG jobs and the job framework throw.  Safe from any number of
  // request threads at once.
  static Ref<VEKTRendererCacheEntry> comparePngByPixelSize(
      preview::IMimeInputStream_ptr input1, int32_t angle1,
      preview::IMimeInputStream_ptr input2, int32_t angle2, uint32_t pixelSize,
      bool antialias);
  static Ref<VEKTRendererCacheEntry> comparePngByResolution(
      preview::IMimeInputStream_ptr input1, int32_t angle1,
      preview::IMimeInputStream_ptr input2, int32_t angle2, double resolution,
      bool antialias);
  // An empty tile (llx >= urx or lly > ury) is not rendered and compares as nothing;
  // two empty tiles throw preview::VEKTError "Both bounding boxes are empty.", and a
  // minimum side above kMaxSide preview::IOError "Minimum size %d x %d is too large.",
  // both before anything is rendered.
  static Ref<VEKTRendererCacheEntry> comparePngTileByResolution(
      preview::IMimeInputStream_ptr input1, const preview::BoundingBox& tile1,
      preview::IMimeInputStream_ptr input2, const preview::BoundingBox& tile2,
      double resolution, bool antialias, int32_t minWidth, int32_t minHeight);

  // The identity of the comparison of `first` and `second` (either may be null):
  // names joined with "-", tags with ";", and for the tile runner (`withMinimum`)
  // "(w=<minWidth>,h=<minHeight>)".
  static JobIdentity makeIdentity(const VEKTRendererCacheEntry* first,
                                  const VEKTRendererCacheEntry* second, bool withMinimum,
                                  int32_t minWidth, int32_t minHeight);

 private:
  // Throws the interruption exception when the job has been interrupted.
  void checkInterrupted(Zelto::Mutex* workerMutex) const;
  // Creates the job over the two entries and runs it as a top-level job.
  static Ref<VEKTRendererCacheEntry> runComparison(const Ref<VEKTRendererCacheEntry>& first,
                                                   const Ref<VEKTRendererCacheEntry>& second,
                                                   bool withMinimum, int32_t minWidth,
                                                   int32_t minHeight);

  Ref<VEKTRendererCacheEntry> first_;
  Ref<VEKTRendererCacheEntry> second_;
  const int32_t minWidth_;
  const int32_t minHeight_;
  bool interrupted_;  // under the worker mutex when one is given
};

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_ANALYSIS_VEKTPNGCOMPAREJOB_H
