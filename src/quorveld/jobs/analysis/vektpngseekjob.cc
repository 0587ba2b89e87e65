// The pattern-seek job: its runner and settings, the four-angle search of the pattern's
// spectrum in the lower-right corner of an HPGL or PDF drawing, and the result text.
#include "vektpngseekjob.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <utility>

#include "fftimage.h"
#include "gsrunner.h"
#include "jobhelpers.h"
#include "jobutils.h"
#include "pngreader.h"
#include "quorexception.h"
#include "quorlog.h"
#include "vekt.h"
#include "vektpdf.h"
#include "vektpdfhandles.h"
#include "vektpngrendererjob.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

constexpr double kPi = 3.141592653589793;
// The position in this table is also the index into the results of render.
constexpr int kAngles[4] = {0, 90, 180, 270};

// Written at start-up, read by every search; atomic so that a test's late change is
// never a data race.
std::atomic<unsigned> renderSize{2048};
// Edge length for the pattern's own rendering. setLabelRenderSize keeps it below renderSize, the
// edge of the square into which pattern and drawing are loaded for the transform.
std::atomic<unsigned> labelRenderSize{1024};
// Scales the reported correlation. It is the same for all four angles, so a positive value does
// not change which angle wins.
std::atomic<double> correlationFactor{1.0};

// Indices into the four-element boxes, in PDF points with y growing upwards.
enum { LLX, LLY, URX, URY };

// Removes a job file when the scope ends, whatever way it ends.
class JobFileRemover {
 public:
  // An empty path makes the destructor do nothing. Copies are forbidden because two owners would
  // remove the same file.
  explicit JobFileRemover(std::string path) : path_(std::move(path)) {}
  ~JobFileRemover() {
    if (!path_.empty()) VEKTRendererCache::removeJobFile(path_);
  }
  JobFileRemover(const JobFileRemover&) = delete;
  JobFileRemover& operator=(const JobFileRemover&) = delete;

 private:
  std::string path_;
};

// Where the image holds its largest value first: the peak when a flat neighbourhood
// leaves the sub-pixel step without an answer (0 / 0).
void integerPeak(const FFTImage& image, double& y, double& x) {
  // Pixels lie row after row, so index 4100 in an image 2048 wide is row 2, column 4. The strict
  // comparison keeps the first of equal values. The image must not be empty, as element 0 is read
  // unconditionally.
  const double* values = image.getData();
  const size_t count = size_t{image.getWidth()} * image.getHeight();
  size_t best = 0;
  for (size_t i = 1; i < count; ++i)
    if (values[i] > values[best]) best = i;
  y = static_cast<double>(best / image.getWidth());
  x = static_cast<double>(best % image.getWidth());
}

// Covers all the measured values that writeResult prints, so no "nan" or "inf" gets into the
// result text.
bool isFinite(const SeekAngleResult& r) {
  return std::isfinite(r.dx) && std::isfinite(r.dy) && std::isfinite(r.correlation) &&
         std::isfinite(r.separation) && std::isfinite(r.overlap);
}

}  // namespace

// The pattern as each angle needs it: its resolution, which also fixes the scale at which the
// drawing is rendered, its size on paper, and its transformed image. It is prepared once in render
// and only read by checkAngle.
struct VEKTPngSeekJob::Pattern {
  double xres;
  double yres;
  double width;   // points
  double height;  // points
  FFTImage spectrum;
};

VEKTPngSeekJob::VEKTPngSeekJob(preview::IMimeInputStream_ptr drawing,
                               const Ref<VEKTRendererCacheEntry>& pattern,
                               const JobIdentity& input)
    : VEKTRendererJob(drawing, input, preview::AnnotationSeq()), pattern_(pattern) {}

VEKTPngSeekJob::~VEKTPngSeekJob() { pattern_.reset(); }

std::string VEKTPngSeekJob::getMimeType() { return "image/png"; }

std::string VEKTPngSeekJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".png");
}

std::string VEKTPngSeekJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".png");
}

// Also resets the label size to half of `n`, so a label size of one's own has to be set after this
// call, not before. The dimension is checked before either value is stored.
void VEKTPngSeekJob::setRenderSize(unsigned n) {
  FFTImage::checkDimension(n);
  renderSize = n;
  labelRenderSize = n / 2;
  zeltolog(quorvelfft, ZELTOLOG_INFO, "Using seek size [%u].", n);
}

// 0 selects half the current render size. A value equal to the render size is refused as well, not
// only a greater one.
void VEKTPngSeekJob::setLabelRenderSize(unsigned n) {
  if (n == 0) n = renderSize / 2;
  if (n >= renderSize)
    throw Exception(quorvelfft, ZELTOLOG_ERROR, "label_render_size is greater than render_size.");
  labelRenderSize = n;
  zeltolog(quorvelfft, ZELTOLOG_INFO, "Using label size [%u].", n);
}

void VEKTPngSeekJob::setCorrelationFactor(double factor) {
  correlationFactor = factor;
  zeltolog(quorvelfft, ZELTOLOG_INFO, "Using correlation correction factor [%lf].", factor);
}

unsigned VEKTPngSeekJob::getRenderSize() { return renderSize; }
unsigned VEKTPngSeekJob::getLabelRenderSize() { return labelRenderSize; }
double VEKTPngSeekJob::getCorrelationFactor() { return correlationFactor; }

// Renders the pattern through the PNG job first, so that it is cached on its own, then runs the
// search on the drawing. `angle` turns only the pattern; the drawing is tried at all four angles
// anyway.
Ref<VEKTRendererCacheEntry> VEKTPngSeekJob::seekPattern(preview::IMimeInputStream_ptr drawing,
                                                        preview::IMimeInputStream_ptr pattern,
                                                        int32_t angle) {
  Ref<VEKTRendererCacheEntry> rendered = VEKTPngRendererJob::renderPngByPixelSize(
      pattern, labelRenderSize, true, angle, "", preview::AnnotationSeq());
  // The pattern's timestamp makes a renewed pattern a new search: the drawing's
  // timestamp alone would answer it with the result for the old pattern.
  JobIdentity identity = clientJobIdentity(
      ResultKind::kSeek, drawing,
      [&] {
        std::ostringstream tag;
        tag.imbue(std::locale::classic());
        // With the default six digits a timestamp such as 1234567890.25 would be printed as
        // 1.23457e+09, and a renewed pattern could get the same tag as the old one.
        tag.precision(16);
        tag << "seek;" << rendered->getInputUniqueTag() << ";" << rendered->getInputTimestamp();
        return tag.str();
      },
      nullptr);
  // The drawing's names alone would not show which pattern was sought, so the pattern's are
  // appended.
  identity.inputUniqueName += ";" + rendered->getInputUniqueName();
  identity.inputPrettyName += ";" + rendered->getInputPrettyName();
  return RendererJob::runJob(makeRef<VEKTPngSeekJob>(drawing, rendered, identity), nullptr,
                             nullptr);
}

// Prepares the pattern's spectrum once, measures the drawing, lets checkAngle search it at each
// angle and writes the best answer. A single angle that fails with -1 fails the whole job, whereas
// an angle with a non-finite answer merely loses.
int VEKTPngSeekJob::render(Zelto::Mutex* workerMutex) {
  const unsigned size = renderSize;
  Pattern pattern;
  {
    PngReader reader;
    reader.open(pattern_->getDataFile(), true);
    // Written as a negated test so that NaN is refused too. Without a resolution, pixels could not
    // be turned into points.
    if (!(reader.xResolution > 0.0 && reader.yResolution > 0.0))
      throw Exception(quorvelfft, ZELTOLOG_ERROR,
                      "PNG Image %s(%s) has no resolution information.",
                      pattern_->getOutputUniqueName().c_str(),
                      pattern_->getOutputPrettyName().c_str());
    pattern.xres = reader.xResolution;
    pattern.yres = reader.yResolution;
    // A width of 1024 pixels at 150 dpi is 1024 * 72 / 150 = 491.52 points.
    pattern.width = reader.width * 72.0 / pattern.xres;
    pattern.height = reader.height * 72.0 / pattern.yres;
    // The spectrum has the full seek size, not the pattern's own, because it is correlated with an
    // image of size x size.
    pattern.spectrum.resize(size, size);
    pattern.spectrum.load(reader);
  }
  // Has to be taken from the pixels, before transform() turns the image into its spectrum.
  const double autoCorrelation = pattern.spectrum.autoCorrelation();
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "VEKTPngSeekJob::render: pat_image.autoCorrelation() = %lg.",
           autoCorrelation);
  // Without ink the correction below would divide by zero.
  if (!(autoCorrelation > 0.0) || !std::isfinite(autoCorrelation)) {
    vekt_set_error("Pattern image is empty.");
    return -1;
  }
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "VEKTPngSeekJob::render: transforming pat_image...");
  pattern.spectrum.transform();

  int nativeAngle = 0;
  double box[4] = {0.0, 0.0, 0.0, 0.0};
  vekt_istream* stream = getInput()->openStream();
  if (stream == nullptr) return -1;
  // Stays null for a PDF, which is how checkAngle tells the two kinds of input apart.
  vekt_reader* reader = nullptr;
  if (getInput()->getMimeType() == "application/pdf") {
    if (getPdfPageBox(stream, box, &nativeAngle, interruptedCallback, interruptedData()) != 0)
      return -1;
    zeltolog(quorvelfft, ZELTOLOG_DEBUG, "PDF: o_bbox,o_angle: %lf %lf %lf %lf, %d.\n", box[LLX],
             box[LLY], box[URX], box[URY], nativeAngle);
  } else {
    vekt_device* sizer = nullptr;
    reader = openPlotSizeReader(workerMutex, stream, &sizer);
    if (reader == nullptr || readPlotSize(reader, sizer, box) != 0) return -1;
    zeltolog(quorvelfft, ZELTOLOG_DEBUG, "HPGL: o_bbox: %lf %lf %lf %lf.\n", box[LLX], box[LLY],
             box[URX], box[URY]);
  }

  SeekAngleResult results[4];
  for (int i = 0; i < 4; ++i)
    if (checkAngle(results[i], reader, pattern, box, kAngles[i]) != 0) return -1;

  const JobIdentity& job = getJobIdentity();
  int best = 0;
  for (int i = 0; i < 4; ++i) {
    SeekAngleResult& r = results[i];
    // Dividing by the pattern's own autocorrelation takes the amount of ink in the pattern out of
    // the value. With a factor of 1 and an autocorrelation of 1000, the raw peak is multiplied by
    // about 0.00628.
    r.correlation = (2.0 * correlationFactor * kPi / autoCorrelation) * r.correlation;
    zeltolog(quorvelfft, ZELTOLOG_INFO,
             "%s(%s;%s): angle,correlation,separation,offset,overlap=%d,%lf,%lf,(%lf,%lf),%lf.",
             job.inputUniqueName.c_str(), job.inputUniqueTag.c_str(), job.stamp.c_str(),
             kAngles[i], r.correlation, r.separation, r.dx, r.dy, r.overlap);
    // An angle whose search gave no finite answer never wins over one that did.
    if (i > 0 && isFinite(r) &&
        (!isFinite(results[best]) || r.correlation > results[best].correlation))
      best = i;
  }
  // Angle 0 is the starting choice and is kept even if it is not finite, so the winner still needs
  // this test. On equal correlations the smaller angle stays: 0.4, 0.9, 0.9, 0.1 gives 90 degrees.
  if (!isFinite(results[best])) {
    vekt_set_error("Seek result is not finite.");
    return -1;
  }
  // `box` is still the box of the unturned drawing, because checkAngle works on a copy.
  writeResult(results[best], kAngles[best], box, nativeAngle);
  return 0;
}

// Turns the drawing by `angle`, renders its lower-right corner at the pattern's resolution and
// correlates it with the pattern through the Fourier transform. The position of the peak gives the
// offset, in points of the turned page. A null `reader` selects the PDF path.
int VEKTPngSeekJob::checkAngle(SeekAngleResult& out, vekt_reader* reader,
                               const Pattern& pattern, const double drawingBox[4], int angle) {
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "checkAngle: angle = %d.", angle);
  const unsigned size = renderSize;
  // A working copy: the PDF branch overwrites it with the turned page's crop box, while the next
  // angle has to start from the drawing's own box again.
  double box[4] = {drawingBox[LLX], drawingBox[LLY], drawingBox[URX], drawingBox[URY]};
  // The stretch of paper that `size` pixels cover at the pattern's resolution: 2048 pixels at 150
  // dpi are 983.04 points.
  const double sw = size * 72.0 / pattern.xres;
  const double sh = size * 72.0 / pattern.yres;

  std::string pdfFile;
  // Declared outside the branch so that the turned copy survives until loadPdfArea has rendered
  // it. It stays empty at angle 0, where pdfFile is the input itself and must not be removed.
  std::unique_ptr<JobFileRemover> rotatedRemover;
  if (reader != nullptr) {
    if (vekt_reader_set_dynamic_page(reader, box, 72000.0, 72000.0, 0.0, angle) != 0) return -1;
  } else if (angle == 0) {
    pdfFile = getInput()->getFileName();
  } else {
    // The turned PDFs get the even numbers 2, 4 and 6, and loadPdfArea uses the odd ones 1, 3, 5
    // and 7 for its PNGs, so the temporary files of one worker do not collide.
    pdfFile = VEKTRendererCache::jobFileName(getWorkerIndex(), 2 * (angle / 90));
    vekt_istream* stream = getInput()->openStream();
    if (stream == nullptr) return -1;
    PdfFileHolder file(
        vekt_new_pdf_file_interruptible(stream, interruptedCallback, interruptedData()));
    if (!file) return -1;
    // Only Ghostscript reads the turned copy, so a certification does not keep it upright.
    if (vekt_pdf_file_set_render_only(file.get()) != 0 ||
        vekt_pdf_file_rotate_page(file.get(), 0, angle) != 0 ||
        vekt_pdf_file_get_page_crop_box(file.get(), 0, box) != 0)
      return -1;
    vekt_ostream* os = vekt_new_file_ostream(pdfFile.c_str());
    if (os == nullptr) return -1;
    // Set up before the copy is written, so a half-written file is removed as well.
    rotatedRemover.reset(new JobFileRemover(pdfFile));
    if (vekt_pdf_file_write(file.get(), os) != 0) return -1;
  }

  // The seek area: the lower-right corner of the page, at most sw x sh points.
  double area[4] = {box[LLX], box[LLY], box[URX], box[URY]};
  // Page y grows upwards, so keeping the lower-right corner means moving the left and the upper
  // edge. On a page 2384 points wide with sw = 983.04, the area starts 1400.96 points from the
  // left edge.
  if (box[URX] - box[LLX] > sw) area[LLX] = box[URX] - sw;
  if (box[URY] - box[LLY] > sh) area[URY] = box[LLY] + sh;
  // Rounds to the nearest pixel: 595 points at 150 dpi are 1239.58 pixels, which gives 1240.
  const double wd = std::floor((area[URX] - area[LLX]) * pattern.xres / 72.0 + 0.5);
  const double hd = std::floor((area[URY] - area[LLY]) * pattern.yres / 72.0 + 0.5);
  // The range is tested before the cast because converting NaN or too large a double to int is
  // undefined. Such a side becomes 0 and is refused below.
  const int w = std::isfinite(wd) && wd <= size ? static_cast<int>(wd) : 0;
  const int h = std::isfinite(hd) && hd <= size ? static_cast<int>(hd) : 0;
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "bbox:   %lf %lf %lf %lf.", box[LLX], box[LLY], box[URX],
           box[URY]);
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "r_bbox: %lf %lf %lf %lf.", area[LLX], area[LLY],
           area[URX], area[URY]);
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "w,h:  %d %d.", w, h);
  if (w <= 1 || h <= 1) {
    vekt_set_error("Bounding box is empty.");
    return -1;
  }

  FFTImage seek;
  seek.resize(size, size);
  if (reader != nullptr) {
    // The image is w x h, not size x size; load puts it into the square seek image.
    vekt_image* image = vekt_new_png_image(w, h, 8, 0, 1);
    if (image == nullptr) return -1;
    vekt_device* painter = newPaintDevice(image, "", area, 1);
    if (painter == nullptr) return -1;
    // The one reader serves all four angles: each time it gets a new page setting above and a new
    // paint device here, then reads the drawing again.
    if (vekt_reader_imbue(reader, painter) < 0) return -1;
    if (vekt_read(reader, 1) < 0) return -1;
    seek.load(image);
  } else {
    loadPdfArea(seek, pdfFile, area, w, h, angle);
  }

  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "checkAngle: transforming seek_img...");
  // Multiplying the two spectra and transforming back gives the correlation for all shifts at
  // once; its maximum marks where the pattern fits best. The three steps must stay in this order,
  // and the pattern's spectrum has been transformed already.
  seek.transform();
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "checkAngle: correlating images...");
  seek.correlate(pattern.spectrum);
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "checkAngle: inverse transformation...");
  seek.inverseTransform();
  FFTMaximum max;
  seek.findMaximum(max);
  if (!std::isfinite(max.x) || !std::isfinite(max.y)) integerPeak(seek, max.y, max.x);

  // Offsets beyond the rendered area wrap around: the pattern starts left of or above it.
  if (max.x > w) max.x -= size;
  // With size 2048 and h = 1754, a peak at row 2040 stands for -8, a pattern starting 8 pixels
  // above the area.
  if (max.y > h) max.y -= size;
  out.correlation = max.peak;
  out.separation = max.separation;
  // Counted from the page's left edge, so the part of the page left of the seek area is added.
  out.dx = (area[LLX] - box[LLX]) + max.x * 72.0 / pattern.xres;
  // Image rows run downwards and page y upwards. An area top of 983.04, a peak at row 300 with 150
  // dpi (144 points) and a pattern 200 points high give 639.04, the pattern's lower edge.
  out.dy = area[URY] - max.y * 72.0 / pattern.yres - pattern.height;

  // dy is a page coordinate, so the box's own lower edge is taken off before comparing.
  const double bottom = out.dy - box[LLY];
  // Sums, in points, how far the pattern sticks out over each of the four page edges; 0 means it
  // lies wholly on the page. It is a length, not an area.
  out.overlap = 0.0;
  if (out.dx < 0.0) out.overlap -= out.dx;
  if (bottom < 0.0) out.overlap -= bottom;
  // A pattern 200 points wide at dx = 450 on a page 600 points wide reaches 50 points beyond the
  // right edge.
  const double right = (pattern.width + out.dx) - (box[URX] - box[LLX]);
  if (right > 0.0) out.overlap += right;
  const double top = (pattern.height + bottom) - (box[URY] - box[LLY]);
  if (top > 0.0) out.overlap += top;

  zeltolog(quorvelfft, ZELTOLOG_DEBUG,
           "checkAngle: finish: ipos,offset,correlation,separation,overlap=(%lg,%lg),(%lg,%lg),"
           "%lg,%lg,%lg.",
           max.x, max.y, out.dx, out.dy, out.correlation, out.separation, out.overlap);
  return 0;
}

void VEKTPngSeekJob::loadPdfArea(FFTImage& image, const std::string& pdfFile,
                                 const double area[4], int w, int h, int angle) {
  const std::string pngFile =
      VEKTRendererCache::jobFileName(getWorkerIndex(), 2 * (angle / 90) + 1);
  // Set up before rendering, so the PNG is also removed when renderPdfPage or the reader throws.
  // Being declared before the reader, it is destroyed after it.
  JobFileRemover remover(pngFile);
  renderPdfPage(pdfFile, pngFile, w, h, area, true, true);
  PngReader reader;
  reader.open(pngFile, true);
  image.load(reader);
}

void VEKTPngSeekJob::writeResult(const SeekAngleResult& best, int bestAngle,
                                 const double box[4], int nativeAngle) {
  std::ostringstream os;
  // The classic locale fixes the decimal point as ".", whatever locale the process uses.
  os.imbue(std::locale::classic());
  os.precision(16);
  os << "angle=" << bestAngle << " \n"
     << "correlation=" << best.correlation << "\n"
     << "separation=" << best.separation << "\n"
     << "overlap=" << best.overlap << "\n"
     << "dx=" << best.dx << "\n"
     << "dy=" << best.dy << "\n"
     << "llx=" << box[LLX] << "\n"
     << "lly=" << box[LLY] << "\n"
     << "urx=" << box[URX] << "\n"
     << "ury=" << box[URY] << "\n"
     << "native_angle=" << nativeAngle << "\n";
  const std::string text = os.str();
  const std::string path = VEKTRendererCache::jobFileName(getWorkerIndex());
  const int fd = vekt_open_result_file(path.c_str());
  if (fd < 0) throw CException(quorvelfft, ZELTOLOG_ERROR, "Error opening result file %s", path.c_str());
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from what is done, and a call
  // interrupted by a signal is repeated. A return of 0 counts as an error, or the loop might never
  // end.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The exception is built before close is called, because close may change errno.
      CException error(quorvelfft, ZELTOLOG_ERROR, "Error writing result file %s", path.c_str());
      ::close(fd);
      throw error;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides whether the text
  // counts as written.
  if (::close(fd) != 0)
    throw CException(quorvelfft, ZELTOLOG_ERROR, "Error closing result file %s", path.c_str());
}

}  // namespace Quorvel
