// HPGL arcs and curves: AA AR AT RT CI BZ BR. Arcs are computed in user units and turned
// into plotter units point by point (ellipses under unequal scaling), as cubic pieces or,
// when the drawing gives a chord tolerance, as the chords a plotter draws.
#include <algorithm>
#include <cmath>

#include "vekt/hpgl_state.h"

namespace vekt {

void HpglState::userOfPen(double* x, double* y) const {
  if (frame.scaled) {
    *x = (px - frame.ox) / frame.ux;
    *y = (py - frame.oy) / frame.uy;
  } else {
    *x = px;
    *y = py;
  }
}

double HpglState::chordAngle(double chord, double radius) const {
  if (!(chord > 0) || !std::isfinite(chord)) return 0;
  double deg = chord;
  if (ctMode == 1) {
    // Chord deviation: the largest gap between arc and chord, in the radius's units.
    if (!(radius > 0)) return 0;
    const double c = 1 - std::min(2.0, chord / radius);
    deg = 2 * std::acos(std::max(-1.0, c)) * 180 / kPi;
  }
  return std::max(0.5, std::min(180.0, deg));
}

// Appends an arc around (cx, cy) (user units) from the pen by sweep degrees, turned into
// plotter units point by point, so that it becomes an ellipse under unequal scaling. A
// chord angle (degrees, 0: a smooth curve) draws it as chords, as a plotter does; a smooth
// arc is cubic pieces of at most 90 degrees.
void HpglState::arcPath(double cx, double cy, double sweep, double chordDeg) {
  double sx, sy;
  userOfPen(&sx, &sy);
  const double r = std::hypot(sx - cx, sy - cy);
  const double a0 = std::atan2(sy - cy, sx - cx);
  const double sw = std::max(-360.0, std::min(360.0, sweep)) * kPi / 180.0;
  auto plu = [this](double x, double y, double* a, double* b) { frame.userToPlu(x, y, a, b); };
  double ax, ay, bx, by, ex, ey;
  if (chordDeg > 0) {
    const double chords = std::ceil(std::fabs(sw) * 180 / kPi / chordDeg - 1e-9);
    const int n = std::max(1, static_cast<int>(chords));
    for (int i = 1; i <= n; ++i) {
      const double a = a0 + sw * i / n;
      plu(cx + r * std::cos(a), cy + r * std::sin(a), &ex, &ey);
      pathLine(ex, ey);
    }
    return;
  }
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sw) / (kPi / 2) - 1e-9)));
  const double step = sw / n;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double x = sx, y = sy;
  for (int i = 1; i <= n; ++i) {
    const double a1 = a0 + step * i, sa = a0 + step * (i - 1);
    const double x1 = cx + r * std::cos(a1), y1 = cy + r * std::sin(a1);
    plu(x - k * r * std::sin(sa), y + k * r * std::cos(sa), &ax, &ay);
    plu(x1 + k * r * std::sin(a1), y1 - k * r * std::cos(a1), &bx, &by);
    plu(x1, y1, &ex, &ey);
    pathCurve(ax, ay, bx, by, ex, ey);
    x = x1;
    y = y1;
  }
}

void HpglState::arc(double cx, double cy, double sweep, double chord) {
  if (!std::isfinite(sweep) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  double sx, sy;
  userOfPen(&sx, &sy);
  const double r = std::hypot(sx - cx, sy - cy);
  const double a0 = std::atan2(sy - cy, sx - cx);
  const double a1 = a0 + std::max(-360.0, std::min(360.0, sweep)) * kPi / 180.0;
  double ex, ey;
  frame.userToPlu(cx + r * std::cos(a1), cy + r * std::sin(a1), &ex, &ey);
  const double chordDeg = chordAngle(chord, r);
  const size_t room = chordDeg > 0 ? static_cast<size_t>(360 / chordDeg) + 2 : 5;
  // Within a subpolygon a pen-up arc is a hidden edge of it.
  const bool traced = penDown || (polygon.active() && !polygon.needMove());
  if (traced && r > 0 && std::isfinite(r) && roomFor(room)) {
    startSegment();
    arcPath(cx, cy, sweep, chordDeg);
    if (penDown) dotPending = false;
  } else if (!penDown && !polygon.active()) {
    curNeedMove = true;
  }
  px = clampCoord(ex);
  py = clampCoord(ey);
  crPoint[0] = px;
  crPoint[1] = py;
}

// Arc from the pen through (ix, iy) to (ex, ey), user units.
void HpglState::arc3(double ix, double iy, double ex, double ey, double chord) {
  double ax, ay;
  userOfPen(&ax, &ay);
  double d = 2 * (ax * (iy - ey) + ix * (ey - ay) + ex * (ay - iy));
  if (std::fabs(d) < 1e-9 || (ax == ex && ay == ey)) {
    if (ax == ex && ay == ey && (ix != ax || iy != ay)) {
      // A full circle whose diameter runs from the start through the middle point.
      arc((ax + ix) / 2, (ay + iy) / 2, 360, chord);
      return;
    }
    double tx, ty;
    frame.userToPlu(ex, ey, &tx, &ty);
    moveTo(tx, ty);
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
  arc(cx, cy, sweep * 180 / kPi, chord);
  frame.userToPlu(ex, ey, &px, &py);
}

// Appends a full circle around (cx, cy) with radius r, user units, as a closed sub-path
// of its own; the pen stays where it is.
void HpglState::circlePath(double cx, double cy, double r, double chordDeg) {
  const double x0 = px, y0 = py;
  frame.userToPlu(cx + r, cy, &px, &py);
  const size_t first = polygon.size();
  pathMove(px, py);
  arcPath(cx, cy, 360, chordDeg);
  pathClose();
  // A circle is drawn whatever the pen's state.
  if (polygon.active()) polygon.markDrawnFrom(first);
  px = x0;
  py = y0;
}

void HpglState::bezier(double x1, double y1, double x2, double y2, double x3, double y3) {
  x3 = clampCoord(x3);
  y3 = clampCoord(y3);
  const bool traced = penDown || (polygon.active() && !polygon.needMove());
  if (traced && roomFor(3)) {
    startSegment();
    pathCurve(clampCoord(x1), clampCoord(y1), clampCoord(x2), clampCoord(y2), x3, y3);
    if (penDown) dotPending = false;
  } else if (!penDown && !polygon.active()) {
    curNeedMove = true;
  }
  px = x3;
  py = y3;
}

void HpglState::circle() {
  double v[2];
  const int n = params(v);
  if (n < 1) return;
  double cx, cy;
  userOfPen(&cx, &cy);
  const double r = std::max(-kMaxCoord, std::min(kMaxCoord, v[0]));
  if (!std::isfinite(r) || r == 0) return;
  const double chordDeg = chordAngle(n >= 2 ? v[1] : 0, std::fabs(r));
  if (!roomFor(chordDeg > 0 ? static_cast<size_t>(360 / chordDeg) + 3 : 7)) return;
  circlePath(cx, cy, r, chordDeg);
  // The circle is a closed sub-path of its own: the next point starts another.
  if (!polygon.active()) curNeedMove = true;
}

void HpglState::arcInstr(bool absolute) {
  double v[4];
  int n = params(v);
  if (n < 3) return;
  double cx = v[0], cy = v[1];
  if (!absolute) {
    double x, y;
    userOfPen(&x, &y);
    cx += x;
    cy += y;
  }
  arc(cx, cy, v[2], n >= 4 ? v[3] : 0);
}

void HpglState::arcThree(bool absolute) {
  double v[5];
  int n = params(v);
  if (n < 4) return;
  if (!absolute) {
    double x, y;
    userOfPen(&x, &y);
    v[0] += x;
    v[1] += y;
    v[2] += x;
    v[3] += y;
  }
  arc3(v[0], v[1], v[2], v[3], n >= 5 ? v[4] : 0);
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
