// Walks each sub-path, flattened, along the line pattern to find where dots and
// triangles go. Curves are flattened finely enough (well under a plotter unit of error for
// drawing-sized arcs) that dots sit where the device's dashes leave them room.
#include "vekt/hpgl_stroke.h"

#include <algorithm>
#include <cmath>

namespace vekt {

namespace {

struct Polyline {
  std::vector<double> xy;
  bool closed = false;
};

void flattenCurve(double x0, double y0, const double* p, std::vector<double>* xy) {
  const double len = std::hypot(p[0] - x0, p[1] - y0) + std::hypot(p[2] - p[0], p[3] - p[1]) +
                     std::hypot(p[4] - p[2], p[5] - p[3]);
  const int n = static_cast<int>(std::max(2.0, std::min(64.0, std::ceil(std::sqrt(len) / 2))));
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    xy->push_back(a * x0 + b * p[0] + c * p[2] + d * p[4]);
    xy->push_back(a * y0 + b * p[1] + c * p[3] + d * p[5]);
  }
}

std::vector<Polyline> flatten(const HpglPath& path) {
  std::vector<Polyline> out;
  const auto& pts = path.points();
  size_t k = 0;
  for (uint8_t op : path.ops()) {
    if (op == HpglPath::kMove || out.empty() || out.back().closed) {
      double x, y;
      if (op == HpglPath::kMove) {
        x = pts[k];
        y = pts[k + 1];
      } else {
        // A segment after a close starts where the closed sub-path began.
        x = out.empty() ? 0 : out.back().xy[0];
        y = out.empty() ? 0 : out.back().xy[1];
      }
      out.emplace_back();
      out.back().xy = {x, y};
      if (op == HpglPath::kMove) {
        k += 2;
        continue;
      }
    }
    Polyline& pl = out.back();
    if (op == HpglPath::kLine) {
      pl.xy.push_back(pts[k]);
      pl.xy.push_back(pts[k + 1]);
      k += 2;
    } else if (op == HpglPath::kCurve) {
      flattenCurve(pl.xy[pl.xy.size() - 2], pl.xy.back(), &pts[k], &pl.xy);
      k += 6;
    } else if (op == HpglPath::kClose) {
      pl.xy.push_back(pl.xy[0]);
      pl.xy.push_back(pl.xy[1]);
      pl.closed = true;
    }
  }
  return out;
}

void addDot(double x, double y, HpglPath* dots) {
  dots->moveTo(x, y);
  dots->lineTo(x, y);
}

void addTriangle(double ax, double ay, double bx, double by, double cx, double cy,
                 HpglPath* out) {
  if ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0) {
    std::swap(bx, cx);
    std::swap(by, cy);
  }
  out->moveTo(ax, ay);
  out->lineTo(bx, by);
  out->lineTo(cx, cy);
  out->close();
}

// A triangular cap on the end at (x, y) of a line running in unit direction (dx, dy)
// (pointing out of the line).
void addCap(double x, double y, double dx, double dy, double half, HpglPath* out) {
  addTriangle(x - dy * half, y + dx * half, x + dx * half, y + dy * half, x + dy * half,
              y - dx * half, out);
}

// A triangular join at vertex (x, y) between unit directions d1 (in) and d2 (out): the
// bevel's outer triangle raised to half the width along the bisector.
void addJoin(double x, double y, const double d1[2], const double d2[2], double half,
             HpglPath* out) {
  const double cross = d1[0] * d2[1] - d1[1] * d2[0];
  if (std::fabs(cross) < 1e-9 && d1[0] * d2[0] + d1[1] * d2[1] > 0) return;  // straight on
  // The outer side is to the right of a left turn and to the left of a right turn.
  const double s = cross > 0 ? -1 : 1;
  const double n1x = -d1[1] * s, n1y = d1[0] * s, n2x = -d2[1] * s, n2y = d2[0] * s;
  double bx = n1x + n2x, by = n1y + n2y;
  const double bl = std::hypot(bx, by);
  if (bl < 1e-12) {
    bx = d1[0];
    by = d1[1];
  } else {
    bx /= bl;
    by /= bl;
  }
  addTriangle(x + n1x * half, y + n1y * half, x + bx * half, y + by * half, x + n2x * half,
              y + n2y * half, out);
}

bool direction(const std::vector<double>& xy, size_t seg, double d[2]) {
  const double dx = xy[2 * seg + 2] - xy[2 * seg], dy = xy[2 * seg + 3] - xy[2 * seg + 1];
  const double l = std::hypot(dx, dy);
  if (!(l > 0)) return false;
  d[0] = dx / l;
  d[1] = dy / l;
  return true;
}

// Where a stroke's pattern stands while a polyline is walked.
class PatternCursor {
 public:
  // phase: how far into the pattern the walk starts.
  PatternCursor(const std::vector<double>& pattern, double phase)
      : pattern_(pattern), left_(pattern[0]) {
    double period = 0;
    for (double v : pattern) period += v;
    if (!(period > 0) || !(phase > 0)) return;
    phase = std::fmod(phase, period);
    for (size_t guard = 0; phase > 0 && phase >= left_ && guard < 2 * pattern_.size(); ++guard) {
      phase -= left_;
      elem_ = (elem_ + 1) % pattern_.size();
      left_ = pattern_[elem_];
    }
    left_ -= phase;
  }
  bool on() const { return elem_ % 2 == 0; }
  bool inDash() const { return on() && pattern_[elem_] > 0; }
  double left() const { return left_; }
  void use(double len) { left_ -= len; }
  // Passes the element boundaries at (x, y), d the running direction: dash ends and
  // starts get caps, zero-length dashes dots. Returns false for a pattern without length.
  bool cross(double x, double y, const double d[2], double half, bool dots, bool caps,
             HpglStrokeExtras* ex) {
    for (size_t guard = 0; left_ <= 0; ++guard) {
      if (guard > 2 * pattern_.size()) return false;
      if (inDash() && caps) addCap(x, y, d[0], d[1], half, &ex->triangles);
      if (on() && pattern_[elem_] == 0 && dots) addDot(x, y, &ex->dots);
      elem_ = (elem_ + 1) % pattern_.size();
      left_ = pattern_[elem_];
      if (inDash() && caps) addCap(x, y, -d[0], -d[1], half, &ex->triangles);
    }
    return true;
  }

 private:
  const std::vector<double>& pattern_;
  size_t elem_ = 0;
  double left_;
};

// Walks one polyline: the dashes of the pattern (or the whole line when solid) get their
// caps and inner joins; zero-length dashes and lines without length get dots.
void walk(const Polyline& pl, const std::vector<double>& pattern, double phase, double half,
          bool dots, bool caps, bool joins, HpglStrokeExtras* ex) {
  const std::vector<double>& xy = pl.xy;
  const size_t segs = xy.size() / 2 - 1;
  double first[2] = {1, 0};
  size_t firstSeg = 0;
  while (firstSeg < segs && !direction(xy, firstSeg, first)) ++firstSeg;
  if (firstSeg == segs) {
    if (dots) addDot(xy[0], xy[1], &ex->dots);
    return;
  }
  if (pattern.empty()) {
    if (!caps && !joins) return;
    if (caps && !pl.closed) addCap(xy[0], xy[1], -first[0], -first[1], half, &ex->triangles);
    double prev[2] = {first[0], first[1]}, d[2];
    for (size_t i = firstSeg + 1; i < segs; ++i) {
      if (!direction(xy, i, d)) continue;
      if (joins) addJoin(xy[2 * i], xy[2 * i + 1], prev, d, half, &ex->triangles);
      prev[0] = d[0];
      prev[1] = d[1];
    }
    if (caps && !pl.closed) {
      addCap(xy[xy.size() - 2], xy.back(), prev[0], prev[1], half, &ex->triangles);
    }
    if (joins && pl.closed) addJoin(xy[0], xy[1], prev, first, half, &ex->triangles);
    return;
  }
  PatternCursor cur(pattern, phase);
  if (cur.inDash() && caps && !pl.closed) {
    addCap(xy[0], xy[1], -first[0], -first[1], half, &ex->triangles);
  }
  if (!cur.cross(xy[0], xy[1], first, half, dots, caps, ex)) return;
  double prev[2] = {first[0], first[1]}, d[2];
  bool havePrev = false;
  for (size_t i = firstSeg; i < segs; ++i) {
    if (!direction(xy, i, d)) continue;
    const double x0 = xy[2 * i], y0 = xy[2 * i + 1];
    const double sl = std::hypot(xy[2 * i + 2] - x0, xy[2 * i + 3] - y0);
    if (havePrev && joins && cur.inDash()) addJoin(x0, y0, prev, d, half, &ex->triangles);
    double pos = 0;
    while (cur.left() <= sl - pos) {
      pos += cur.left();
      cur.use(cur.left());
      if (!cur.cross(x0 + d[0] * pos, y0 + d[1] * pos, d, half, dots, caps, ex)) return;
    }
    cur.use(sl - pos);
    prev[0] = d[0];
    prev[1] = d[1];
    havePrev = true;
  }
  if (cur.inDash() && caps && !pl.closed) {
    addCap(xy[xy.size() - 2], xy.back(), prev[0], prev[1], half, &ex->triangles);
  }
  if (pl.closed && joins && cur.inDash()) addJoin(xy[0], xy[1], prev, first, half, &ex->triangles);
}

// Whether a sub-path of path never leaves its first point (the common solid stroke has
// none, and is not walked at all).
bool hasPointSubpath(const HpglPath& path) {
  const auto& pts = path.points();
  size_t k = 0;
  double sx = 0, sy = 0;
  bool open = false, moved = false;
  for (uint8_t op : path.ops()) {
    if (op == HpglPath::kMove) {
      if (open && !moved) return true;
      sx = pts[k];
      sy = pts[k + 1];
      open = true;
      moved = false;
      k += 2;
      continue;
    }
    const size_t n = op == HpglPath::kCurve ? 6 : op == HpglPath::kLine ? 2 : 0;
    for (size_t i = 0; i < n; i += 2) {
      if (pts[k + i] != sx || pts[k + i + 1] != sy) moved = true;
    }
    k += n;
  }
  return open && !moved;
}

// Ops of path after which a sub-path that returns to its start ends: the index of each
// such sub-path's last op.
std::vector<size_t> loopEnds(const HpglPath& path) {
  std::vector<size_t> ends;
  const auto& ops = path.ops();
  const auto& pts = path.points();
  size_t k = 0;
  double sx = 0, sy = 0, lx = 0, ly = 0;
  int segments = 0;  // that go somewhere, of the open sub-path; -1 once it is closed
  auto endSubpath = [&](size_t last) {
    if (segments > 2 && lx == sx && ly == sy) ends.push_back(last);
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    switch (ops[i]) {
      case HpglPath::kMove:
        if (i > 0) endSubpath(i - 1);
        sx = lx = pts[k];
        sy = ly = pts[k + 1];
        segments = 0;
        k += 2;
        break;
      case HpglPath::kLine:
      case HpglPath::kCurve: {
        // A segment that goes nowhere (the dot of a pen put down) is no side of a loop.
        const size_t end = k + (ops[i] == HpglPath::kLine ? 0 : 4);
        if (segments >= 0 && (pts[end] != lx || pts[end + 1] != ly)) ++segments;
        lx = pts[end];
        ly = pts[end + 1];
        k = end + 2;
        break;
      }
      default:
        segments = -1;
        break;
    }
  }
  if (!ops.empty()) endSubpath(ops.size() - 1);
  return ends;
}

}  // namespace

bool hpglCloseLoops(const HpglPath& path, HpglPath* out) {
  const std::vector<size_t> ends = loopEnds(path);
  if (ends.empty()) return false;
  out->clear();
  out->reserveSegments(path.size() + ends.size());
  const auto& ops = path.ops();
  const auto& pts = path.points();
  size_t k = 0, next = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    switch (ops[i]) {
      case HpglPath::kMove:
        out->moveTo(pts[k], pts[k + 1]);
        k += 2;
        break;
      case HpglPath::kLine:
        out->lineTo(pts[k], pts[k + 1]);
        k += 2;
        break;
      case HpglPath::kCurve:
        out->curveTo(pts[k], pts[k + 1], pts[k + 2], pts[k + 3], pts[k + 4], pts[k + 5]);
        k += 6;
        break;
      default:
        out->close();
        break;
    }
    if (next < ends.size() && ends[next] == i) {
      out->close();
      ++next;
    }
  }
  return true;
}

bool hpglDevicePattern(const std::vector<double>& pattern, std::vector<double>* out,
                       double* offset) {
  out->clear();
  *offset = 0;
  // Dash/gap pairs with zero-length dashes folded into the gap before them.
  std::vector<double> pairs;
  double lead = 0;  // gap length before the first real dash
  for (size_t i = 0; i + 1 < pattern.size(); i += 2) {
    if (pattern[i] > 0) {
      pairs.push_back(pattern[i]);
      pairs.push_back(pattern[i + 1]);
    } else if (pairs.empty()) {
      lead += pattern[i + 1];
    } else {
      pairs.back() += pattern[i + 1];
    }
  }
  if (pairs.empty()) return false;
  pairs.back() += lead;
  double sum = 0;
  for (double v : pairs) sum += v;
  *out = pairs;
  // The first real dash starts lead into the pattern.
  *offset = lead > 0 ? sum - lead : 0;
  return true;
}

void hpglStrokeExtras(const HpglPath& path, const std::vector<double>& pattern, double width,
                      bool deviceDrawsDots, bool triangleCaps, bool triangleJoins,
                      HpglStrokeExtras* extras, double phase) {
  const bool dashed = !pattern.empty();
  const bool dots = dashed || !deviceDrawsDots;
  if (!dashed && !triangleCaps && !triangleJoins && (!dots || !hasPointSubpath(path))) return;
  const double half = width / 2;
  const bool shapes = half > 0;
  for (const Polyline& pl : flatten(path)) {
    if (pl.xy.size() < 2) continue;
    walk(pl, pattern, phase, half, dots, triangleCaps && shapes, triangleJoins && shapes,
         extras);
  }
}

}  // namespace vekt
