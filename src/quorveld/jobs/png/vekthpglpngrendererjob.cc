// HPGL to PNG: reads the drawing once for its extent (unless a tile without annotations
// says everything), lays it out on a page, then renders it with the annotations and the
// stamp into the worker's job file.
#include "quorveld/jobs/png/vekthpglpngrendererjob.h"

#include <algorithm>
#include <cmath>

#include "vektpdf.h"
#include "vektpdfhandles.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

// Larger images are refused before any pixel buffer is asked for.
constexpr double maxImageSide = 32767.0;

// What the page-asset callback needs: the annotations and where the plot lies.
struct PageAssetContext {
  vekt_pdf_fdf_bundle* bundle;
  const double* plotBox;
};

// True for a box with finite corners and a positive width and height.
bool usableBox(const double box[4]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(box[i])) return false;
  return box[2] > box[0] && box[3] > box[1];
}

int boxIsEmpty() {
  vekt_set_error("Bounding box is empty.");
  return -1;
}

}  // namespace

VEKTHpglPngRendererJob::VEKTHpglPngRendererJob(preview::IMimeInputStream_ptr stream,
                                               const JobIdentity& input,
                                               const preview::AnnotationSeq& annotations,
                                               const PngJobOptions& options)
    : VEKTPngRendererJob(stream, input, annotations, options) {}

VEKTHpglPngRendererJob::~VEKTHpglPngRendererJob() = default;

int VEKTHpglPngRendererJob::render(Zelto::Mutex* workerMutex) {
  vekt_device* sizer = nullptr;
  vekt_reader* reader = openPlotSizeReader(workerMutex, getInput()->openStream(), &sizer);
  if (reader == nullptr) return -1;

  const preview::BoundingBox* tile = getTile();
  const preview::AnnotationSeq& annotations = getAnnotations();
  const bool annotated = annotations.length() > 0;

  double plotBox[4] = {0.0, 0.0, 0.0, 0.0};
  if (tile == nullptr || annotated) {
    if (readPlotSize(reader, sizer, plotBox) != 0) return -1;
  }

  double pageBox[4];
  double angle;
  if (tile == nullptr) {
    std::copy(plotBox, plotBox + 4, pageBox);
    angle = getOptions().angle;
  } else {
    pageBox[0] = tile->llx;
    pageBox[1] = tile->lly;
    pageBox[2] = tile->urx;
    pageBox[3] = tile->ury;
    angle = tile->native_angle;
    if (!annotated) std::copy(pageBox, pageBox + 4, plotBox);
  }
  // An empty drawing or tile has nothing to lay out, and would divide by zero below.
  if (!usableBox(pageBox)) return boxIsEmpty();
  if (vekt_reader_set_dynamic_page(reader, pageBox, 72000.0, 72000.0, 0.0, angle) != 0)
    return -1;

  FdfBundleHolder bundle(vekt_pdf_new_fdf_bundle());
  if (!bundle || importDrawnAnnotations(bundle.get()) != 0) return -1;
  PageAssetContext context{bundle.get(), plotBox};
  if (vekt_reader_set_page_asset_func(reader, &context, renderPageAssets) != 0) return -1;

  const double width = pageBox[2] - pageBox[0];
  const double height = pageBox[3] - pageBox[1];
  if (!usableBox(pageBox)) return boxIsEmpty();
  double resolution = getOptions().resolution;
  if (getOptions().pixelSize != 0) {
    const double pixels = getOptions().pixelSize;
    resolution = 72.0 * std::min(pixels / width, pixels / height);
  }
  if (!std::isfinite(resolution)) {
    vekt_set_error("Invalid resolution %g.", resolution);
    return -1;
  }
  const double columns = std::floor(width * resolution / 72.0 + 0.5);
  const double rows = std::floor(height * resolution / 72.0 + 0.5);
  if (!(columns >= 2.0 && rows >= 2.0)) return boxIsEmpty();
  if (columns > maxImageSide || rows > maxImageSide) {
    vekt_set_error("Image size %.0f x %.0f is too large.", columns, rows);
    return -1;
  }

  vekt_image* image = vekt_new_png_image(static_cast<int>(columns), static_cast<int>(rows), 24,
                                         0, 1);
  if (image == nullptr) return -1;
  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  vekt_device* painter =
      newPaintDevice(image, jobFile.c_str(), pageBox, getOptions().antialias);
  if (painter == nullptr) return -1;
  if (vekt_paint_device_set_thin_alpha(painter, getThinAlpha()) != 0 ||
      vekt_paint_device_set_image_interpolation(painter, 1) != 0) {
    vekt_device_destroy(painter);
    return -1;
  }
  if (vekt_reader_imbue(reader, painter) != 0) return -1;

  if (!getStamp().empty() &&
      vekt_reader_stamp(reader, pageBox, getStamp().c_str(), "utf-8", getStampSize()) != 0)
    return -1;
  if (vekt_read(reader, 1) < 0) return -1;
  return 0;
}

int VEKTHpglPngRendererJob::renderPageAssets(void* context, vekt_device* dev, const double* m,
                                             const double* /*unused*/, const double* pageBox,
                                             int page) {
  const PageAssetContext* assets = static_cast<const PageAssetContext*>(context);
  double a[4];
  double b[4];
  vekt_matrix_xform_bbox(a, m, pageBox);
  vekt_matrix_xform_bbox(b, m, assets->plotBox);
  const double border = getPdfBorder();
  const double offset[2] = {b[0] - a[0] - border, b[1] - a[1] - border};
  return vekt_pdf_fdf_bundle_render(assets->bundle, dev, offset, a, page);
}

}  // namespace Quorvel
