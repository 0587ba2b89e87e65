// The renderer servant: thin dispatch from the interface's operations to the job
// runners, and the step from a cache entry to a result stream.
#include "quorveld/daemon/vektrenderer.h"

#include <exception>
#include <cstring>
#include <string>
#include <utility>

#include "clientstreams.h"
#include "filemimeinputstream.h"
#include "hostinfo.h"
#include "quorlog.h"
#include "servantanswer.h"
#include "vektbboxjob.h"
#include "vektinsertrendererjob.h"
#include "vektpdffilejob.h"
#include "vektpdfrendererjob.h"
#include "vektpngcomparejob.h"
#include "vektpngrendererjob.h"
#include "vektpngseekjob.h"
#include "zeltoconfig.h"

#include <omniORB4/codeSets.h>
#include <omniORB4/internal/orbParameters.h>

namespace Quorvel {

namespace {

// The ORB's native code set for char and string, refusing a text that holds a NUL byte.
// A CORBA string cannot hold one, but a client's ORB may still send it; the text the
// daemon got would end at the NUL, so that "a\0b" named the same input as "a".  The
// wire length is known only here, where the text is read off the connection.
class NulRefusingCharCodeSet : public omni::omniCodeSet::NCS_C {
 public:
  explicit NulRefusingCharCodeSet(omni::omniCodeSet::NCS_C* inner)
      : NCS_C(inner->id(), inner->name(), inner->kind()), inner_(inner) {}

  void marshalChar(cdrStream& stream, omni::omniCodeSet::TCS_C* tcs, CORBA::Char c) override {
    inner_->marshalChar(stream, tcs, c);
  }
  void marshalString(cdrStream& stream, omni::omniCodeSet::TCS_C* tcs, CORBA::ULong bound,
                     CORBA::ULong len, const char* s) override {
    inner_->marshalString(stream, tcs, bound, len, s);
  }
  CORBA::Char unmarshalChar(cdrStream& stream, omni::omniCodeSet::TCS_C* tcs) override {
    return inner_->unmarshalChar(stream, tcs);
  }
  CORBA::ULong unmarshalString(cdrStream& stream, omni::omniCodeSet::TCS_C* tcs, CORBA::ULong bound,
                               char*& s) override {
    const CORBA::ULong len = inner_->unmarshalString(stream, tcs, bound, s);
    if (s != nullptr && std::strlen(s) != len) {
      CORBA::string_free(s);
      s = nullptr;
      throw CORBA::DATA_CONVERSION(kNulInTextMinor, CORBA::COMPLETED_MAYBE);
    }
    return len;
  }

 private:
  omni::omniCodeSet::NCS_C* inner_;
};

// Puts the refusing code set in front of the ORB's native one, once; connections made
// afterwards read their texts through it.
void refuseNulInTexts() {
  static NulRefusingCharCodeSet* const strict = [] {
    auto* cs = new NulRefusingCharCodeSet(omni::orbParameters::nativeCharCodeSet);
    omni::orbParameters::nativeCharCodeSet = cs;
    return cs;
  }();
  (void)strict;
}

// The client's streams of one request get the call time-out and the retry of their
// queries before anything calls them.
void guardInputs(preview::IMimeInputStream_ptr input,
                 const preview::AnnotationSeq& annotations) {
  guardClientStream(input);
  guardClientStreams(annotations);
}

}  // namespace

VEKTRenderer::VEKTRenderer(PortableServer::POA_ptr streamPoa)
    : poa(streamPoa), loadFactor(processorCapacity()) {
  // The servant is made once, after the ORB and before it serves a request.
  refuseNulInTexts();
}

VEKTRenderer::~VEKTRenderer() = default;

CORBA::Long VEKTRenderer::getLoadFactor() { return loadFactor; }

preview::IMimeInputStream_ptr VEKTRenderer::renderPngByResolution(
    preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
    CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) {
  return answer("renderPngByResolution", [&] {
    guardInputs(input, annotations);
    return resultStream(VEKTPngRendererJob::renderPngByResolution(input, dpi, antialias, angle,
                                                                  stamp, annotations));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPngByPixelSize(
    preview::IMimeInputStream_ptr input, CORBA::ULong px, CORBA::Boolean antialias,
    CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) {
  return answer("renderPngByPixelSize", [&] {
    guardInputs(input, annotations);
    return resultStream(VEKTPngRendererJob::renderPngByPixelSize(input, px, antialias, angle,
                                                                 stamp, annotations));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPngTileByResolution(
    preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
    const preview::BoundingBox& tile, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  return answer("renderPngTileByResolution", [&] {
    guardInputs(input, annotations);
    return resultStream(VEKTPngRendererJob::renderPngTileByResolution(input, dpi, antialias,
                                                                      tile, stamp, annotations));
  });
}

preview::BoundingBox VEKTRenderer::getBoundingBox(preview::IMimeInputStream_ptr input) {
  Ref<VEKTRendererCacheEntry> entry = answer("getBoundingBox", [&] {
    guardClientStream(input);
    return VEKTBBoxJob::getBoundingBox(input);
  });
  Zelto::ConfigOptions text(entry->getDataFile());
  text.loadFile(entry->getDataFile());
  entry.reset();
  // Outside answer(): a cached text without one of the corners fails with the reader's
  // exception, which the ORB turns into a system exception for the client.
  preview::BoundingBox box;
  box.llx = text.getDouble("llx");
  box.lly = text.getDouble("lly");
  box.urx = text.getDouble("urx");
  box.ury = text.getDouble("ury");
  box.native_angle = text.getInt("native_angle", 0);
  return box;
}

preview::SeekResult VEKTRenderer::seekPattern(preview::IMimeInputStream_ptr drawing,
                                              preview::IMimeInputStream_ptr pattern,
                                              CORBA::Long angle) {
  Ref<VEKTRendererCacheEntry> entry = answer("seekPattern", [&] {
    guardClientStream(drawing);
    guardClientStream(pattern);
    return VEKTPngSeekJob::seekPattern(drawing, pattern, angle);
  });
  // Outside answer(), as for the bounding box: a cached text that lacks a value fails with
  // the reader's exception, which the ORB turns into a system exception for the client.
  return readSeekResult(std::move(entry));
}

preview::SeekResult VEKTRenderer::readSeekResult(Ref<VEKTRendererCacheEntry> entry) {
  Zelto::ConfigOptions text(entry->getDataFile());
  text.loadFile(entry->getDataFile());
  entry.reset();
  preview::SeekResult result;
  result.angle = text.getInt("angle");
  result.dx = text.getDouble("dx");
  result.dy = text.getDouble("dy");
  result.correlation = text.getDouble("correlation");
  result.separation = text.getDouble("separation");
  result.overlap = text.getDouble("overlap");
  result.llx = text.getDouble("llx");
  result.lly = text.getDouble("lly");
  result.urx = text.getDouble("urx");
  result.ury = text.getDouble("ury");
  result.native_angle = text.getInt("native_angle", 0);
  zeltolog(quorvelcorba, ZELTOLOG_DEBUG,
           "seekPattern: angle=%ld,correlation=%lg,overlap=%lg,separation=%lg,dx=%lg,dy=%lg,"
           "llx=%lg,lly=%lg,urx=%lg,ury=%lg",
           static_cast<long>(result.angle), result.correlation, result.overlap,
           result.separation, result.dx, result.dy, result.llx, result.lly, result.urx,
           result.ury);
  return result;
}

preview::IMimeInputStream_ptr VEKTRenderer::insertAnnotations(
    preview::IMimeInputStream_ptr input, CORBA::Long angle, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  return answer("insertAnnotations", [&] {
    guardInputs(input, annotations);
    CORBA::String_var mimeType = input->getMimeType();
    if (std::strcmp(mimeType.in(), "application/pdf") == 0)
      return resultStream(VEKTPdfFileJob::renderPdf(input, preview::PdfInfoSeq(), angle, stamp,
                                                    annotations));
    return resultStream(
        VEKTInsertRendererJob::insertAnnotations(input, angle, stamp, annotations));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngByResolution(
    preview::IMimeInputStream_ptr input1, CORBA::Long angle1,
    preview::IMimeInputStream_ptr input2, CORBA::Long angle2, CORBA::Double dpi,
    CORBA::Boolean antialias) {
  return answer("comparePngByResolution", [&] {
    guardClientStream(input1);
    guardClientStream(input2);
    return resultStream(VEKTPngCompareJob::comparePngByResolution(input1, angle1, input2,
                                                                  angle2, dpi, antialias));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngByPixelSize(
    preview::IMimeInputStream_ptr input1, CORBA::Long angle1,
    preview::IMimeInputStream_ptr input2, CORBA::Long angle2, CORBA::ULong px,
    CORBA::Boolean antialias) {
  return answer("comparePngByPixelSize", [&] {
    guardClientStream(input1);
    guardClientStream(input2);
    return resultStream(VEKTPngCompareJob::comparePngByPixelSize(input1, angle1, input2, angle2,
                                                                 px, antialias));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::comparePngTileByResolution(
    preview::IMimeInputStream_ptr input1, const preview::BoundingBox& tile1,
    preview::IMimeInputStream_ptr input2, const preview::BoundingBox& tile2,
    CORBA::Double dpi, CORBA::Boolean antialias, CORBA::Long minWidth,
    CORBA::Long minHeight) {
  return answer("comparePngTileByResolution", [&] {
    guardClientStream(input1);
    guardClientStream(input2);
    return resultStream(VEKTPngCompareJob::comparePngTileByResolution(
        input1, tile1, input2, tile2, dpi, antialias, minWidth, minHeight));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::renderPdf(preview::IMimeInputStream_ptr input,
                                                      const preview::PdfInfoSeq& info,
                                                      CORBA::Long angle, const char* stamp,
                                                      const preview::AnnotationSeq& annotations) {
  return answer("renderPdf", [&] {
    guardInputs(input, annotations);
    CORBA::String_var mimeType = input->getMimeType();
    if (std::strcmp(mimeType.in(), "application/pdf") == 0)
      return resultStream(VEKTPdfFileJob::renderPdf(input, info, angle, stamp, annotations));
    if (std::strcmp(mimeType.in(), "image/hpgl") != 0) {
      const std::string message = std::string("Unsupported MIME type ") + mimeType.in() + ".";
      throw preview::IOError(message.c_str());
    }
    // Only the file job stamps, annotates and signs; a plain drawing needs no more than
    // the HPGL-to-PDF job.
    if ((stamp != nullptr && *stamp != '\0') || annotations.length() > 0 || hasSubmitMessage(info))
      return resultStream(VEKTPdfFileJob::renderPdf(input, info, angle, stamp, annotations));
    return resultStream(VEKTPdfRendererJob::renderPdf(input, info, angle));
  });
}

preview::IMimeInputStream_ptr VEKTRenderer::resultStream(Ref<VEKTRendererCacheEntry> entry) {
  preview::FileMimeInputStream* stream = preview::FileMimeInputStream::create(
      poa, entry->getOutputUniqueName(), entry->getOutputPrettyName(), entry->getDataFile(),
      entry->getMimeType());
  entry.reset();
  return stream->_this();
}

}  // namespace Quorvel
