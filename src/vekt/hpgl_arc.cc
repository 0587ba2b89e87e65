// HPGL arcs and curves: AA AR AT RT CI BZ BR, drawn as cubic pieces in the rotated
// plotter system.
#include <algorithm>
#include <cmath>

#include "hpgl_state.h"

namespace vekt {

// Appends an arc around (cx, cy) from the current point by sweep degrees, drawn as
// cubic pieces of at most 90 degrees; the pen ends at the arc's end.
void HpglState::arcPath(double cx, double cy, double sweep) {
  double r = std::hypot(px - cx, py - cy);
  double a0 = std::atan2(py - cy, px - cx);
  double sw = std::max(-360.0, std::min(360.0, sweep)) * kPi / 180.0;
  int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sw) / (kPi / 2) - 1e-9)));
  double step = sw / n;
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double x = px, y = py;
  for (int i = 1; i <= n; ++i) {
    double a1 = a0 + step * i;
    double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    double sa = a0 + step * (i - 1);
    double c1x = x - k * r * std::sin(sa), c1y = y + k * r * std::cos(sa);
    double c2x = ex + k * r * std::sin(a1), c2y = ey - k * r * std::cos(a1);
    pathCurve(c1x, c1y, c2x, c2y, ex, ey);
    x = ex;
    y = ey;
  }
}

void HpglState::arc(double cx, double cy, double sweep) {
  cx = clampCoord(cx);
  cy = clampCoord(cy);
  if (!std::isfinite(sweep)) return;
  double r = std::hypot(px - cx, py - cy);
  double a0 = std::atan2(py - cy, px - cx);
  double a1 = a0 + std::max(-360.0, std::min(360.0, sweep)) * kPi / 180.0;
  double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
  if (penDown && r > 0 && roomFor(5)) {
    startSegment();
    arcPath(cx, cy, sweep);
    dotPending = false;
  } else if (!penDown) {
    if (polyMode) {
      polyNeedMove = true;
    } else {
      curNeedMove = true;
    }
  }
  px = clampCoord(ex);
  py = clampCoord(ey);
  crPoint[0] = px;
  crPoint[1] = py;
}

// Arc from the current point through (ix, iy) to (ex, ey).
void HpglState::arc3(double ix, double iy, double ex, double ey) {
  double ax = px, ay = py;
  double d = 2 * (ax * (iy - ey) + ix * (ey - ay) + ex * (ay - iy));
  if (std::fabs(d) < 1e-9 || (ax == ex && ay == ey)) {
    if (ax == ex && ay == ey && (ix != ax || iy != ay)) {
      // A full circle whose diameter runs from the start through the middle point.
      double cx = (ax + ix) / 2, cy = (ay + iy) / 2;
      arc(cx, cy, 360);
      return;
    }
    moveTo(ex, ey);
    return;
  }
  double a2 = ax * ax + ay * ay, i2 = ix * ix + iy * iy, e2 = ex * ex + ey * ey;
  double cx = (a2 * (iy - ey) + i2 * (ey - ay) + e2 * (ay - iy)) / d;
  double cy = (a2 * (ex - ix) + i2 * (ax - ex) + e2 * (ix - ax)) / d;
  double as = std::atan2(ay - cy, ax - cx);
  double ai = std::atan2(iy - cy, ix - cx);
  double ae = std::atan2(ey - cy, ex - cx);
  auto ccw = [](double from, double to) {
    double v = std::fmod(to - from, 2 * kPi);
    if (v < 0) v += 2 * kPi;
    return v;
  };
  double sweepE = ccw(as, ae), sweepI = ccw(as, ai);
  double sweep = sweepI <= sweepE ? sweepE : sweepE - 2 * kPi;
  arc(cx, cy, sweep * 180 / kPi);
  px = clampCoord(ex);
  py = clampCoord(ey);
}

// Appends a full circle as a closed sub-path of its own.
void HpglState::circlePath(double cx, double cy, double r) {
  double x0 = px, y0 = py;
  px = cx + r;
  py = cy;
  pathMove(px, py);
  arcPath(cx, cy, 360);
  target().close();
  px = x0;
  py = y0;
}

void HpglState::bezier(double x1, double y1, double x2, double y2, double x3, double y3) {
  x3 = clampCoord(x3);
  y3 = clampCoord(y3);
  if (penDown && roomFor(3)) {
    startSegment();
    pathCurve(clampCoord(x1), clampCoord(y1), clampCoord(x2), clampCoord(y2), x3, y3);
    dotPending = false;
  } else if (!penDown) {
    if (polyMode) {
      polyNeedMove = true;
    } else {
      curNeedMove = true;
    }
  }
  px = x3;
  py = y3;
}

void HpglState::circle() {
  double r;
  if (!sc->param(&r)) {
    sc->finish();
    return;
  }
  sc->finish();
  double rr = scaled ? r * ux : r;
  if (!std::isfinite(rr) || rr == 0) return;
  rr = std::max(-kMaxCoord, std::min(kMaxCoord, rr));
  if (!roomFor(7)) return;
  circlePath(px, py, rr);
  if (polyMode) {
    polyNeedMove = true;
  } else {
    curNeedMove = true;
  }
}

void HpglState::arcInstr(bool absolute) {
  double v[4];
  int n = params(v);
  if (n < 3) return;
  double cx, cy;
  userPoint(absolute, v[0], v[1], &cx, &cy);
  arc(cx, cy, v[2]);
}

void HpglState::arcThree(bool absolute) {
  double v[5];
  int n = params(v);
  if (n < 4) return;
  double ix, iy, ex, ey;
  userPoint(absolute, v[0], v[1], &ix, &iy);
  userPoint(absolute, v[2], v[3], &ex, &ey);
  arc3(ix, iy, ex, ey);
}

void HpglState::bezierInstr(bool absolute) {
  double v[6];
  for (;;) {
    int n = 0;
    while (n < 6 && sc->param(&v[n])) ++n;
    if (n < 6 || interrupted()) break;
    double c[6];
    for (int i = 0; i < 6; i += 2) {
      userPoint(absolute, v[i], v[i + 1], &c[i], &c[i + 1]);
    }
    bezier(c[0], c[1], c[2], c[3], c[4], c[5]);
    if (err) return;
  }
}

}  // namespace vekt
