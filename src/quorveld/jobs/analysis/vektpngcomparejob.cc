// The comparison job: its three runners, its identity, and the row-by-row difference of
// two cached PNG renderings.
#include "vektpngcomparejob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "jobfailure.h"
#include "jobfilesync.h"
#include "jobhelpers.h"
#include "pngreader.h"
#include "pngwriter.h"
#include "quorexception.h"
#include "quorlog.h"
#include "vektpngrendererjob.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

// The second rendering is drawn at 60 %, so that white on white (255 against 153)
// differs from ink on ink (0 against 0) and each side's lone ink stays recognisable.
inline unsigned char dimmed(unsigned char b) { return static_cast<unsigned char>(b * 60 / 100); }

bool isEmptyTile(const preview::BoundingBox& tile) {
  return tile.llx >= tile.urx || tile.lly > tile.ury;
}

// The names and tag a missing rendering contributes.
const std::string kNullName = "null.png";

// Opens the entry's data file when there is an entry; a comparison reads bytes, so only
// 8-bit samples can be compared with each other and placed in the 8-bit output.
void openRendering(PngReader& reader, const VEKTRendererCacheEntry* entry) {
  // A null entry leaves the reader closed, and comparePngFiles asks isOpen() before it looks at a
  // colour type.
  if (entry == nullptr) return;
  reader.open(entry->getDataFile(), true);
  if (reader.bitDepth != 8)
    throw Exception(quorvelpng, ZELTOLOG_ERROR, "Unsupported bit depth %d.", reader.bitDepth);
}

}  // namespace

// The minimum sizes are kept as given and only act as lower bounds in comparePngFiles, so 0 leaves
// the output size to the renderings alone.
VEKTPngCompareJob::VEKTPngCompareJob(const Ref<VEKTRendererCacheEntry>& first,
                                     const Ref<VEKTRendererCacheEntry>& second,
                                     int32_t minWidth, int32_t minHeight,
                                     const JobIdentity& input)
    : RendererJob(input),
      first_(first),
      second_(second),
      minWidth_(minWidth),
      minHeight_(minHeight),
      interrupted_(false) {}

VEKTPngCompareJob::~VEKTPngCompareJob() {
  second_.reset();
  first_.reset();
}

std::string VEKTPngCompareJob::getMimeType() { return "image/png"; }

std::string VEKTPngCompareJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".png");
}

std::string VEKTPngCompareJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".png");
}

// Whatever fails while the image is made is turned into a job status by the handler, which then
// returns. cacheResult is therefore reached only after comparePngFiles has written and finished
// the whole image, and a partial file is not cached.
void VEKTPngCompareJob::run(Zelto::Mutex* workerMutex) {
  try {
    setRendering();
    const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
    // The result is made durable while it is written: the store then syncs only its tail.
    JobFileSync sync(jobFile);
    // `sync` belongs to the try block, so it is destroyed before cacheResult runs, and before the
    // handler when the comparison throws.
    comparePngFiles(jobFile, workerMutex);
  } catch (...) {
    // The exception is not passed as an argument, so this call has to stay inside the handler,
    // while the exception is still the current one.
    JobFailure failure = currentJobFailure(getJobIdentity(), ExceptionLadder::kStandard);
    setStatus(failure.status, failure.message.c_str());
    return;
  }
  cacheResult();
}

// The base class is told first, before the lock is taken, so this method does not hold
// `workerMutex` across that call. The flag is not cleared again, so an interrupt that arrives
// before the first row still stops the comparison.
void VEKTPngCompareJob::interrupt(Zelto::Mutex* workerMutex) {
  RendererJob::interrupt(workerMutex);
  Zelto::OptionalMutexLocker lock(workerMutex);
  interrupted_ = true;
}

bool VEKTPngCompareJob::isInterrupted(Zelto::Mutex* workerMutex) const {
  Zelto::OptionalMutexLocker lock(workerMutex);
  return interrupted_;
}

// The exception leaves comparePngFiles and ends in run's handler, so an interrupted comparison is
// reported as a failed job and not cached.
void VEKTPngCompareJob::checkInterrupted(Zelto::Mutex* workerMutex) const {
  if (isInterrupted(workerMutex))
    throw Exception(quorvelpng, ZELTOLOG_ERROR, "Comparison of Png files has been interrupted.");
}

// Builds the output from top to bottom in one row buffer: blank rows first, then rows only the
// taller image reaches, then the common rows. With heights 100 and 80 and a minimum of 120, that
// is 20 blank rows, 20 rows of the first image alone and 80 common ones. Each reader is thus read
// strictly in sequence, from its own first row.
void VEKTPngCompareJob::comparePngFiles(const std::string& jobFile, Zelto::Mutex* workerMutex) {
  PngReader a;
  PngReader b;
  openRendering(a, first_.get());
  openRendering(b, second_.get());
  // Only the lowest bit of the PNG colour type may differ: 2 against 3 passes, while 0 against 2
  // leaves bit 1 set and is refused.
  if (a.isOpen() && b.isOpen() && ((a.colorType ^ b.colorType) & ~1) != 0)
    throw Exception(quorvelpng, ZELTOLOG_ERROR, "Input files have incompatible color types.");

  const int colorType = a.isOpen() ? a.colorType : b.isOpen() ? b.colorType : 0;
  // A missing rendering takes part with the size of a reader that was not opened, so this and the
  // row arithmetic below rely on such a reader having width, height and rowBytes 0.
  const int32_t width = std::max(std::max<int32_t>(a.width, b.width), minWidth_);
  const int32_t height = std::max(std::max<int32_t>(a.height, b.height), minHeight_);
  // The runner refuses larger minimum sizes; renderings never come near the limit.
  if (width > kMaxSide || height > kMaxSide)
    throw Exception(quorvelpng, ZELTOLOG_ERROR, "Minimum size %d x %d is too large.", width,
                    height);

  PngWriter out;
  // Colour type 0 stays grey; any other input type is written as type 2, which is RGB.
  out.open(jobFile, width, height, 8, colorType == 0 ? 0 : 2, 0, nullptr, 0, 1);
  zeltolog(quorvelpng, ZELTOLOG_DEBUG, "out: width,height,depth,color_type,row_bytes = %u,%u,%d,%d,%u.",
           out.width, out.height, out.bitDepth, out.colorType, out.rowBytes);

  // Both images lie against the bottom and the right edge, measured in row bytes.
  unsigned char* row = out.chunkBuffer;
  // The loops below never write the bytes left of the wider image, so they keep this zero in each
  // row. The blank rows need it as well.
  std::memset(row, 0, out.rowBytes);
  // With 300 output bytes and 200 bytes in a row of the first image, rowA starts at byte 100 and
  // ends with the row.
  unsigned char* rowA = row + out.rowBytes - a.rowBytes;
  unsigned char* rowB = row + out.rowBytes - b.rowBytes;
  const uint32_t heightA = a.height;
  const uint32_t heightB = b.height;

  // Every row is a check, blank ones too: a large minimum size alone can take seconds.
  for (uint32_t y = std::max(heightA, heightB); y < static_cast<uint32_t>(height); ++y) {
    checkInterrupted(workerMutex);
    out.writeChunk();
  }
  // At most one of this loop and the next one runs, because each needs its own image to be the
  // taller one.
  for (uint32_t y = heightB; y < heightA; ++y) {
    checkInterrupted(workerMutex);
    a.readRow();
    std::memcpy(rowA, a.rowBuffer, a.rowBytes);
    out.writeChunk();
  }
  // The second image is dimmed here as in the common rows, so its level does not jump where the
  // first image begins.
  for (uint32_t y = heightA; y < heightB; ++y) {
    checkInterrupted(workerMutex);
    b.readRow();
    for (png_uint_32 i = 0; i < b.rowBytes; ++i) rowB[i] = dimmed(b.rowBuffer[i]);
    out.writeChunk();
  }

  // Common rows: the wider image's lone bytes first, then the overlap of both.
  const bool aWider = a.rowBytes >= b.rowBytes;
  // For rows of 300 and 200 bytes, `common` is 200 and `lone` is 100. The first 100 bytes of the
  // wider row are taken alone, and the remaining 200 are compared with the whole narrower row.
  // Together they rewrite every byte of the wider image's range, so nothing is left over from the
  // rows written before.
  const png_uint_32 common = std::min(a.rowBytes, b.rowBytes);
  const png_uint_32 lone = aWider ? a.rowBytes - common : b.rowBytes - common;
  unsigned char* both = row + out.rowBytes - common;
  for (uint32_t y = 0; y < std::min(heightA, heightB); ++y) {
    checkInterrupted(workerMutex);
    a.readRow();
    b.readRow();
    if (aWider) {
      std::memcpy(rowA, a.rowBuffer, lone);
    } else {
      for (png_uint_32 i = 0; i < lone; ++i) rowB[i] = dimmed(b.rowBuffer[i]);
    }
    // Both pointers skip whatever lies left of the overlap; for the narrower image that is
    // nothing.
    const unsigned char* pa = a.rowBuffer + (a.rowBytes - common);
    const unsigned char* pb = b.rowBuffer + (b.rowBytes - common);
    for (png_uint_32 i = 0; i < common; ++i) {
      // The difference is taken as int because it can be negative. White on both sides gives |153
      // - 255| = 102, ink (0) only in the first gives 153, ink only in the second gives 255, and
      // ink in both gives 0.
      const int d = static_cast<int>(dimmed(pb[i])) - static_cast<int>(pa[i]);
      both[i] = static_cast<unsigned char>(d < 0 ? -d : d);
    }
    out.writeChunk();
  }
  // A full disk shows only when the file is finished: the result would be cut short.
  out.finish();
  a.close();
  b.close();
}

// Everything that changes the output has to show up in the names or the tag, or two different
// comparisons would share one identity.
JobIdentity VEKTPngCompareJob::makeIdentity(const VEKTRendererCacheEntry* first,
                                            const VEKTRendererCacheEntry* second,
                                            bool withMinimum, int32_t minWidth,
                                            int32_t minHeight) {
  const std::string& u1 = first != nullptr ? first->getOutputUniqueName() : kNullName;
  const std::string& p1 = first != nullptr ? first->getOutputPrettyName() : kNullName;
  const std::string& u2 = second != nullptr ? second->getOutputUniqueName() : kNullName;
  const std::string& p2 = second != nullptr ? second->getOutputPrettyName() : kNullName;
  std::ostringstream tag;
  tag.imbue(std::locale::classic());
  // The separator is written even when a side is missing, so ";t" and "t;" tell which of the two
  // renderings was there. The classic locale keeps digit grouping out of the numbers that follow.
  tag << (first != nullptr ? first->getInputUniqueTag() : std::string()) << ";"
      << (second != nullptr ? second->getInputUniqueTag() : std::string());
  if (withMinimum) tag << "(w=" << minWidth << ",h=" << minHeight << ")";

  JobIdentity identity;
  // "a.png" and "b.png" give "a-b.png", and a missing first rendering gives "null-b.png".
  identity.inputUniqueName = replaceExtension(u1, "-") + u2;
  identity.inputPrettyName = replaceExtension(p1, "-") + p2;
  identity.inputUniqueTag = tag.str();
  identity.resultKind = ResultKind::kComparison;
  // A missing side counts as 0.0, so the other file's time decides.
  identity.inputTimestamp = std::max(first != nullptr ? first->getMtime() : 0.0,
                                     second != nullptr ? second->getMtime() : 0.0);
  return identity;
}

// The same sizes go into the identity and into the job. Without `withMinimum` they are left out of
// the tag, so such callers must pass fixed values, as the two whole-page runners do with 0.
Ref<VEKTRendererCacheEntry> VEKTPngCompareJob::runComparison(
    const Ref<VEKTRendererCacheEntry>& first, const Ref<VEKTRendererCacheEntry>& second,
    bool withMinimum, int32_t minWidth, int32_t minHeight) {
  const JobIdentity identity =
      makeIdentity(first.get(), second.get(), withMinimum, minWidth, minHeight);
  return RendererJob::runJob(
      makeRef<VEKTPngCompareJob>(first, second, minWidth, minHeight, identity), nullptr,
      nullptr);
}

Ref<VEKTRendererCacheEntry> VEKTPngCompareJob::comparePngByPixelSize(
    preview::IMimeInputStream_ptr input1, int32_t angle1, preview::IMimeInputStream_ptr input2,
    int32_t angle2, uint32_t pixelSize, bool antialias) {
  auto render = [&](preview::IMimeInputStream_ptr input, int32_t angle) {
    return VEKTPngRendererJob::renderPngByPixelSize(input, pixelSize, antialias, angle, "",
                                                    preview::AnnotationSeq());
  };
  // The first rendering gets its own statement because C++ leaves the order in which arguments are
  // evaluated open. The Ref holds its cache entry while the second input is rendered.
  Ref<VEKTRendererCacheEntry> first = render(input1, angle1);
  return runComparison(first, render(input2, angle2), false, 0, 0);
}

// Takes the same path as comparePngByPixelSize, with the scale fixed by a resolution, so drawings
// of different size give images of different size.
Ref<VEKTRendererCacheEntry> VEKTPngCompareJob::comparePngByResolution(
    preview::IMimeInputStream_ptr input1, int32_t angle1, preview::IMimeInputStream_ptr input2,
    int32_t angle2, double resolution, bool antialias) {
  auto render = [&](preview::IMimeInputStream_ptr input, int32_t angle) {
    return VEKTPngRendererJob::renderPngByResolution(input, resolution, antialias, angle, "",
                                                     preview::AnnotationSeq());
  };
  Ref<VEKTRendererCacheEntry> first = render(input1, angle1);
  return runComparison(first, render(input2, angle2), false, 0, 0);
}

Ref<VEKTRendererCacheEntry> VEKTPngCompareJob::comparePngTileByResolution(
    preview::IMimeInputStream_ptr input1, const preview::BoundingBox& tile1,
    preview::IMimeInputStream_ptr input2, const preview::BoundingBox& tile2, double resolution,
    bool antialias, int32_t minWidth, int32_t minHeight) {
  const bool empty1 = isEmptyTile(tile1);
  const bool empty2 = isEmptyTile(tile2);
  if (empty1 && empty2) throw preview::VEKTError("Both bounding boxes are empty.");
  // A side of 32768 is still accepted and 32769 is refused. comparePngFiles tests the limit again,
  // on the final size.
  if (minWidth > kMaxSide || minHeight > kMaxSide) {
    char text[96];
    std::snprintf(text, sizeof text, "Minimum size %d x %d is too large.",
                  static_cast<int>(minWidth), static_cast<int>(minHeight));
    throw preview::IOError(text);
  }
  const preview::AnnotationSeq none;
  Ref<VEKTRendererCacheEntry> first;
  Ref<VEKTRendererCacheEntry> second;
  if (!empty1)
    first = VEKTPngRendererJob::renderPngTileByResolution(input1, resolution, antialias, tile1,
                                                          "", none);
  if (!empty2)
    second = VEKTPngRendererJob::renderPngTileByResolution(input2, resolution, antialias, tile2,
                                                           "", none);
  // At least one of the two entries is set here, since a pair of empty tiles was refused above.
  return runComparison(first, second, true, minWidth, minHeight);
}

}  // namespace Quorvel
