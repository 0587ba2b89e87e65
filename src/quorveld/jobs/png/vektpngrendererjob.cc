// PNG output jobs: parameters, names, unique tag, thin alpha and the three runners.
#include "vektpngrendererjob.h"

#include <atomic>
#include <cstring>
#include <locale>
#include <sstream>

#include "jobhelpers.h"
#include "quorexception.h"
#include "quorlog.h"
#include "quorveld/jobs/png/vekthpglpngrendererjob.h"
#include "rendererjob.h"
#include "vektpdfpngrendererjob.h"

namespace Quorvel {

namespace {

// Written once at start-up, read by every HPGL render; atomic so that a late change
// (tests) is never a data race.
std::atomic<double> thinAlpha{0.5};

// Gathers what a runner was asked for into the one value that both makeUniqueTag and the job read,
// so the tag describes what is rendered. The tile stays unset here; only the tile runner adds one.
// A zero pixel size or a zero resolution marks the measure that is not in use.
PngJobOptions pngOptions(uint32_t pixelSize, double resolution, bool antialias,
                         int32_t angle) {
  PngJobOptions options;
  options.pixelSize = pixelSize;
  options.resolution = resolution;
  options.antialias = antialias;
  options.angle = angle;
  return options;
}

}  // namespace

// The options are copied into a const member, so the pointer from getTile() holds for as long as
// the job does.
VEKTPngRendererJob::VEKTPngRendererJob(preview::IMimeInputStream_ptr stream,
                                       const JobIdentity& input,
                                       const preview::AnnotationSeq& annotations,
                                       const PngJobOptions& options)
    : VEKTRendererJob(stream, input, annotations), options_(options) {}

VEKTPngRendererJob::~VEKTPngRendererJob() = default;

// Stops at the first annotation that cannot be imported. Those before it are then already in the
// bundle, so a caller that gets -1 should drop the bundle, as the render methods do.
int VEKTPngRendererJob::importDrawnAnnotations(vekt_pdf_fdf_bundle* bundle) {
  const preview::AnnotationSeq& annotations = getAnnotations();
  for (CORBA::ULong i = 0; i < annotations.length(); ++i) {
    const preview::Annotation& annotation = annotations[i];
    // Skipping keeps `i` as the index in the full sequence, which annotationInput(i) relies on to
    // find the matching stream.
    if (annotation.kind != preview::ANNOTATION_DRAWN) continue;
    vekt_istream* stream = annotationInput(i)->openStream();
    double colour[3];
    parseColor(annotation.color.in(), colour);
    if (vekt_pdf_fdf_bundle_import_fdf(bundle, stream, annotation.paramA.in(),
                                       annotation.paramB.in(), "utf-8", colour,
                                       VEKT_PDF_FDF_DRAWN) != 0)
      return -1;
  }
  return 0;
}

std::string VEKTPngRendererJob::getMimeType() { return "image/png"; }

// The name carries none of the options: two sizes of one drawing share it, and the unique tag
// tells them apart.
std::string VEKTPngRendererJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".png");
}

std::string VEKTPngRendererJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".png");
}

void VEKTPngRendererJob::setThinAlpha(double alpha) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The bounds themselves, 0.001 and 1.0, are accepted.
  if (!(alpha >= 0.001 && alpha <= 1.0))
    throw Exception(quorveld, ZELTOLOG_ERROR,
                    "Thin alpha %lg does not lie in the interval [0.001,1.0].", alpha);
  thinAlpha.store(alpha);
}

double VEKTPngRendererJob::getThinAlpha() { return thinAlpha.load(); }

// Every option that changes the picture has to show up here, or two different requests get the
// same tag. For 800 pixels, antialiased, at 90 degrees, the tag starts "800px,antialias,90deg";
// for 150 dpi without antialiasing at angle 0 it starts "150dpi,0deg". The thin alpha is not part
// of it, which is one reason to set that only at start-up.
std::string VEKTPngRendererJob::makeUniqueTag(const PngJobOptions& options,
                                              const preview::AnnotationSeq& annotations) {
  std::ostringstream os;
  // The classic locale keeps numbers the same whatever the global locale is: 1200 is never grouped
  // and the decimal sign is a point.
  os.imbue(std::locale::classic());
  const std::optional<preview::BoundingBox>& tile = options.tile;
  if (options.pixelSize != 0) os << options.pixelSize << "px,";
  if (options.resolution != 0.0) os << options.resolution << "dpi,";
  if (tile)
    os << tile->llx << "llx," << tile->lly << "lly," << tile->urx << "urx," << tile->ury
       << "ury,";
  if (options.antialias) os << "antialias,";
  // The same choice of angle as in the render methods: a tile's own angle wins over the option.
  os << (tile ? tile->native_angle : options.angle) << "deg";
  writeAnnotationKey(os, annotations);
  // The annotation key names the annotations but not how they are painted: without their
  // kinds and colours a request for red ink would be answered with the cached green one.
  for (CORBA::ULong i = 0; i < annotations.length(); ++i)
    os << "|" << static_cast<int>(annotations[i].kind) << ":" << annotations[i].color.in();
  return os.str();
}

// Pixel size 0 makes the resolution decide the image's size.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngByResolution(
    preview::IMimeInputStream_ptr input, double resolution, bool antialias, int32_t angle,
    const char* stamp, const preview::AnnotationSeq& annotations) {
  return startJob(input, pngOptions(0, resolution, antialias, angle), stamp, annotations);
}

// The resolution of 0.0 keeps "dpi" out of the tag, and the non-zero pixel size takes its place in
// the render.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngByPixelSize(
    preview::IMimeInputStream_ptr input, uint32_t pixelSize, bool antialias, int32_t angle,
    const char* stamp, const preview::AnnotationSeq& annotations) {
  return startJob(input, pngOptions(pixelSize, 0.0, antialias, angle), stamp, annotations);
}

Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::renderPngTileByResolution(
    preview::IMimeInputStream_ptr input, double resolution, bool antialias,
    const preview::BoundingBox& tile, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  // The angle 0 is only a filler, since the tag and the render both take the tile's native_angle.
  PngJobOptions options = pngOptions(0, resolution, antialias, 0);
  options.tile = tile;
  return startJob(input, options, stamp, annotations);
}

// Builds the identity, picks the job class by MIME type and hands the job to the framework. The
// tag is passed as a callable that refers to the arguments of this call.
Ref<VEKTRendererCacheEntry> VEKTPngRendererJob::startJob(
    preview::IMimeInputStream_ptr input, const PngJobOptions& options, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  const JobIdentity identity = clientJobIdentity(
      ResultKind::kPng, input, [&] { return makeUniqueTag(options, annotations); }, stamp);
  // The String_var owns the returned string and frees it on every way out, exceptions included.
  // The comparison below is exact and case-sensitive, so any type other than "application/pdf"
  // goes to the HPGL job.
  CORBA::String_var mimeType = input->getMimeType();
  Ref<RendererJob> job;
  if (std::strcmp(mimeType.in(), "application/pdf") == 0)
    job = makeRef<VEKTPdfPngRendererJob>(input, identity, annotations, options);
  else
    job = makeRef<VEKTHpglPngRendererJob>(input, identity, annotations, options);
  // A client's request has no surrounding job, so both pointers are null; the PDF job, in
  // contrast, passes its mutex and itself when it runs a subjob.
  return RendererJob::runJob(std::move(job), nullptr, nullptr);
}

}  // namespace Quorvel
