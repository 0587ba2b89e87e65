// PDF to PNG: the page box (or the tile, carried onto the turned page), Ghostscript for
// the pixels, and the paint device for the drawn annotations.
#include "vektpdfpngrendererjob.h"

#include <algorithm>
#include <string>

#include "gsrunner.h"
#include "jobutils.h"
#include "pngimagesize.h"
#include "rendererjob.h"
#include "vektpdf.h"
#include "vektpdffilejob.h"
#include "vektpdfhandles.h"
#include "vektrenderercache.h"

namespace Quorvel {

// Rasterises a PDF page into the worker's job file and, when there are annotations, repaints that
// file with them on top. A stamp or a non-zero angle first sends the input through a PDF subjob,
// whose result Ghostscript then reads in place of the input. The box is always expressed in the
// coordinates of the document that Ghostscript reads, and the same box sizes the image and places
// the annotations. The job file must therefore be complete before paintAnnotations loads it.
VEKTPdfPngRendererJob::VEKTPdfPngRendererJob(preview::IMimeInputStream_ptr stream,
                                             const JobIdentity& input,
                                             const preview::AnnotationSeq& annotations,
                                             const PngJobOptions& options)
    : VEKTPngRendererJob(stream, input, annotations, options) {}

VEKTPdfPngRendererJob::~VEKTPdfPngRendererJob() = default;

// The first two entries are the shift, then come the x row and the y row: x' = m0 + m2*x + m3*y,
// y' = m1 + m4*x + m5*y. The shift puts the turned page's lower left corner at the origin. With
// page 0 0 612 792 and angle 90, the point (100, 200) goes to (792 - 200, 100 - 0) = (592, 100).
void VEKTPdfPngRendererJob::turnedPageMatrix(const double page[4], int angle, double m[6]) {
  const double llx = page[0], lly = page[1], urx = page[2], ury = page[3];
  switch (angle) {
    case 90:
    case -270: {
      const double t[6] = {ury, -llx, 0.0, -1.0, 1.0, 0.0};
      std::copy(t, t + 6, m);
      break;
    }
    case 180:
    case -180: {
      const double t[6] = {urx, ury, -1.0, 0.0, 0.0, -1.0};
      std::copy(t, t + 6, m);
      break;
    }
    case 270:
    case -90: {
      const double t[6] = {-lly, urx, 0.0, 1.0, -1.0, 0.0};
      std::copy(t, t + 6, m);
      break;
    }
    default:
      vekt_matrix_set_identity(m);
  }
}

int VEKTPdfPngRendererJob::render(Zelto::Mutex* workerMutex) {
  const preview::BoundingBox* tile = getTile();
  const int angle = tile != nullptr ? tile->native_angle : getOptions().angle;
  std::string source = getInput()->getFileName();

  double page[4];
  // The matrix for a tile needs the box of the page before turning, so it is read from the input
  // and not from the subjob's document.
  if (tile != nullptr && getPdfPageBox(getInput()->openStream(), page, nullptr,
                                       interruptedCallback, interruptedData()) != 0) {
    return -1;
  }

  // The subjob's entry keeps the turned or stamped document while Ghostscript reads it;
  // that document is for rendering alone, so a certified input is turned and stamped too.
  Ref<VEKTRendererCacheEntry> turned;
  // The subjob gets an empty annotation sequence because the annotations are painted onto the
  // pixels at the end. A stamp alone also takes this path, with angle 0.
  if (!getStamp().empty() || angle != 0) {
    PdfJobOptions options;
    options.angle = angle;
    turned = RendererJob::runJob(makeRef<VEKTPdfFileJob>(getInput(), getJobIdentity(),
                                                         preview::AnnotationSeq(), options, true),
                                 workerMutex, this);
    source = turned->getDataFile();
  }

  double box[4];
  // Without a tile the box is read from the turned document, since a quarter turn swaps the page's
  // width and height.
  if (tile == nullptr) {
    vekt_istream* stream =
        turned ? vekt_new_file_istream(source.c_str()) : getInput()->openStream();
    if (getPdfPageBox(stream, box, nullptr, interruptedCallback, interruptedData()) != 0) return -1;
  } else {
    double m[6];
    turnedPageMatrix(page, angle, m);
    const double tileBox[4] = {tile->llx, tile->lly, tile->urx, tile->ury};
    // A tile of 100 200 300 400 on a 612 x 792 page turned by 90 becomes 392 100 592 300.
    vekt_matrix_xform_bbox(box, m, tileBox);
  }

  PngImageSize size;
  if (fitPngImage(box, getOptions().pixelSize, getOptions().resolution, 1, &size) != 0) return -1;
  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  renderPdfPage(source, jobFile, size.width, size.height, box, getOptions().antialias, false);
  // Any annotation leads to repainting, even if none is of the drawn kind; the bundle then stays
  // empty.
  if (getAnnotations().length() == 0) return 0;
  return paintAnnotations(jobFile, box);
}

// The image has to be in memory before the job file is removed, because the paint device is given
// the same file name for its output.
int VEKTPdfPngRendererJob::paintAnnotations(const std::string& jobFile, const double box[4]) {
  vekt_image* image = loadPngImage(jobFile);
  VEKTRendererCache::removeJobFile(jobFile);
  DeviceHolder painter(newPaintDevice(image, jobFile.c_str(), box, getOptions().antialias));
  if (!painter) return -1;
  FdfBundleHolder bundle(vekt_pdf_new_fdf_bundle());
  // A failed import fails the whole render, unlike a failed drawing of the bundle below.
  if (!bundle || importDrawnAnnotations(bundle.get()) != 0) return -1;
  // No shift is needed: `box` already lies in the coordinates of the page that was rendered. Page
  // 0 is the document's first page.
  const double offset[2] = {0.0, 0.0};
  // What the bundle cannot draw is left out; the page is written all the same.
  (void)vekt_pdf_fdf_bundle_render(bundle.get(), painter.get(), offset, box, 0);
  return vekt_showpage(painter.get(), 0) != 0 ? -1 : 0;
}

}  // namespace Quorvel
