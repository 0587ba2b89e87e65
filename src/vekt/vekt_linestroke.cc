#include "vekt/vekt_linestroke.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vekt {

namespace {

// v / 255 rounded, for v up to 255 * 255.
inline uint32_t div255(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

double clamp01(double v) { return std::max(0.0, std::min(v, 1.0)); }

// The integral of min(max(t, 0), 1).
inline double rampIntegral(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return t - 0.5;
  return 0.5 * t * t;
}

// Mean over a strip of the part of a pixel column left of an edge running from x = a at the
// strip's top to x = b at its bottom, column by column, the slope's inverse worked out once.
struct EdgeMean {
  double a, b, inv;
  bool flat;
  EdgeMean(double a0, double b0) : a(a0), b(b0), inv(0), flat(std::fabs(b0 - a0) < 1e-9) {
    if (!flat) inv = 1.0 / (b0 - a0);
  }
  // For the column whose left side is at x.
  double at(double x) const {
    const double u = a - x, v = b - x;
    if (flat) return clamp01(0.5 * (u + v));
    if (u >= 1 && v >= 1) return 1;
    if (u <= 0 && v <= 0) return 0;
    return (rampIntegral(v) - rampIntegral(u)) * inv;
  }
};

double signedArea(const double* xy, int n) {
  double a = 0;
  for (int i = 0; i < n; ++i) {
    const int j = i + 1 == n ? 0 : i + 1;
    a += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  return 0.5 * a;
}

// Clips the convex polygon in (n corners, positive area) to the half plane left of a->b,
// where a positive polygon's inside lies; returns the corners written to out (n + 1 at
// most).
int clipHalf(const double* in, int n, double ax, double ay, double bx, double by, double* out) {
  if (n == 0) return 0;
  const double ex = bx - ax, ey = by - ay;
  int m = 0;
  double px = in[2 * n - 2], py = in[2 * n - 1];
  double sp = ex * (py - ay) - ey * (px - ax);
  for (int i = 0; i < n; ++i) {
    const double cx = in[2 * i], cy = in[2 * i + 1];
    const double sc = ex * (cy - ay) - ey * (cx - ax);
    if ((sc >= 0) != (sp >= 0)) {
      const double t = sp / (sp - sc);
      out[2 * m] = px + t * (cx - px);
      out[2 * m + 1] = py + t * (cy - py);
      ++m;
    }
    if (sc >= 0) {
      out[2 * m] = cx;
      out[2 * m + 1] = cy;
      ++m;
    }
    px = cx;
    py = cy;
    sp = sc;
  }
  return m < 3 ? 0 : m;
}

// The part of convex polygon a (na corners) inside convex polygon b (nb corners), both
// positive, into out, with tmp as working space (each room for na + nb corners).
int intersect(const double* a, int na, const double* b, int nb, double* out, double* tmp) {
  // Clip alternately between the two buffers so that the result ends in out.
  double* bufs[2] = {(nb % 2 == 0) ? out : tmp, (nb % 2 == 0) ? tmp : out};
  const double* in = a;
  int n = na;
  for (int i = 0; i < nb && n > 0; ++i) {
    const int j = i + 1 == nb ? 0 : i + 1;
    double* dst = bufs[i % 2];
    n = clipHalf(in, n, b[2 * i], b[2 * i + 1], b[2 * j], b[2 * j + 1], dst);
    in = dst;
  }
  if (n > 0 && in != out) std::copy(in, in + 2 * n, out);
  return n;
}

// Clips a convex polygon to x >= lo (sign 1) or x <= lo (sign -1), axis 0 for x, 1 for y.
int clipAxis(const double* in, int n, int axis, double lo, double sign, double* out) {
  if (n == 0) return 0;
  int m = 0;
  const double* prev = in + 2 * (n - 1);
  double sp = sign * (prev[axis] - lo);
  for (int i = 0; i < n; ++i) {
    const double* cur = in + 2 * i;
    const double sc = sign * (cur[axis] - lo);
    if ((sc >= 0) != (sp >= 0)) {
      const double t = sp / (sp - sc);
      out[2 * m] = prev[0] + t * (cur[0] - prev[0]);
      out[2 * m + 1] = prev[1] + t * (cur[1] - prev[1]);
      out[2 * m + axis] = lo;
      ++m;
    }
    if (sc >= 0) {
      out[2 * m] = cur[0];
      out[2 * m + 1] = cur[1];
      ++m;
    }
    prev = cur;
    sp = sc;
  }
  return m < 3 ? 0 : m;
}

// A convex polygon clipped to the pixel whose top left corner is (x, y), into out (tmp as
// working space, each with room for n + 4 corners).
int clipToPixel(const double* in, int n, double x, double y, double* out, double* tmp) {
  n = clipAxis(in, n, 0, x, 1, tmp);
  n = clipAxis(tmp, n, 0, x + 1, -1, out);
  n = clipAxis(out, n, 1, y, 1, tmp);
  return clipAxis(tmp, n, 1, y + 1, -1, out);
}

double area(const double* p, int n) { return n < 3 ? 0 : std::fabs(signedArea(p, n)); }

// Pixels that more shapes than this share get their union from strips of sub-rows.
constexpr int kExactShared = 4;
// Coverage of a pixel that one shape covers whole: any union with it is the whole pixel,
// so it needs no resolving, and what else adds to it keeps it at least this.
constexpr float kWhole = 1e30f;
constexpr int kSharedSubRows = 64;

// Length of the union of the convex polygons' spans along the row y, within [x0, x0 + 1).
double unionSpan(const double* const* polys, const int* counts, int k, double y, double x0,
                 std::vector<std::pair<double, double>>* spans) {
  spans->clear();
  for (int c = 0; c < k; ++c) {
    const double* p = polys[c];
    const int n = counts[c];
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (int i = 0; i < n; ++i) {
      const int j = i + 1 == n ? 0 : i + 1;
      const double ya = p[2 * i + 1], yb = p[2 * j + 1];
      if (ya == yb || (ya - y) * (yb - y) > 0) continue;
      const double x = p[2 * i] + (y - ya) * (p[2 * j] - p[2 * i]) / (yb - ya);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    lo = std::max(lo, x0);
    hi = std::min(hi, x0 + 1);
    if (hi > lo) spans->emplace_back(lo, hi);
  }
  std::sort(spans->begin(), spans->end());
  double total = 0, a = 0, b = -HUGE_VAL;
  for (const auto& s : *spans) {
    if (s.first > b) {
      if (b > a) total += b - a;
      a = s.first;
      b = s.second;
    } else {
      b = std::max(b, s.second);
    }
  }
  if (b > a) total += b - a;
  return total;
}

}  // namespace

void LineRaster::begin(int width, int rows, int top, const int clip[4], double halfWidth,
                       End cap, Join join, double miterLimit) {
  width_ = width;
  rows_ = rows;
  clip_[0] = std::max(0, clip[0]);
  top_ = top;
  clip_[1] = std::max(0, clip[1]) + top;
  clip_[2] = std::min(width, clip[2]);
  clip_[3] = std::min(rows, clip[3]) + top;
  r_ = halfWidth;
  cap_ = cap;
  join_ = join;
  miter_ = miterLimit;
  // A circle's corners: its polygon strays from the circle by a few thousandths of a pixel.
  const double c = 1.0 - std::min(0.5, 0.003 / std::max(r_, 1e-3));
  arcSteps_ = std::min(512, std::max(8, static_cast<int>(std::ceil(M_PI / std::acos(c)))));
  const size_t need = static_cast<size_t>(width) * static_cast<size_t>(rows);
  if (room_ < need) {
    // kept clear between strokes
    cov_.reset(static_cast<float*>(std::calloc(need, sizeof(float))));
    owner_.reset(static_cast<uint32_t*>(std::malloc(need * sizeof(uint32_t))));
    if (!cov_ || !owner_) throw std::bad_alloc();
    room_ = need;
  }
}

void LineRaster::newGroup() {
  if (group_ == UINT32_MAX) {
    group_ = 0;
    groupsWrapped_ = true;
  }
  ++group_;
}


void LineRaster::shape(const double* xy, int n) {
  if (n < 3) return;
  double ylo = HUGE_VAL, yhi = -HUGE_VAL, xlo = HUGE_VAL, xhi = -HUGE_VAL;
  for (int i = 0; i < n; ++i) {
    xlo = std::min(xlo, xy[2 * i]);
    xhi = std::max(xhi, xy[2 * i]);
    ylo = std::min(ylo, xy[2 * i + 1]);
    yhi = std::max(yhi, xy[2 * i + 1]);
  }
  // Most shapes of a page lie outside any one band.
  if (!(yhi > clip_[1] && ylo < clip_[3] && xhi > clip_[0] && xlo < clip_[2])) return;
  const double a = signedArea(xy, n);
  if (!(std::fabs(a) > 1e-12)) return;
  Shape s{static_cast<uint32_t>(pts_.size() / 2), static_cast<uint32_t>(n), group_};
  if (a > 0) {
    pts_.insert(pts_.end(), xy, xy + 2 * n);
  } else {
    for (int i = n - 1; i >= 0; --i) {
      pts_.push_back(xy[2 * i]);
      pts_.push_back(xy[2 * i + 1]);
    }
  }
  shapes_.push_back(s);
  rasterise(static_cast<uint32_t>(shapes_.size() - 1));
}

template <class F>
void LineRaster::strips(const Shape& s, F f) const {
  const double* p = &pts_[2 * static_cast<size_t>(s.first)];
  const int n = static_cast<int>(s.count);
  int top = 0, bottom = 0;
  for (int i = 1; i < n; ++i) {
    if (p[2 * i + 1] < p[2 * top + 1]) top = i;
    if (p[2 * i + 1] > p[2 * bottom + 1]) bottom = i;
  }
  // Two chains from the top corner down to the bottom one, one each way round.
  int a = top, b = top;  // the upper corners of each chain's current edge
  auto next = [n](int i, int step) { return (i + step + n) % n; };
  const double ymin = p[2 * top + 1], ymax = p[2 * bottom + 1];
  double y = std::max(ymin, static_cast<double>(clip_[1]));
  const double yend = std::min(ymax, static_cast<double>(clip_[3]));
  auto xAt = [p](int i, int j, double yy) {
    const double ya = p[2 * i + 1], yb = p[2 * j + 1];
    if (yb == ya) return p[2 * j];
    return p[2 * i] + (yy - ya) * (p[2 * j] - p[2 * i]) / (yb - ya);
  };
  while (y < yend) {
    while (a != bottom && p[2 * next(a, 1) + 1] <= y) a = next(a, 1);
    while (b != bottom && p[2 * next(b, -1) + 1] <= y) b = next(b, -1);
    if (a == bottom || b == bottom) break;
    const int a1 = next(a, 1), b1 = next(b, -1);
    const double row = std::floor(y);
    const double y1 = std::min({yend, row + 1, p[2 * a1 + 1], p[2 * b1 + 1]});
    const double h = y1 - y;
    if (h > 1e-12) {
      double xa0 = xAt(a, a1, y), xa1 = xAt(a, a1, y1);
      double xb0 = xAt(b, b1, y), xb1 = xAt(b, b1, y1);
      if (xa0 + xa1 > xb0 + xb1) {
        std::swap(xa0, xb0);
        std::swap(xa1, xb1);
      }
      f(static_cast<int>(row) - top_, xa0, xa1, xb0, xb1, h);
    }
    y = y1;
  }
}

void LineRaster::rasterise(uint32_t k) {
  const uint32_t g = shapes_[k].group;
  strips(shapes_[k], [&](int row, double la, double lb, double ra, double rb, double h) {
    const int x0 = std::max(clip_[0], static_cast<int>(std::floor(std::min(la, lb))));
    const int x1 = std::min(clip_[2] - 1, static_cast<int>(std::floor(std::max(ra, rb))));
    if (x0 > x1) return;
    if (!painted_.empty() && painted_.back().y == row && painted_.back().x0 <= x1 + 1 &&
        painted_.back().x1 + 1 >= x0) {
      painted_.back().x0 = std::min(painted_.back().x0, x0);
      painted_.back().x1 = std::max(painted_.back().x1, x1);
    } else {
      painted_.push_back(Span{row, x0, x1});
    }
    float* cov = &cov_[static_cast<size_t>(row) * width_];
    uint32_t* own = &owner_[static_cast<size_t>(row) * width_];
    const EdgeMean left(la, lb), right(ra, rb);
    // A strip the height of the row may cover pixels whole.
    const bool tall = h >= 1 - 1e-12;
    for (int x = x0; x <= x1; ++x) {
      const double r = right.at(x), l = left.at(x);
      const double c = h * (r - l);
      if (!(c > 0)) continue;
      if (cov[x] >= kWhole) continue;
      if (tall && r == 1 && l == 0) {
        // Whole: whatever else reaches it, the union is the pixel.
        own[x] = k + 1;
        cov[x] = kWhole;
        continue;
      }
      if (cov[x] <= 0) {
        own[x] = k + 1;
      } else {
        // Logged while a pixel may yet be shared: a shape of the same segment may be
        // followed by another segment's, and the union then needs all of them.
        const uint64_t px = static_cast<uint64_t>(row) * width_ + x;
        reach_.push_back(px << 32 | k);
        const uint32_t o = own[x];
        if (o != 0 && (shapes_[o - 1].group != g || groupsWrapped_)) {
          reach_.push_back(px << 32 | (o - 1));
          own[x] = 0;
        }
      }
      cov[x] += static_cast<float>(c);
    }
  });
}

void LineRaster::sector(double cx, double cy, double a0, double sweep) {
  const int steps = std::max(1, static_cast<int>(std::ceil(arcSteps_ * sweep / (2 * M_PI))));
  // Corners a little outside the circle, so that the polygon's area is the disk's.
  const double half = sweep / (2 * steps);
  const double R = r_ * std::sqrt(half / (std::sin(half) * std::cos(half)));
  scratch_.clear();
  scratch_.push_back(cx);
  scratch_.push_back(cy);
  for (int i = 0; i <= steps; ++i) {
    const double t = a0 + sweep * i / steps;
    const double rr = i == 0 || i == steps ? r_ : R;
    // The ends lie on the circle: the sector meets the flat sides it closes.
    scratch_.push_back(cx + rr * std::cos(t));
    scratch_.push_back(cy + rr * std::sin(t));
  }
  shape(scratch_.data(), static_cast<int>(scratch_.size() / 2));
}

void LineRaster::segment(double x0, double y0, double x1, double y1, bool capStart, bool capEnd,
                         const double* cutStart, const double* cutEnd) {
  const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len, nx = -uy * r_, ny = ux * r_;
  const double e0 = capStart && cap_ == kSquare ? r_ : 0, e1 = capEnd && cap_ == kSquare ? r_ : 0;
  const double ax = x0 - ux * e0, ay = y0 - uy * e0, bx = x1 + ux * e1, by = y1 + uy * e1;
  double q[16] = {ax + nx, ay + ny, bx + nx, by + ny, bx - nx, by - ny, ax - nx, ay - ny};
  int n = 4;
  // Cut where it meets a segment of its own group: it keeps the side of the cut's
  // direction (start) or the other (end).
  double t[16];
  if (cutStart != nullptr) {
    const double mx = cutStart[0], my = cutStart[1];
    n = clipHalf(q, n, x0, y0, x0 + my, y0 - mx, t);
    std::copy(t, t + 2 * n, q);
  }
  if (cutEnd != nullptr && n > 0) {
    const double mx = -cutEnd[0], my = -cutEnd[1];
    n = clipHalf(q, n, x1, y1, x1 + my, y1 - mx, t);
    std::copy(t, t + 2 * n, q);
  }
  shape(q, n);
  const double angle = std::atan2(uy, ux);
  if (capStart && cap_ == kRound) sector(x0, y0, angle + M_PI / 2, M_PI);
  if (capEnd && cap_ == kRound) sector(x1, y1, angle - M_PI / 2, M_PI);
}

void LineRaster::join(double x, double y, double ux, double uy, double vx, double vy) {
  const double turn = ux * vy - uy * vx;
  const double dot = ux * vx + uy * vy;
  if (turn == 0) {
    // Straight on, or back the way it came: a round join is then a half disk.
    if (dot < 0 && join_ == kRoundJoin) sector(x, y, std::atan2(uy, ux) - M_PI / 2, M_PI);
    return;
  }
  const double s = turn > 0 ? -1 : 1;  // the outer side, along the normals (-uy, ux)
  const double n1x = -uy, n1y = ux, n2x = -vy, n2y = vx;
  const double o1x = x + s * n1x * r_, o1y = y + s * n1y * r_;
  const double o2x = x + s * n2x * r_, o2y = y + s * n2y * r_;
  if (join_ == kRoundJoin) {
    const double a1 = std::atan2(s * n1y, s * n1x);
    double sweep = std::atan2(s * n2y, s * n2x) - a1;
    // The short way round, through the outer side.
    while (sweep <= -M_PI) sweep += 2 * M_PI;
    while (sweep > M_PI) sweep -= 2 * M_PI;
    if (sweep < 0) {
      sector(x, y, a1 + sweep, -sweep);
    } else {
      sector(x, y, a1, sweep);
    }
    return;
  }
  // cairo's rule: a miter while 1 / sin(half the angle between the lines) is within the
  // limit, else a bevel.
  if (join_ == kMiterJoin && miter_ * miter_ * (1 + dot) >= 2) {
    const double k = s * r_ / (1 + n1x * n2x + n1y * n2y);
    const double q[8] = {x, y, o1x, o1y, x + k * (n1x + n2x), y + k * (n1y + n2y), o2x, o2y};
    shape(q, 4);
    return;
  }
  const double q[6] = {x, y, o1x, o1y, o2x, o2y};
  shape(q, 3);
}

void LineRaster::dot(double x, double y) {
  newGroup();
  if (cap_ == kRound) {
    // A whole circle, without its centre (a polygon must stay convex).
    const int steps = arcSteps_;
    const double half = M_PI / steps;
    const double R = r_ * std::sqrt(half / (std::sin(half) * std::cos(half)));
    scratch_.clear();
    for (int i = 0; i < steps; ++i) {
      scratch_.push_back(x + R * std::cos(2 * half * i));
      scratch_.push_back(y + R * std::sin(2 * half * i));
    }
    shape(scratch_.data(), steps);
  } else if (cap_ == kSquare) {
    const double q[8] = {x - r_, y - r_, x + r_, y - r_, x + r_, y + r_, x - r_, y + r_};
    shape(q, 4);
  }
}

void LineRaster::piece(const double* xy, size_t n, bool closed) {
  // Points that repeat the one before add nothing (cairo drops them too).
  std::vector<double>& p = scratch2_;
  p.clear();
  for (size_t i = 0; i < n; ++i) {
    const double x = xy[2 * i], y = xy[2 * i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!p.empty() && p[p.size() - 2] == x && p.back() == y) continue;
    p.push_back(x);
    p.push_back(y);
  }
  size_t m = p.size() / 2;
  if (closed && m > 1 && p[0] == p[2 * m - 2] && p[1] == p[2 * m - 1]) --m;
  if (m == 0) return;
  if (m == 1) {
    if (!closed) dot(p[0], p[1]);
    return;
  }
  const size_t segs = closed ? m : m - 1;
  auto at = [&](size_t i, double* x, double* y) {
    i %= m;
    *x = p[2 * i];
    *y = p[2 * i + 1];
  };
  // Segments of one group share no area, so that their areas add up: a segment joins the
  // group of the one before where the bend between them is gentle and both are long for
  // the pen, and the two are then cut apart across the bend (along the bisector of the
  // angle between them, where the inner part of each lies within the other). Within a
  // group the direction turns by a right angle at most, so that no two of its segments
  // come back over each other. Elsewhere pixels that segments share get their union.
  dirs_.resize(2 * segs);
  lens_.resize(segs);
  for (size_t i = 0; i < segs; ++i) {
    double ax, ay, bx, by;
    at(i, &ax, &ay);
    at(i + 1, &bx, &by);
    lens_[i] = std::hypot(bx - ax, by - ay);
    dirs_[2 * i] = (bx - ax) / lens_[i];
    dirs_[2 * i + 1] = (by - ay) / lens_[i];
  }
  chained_.assign(segs, 0);  // chained_[i]: segment i joins the group of segment i - 1
  double turned = 0;
  for (size_t i = 1; i < segs; ++i) {
    const double c = dirs_[2 * i - 2] * dirs_[2 * i] + dirs_[2 * i - 1] * dirs_[2 * i + 1];
    const double bend = std::acos(std::max(-1.0, std::min(1.0, c)));
    const bool gentle = c >= std::cos(M_PI / 4) && lens_[i - 1] >= 3 * r_ && lens_[i] >= 3 * r_;
    // (a closed piece's first segment keeps a group of its own: its last one meets it)
    if (gentle && turned + bend <= M_PI / 2 && !(closed && i == 1)) {
      chained_[i] = 1;
      turned += bend;
    } else {
      turned = 0;
    }
  }
  for (size_t i = 0; i < segs; ++i) {
    double px, py, qx, qy;
    at(i, &px, &py);
    at(i + 1, &qx, &qy);
    if (!chained_[i]) newGroup();
    // The cuts: across the mean of the two directions at a chained bend.
    double cutIn[2], cutOut[2];
    const bool in = chained_[i] != 0, out = i + 1 < segs && chained_[i + 1] != 0;
    if (in) {
      const double mx = dirs_[2 * i - 2] + dirs_[2 * i], my = dirs_[2 * i - 1] + dirs_[2 * i + 1];
      const double l = std::hypot(mx, my);
      cutIn[0] = mx / l;
      cutIn[1] = my / l;
    }
    if (out) {
      const double mx = dirs_[2 * i] + dirs_[2 * i + 2], my = dirs_[2 * i + 1] + dirs_[2 * i + 3];
      const double l = std::hypot(mx, my);
      cutOut[0] = mx / l;
      cutOut[1] = my / l;
    }
    segment(px, py, qx, qy, !closed && i == 0, !closed && i + 1 == segs, in ? cutIn : nullptr,
            out ? cutOut : nullptr);
    // The join at the segment's end, with the next one (a closed piece's last with its
    // first): it lies beyond this segment's end and the next one's start, and so shares
    // the area of neither.
    if (closed || i + 1 < segs) {
      const size_t j = (i + 1) % segs;
      join(qx, qy, dirs_[2 * i], dirs_[2 * i + 1], dirs_[2 * j], dirs_[2 * j + 1]);
    }
  }
}

// The area of the union of convex polygons (within one pixel) by inclusion and exclusion:
// the parts of acc inside the polygons from j on, added or taken away by the parity of the
// set, each level of the recursion in its own working space.
double LineRaster::unionFrom(int j, int k, int depth, const double* acc, int na) {
  double total = 0;
  double* out = &levels_[static_cast<size_t>(depth) * levelRoom_];
  for (int i = j; i < k; ++i) {
    const int n = intersect(acc, na, within_[i], withinCount_[i], out, tmp_.data());
    const double a = area(out, n);
    if (!(a > 0)) continue;
    total += depth % 2 == 0 ? -a : a;
    if (i + 1 < k) total += unionFrom(i + 1, k, depth + 1, out, n);
  }
  return total;
}

void LineRaster::resolveShared() {
  // Only pixels several segments reach need their union; those since covered whole do not.
  reach_.erase(std::remove_if(reach_.begin(), reach_.end(),
                              [this](uint64_t key) {
                                const size_t px = static_cast<size_t>(key >> 32);
                                return owner_[px] != 0 || cov_[px] >= kWhole;
                              }),
               reach_.end());
  if (reach_.empty()) return;
  uint32_t most = 0;  // corners of the largest shape
  for (const Shape& s : shapes_) most = std::max(most, s.count);
  std::sort(reach_.begin(), reach_.end());
  reach_.erase(std::unique(reach_.begin(), reach_.end()), reach_.end());
  for (size_t i = 0; i < reach_.size();) {
    const uint32_t px = static_cast<uint32_t>(reach_[i] >> 32);
    size_t end = i;
    while (end < reach_.size() && static_cast<uint32_t>(reach_[end] >> 32) == px) ++end;
    const int shapes = static_cast<int>(end - i);
    // Room: a shape clipped to the pixel has at most four corners more than it had, and an
    // intersection of two at most the corners of both.
    const size_t room = 2 * (static_cast<size_t>(most) + 8);
    levelRoom_ = 2 * (kExactShared * (most + 8));
    if (clipped_.size() < room * shapes) clipped_.resize(room * shapes);
    if (tmp_.size() < levelRoom_) tmp_.resize(levelRoom_);
    if (levels_.size() < levelRoom_ * (kExactShared + 1)) levels_.resize(levelRoom_ * (kExactShared + 1));
    within_.clear();
    withinCount_.clear();
    const double x = px % width_, y = static_cast<double>(px / width_) + top_;
    for (size_t r = i; r < end; ++r) {
      const Shape& s = shapes_[static_cast<uint32_t>(reach_[r])];
      double* out = &clipped_[room * within_.size()];
      const int n = clipToPixel(&pts_[2 * static_cast<size_t>(s.first)], static_cast<int>(s.count),
                                x, y, out, tmp_.data());
      if (area(out, n) > 0) {
        within_.push_back(out);
        withinCount_.push_back(n);
      }
    }
    i = end;
    const int k = static_cast<int>(within_.size());
    double covered = 0;
    if (k <= kExactShared) {
      for (int a = 0; a < k; ++a) {
        covered += area(within_[a], withinCount_[a]);
        if (a + 1 < k) covered += unionFrom(a + 1, k, 0, within_[a], withinCount_[a]);
      }
    } else {
      for (int r = 0; r < kSharedSubRows; ++r) {
        covered += unionSpan(within_.data(), withinCount_.data(), k,
                             y + (r + 0.5) / kSharedSubRows, x, &spans_);
      }
      covered /= kSharedSubRows;
    }
    cov_[px] = static_cast<float>(clamp01(covered));
  }
  reach_.clear();
}

void LineRaster::paint(unsigned char* data, int stride, const double rgba[4]) {
  resolveShared();
  uint32_t src[3];
  for (int k = 0; k < 3; ++k) src[k] = static_cast<uint32_t>(clamp01(rgba[k]) * 255.0 + 0.5);
  const double alpha = clamp01(rgba[3]) * 255.0;
  const uint32_t solid = (src[0] << 16) | (src[1] << 8) | src[2];
  for (const Span& sp : painted_) {
    const int y = sp.y;
    float* cov = &cov_[static_cast<size_t>(y) * width_];
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = sp.x0; x <= sp.x1; ++x) {
      const float c = cov[x];
      if (c <= 0) continue;
      cov[x] = 0;  // a pixel another span shares is painted once
      const uint32_t a = static_cast<uint32_t>(std::min(1.0f, c) * alpha + 0.5);
      if (a == 0) continue;
      const uint32_t p = row[x];
      if (a >= 255) {
        row[x] = (p & 0xff000000u) | solid;
        continue;
      }
      const uint32_t r = div255(src[0] * a + ((p >> 16) & 0xff) * (255 - a));
      const uint32_t g = div255(src[1] * a + ((p >> 8) & 0xff) * (255 - a));
      const uint32_t b = div255(src[2] * a + (p & 0xff) * (255 - a));
      row[x] = (p & 0xff000000u) | (r << 16) | (g << 8) | b;
    }
  }
  painted_.clear();
  reach_.clear();
  shapes_.clear();
  pts_.clear();
  groupsWrapped_ = false;
}

}  // namespace vekt
