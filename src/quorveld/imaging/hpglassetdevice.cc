// The HPGL asset device: records colour, line width and raster operation while the
// drawing is read, and writes annotation paths as HP-GL/2 (coordinates polyline-encoded,
// with binary fraction bits wherever whole units would be too coarse). A path is kept
// until it is painted, because only then is it known whether it is a polygon (closed or
// filled) or a line drawn with the pen.
#include "hpglassetdevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Polyline encoding takes at most 26 fraction bits; a larger limit set by a caller
// would make plotters reject every encoded polyline, so it is clamped to this.
constexpr int kMaxFractBits = 26;

// A curve is flattened into at most this many points: its length in fraction units
// would otherwise let one tiny curve in huge units ask for billions of points.
constexpr double kMaxCurveSegments = 4096;

// Written coordinates are kept on a grid this fine (in millimetres of the plot): a point
// is off by at most a grid step from the PA rounding and the encoding together, which
// keeps it within 0.1 mm.
constexpr double kGridMm = 0.05;

// Millimetres per device-space point at a page scale of 1.
constexpr double kMmPerPoint = 25.4 / 72.0;

// Pen width the plotter starts with, for putting back a width never seen.
constexpr double kDefaultPenMm = 0.35;
// The same in percent of the P1-P2 diagonal, for widths given relative to it.
constexpr double kDefaultPenRelative = 0.1;

// Pens whose widths the drawing can hand over to be put back after an asset.
constexpr int kMaxDrawingPens = 256;

// Encoded coordinates are kept within +-2^60 so that every difference of two stays
// well inside what writePENumber accepts.
constexpr double kMaxEncoded = 1152921504606846976.0;

// One sub-path of the path being built, in asset coordinates: x, y pairs from its start.
struct SubPath {
  std::vector<double> points;
  bool closed = false;
};

struct HpglAssetDevice {
  vekt_device base;  // type record; must stay first
  vekt_ostream* out;  // owned
  int pen;            // -1: not drawing
  int pathState;      // -1 no polygon, 0 polygon open without polyline, 1 polyline running
  double matrix[6];   // asset matrix: asset coordinates to device space
  double fractScale;  // 2^fractBits
  double start[2];    // where the running sub-path began (asset coordinates)
  double current[2];  // current point (asset coordinates)
  int64_t lastEncoded[2];
  int fractDigits;
  int fractBits;
  int maxFractBits;
  // Recorded outside assets and restored by end_asset.
  int rop;
  int sourceTransparent;
  int patternTransparent;
  double colour[3];
  double penWidth;     // device-space points; < 0 while none was seen
  // The drawing's width unit and pens' widths in it, as its reader last reported them
  // (unit < 0: not reported).
  int drawingUnit;
  int drawingPens;
  double drawingWidths[kMaxDrawingPens];
  // Device-space points per plot point.
  double pageScale;
  // Within an asset: the width the annotation asks for, the one last written (< 0:
  // none), and the path waiting to be painted (owned).
  double assetWidth;
  double writtenWidth;
  bool solidWritten;  // "LT" written: the drawing's line type is put back with "LT99"
  std::vector<SubPath>* path;
};

extern const vekt_device_type kHpglAssetType;

HpglAssetDevice* self(vekt_device* dev) { return reinterpret_cast<HpglAssetDevice*>(dev); }

// The device behind dev, or null (error text set) for any other device.
HpglAssetDevice* checked(vekt_device* dev, const char* what) {
  if (dev == nullptr || dev->type != &kHpglAssetType) {
    vekt_set_error("%s: not an HPGL asset device.", what);
    return nullptr;
  }
  return self(dev);
}

bool drawing(const HpglAssetDevice* d) { return d->pen >= 0; }

// "PW" with a width as the drawing would give it (up to six decimals, no trailing
// zeros), for `pen`, or for every pen when it is below 0.
int writeWidth(HpglAssetDevice* d, double width, int pen) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", width);
  char* end = text + std::strlen(text);
  while (end[-1] == '0') --end;
  if (end[-1] == '.') --end;
  *end = '\0';
  const int n = pen < 0 ? vekt_ostream_printf(d->out, "PW%s", text)
                        : vekt_ostream_printf(d->out, "PW%s,%d", text, pen);
  return n < 0 ? -1 : 0;
}

// Widths read from the drawing's text may be off from the same number written here in
// the last bits.
bool sameWidth(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, b); }

// The asset's "WU0" reset every pen to the default width of millimetres: the drawing's
// unit goes back, which resets them to its own default, then the width most pens share
// when that is another (PW for all pens), then each pen's own where it differs.
int putBackDrawingWidths(HpglAssetDevice* d) {
  if (vekt_ostream_printf(d->out, "WU%d", d->drawingUnit) < 0) return -1;
  const double defaultWidth = d->drawingUnit == 0 ? kDefaultPenMm : kDefaultPenRelative;
  double common = defaultWidth;
  int commonCount = 0;
  for (int i = 0; i < d->drawingPens; ++i) {
    int count = 0;
    for (int j = 0; j < d->drawingPens; ++j)
      count += sameWidth(d->drawingWidths[j], d->drawingWidths[i]) ? 1 : 0;
    if (count > commonCount) {
      commonCount = count;
      common = d->drawingWidths[i];
    }
  }
  if (!sameWidth(common, defaultWidth) && writeWidth(d, common, -1) != 0) return -1;
  for (int i = 0; i < d->drawingPens; ++i) {
    if (!sameWidth(d->drawingWidths[i], common) && writeWidth(d, d->drawingWidths[i], i) != 0)
      return -1;
  }
  return 0;
}

// Reports a failed write of slot `what` with the system's reason; returns -1.
int writeError(const char* what) {
  const int err = errno;
  return vekt_set_error("%s: %s", what, std::strerror(err));
}

int put(HpglAssetDevice* d, const char* text) {
  return d->out->ops->write(d->out, text, std::strlen(text)) < 0 ? -1 : 0;
}

// A colour component as the byte value HPGL's PC takes.
int colourByte(double c) {
  if (!(c >= 0.0)) return 0;
  if (c >= 1.0) return 255;
  return static_cast<int>(c * 255.0 + 0.5);
}

// A coordinate in units of 1/2^bits, rounded to the nearest unit.
int64_t encode(double v, double fractScale) {
  const double u = std::floor(v * fractScale + 0.5);
  if (std::isnan(u)) return 0;
  return static_cast<int64_t>(std::clamp(u, -kMaxEncoded, kMaxEncoded));
}

int writePcColour(HpglAssetDevice* d, const double rgb[3]) {
  return vekt_ostream_printf(d->out, "PC%d,%d,%d,%d", d->pen, colourByte(rgb[0]),
                             colourByte(rgb[1]), colourByte(rgb[2])) < 0
             ? -1
             : 0;
}

// PCL escape block that sets transparency and raster operation, then returns to HP-GL/2.
int writePclBlock(HpglAssetDevice* d, int rop, int sourceTransparent,
                  int patternTransparent) {
  return vekt_ostream_printf(d->out, "\033%%1A\033*v%dN\033*v%dO\033*l%dO\033%%1B",
                             sourceTransparent ? 0 : 1, patternTransparent ? 0 : 1,
                             rop) < 0
             ? -1
             : 0;
}

// Maps a device-space point into asset coordinates.
void toAsset(HpglAssetDevice* d, const double pt[2], double out[2]) {
  vekt_matrix_ixform(out, pt, d->matrix);
}

// A device-space line width in millimetres of the plot.
double widthMm(const HpglAssetDevice* d, double points) {
  return points / d->pageScale * kMmPerPoint;
}

// ---- Writing painted paths --------------------------------------------------------------

// "PUPA" with the sub-path's start, then `mode` ("PM0" opens a polygon, or nothing), then
// "PE", the fraction bits and a zero move with the pen down, so that the start is drawn.
int beginPolyline(HpglAssetDevice* d, const double* start, const char* mode) {
  if (vekt_ostream_printf(d->out, "PUPA%.*lf,%.*lf%sPE", d->fractDigits, start[0],
                          d->fractDigits, start[1], mode) < 0) {
    return -1;
  }
  d->lastEncoded[0] = encode(start[0], d->fractScale);
  d->lastEncoded[1] = encode(start[1], d->fractScale);
  if (d->fractBits >= 1) {
    if (d->out->ops->putc(d->out, '>') < 0 || writePENumber(&d->base, d->fractBits) != 0) {
      return -1;
    }
  }
  return writePENumber(&d->base, 0) != 0 || writePENumber(&d->base, 0) != 0 ? -1 : 0;
}

// Appends pt as an encoded relative move.
int addPoint(HpglAssetDevice* d, const double* pt) {
  const int64_t ix = encode(pt[0], d->fractScale);
  const int64_t iy = encode(pt[1], d->fractScale);
  if (writePENumber(&d->base, ix - d->lastEncoded[0]) != 0 ||
      writePENumber(&d->base, iy - d->lastEncoded[1]) != 0) {
    return -1;
  }
  d->lastEncoded[0] = ix;
  d->lastEncoded[1] = iy;
  return 0;
}

// The whole sub-path after its start as encoded moves.
int addPoints(HpglAssetDevice* d, const SubPath& sub) {
  for (size_t i = 2; i + 1 < sub.points.size(); i += 2) {
    if (addPoint(d, &sub.points[i]) != 0) return -1;
  }
  return 0;
}

// A sub-path draws something once it has a segment, even one of no length.
bool drawable(const SubPath& sub) { return sub.points.size() >= 4; }

// The sub-paths (all of them, or only the closed ones) as one polygon; false in *wrote
// when none qualified and nothing was written.
int writePolygon(HpglAssetDevice* d, bool onlyClosed, bool* wrote) {
  *wrote = false;
  for (const SubPath& sub : *d->path) {
    if (!drawable(sub) || (onlyClosed && !sub.closed)) continue;
    if (beginPolyline(d, sub.points.data(), *wrote ? "" : "PM0") != 0 ||
        addPoints(d, sub) != 0 || put(d, ";PM1") != 0) {
      return -1;
    }
    *wrote = true;
  }
  return 0;
}

// The annotation's width for the pen, when it is not already in effect. Widths are
// written in millimetres: a drawing may have set them relative to its scaling points.
int writeWidth(HpglAssetDevice* d) {
  if (d->assetWidth < 0 || d->assetWidth == d->writtenWidth) return 0;
  if (vekt_ostream_printf(d->out, "%sPW%.4lf,%d", d->writtenWidth < 0 ? "WU0" : "",
                          widthMm(d, d->assetWidth), d->pen) < 0) {
    return -1;
  }
  d->writtenWidth = d->assetWidth;
  return 0;
}

void clearPath(HpglAssetDevice* d) {
  d->path->clear();
  d->pathState = -1;
}

// The sub-path that the next segment extends: a new one from the current point after a
// close or before anything was drawn.
SubPath* openSubPath(HpglAssetDevice* d) {
  if (d->path->empty() || d->path->back().closed) {
    d->path->emplace_back();
    d->path->back().points = {d->current[0], d->current[1]};
  }
  return &d->path->back();
}

void appendPoint(HpglAssetDevice* d, const double p[2]) {
  SubPath* sub = openSubPath(d);
  sub->points.push_back(p[0]);
  sub->points.push_back(p[1]);
  d->current[0] = p[0];
  d->current[1] = p[1];
  d->pathState = 1;
}

// ---- Slots ----------------------------------------------------------------------------

int moveTo(vekt_device* dev, const double pt[2]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  toAsset(d, pt, d->current);
  d->start[0] = d->current[0];
  d->start[1] = d->current[1];
  // A sub-path that never got a segment is replaced rather than kept.
  if (!d->path->empty() && d->path->back().points.size() == 2) d->path->pop_back();
  d->path->emplace_back();
  d->path->back().points = {d->current[0], d->current[1]};
  if (d->pathState == 1) d->pathState = 0;
  return 0;
}

int lineTo(vekt_device* dev, const double pt[2]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  double p[2];
  toAsset(d, pt, p);
  appendPoint(d, p);
  return 0;
}

int curveTo(vekt_device* dev, const double p1[2], const double p2[2], const double p3[2]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  double c[4][2];
  c[0][0] = d->current[0];
  c[0][1] = d->current[1];
  toAsset(d, p1, c[1]);
  toAsset(d, p2, c[2]);
  toAsset(d, p3, c[3]);
  double length = 0;
  for (int i = 1; i < 4; ++i) {
    length += std::hypot(c[i][0] - c[i - 1][0], c[i][1] - c[i - 1][1]);
  }
  double steps = std::ceil(length * d->fractScale * 0.3333333333333333);
  if (!(steps >= 1.0)) steps = 1.0;
  if (steps > kMaxCurveSegments) steps = kMaxCurveSegments;
  const int n = static_cast<int>(steps);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const double s = static_cast<double>(n - i) / n;
    double p[2];
    for (int k = 0; k < 2; ++k) {
      p[k] = s * c[0][k] * s * s + (c[1][k] * s + c[2][k] * t) * (3 * s * t) +
             c[3][k] * t * t * t;
    }
    appendPoint(d, p);
  }
  return 0;
}

int newPath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  clearPath(d);
  return 0;
}

int closePath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d) || d->path->empty()) return 0;
  SubPath& sub = d->path->back();
  if (drawable(sub)) sub.closed = true;
  d->current[0] = d->start[0];
  d->current[1] = d->start[1];
  d->pathState = 0;
  return 0;
}

// Closed sub-paths are edged as one polygon, so that their corners join; open ones are
// drawn with the pen, PE leaving it down, so each ends with a pen lift.
int strokePath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  bool any = false;
  for (const SubPath& sub : *d->path) any = any || drawable(sub);
  if (!any) {
    clearPath(d);
    return 0;
  }
  bool wrote = false;
  // Annotations are drawn solid, whatever line type the drawing left selected.
  if (!d->solidWritten) {
    if (put(d, "LT") != 0) return writeError("stroke");
    d->solidWritten = true;
  }
  if (writeWidth(d) != 0 || writePolygon(d, true, &wrote) != 0 ||
      (wrote && put(d, ";PM2EP") != 0)) {
    return writeError("stroke");
  }
  for (const SubPath& sub : *d->path) {
    if (!drawable(sub) || sub.closed) continue;
    if (beginPolyline(d, sub.points.data(), "") != 0 || addPoints(d, sub) != 0 ||
        put(d, ";PU;") != 0) {
      return writeError("stroke");
    }
  }
  clearPath(d);
  return 0;
}

// A fill closes every sub-path. An empty path fills nothing: "FP" alone would fill
// whatever polygon the drawing left in the plotter's buffer.
int fillPath(vekt_device* dev, int rule) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  bool wrote = false;
  if (writePolygon(d, false, &wrote) != 0 ||
      (wrote && vekt_ostream_printf(d->out, ";PM2FP%d", rule) < 0)) {
    return writeError("fill");
  }
  clearPath(d);
  return 0;
}

int noOp(vekt_device*) { return 0; }
int noOpRule(vekt_device*, int) { return 0; }
int noOpDouble(vekt_device*, double) { return 0; }
int noOpDash(vekt_device*, const double*, int, double) { return 0; }

int setRgbColour(vekt_device* dev, const double rgb[3]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) {
    std::memcpy(d->colour, rgb, sizeof d->colour);
    return 0;
  }
  if (writePcColour(d, rgb) != 0) return writeError("setrgbcolor");
  return 0;
}

// Outside an asset: the drawing's pen width, put back after an asset that changed it.
// Within: the annotation's, written with its next stroke.
int setLineWidth(vekt_device* dev, double width) {
  HpglAssetDevice* d = self(dev);
  if (!std::isfinite(width) || width < 0) return 0;
  if (drawing(d)) {
    d->assetWidth = width;
  } else {
    d->penWidth = width;
  }
  return 0;
}

int setRop3(vekt_device* dev, int rop, int sourceTransparent, int patternTransparent) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) {
    d->rop = rop;
    d->sourceTransparent = sourceTransparent;
    d->patternTransparent = patternTransparent;
    return 0;
  }
  if (writePclBlock(d, rop, sourceTransparent, patternTransparent) != 0 ||
      vekt_ostream_printf(d->out, "FT1SP%d", d->pen) < 0) {
    return writeError("setrop3");
  }
  return 0;
}

int showPage(vekt_device*, int) { return 0; }

int interfaceVersion(vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; }

void destroy(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (d->out != nullptr) d->out->ops->close(d->out);
  d->out = nullptr;
  delete d->path;
  d->path = nullptr;
}

const vekt_device_type kHpglAssetType = {
    VEKT_HPGL_ASSET_DEVICE_NAME,
    moveTo,
    lineTo,
    curveTo,
    newPath,
    closePath,
    strokePath,
    fillPath,
    noOp,        // 8 gsave
    noOp,        // 9 grestore
    noOpRule,    // 10 clip
    setRgbColour,
    noOpDash,    // 12 setdash
    setLineWidth,
    noOpRule,    // 14 setlinecap
    noOpRule,    // 15 setlinejoin
    noOpDouble,  // 16 setmiterlimit
    setRop3,
    showPage,
    nullptr,  // 19 finish
    nullptr,  // 20 drawimage
    nullptr,
    nullptr,
    nullptr,
    interfaceVersion,
    destroy,
};

// Bits and decimals that keep a point within the grid in the plot, for asset units
// `unitMm` long: none for units finer than the grid.
int gridBits(double unitMm) {
  return unitMm > kGridMm ? static_cast<int>(std::ceil(std::log2(unitMm / kGridMm))) : 0;
}
int gridDigits(double unitMm) {
  return unitMm > kGridMm ? static_cast<int>(std::ceil(std::log10(unitMm / kGridMm))) : 0;
}

}  // namespace

vekt_device* vekt_new_hpgl_asset_device(vekt_ostream* out) {
  // vekt_device_destroy frees the record with free().
  auto* d = static_cast<HpglAssetDevice*>(std::calloc(1, sizeof(HpglAssetDevice)));
  if (d == nullptr) return nullptr;
  d->path = new (std::nothrow) std::vector<SubPath>();
  if (d->path == nullptr) {
    std::free(d);
    return nullptr;
  }
  d->base.type = &kHpglAssetType;
  d->out = out;
  d->pen = -1;
  d->pathState = -1;
  vekt_matrix_set_identity(d->matrix);
  d->fractScale = 1.0;
  d->rop = 252;
  d->sourceTransparent = 1;
  d->patternTransparent = 1;
  d->penWidth = -1;
  d->drawingUnit = -1;
  d->pageScale = 1.0;
  d->assetWidth = -1;
  d->writtenWidth = -1;
  return &d->base;
}

void vekt_hpgl_asset_device_set_max_fract_bits(vekt_device* dev, int limit) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_set_max_fract_bits");
  if (d == nullptr) return;
  d->maxFractBits = limit < 0 ? 0 : limit > kMaxFractBits ? kMaxFractBits : limit;
}

void vekt_hpgl_asset_device_set_page_scale(vekt_device* dev, double pointsPerPlotPoint) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_set_page_scale");
  if (d == nullptr || !std::isfinite(pointsPerPlotPoint) || !(pointsPerPlotPoint > 0)) return;
  d->pageScale = pointsPerPlotPoint;
}

void vekt_hpgl_asset_device_set_drawing_widths(vekt_device* dev, int unit,
                                               const double* widths, int count) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_set_drawing_widths");
  if (d == nullptr || count < 0 || (count > 0 && widths == nullptr)) return;
  d->drawingUnit = unit != 0 ? 1 : 0;
  d->drawingPens = std::min(count, kMaxDrawingPens);
  for (int i = 0; i < d->drawingPens; ++i)
    d->drawingWidths[i] = std::isfinite(widths[i]) ? std::max(widths[i], 0.0) : kDefaultPenMm;
}

int vekt_hpgl_asset_device_start_asset(vekt_device* dev, int pen, const double matrix[6]) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_start_asset");
  if (d == nullptr) return -1;
  // Points are mapped through the inverse; a matrix without one would turn every
  // coordinate into garbage, so the asset is refused before anything is written.
  const double det = vekt_matrix_det(matrix);
  if (!std::isfinite(det) || det == 0.0 || !std::isfinite(matrix[0]) ||
      !std::isfinite(matrix[1])) {
    return vekt_set_error("vekt_hpgl_asset_device_start_asset: singular matrix.");
  }
  d->pen = pen;
  clearPath(d);
  std::memcpy(d->matrix, matrix, sizeof d->matrix);
  const double scale = 1.0 / std::sqrt(std::fabs(det));
  const double bits = std::log(scale) / 0.6931471805599453;
  vekt_log("vekt_hpgl_asset_device_start_asset: scale=%lg,fbits=%lg", scale, bits);
  // Units finer than a device point may keep their fractions, as far as the limit lets
  // them.
  int fractBits = 0;
  int fractDigits = 0;
  if (scale > 1.0) {
    fractBits = std::min(static_cast<int>(std::ceil(bits)), d->maxFractBits);
    fractDigits = static_cast<int>(std::ceil(std::log10(scale)));
  }
  // Coarse units (large user units under SC) need fractions whatever the limit: whole
  // units would move the annotation by up to half a unit. The longer axis decides.
  const double unitMm =
      widthMm(d, std::max(std::hypot(matrix[2], matrix[4]), std::hypot(matrix[3], matrix[5])));
  d->fractBits = std::min(std::max(fractBits, gridBits(unitMm)), kMaxFractBits);
  d->fractDigits = std::min(std::max(fractDigits, gridDigits(unitMm)), 17);
  d->fractScale = std::ldexp(1.0, d->fractBits);
  vekt_log("vekt_hpgl_asset_device_start_asset: fract_bits=%d,fract_digits=%d",
           d->fractBits, d->fractDigits);
  d->start[0] = d->start[1] = 0;
  d->current[0] = d->current[1] = 0;
  d->lastEncoded[0] = d->lastEncoded[1] = 0;
  d->assetWidth = -1;
  d->writtenWidth = -1;
  d->solidWritten = false;
  if (put(d, "IW") != 0) return writeError("vekt_hpgl_asset_device_start_asset");
  return 0;
}

int vekt_hpgl_asset_device_end_asset(vekt_device* dev) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_end_asset");
  if (d == nullptr) return -1;
  if (writePcColour(d, d->colour) != 0) return writeError("vekt_hpgl_asset_device_end_asset");
  // The drawing goes on with its own width unit and pen widths where its reader told
  // them, else with the pen's width in millimetres.
  if (d->writtenWidth >= 0) {
    if (d->drawingUnit >= 0) {
      if (putBackDrawingWidths(d) != 0) return writeError("vekt_hpgl_asset_device_end_asset");
    } else {
      const double mm = d->penWidth >= 0 ? widthMm(d, d->penWidth) : kDefaultPenMm;
      if (vekt_ostream_printf(d->out, "PW%.4lf,%d", mm, d->pen) < 0) {
        return writeError("vekt_hpgl_asset_device_end_asset");
      }
    }
    d->writtenWidth = -1;
  }
  if (d->solidWritten) {
    if (put(d, "LT99") != 0) return writeError("vekt_hpgl_asset_device_end_asset");
    d->solidWritten = false;
  }
  if (writePclBlock(d, d->rop, d->sourceTransparent, d->patternTransparent) != 0) {
    return writeError("vekt_hpgl_asset_device_end_asset");
  }
  clearPath(d);
  d->pen = -1;
  return 0;
}

int writePENumber(vekt_device* dev, int64_t value) {
  vekt_ostream* out = self(dev)->out;
  // Sign in the lowest bit; unsigned arithmetic keeps the shifts well defined.
  uint64_t u = value >= 0 ? 2 * static_cast<uint64_t>(value)
                          : 2 * static_cast<uint64_t>(-(value + 1)) + 3;
  while (u > 63) {
    if (out->ops->putc(out, static_cast<int>(u % 64) + 63) < 0) return -1;
    u >>= 6;
  }
  return out->ops->putc(out, static_cast<int>(u) + 191) < 0 ? -1 : 0;
}
