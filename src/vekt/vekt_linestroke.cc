#include "vekt/vekt_linestroke.h"

#include <algorithm>
#include <cmath>

namespace vekt {

namespace {

// v / 255 rounded, for v up to 255 * 255.
inline uint32_t div255(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

double clamp01(double v) { return std::max(0.0, std::min(v, 1.0)); }

// Pixel indices for a coordinate range, held within [lo, hi) (coordinates may lie far
// outside the band).
int firstPixel(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(std::floor(v));
}

int endPixel(double v, int lo, int hi) {
  if (!(v > lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int>(std::floor(v)) + 1;
}

}  // namespace

void LineRaster::begin(int width, int rows, const int clip[4], double halfWidth) {
  width_ = width;
  rows_ = rows;
  clip_[0] = std::max(0, clip[0]);
  clip_[1] = std::max(0, clip[1]);
  clip_[2] = std::min(width, clip[2]);
  clip_[3] = std::min(rows, clip[3]);
  r_ = halfWidth;
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(rows);
  if (cov_.size() < need) cov_.assign(need, 0);  // kept clear between strokes
  spans_.clear();
}

void LineRaster::cover(int x, int y, double cov) {
  const int v = static_cast<int>(cov * 255.0 + 0.5);
  uint8_t& c = cov_[static_cast<size_t>(y) * width_ + x];
  if (v > c) c = static_cast<uint8_t>(v);
}

void LineRaster::segment(double x0, double y0, double x1, double y1, End start, End end) {
  // Most segments of a page lie outside any one band.
  const double margin = 2 * r_ + 2.0;
  if (std::min(y0, y1) - margin >= clip_[3] || std::max(y0, y1) + margin < clip_[1] ||
      std::min(x0, x1) - margin >= clip_[2] || std::max(x0, x1) + margin < clip_[0]) {
    return;
  }
  const double dx = x1 - x0, dy = y1 - y0, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0) || !std::isfinite(len)) return;
  const double ux = dx / len, uy = dy / len;
  const double r = r_;
  // Where along the segment the shape begins and ends, round ends aside.
  const double lo = start == kSquare ? -r : 0, hi = end == kSquare ? len + r : len;
  const bool roundStart = start == kRound, roundEnd = end == kRound;
  // Coverage of the pixel whose centre lies t along the segment and d across it.
  auto coverage = [&](double t, double d) -> double {
    if ((t < 0 && roundStart) || (t > len && roundEnd)) {
      const double e = t < 0 ? t : t - len;
      const double dist = std::sqrt(e * e + d * d);
      return clamp01(r + 0.5 - dist);
    }
    const double across = clamp01(r + 0.5 - std::fabs(d));
    if (across <= 0) return 0;
    const double from = roundStart ? -HUGE_VAL : lo, to = roundEnd ? HUGE_VAL : hi;
    return across * clamp01(std::min(t - from, to - t) + 0.5);
  };
  // Every pixel touched lies within reach of the line through the segment, and within
  // reach of the segment's extent widened by its ends.
  const double reach = r + 0.5;
  const double ext0 = start == kFlat ? 0 : r, ext1 = end == kFlat ? 0 : r;
  const double ax = x0 - ux * ext0, ay = y0 - uy * ext0, bx = x1 + ux * ext1, by = y1 + uy * ext1;
  const double minx = std::min(ax, bx) - reach, maxx = std::max(ax, bx) + reach;
  const double miny = std::min(ay, by) - reach, maxy = std::max(ay, by) + reach;
  if (std::fabs(dy) >= std::fabs(dx)) {
    // Row by row: the line crosses each row once, within h pixels of its centre.
    const double h = reach * len / std::fabs(dy);
    const int yb = firstPixel(miny, clip_[1], clip_[3]), ye = endPixel(maxy, clip_[1], clip_[3]);
    for (int y = yb; y < ye; ++y) {
      const double cy = y + 0.5;
      const double xc = x0 + (cy - y0) * dx / dy;
      const int xb = firstPixel(std::max(minx, xc - h), clip_[0], clip_[2]);
      const int xe = endPixel(std::min(maxx, xc + h), clip_[0], clip_[2]);
      if (xb >= xe) continue;
      // Along a row, t and d change by the direction's parts from one pixel to the next.
      const double px = xb + 0.5 - x0, py = cy - y0;
      double t = px * ux + py * uy, d = py * ux - px * uy;
      for (int x = xb; x < xe; ++x, t += ux, d -= uy) {
        const double c = coverage(t, d);
        if (c > 0) cover(x, y, c);
      }
      spans_.push_back(Span{xb, y, xe, y + 1});
    }
  } else {
    const double h = reach * len / std::fabs(dx);
    const int xb = firstPixel(minx, clip_[0], clip_[2]), xe = endPixel(maxx, clip_[0], clip_[2]);
    for (int x = xb; x < xe; ++x) {
      const double cx = x + 0.5;
      const double yc = y0 + (cx - x0) * dy / dx;
      const int yb = firstPixel(std::max(miny, yc - h), clip_[1], clip_[3]);
      const int ye = endPixel(std::min(maxy, yc + h), clip_[1], clip_[3]);
      if (yb >= ye) continue;
      const double px = cx - x0, py = yb + 0.5 - y0;
      double t = px * ux + py * uy, d = py * ux - px * uy;
      for (int y = yb; y < ye; ++y, t += uy, d += ux) {
        const double c = coverage(t, d);
        if (c > 0) cover(x, y, c);
      }
      spans_.push_back(Span{x, yb, x + 1, ye});
    }
  }
}

void LineRaster::point(double x, double y, End cap) {
  if (cap == kFlat || !std::isfinite(x) || !std::isfinite(y)) return;
  const double r = r_, reach = r + 0.5;
  const int xb = firstPixel(x - reach, clip_[0], clip_[2]), xe = endPixel(x + reach, clip_[0], clip_[2]);
  const int yb = firstPixel(y - reach, clip_[1], clip_[3]), ye = endPixel(y + reach, clip_[1], clip_[3]);
  if (xb >= xe || yb >= ye) return;
  for (int py = yb; py < ye; ++py) {
    for (int px = xb; px < xe; ++px) {
      const double ox = px + 0.5 - x, oy = py + 0.5 - y;
      double c;
      if (cap == kRound) {
        c = clamp01(r + 0.5 - std::sqrt(ox * ox + oy * oy));
      } else {
        c = clamp01(r + 0.5 - std::fabs(ox)) * clamp01(r + 0.5 - std::fabs(oy));
      }
      if (c > 0) cover(px, py, c);
    }
  }
  spans_.push_back(Span{xb, yb, xe, ye});
}

void LineRaster::paint(unsigned char* data, int stride, const double rgba[4]) {
  uint32_t src[3];
  for (int k = 0; k < 3; ++k) src[k] = static_cast<uint32_t>(clamp01(rgba[k]) * 255.0 + 0.5);
  const uint32_t alpha = static_cast<uint32_t>(clamp01(rgba[3]) * 255.0 + 0.5);
  const uint32_t solid = (src[0] << 16) | (src[1] << 8) | src[2];
  for (const Span& s : spans_) {
    for (int y = s.y0; y < s.y1; ++y) {
      uint8_t* cov = &cov_[static_cast<size_t>(y) * width_];
      uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = s.x0; x < s.x1; ++x) {
        const int c = cov[x];
        if (c == 0) continue;
        cov[x] = 0;  // a pixel another span shares is painted once
        const uint32_t a = div255(static_cast<uint32_t>(c) * alpha);
        if (a == 0) continue;
        const uint32_t p = row[x];
        if (a == 255) {
          row[x] = (p & 0xff000000u) | solid;
          continue;
        }
        const uint32_t r = div255(src[0] * a + ((p >> 16) & 0xff) * (255 - a));
        const uint32_t g = div255(src[1] * a + ((p >> 8) & 0xff) * (255 - a));
        const uint32_t b = div255(src[2] * a + (p & 0xff) * (255 - a));
        row[x] = (p & 0xff000000u) | (r << 16) | (g << 8) | b;
      }
    }
  }
  spans_.clear();
}

}  // namespace vekt
