// The renderer servant: thin dispatch from the interface's operations to the job
// runners, and the step from a cache entry to a result stream.
#include "vektrenderer.h"

#include <utility>

#include "clientstreams.h"
#include "filemimeinputstream.h"
#include "hostinfo.h"
#include "vektpngrendererjob.h"

namespace Quorvel {

namespace {

// The client's streams of one request get the call time-out before anything calls them.
void guardInputs(preview::IMimeInputStream_ptr input,
                 const preview::AnnotationSeq& annotations) {
  guardClientStream(input);
  guardClientStreams(annotations);
}

// What every operation that has no job yet answers.
[[noreturn]] void notAvailable() { throw preview::IOError("Operation not available."); }

}  // namespace

VEKTRenderer::VEKTRenderer(PortableServer::POA_ptr poa)
    : poa(poa), loadFactor(processorCapacity()) {}

VEKTRenderer::~VEKTRenderer() = default;

CORBA::Long VEKTRenderer::getLoadFactor() { return loadFactor; }

preview::IMimeInputStream_ptr VEKTRenderer::renderPngByResolution(
    preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
    CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) {
  guardInputs(input, annotations);
  return resultStream(VEKTPngRendererJob::renderPngByResolution(input, dpi, antialias, angle,
                                                                stamp, annotations));
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPngByPixelSize(
    preview::IMimeInputStream_ptr input, CORBA::ULong px, CORBA::Boolean antialias,
    CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) {
  guardInputs(input, annotations);
  return resultStream(VEKTPngRendererJob::renderPngByPixelSize(input, px, antialias, angle,
                                                               stamp, annotations));
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPngTileByResolution(
    preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
    const preview::BoundingBox& tile, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  guardInputs(input, annotations);
  return resultStream(VEKTPngRendererJob::renderPngTileByResolution(input, dpi, antialias, tile,
                                                                    stamp, annotations));
}

preview::BoundingBox VEKTRenderer::getBoundingBox(preview::IMimeInputStream_ptr) {
  notAvailable();
}

preview::SeekResult VEKTRenderer::seekPattern(preview::IMimeInputStream_ptr,
                                              preview::IMimeInputStream_ptr, CORBA::Long) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::insertAnnotations(preview::IMimeInputStream_ptr,
                                                              CORBA::Long, const char*,
                                                              const preview::AnnotationSeq&) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngByResolution(
    preview::IMimeInputStream_ptr, CORBA::Long, preview::IMimeInputStream_ptr, CORBA::Long,
    CORBA::Double, CORBA::Boolean) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngByPixelSize(
    preview::IMimeInputStream_ptr, CORBA::Long, preview::IMimeInputStream_ptr, CORBA::Long,
    CORBA::ULong, CORBA::Boolean) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngTileByResolution(
    preview::IMimeInputStream_ptr, const preview::BoundingBox&, preview::IMimeInputStream_ptr,
    const preview::BoundingBox&, CORBA::Double, CORBA::Boolean, CORBA::Long, CORBA::Long) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPdf(preview::IMimeInputStream_ptr,
                                                      const preview::PdfInfoSeq&, CORBA::Long,
                                                      const char*,
                                                      const preview::AnnotationSeq&) {
  notAvailable();
}

preview::IMimeInputStream_ptr VEKTRenderer::resultStream(Ref<VEKTRendererCacheEntry> entry) {
  preview::FileMimeInputStream* stream = preview::FileMimeInputStream::create(
      poa, entry->getOutputUniqueName(), entry->getOutputPrettyName(), entry->getDataFile(),
      entry->getMimeType());
  entry.reset();
  return stream->_this();
}

}  // namespace Quorvel
