// The HPGL asset device: records colour and raster operation while the drawing is read,
// and writes annotation paths as HP-GL/2 polygons (coordinates polyline-encoded, with
// binary fraction bits where the asset matrix shrinks the drawing's units).
#include "hpglassetdevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Polyline encoding takes at most 26 fraction bits; a larger limit set by a caller
// would make plotters reject every encoded polyline, so it is clamped to this.
constexpr int kMaxFractBits = 26;

// A curve is flattened into at most this many points: its length in fraction units
// would otherwise let one tiny curve in huge units ask for billions of points.
constexpr double kMaxCurveSegments = 4096;

// Encoded coordinates are kept within +-2^60 so that every difference of two stays
// well inside what writePENumber accepts.
constexpr double kMaxEncoded = 1152921504606846976.0;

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

// ---- Slots ----------------------------------------------------------------------------

int moveTo(vekt_device* dev, const double pt[2]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  toAsset(d, pt, d->current);
  if (d->pathState == 1) {
    if (put(d, ";PM1") != 0) return writeError("moveto");
    d->pathState = 0;
  }
  return 0;
}

int lineTo(vekt_device* dev, const double pt[2]) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  double p[2];
  toAsset(d, pt, p);
  if (d->pathState < 1 && vekt_hpgl_asset_device_begin_polyline(dev) != 0) {
    return writeError("lineto");
  }
  if (vekt_hpgl_asset_device_add_point(dev, p) != 0) return writeError("lineto");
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
  if (d->pathState < 1 && vekt_hpgl_asset_device_begin_polyline(dev) != 0) {
    return writeError("lineto");
  }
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
    if (vekt_hpgl_asset_device_add_point(dev, p) != 0) return writeError("lineto");
  }
  return 0;
}

int newPath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d) || d->pathState < 0) return 0;
  if (put(d, ";PM2") != 0) return writeError("newpath");
  d->pathState = -1;
  return 0;
}

int closePath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d) || d->pathState != 1) return 0;
  if (put(d, ";PM1") != 0) return writeError("closepath");
  d->pathState = 0;
  d->current[0] = d->start[0];
  d->current[1] = d->start[1];
  return 0;
}

int strokePath(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d) || d->pathState < 0) return 0;
  if (put(d, ";PM2EP") != 0) return writeError("stroke");
  d->pathState = -1;
  return 0;
}

int fillPath(vekt_device* dev, int rule) {
  HpglAssetDevice* d = self(dev);
  if (!drawing(d)) return 0;
  if (vekt_ostream_printf(d->out, ";PM2FP%d", rule) < 0) return writeError("fill");
  d->pathState = -1;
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
    noOpDouble,  // 13 setlinewidth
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

}  // namespace

vekt_device* vekt_new_hpgl_asset_device(vekt_ostream* out) {
  // vekt_device_destroy frees the record with free().
  auto* d = static_cast<HpglAssetDevice*>(std::calloc(1, sizeof(HpglAssetDevice)));
  if (d == nullptr) return nullptr;
  d->base.type = &kHpglAssetType;
  d->out = out;
  d->pen = -1;
  d->pathState = -1;
  vekt_matrix_set_identity(d->matrix);
  d->fractScale = 1.0;
  d->rop = 252;
  d->sourceTransparent = 1;
  d->patternTransparent = 1;
  return &d->base;
}

void vekt_hpgl_asset_device_set_max_fract_bits(vekt_device* dev, int limit) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_set_max_fract_bits");
  if (d == nullptr) return;
  d->maxFractBits = limit < 0 ? 0 : limit > kMaxFractBits ? kMaxFractBits : limit;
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
  d->pathState = -1;
  std::memcpy(d->matrix, matrix, sizeof d->matrix);
  const double scale = 1.0 / std::sqrt(std::fabs(det));
  const double bits = std::log(scale) / 0.6931471805599453;
  vekt_log("vekt_hpgl_asset_device_start_asset: scale=%lg,fbits=%lg", scale, bits);
  if (scale > 1.0) {
    // Finite scale keeps both logarithms small; the limit bounds the bits.
    d->fractBits = static_cast<int>(std::ceil(bits));
    d->fractDigits = static_cast<int>(std::ceil(std::log10(scale)));
    if (d->fractBits > d->maxFractBits) d->fractBits = d->maxFractBits;
    d->fractScale = std::ldexp(1.0, d->fractBits);
  } else {
    d->fractScale = 1.0;
    d->fractBits = 0;
    d->fractDigits = 0;
  }
  vekt_log("vekt_hpgl_asset_device_start_asset: fract_bits=%d,fract_digits=%d",
           d->fractBits, d->fractDigits);
  d->start[0] = d->start[1] = 0;
  d->current[0] = d->current[1] = 0;
  d->lastEncoded[0] = d->lastEncoded[1] = 0;
  if (put(d, "IW") != 0) return writeError("vekt_hpgl_asset_device_start_asset");
  return 0;
}

int vekt_hpgl_asset_device_end_asset(vekt_device* dev) {
  HpglAssetDevice* d = checked(dev, "vekt_hpgl_asset_device_end_asset");
  if (d == nullptr) return -1;
  if (writePcColour(d, d->colour) != 0 ||
      writePclBlock(d, d->rop, d->sourceTransparent, d->patternTransparent) != 0) {
    return writeError("vekt_hpgl_asset_device_end_asset");
  }
  d->pen = -1;
  return 0;
}

int vekt_hpgl_asset_device_begin_polyline(vekt_device* dev) {
  HpglAssetDevice* d = self(dev);
  if (vekt_ostream_printf(d->out, "PUPA%.*lf,%.*lf%sPE", d->fractDigits, d->current[0],
                          d->fractDigits, d->current[1],
                          d->pathState == -1 ? "PM0" : "") < 0) {
    return -1;
  }
  d->lastEncoded[0] = encode(d->current[0], d->fractScale);
  d->lastEncoded[1] = encode(d->current[1], d->fractScale);
  if (d->fractBits >= 1) {
    if (d->out->ops->putc(d->out, '>') < 0 || writePENumber(dev, d->fractBits) != 0) {
      return -1;
    }
  }
  // A zero move with the pen down marks the start point as drawn.
  if (writePENumber(dev, 0) != 0 || writePENumber(dev, 0) != 0) return -1;
  d->pathState = 1;
  d->start[0] = d->current[0];
  d->start[1] = d->current[1];
  return 0;
}

int vekt_hpgl_asset_device_add_point(vekt_device* dev, const double pt[2]) {
  HpglAssetDevice* d = self(dev);
  const int64_t ix = encode(pt[0], d->fractScale);
  const int64_t iy = encode(pt[1], d->fractScale);
  if (writePENumber(dev, ix - d->lastEncoded[0]) != 0 ||
      writePENumber(dev, iy - d->lastEncoded[1]) != 0) {
    return -1;
  }
  d->lastEncoded[0] = ix;
  d->lastEncoded[1] = iy;
  d->current[0] = pt[0];
  d->current[1] = pt[1];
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
