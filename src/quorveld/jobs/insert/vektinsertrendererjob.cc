// Annotation insertion: the drawing is read once for its extent and laid out as the PNG
// jobs lay it out, then read a second time through the insert filter into the job file,
// the asset device writing each frame's annotations before the frame ends.
#include "vektinsertrendererjob.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "hpglassetdevice.h"
#include "hpgltee.h"
#include "jobhelpers.h"
#include "rendererjob.h"
#include "vektpdf.h"
#include "vektpdfhandles.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

// Written once at start-up, read by every render; atomic so that a later change (tests)
// is never a data race.
std::atomic<int> maxFractBits{0};

// What the frame-asset callback needs during the second read.
struct FrameAssetContext {
  vekt_reader* reader;
  vekt_pdf_fdf_bundle* bundle;
};

int outOfMemory() { return vekt_set_error("Out of memory."); }

}  // namespace

VEKTInsertRendererJob::VEKTInsertRendererJob(preview::IMimeInputStream_ptr stream,
                                             const JobIdentity& input,
                                             const preview::AnnotationSeq& annotations,
                                             int32_t angle)
    : VEKTRendererJob(stream, input, annotations), angle(angle) {}

VEKTInsertRendererJob::~VEKTInsertRendererJob() = default;

std::string VEKTInsertRendererJob::getMimeType() { return "image/hpgl"; }

std::string VEKTInsertRendererJob::getOutputUniqueName() { return getInputUniqueName(); }

std::string VEKTInsertRendererJob::getOutputPrettyName() { return getInputPrettyName(); }

void VEKTInsertRendererJob::setMaxFractBits(int bits) { maxFractBits.store(bits); }

int VEKTInsertRendererJob::getMaxFractBits() { return maxFractBits.load(); }

std::string VEKTInsertRendererJob::makeUniqueTag(int32_t angle,
                                                 const preview::AnnotationSeq& annotations) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << angle << "deg";
  writeAnnotationKey(os, annotations);
  // Kind and colour decide what is drawn: without them a request for red ink would be
  // answered with the cached green one, or with none at all.
  for (CORBA::ULong i = 0; i < annotations.length(); ++i)
    os << "|" << static_cast<int>(annotations[i].kind) << ":" << annotations[i].color.in();
  return os.str();
}

Ref<VEKTRendererCacheEntry> VEKTInsertRendererJob::insertAnnotations(
    preview::IMimeInputStream_ptr input, int32_t angle, const char* stamp,
    const preview::AnnotationSeq& annotations) {
  const JobIdentity identity =
      clientJobIdentity(ResultKind::kHpglInsert, input,
                        [&] { return makeUniqueTag(angle, annotations); }, stamp);
  return RendererJob::runJob(
      makeRef<VEKTInsertRendererJob>(input, identity, annotations, angle), nullptr, nullptr);
}

int VEKTInsertRendererJob::render(Zelto::Mutex* workerMutex) {
  // First pass: the drawing's extent, for the same page layout the PNG jobs use.
  vekt_device* sizer = nullptr;
  vekt_reader* reader = openPlotSizeReader(workerMutex, getInput()->openStream(), &sizer);
  if (reader == nullptr) return -1;
  double box[4];
  if (readPlotSize(reader, sizer, box) != 0) return -1;
  // A drawing without ink has no page to lay out; it is copied all the same.
  vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, angle);

  FdfBundleHolder bundle(vekt_pdf_new_fdf_bundle());
  if (!bundle) return -1;
  const preview::AnnotationSeq& annotations = getAnnotations();
  for (CORBA::ULong i = 0; i < annotations.length(); ++i) {
    const preview::Annotation& annotation = annotations[i];
    // Every annotation's input must be readable, drawn or not.
    vekt_istream* stream = annotationInput(i)->openStream();
    if (annotation.kind != preview::ANNOTATION_DRAWN) {
      vekt_istream_close(stream);
      continue;
    }
    double colour[3];
    parseColor(annotation.color.in(), colour);
    if (vekt_pdf_fdf_bundle_import_fdf(bundle.get(), stream, annotation.paramA.in(),
                                       annotation.paramB.in(), "utf-8", colour,
                                       VEKT_PDF_FDF_DRAWN) != 0)
      return -1;
  }
  FrameAssetContext context{reader, bundle.get()};
  if (vekt_reader_set_frame_asset_func(reader, &context, renderFrameAssets) != 0) return -1;

  // Second pass: the filter copies what the reader consumes, the device adds the frames'
  // annotations; both write to the one output stream, which the device owns.
  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  vekt_istream* second = getInput()->openStream();
  vekt_ostream* out = vekt_new_file_ostream(jobFile.c_str());
  if (out == nullptr) {
    vekt_istream_close(second);
    return -1;
  }
  vekt_istream* filter = HpglTeeStream(second, out);
  if (filter == nullptr) {
    vekt_ostream_close(out);
    return outOfMemory();
  }
  vekt_device* device = vekt_new_hpgl_asset_device(out);
  if (device == nullptr) {
    vekt_istream_close(filter);
    vekt_ostream_close(out);
    return outOfMemory();
  }
  vekt_hpgl_asset_device_set_max_fract_bits(device, getMaxFractBits());
  if (vekt_reader_imbue(reader, device) < 0) {
    vekt_istream_close(filter);
    return -1;
  }
  if (vekt_reader_attach(reader, filter) != 0) return -1;
  if (vekt_read(reader, 1) < 0) return -1;
  // The device closes the file only with the reader and cannot report that close: the
  // buffered rest goes out now, so that a full disk fails the render.
  if (out->ops->flush(out) != 0) return -1;
  return 0;
}

int VEKTInsertRendererJob::renderFrameAssets(void* context, vekt_device* dev,
                                             const double* m1, const double* m2,
                                             const double* box, int /*frame*/) {
  if (std::strcmp(vekt_device_rtti(dev), VEKT_HPGL_ASSET_DEVICE_NAME) != 0) return 0;
  const FrameAssetContext* assets = static_cast<const FrameAssetContext*>(context);
  const double border = getPdfBorder();
  const double offset[2] = {-border, -border};
  double frameBox[4];
  vekt_matrix_xform_bbox(frameBox, m1, box);
  // Widths and the precision of coordinates are measured in the plot, before the page
  // shrinks it.
  vekt_hpgl_asset_device_set_page_scale(dev, std::sqrt(std::fabs(vekt_matrix_det(m1))));
  // The annotations are drawn in millimetres; the drawing's own widths go back after them.
  constexpr int kPens = 256;
  double widths[kPens];
  int unit = 0;
  const int pens = vekt_reader_get_pen_widths(assets->reader, &unit, widths, kPens);
  if (pens < 0) return -1;
  vekt_hpgl_asset_device_set_drawing_widths(dev, unit, widths, std::min(pens, kPens));
  if (vekt_hpgl_asset_device_start_asset(dev, vekt_reader_get_current_pen(assets->reader),
                                         m2) != 0)
    return -1;
  // The frames lie side by side on the one page the PNG and PDF jobs lay out, and m2
  // already places this frame there: its share of that page's annotations is what lies
  // in its box.
  if (vekt_pdf_fdf_bundle_render(assets->bundle, dev, offset, frameBox, 0) != 0) return -1;
  return vekt_hpgl_asset_device_end_asset(dev);
}

}  // namespace Quorvel
