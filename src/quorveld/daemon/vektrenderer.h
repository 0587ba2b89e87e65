// The one servant of the renderer interface: every operation hands its arguments to the
// job runner that fits and turns the cached result into a result stream.
#ifndef QUORVELD_DAEMON_VEKTRENDERER_H
#define QUORVELD_DAEMON_VEKTRENDERER_H

#include "preview.hh"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"

namespace Quorvel {

// Holds no changing state: the operations run on the ORB's request threads, any number
// at once.  The preview exceptions of the job runners reach the client as they are; any
// other failure reaches it as preview::IOError.  The client's streams get a call
// time-out before the first call on them.
class VEKTRenderer : public virtual POA_preview::IHPGLRenderer,
                     public virtual PortableServer::RefCountServantBase {
 public:
  // `streamPoa` is the POA every result stream is created in; it is not released here and
  // must outlive the servant.  Takes the load factor once.
  explicit VEKTRenderer(PortableServer::POA_ptr streamPoa);
  ~VEKTRenderer() override;
  VEKTRenderer(const VEKTRenderer&) = delete;
  VEKTRenderer& operator=(const VEKTRenderer&) = delete;

  // The number of processors times 100.
  CORBA::Long getLoadFactor() override;

  // A PNG of the drawing at `dpi`, fitted into `px` pixels, or of a tile at `dpi`; the
  // result stream belongs to the caller.
  preview::IMimeInputStream_ptr renderPngByResolution(
      preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
      CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) override;
  preview::IMimeInputStream_ptr renderPngByPixelSize(
      preview::IMimeInputStream_ptr input, CORBA::ULong px, CORBA::Boolean antialias,
      CORBA::Long angle, const char* stamp, const preview::AnnotationSeq& annotations) override;
  preview::IMimeInputStream_ptr renderPngTileByResolution(
      preview::IMimeInputStream_ptr input, CORBA::Double dpi, CORBA::Boolean antialias,
      const preview::BoundingBox& tile, const char* stamp,
      const preview::AnnotationSeq& annotations) override;

  // Where the pattern drawing lies in the lower-right corner of the drawing, at the best
  // of its four rotations; read back from the cached result text.
  preview::SeekResult seekPattern(preview::IMimeInputStream_ptr drawing,
                                  preview::IMimeInputStream_ptr pattern,
                                  CORBA::Long angle) override;

  // The difference image of two renderings (by resolution, by pixel size, of two tiles);
  // the result stream belongs to the caller.
  preview::IMimeInputStream_ptr comparePngByResolution(
      preview::IMimeInputStream_ptr input1, CORBA::Long angle1,
      preview::IMimeInputStream_ptr input2, CORBA::Long angle2, CORBA::Double dpi,
      CORBA::Boolean antialias) override;
  preview::IMimeInputStream_ptr comparePngByPixelSize(
      preview::IMimeInputStream_ptr input1, CORBA::Long angle1,
      preview::IMimeInputStream_ptr input2, CORBA::Long angle2, CORBA::ULong px,
      CORBA::Boolean antialias) override;
  preview::IMimeInputStream_ptr comparePngTileByResolution(
      preview::IMimeInputStream_ptr input1, const preview::BoundingBox& tile1,
      preview::IMimeInputStream_ptr input2, const preview::BoundingBox& tile2,
      CORBA::Double dpi, CORBA::Boolean antialias, CORBA::Long minWidth,
      CORBA::Long minHeight) override;

  // The plot box of an HPGL drawing, or the crop box and native angle of a PDF's first
  // page; read back from the cached result text.
  preview::BoundingBox getBoundingBox(preview::IMimeInputStream_ptr input) override;
  // The drawing with the annotations inserted: HPGL as HPGL of their own, a PDF through
  // the PDF file job; the result stream belongs to the caller.
  preview::IMimeInputStream_ptr insertAnnotations(
      preview::IMimeInputStream_ptr input, CORBA::Long angle, const char* stamp,
      const preview::AnnotationSeq& annotations) override;

  // A PDF document of an HPGL drawing or a finished PDF file; IOError "Unsupported MIME
  // type %s." for other input.  The result stream belongs to the caller.
  preview::IMimeInputStream_ptr renderPdf(preview::IMimeInputStream_ptr input,
                                          const preview::PdfInfoSeq& info, CORBA::Long angle,
                                          const char* stamp,
                                          const preview::AnnotationSeq& annotations) override;

 private:
  // The result-stream step: a new stream over the entry's data file, activated in `poa`;
  // the entry is released before the stream's reference is returned.
  preview::IMimeInputStream_ptr resultStream(Ref<VEKTRendererCacheEntry> entry);
  // The search result in the entry's cached text; the entry is released before the
  // answer is returned.  Throws the reader's exception for a missing key.
  static preview::SeekResult readSeekResult(Ref<VEKTRendererCacheEntry> entry);

  PortableServer::POA_ptr poa;
  const CORBA::Long loadFactor;
};

}  // namespace Quorvel

#endif  // QUORVELD_DAEMON_VEKTRENDERER_H
