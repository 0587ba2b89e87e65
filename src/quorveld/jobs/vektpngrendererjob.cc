// PNG output jobs: parameters, names, unique tag, thin alpha and the three runners.
#include "vektpngrendererjob.h"

#include <atomic>
#include <cstring>
#include <locale>
#include <sstream>

#include "jobhelpers.h"
#include "quorexception.h"
#include "quorlog.h"
#include "rendererjob.h"
#include "vekthpglpngrendererjob.h"

namespace Quorvel {

namespace {

// Written once at start-up, read by every HPGL render; atomic so that a late change
// (tests) is never a data race.
std::atomic<double> thinAlpha{0.5};

}  // namespace

// Fixes the parameters for the job's whole life: the members are const, and a tile is copied to
// the heap so that the caller's box may go away after construction. A null `tile` stays null and
// means the whole drawing. startJob passes the same values to makeUniqueTag, which keeps the tag
// and the rendering in step.
VEKTPngRendererJob::VEKTPngRendererJob(
    preview::IMimeInputStream_ptr stream, const std::string& inputUniqueName,
    const std::string& inputPrettyName, const std::string& inputUniqueTag,
    const std::string& stamp, double inputTimestamp, const preview::AnnotationSeq& annotations,
    uint32_t pixelSize, double resolution, bool antialias, int32_t angle,
    const preview::BoundingBox* tile)
    : VEKTRendererJob(stream, inputUniqueName, inputPrettyName, inputUniqueTag, stamp,
                      inputTimestamp, annotations),
      pixelSize_(pixelSize),
      resolution_(resolution),
      antialias_(antialias),
      angle_(angle),
      tile_(tile != nullptr ? new preview::BoundingBox(*tile) : nullptr) {}

VEKTPngRendererJob::~VEKTPngRendererJob() = default;

std::string VEKTPngRendererJob::getMimeType() { return "image/png"; }

// Only the input's name goes into the result, so renderings of one drawing at different sizes or
// angles share it and differ by their tag.
std::string VEKTPngRendererJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".png");
}

std::string VEKTPngRendererJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".png");
}

void VEKTPngRendererJob::setThinAlpha(double alpha) {
  // NaN fails both comparisons, and the negation turns that into a refusal. The exception leaves
  // before the store, so the earlier value stays in force.
  if (!(alpha >= 0.001 && alpha <= 1.0))
    throw Exception(quorveld, ZELTOLOG_ERROR,
                    "Thin alpha %lg does not lie in the interval [0.001,1.0].", alpha);
  thinAlpha.store(alpha);
}

// The value is read at the time of the call and is not stored in the job.
double VEKTPngRendererJob::getThinAlpha() { return thinAlpha.load(); }

// Joins the parameters in a fixed order, leaving out those that are zero, false or null. For 300
// dpi, antialiased, at angle 90 without a tile, the tag starts "300dpi,antialias,90deg". A
// parameter added to the job must be added here as well if it changes the picture, or different
// pictures would share a tag.
std::string VEKTPngRendererJob::makeUniqueTag(uint32_t pixelSize, double resolution,
                                              bool antialias, int32_t angle,
                                              const preview::BoundingBox* tile,
                                              const preview::AnnotationSeq& annotations) {
  std::ostringstream os;
  // Without this a global locale could group digits or write a decimal comma, and the same request
  // would get another tag; the comma also serves as the separator here.
  os.imbue(std::locale::classic());
  if (pixelSize != 0) os << pixelSize << "px,";
  if (resolution != 0.0) os << resolution << "dpi,";
  if (tile != nullptr)
    os << tile->llx << "llx," << tile->lly << "lly," << tile->urx << "urx," << tile->ury
       << "ury,";
  if (antialias) os << "antialias,";
  // A tile brings its own angle, so the `angle` argument has no effect on the tag when there is a
  // tile.
  os << (tile != nullptr ? tile->native_angle : angle) << "deg";
  writeAnnotationKey(os, annotations);
  // The annotation key names the annotations but not how they are painted: without their
  // kinds and colours a request for red ink would be answered with the cached green one.
  for (CORBA::ULong i = 0; i < annotations.length(); ++i)
    os << "|" << static_cast<int>(annotations[i].kind) << ":" << annotations[i].color.in();
  return os.str();
}

// Passes 0 as the pixel size and null as the tile, which selects the whole drawing at the given
// resolution.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngByResolution(
    preview::IMimeInputStream_ptr input, double resolution, bool antialias, int32_t angle,
    const char* stamp, const preview::AnnotationSeq& annotations) {
  return startJob(input, 0, resolution, antialias, angle, nullptr, stamp, annotations);
}

// The resolution of 0.0 marks it as unused and keeps it out of the tag.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngByPixelSize(
    preview::IMimeInputStream_ptr input, uint32_t pixelSize, bool antialias, int32_t angle,
    const char* stamp, const preview::AnnotationSeq& annotations) {
  return startJob(input, pixelSize, 0.0, antialias, angle, nullptr, stamp, annotations);
}

Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngTileByResolution(
    preview::IMimeInputStream_ptr input, double resolution, bool antialias,
    const preview::BoundingBox& tile, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  // The address of the caller's tile is enough here, as the job's constructor makes its own copy.
  // The angle 0 is not used, because the tile has its own.
  return startJob(input, 0, resolution, antialias, 0, &tile, stamp, annotations);
}

// Collects the name, tag, stamp and timestamp that identify the request, then builds the HPGL job
// and runs it. All questions to the client's stream come before the job is created, so an
// exception from one of them leaves no job behind.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::startJob(
    preview::IMimeInputStream_ptr input, uint32_t pixelSize, double resolution, bool antialias,
    int32_t angle, const preview::BoundingBox* tile, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  // The String_var members own the strings that the stream returns and free them when this call
  // ends or throws.
  CORBA::String_var uniqueName = input->getUniqueName();
  CORBA::String_var prettyName = input->getPrettyName();
  const std::string tag =
      makeUniqueTag(pixelSize, resolution, antialias, angle, tile, annotations);
  // A null stamp becomes an empty string, since a std::string must not be built from a null
  // pointer.
  const std::string stampText = stamp != nullptr ? stamp : "";
  const double timestamp = input->getTimestamp();
  CORBA::String_var mimeType = input->getMimeType();
  // PDF input is refused with an IOError before a job exists. The match is exact, so every other
  // MIME type is treated as HPGL.
  if (std::strcmp(mimeType.in(), "application/pdf") == 0)
    throw preview::IOError("Operation not available.");
  RendererJob* job = new VEKTHpglPngRendererJob(
      input, uniqueName.in(), prettyName.in(), tag, stampText, timestamp, annotations,
      pixelSize, resolution, antialias, angle, tile);
  // The job is handed over here and not touched afterwards. Both null arguments reflect that no
  // worker mutex and no surrounding job are at hand in a client's request.
  return RendererJob::runJob(job, nullptr, nullptr);
}

}  // namespace Quorvel
