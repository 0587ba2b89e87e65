// HPGL scaling and windows: rotation, the scaling points P1 and P2, user units, the page
// size and the input window that clips the drawing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vekt/hpgl_state.h"

namespace vekt {

// The rotated system's origin is the corner of the page that keeps the page in the
// positive quadrant.
void HpglPlotterFrame::toPlot(double x, double y, double* ox_, double* oy_) const {
  switch (ro) {
    case 90: *ox_ = pageW - y; *oy_ = x; break;
    case 180: *ox_ = pageW - x; *oy_ = pageH - y; break;
    case 270: *ox_ = y; *oy_ = pageH - x; break;
    default: *ox_ = x; *oy_ = y; break;
  }
}

void HpglPlotterFrame::fromPlot(double x, double y, double* rx, double* ry) const {
  switch (ro) {
    case 90: *rx = y; *ry = pageW - x; break;
    case 180: *rx = pageW - x; *ry = pageH - y; break;
    case 270: *rx = pageH - y; *ry = x; break;
    default: *rx = x; *ry = y; break;
  }
}

void HpglPlotterFrame::userToPlu(double x, double y, double* rx, double* ry) const {
  if (scaled) {
    *rx = clampCoord(x * ux + ox);
    *ry = clampCoord(y * uy + oy);
  } else {
    *rx = clampCoord(x);
    *ry = clampCoord(y);
  }
}

void HpglPlotterFrame::userToPluRel(double dx, double dy, double* rx, double* ry) const {
  if (scaled) {
    *rx = dx * ux;
    *ry = dy * uy;
  } else {
    *rx = dx;
    *ry = dy;
  }
}

// A point of an absolute or a relative instruction in plotter units; a relative one
// is an offset from the pen position.
void HpglState::userPoint(bool absolute, double x, double y, double* rx, double* ry) const {
  if (absolute) {
    frame.userToPlu(x, y, rx, ry);
  } else {
    frame.userToPluRel(x, y, rx, ry);
    *rx += px;
    *ry += py;
  }
}

void HpglPlotterFrame::userMatrix(double m[6]) const {
  // user -> plu, then the rotation.
  double a = scaled ? ux : 1, d = scaled ? uy : 1, tx = scaled ? ox : 0, ty = scaled ? oy : 0;
  double r[4];
  switch (ro) {
    case 90: r[0] = 0; r[1] = -1; r[2] = 1; r[3] = 0; break;
    case 180: r[0] = -1; r[1] = 0; r[2] = 0; r[3] = -1; break;
    case 270: r[0] = 0; r[1] = 1; r[2] = -1; r[3] = 0; break;
    default: r[0] = 1; r[1] = 0; r[2] = 0; r[3] = 1; break;
  }
  double sx, sy;  // where the rotated system's origin lies
  toPlot(0, 0, &sx, &sy);
  m[0] = r[0] * tx + r[1] * ty + sx;
  m[1] = r[2] * tx + r[3] * ty + sy;
  m[2] = r[0] * a;
  m[3] = r[1] * d;
  m[4] = r[2] * a;
  m[5] = r[3] * d;
}

void HpglPlotterFrame::defaultP1P2() {
  p1[0] = p1[1] = 0;
  if (ro == 90 || ro == 270) {
    p2[0] = pageH;
    p2[1] = pageW;
  } else {
    p2[0] = pageW;
    p2[1] = pageH;
  }
}

void HpglPlotterFrame::computeScale() {
  if (!scaled) return;
  double xmin = scArgs[0], xmax = scArgs[1], ymin = scArgs[2], ymax = scArgs[3];
  if (scType == 2) {
    ux = xmax;
    uy = ymax;
    ox = p1[0] - xmin * ux;
    oy = p1[1] - ymin * uy;
  } else {
    if (xmax == xmin || ymax == ymin) {
      scaled = false;
      return;
    }
    ux = (p2[0] - p1[0]) / (xmax - xmin);
    uy = (p2[1] - p1[1]) / (ymax - ymin);
    ox = p1[0] - xmin * ux;
    oy = p1[1] - ymin * uy;
    if (scType == 1) {
      double s = std::min(std::fabs(ux), std::fabs(uy));
      ux = ux < 0 ? -s : s;
      uy = uy < 0 ? -s : s;
      double extraX = (p2[0] - p1[0]) - ux * (xmax - xmin);
      double extraY = (p2[1] - p1[1]) - uy * (ymax - ymin);
      ox = p1[0] + extraX * scLeft / 100.0 - xmin * ux;
      oy = p1[1] + extraY * scBottom / 100.0 - ymin * uy;
    }
  }
  if (!std::isfinite(ux) || !std::isfinite(uy) || !std::isfinite(ox) || !std::isfinite(oy) ||
      ux == 0 || uy == 0) {
    scaled = false;
  }
}

void HpglPlotterFrame::reset(bool full) {
  scaled = false;
  window = false;
  if (full) {
    pageSet = false;
    ro = 0;
    pageW = kDefaultPageW;
    pageH = kDefaultPageH;
    defaultP1P2();
  }
}

void HpglState::inputP1P2(bool relativeToPage) {
  double v[4];
  int n = params(v);
  double w = frame.rotatedW();
  double h = frame.rotatedH();
  if (n < 2) {
    frame.defaultP1P2();
  } else {
    double dx = frame.p2[0] - frame.p1[0], dy = frame.p2[1] - frame.p1[1];
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
      a[i] = relativeToPage ? v[i] / 100.0 * (i % 2 ? h : w) : clampCoord(v[i]);
    }
    frame.p1[0] = a[0];
    frame.p1[1] = a[1];
    if (n >= 4) {
      frame.p2[0] = a[2];
      frame.p2[1] = a[3];
    } else {
      frame.p2[0] = frame.p1[0] + dx;
      frame.p2[1] = frame.p1[1] + dy;
    }
    if (frame.p2[0] == frame.p1[0]) frame.p2[0] += 1;
    if (frame.p2[1] == frame.p1[1]) frame.p2[1] += 1;
  }
  frame.computeScale();
}

void HpglState::scale() {
  double v[7];
  int n = params(v);
  if (n < 4) {
    frame.scaled = false;
    return;
  }
  std::memcpy(frame.scArgs, v, sizeof frame.scArgs);
  frame.scType = n >= 5 ? static_cast<int>(v[4]) : 0;
  if (frame.scType < 0 || frame.scType > 2) frame.scType = 0;
  frame.scLeft = n >= 6 ? std::max(0.0, std::min(100.0, v[5])) : 50;
  frame.scBottom = n >= 7 ? std::max(0.0, std::min(100.0, v[6])) : 50;
  frame.scaled = true;
  frame.computeScale();
}

void HpglState::inputWindow() {
  double v[4];
  int n = params(v);
  if (n < 4) {
    setWindow(false, nullptr);
    return;
  }
  double r[4];
  frame.userToPlu(v[0], v[1], &r[0], &r[1]);
  frame.userToPlu(v[2], v[3], &r[2], &r[3]);
  double rect[4] = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                    std::max(r[1], r[3])};
  setWindow(true, rect);
}

void HpglState::rotate() {
  double a = 0;
  if (sc->param(&a)) sc->finish();
  int r = static_cast<int>(a);
  r = ((r % 360) + 360) % 360;
  if (r % 90) return;
  flush();
  // The pen, the carriage-return point and the input window stay where they are on the
  // paper; P1 and P2 turn with the coordinate system (their coordinates are kept).
  double pen[2], cr[2], win[4];
  frame.toPlot(px, py, &pen[0], &pen[1]);
  frame.toPlot(crPoint[0], crPoint[1], &cr[0], &cr[1]);
  frame.toPlot(frame.win[0], frame.win[1], &win[0], &win[1]);
  frame.toPlot(frame.win[2], frame.win[3], &win[2], &win[3]);
  frame.ro = r;
  frame.fromPlot(pen[0], pen[1], &px, &py);
  frame.fromPlot(cr[0], cr[1], &crPoint[0], &crPoint[1]);
  double a0[2], a1[2];
  frame.fromPlot(win[0], win[1], &a0[0], &a0[1]);
  frame.fromPlot(win[2], win[3], &a1[0], &a1[1]);
  const double rect[4] = {std::min(a0[0], a1[0]), std::min(a0[1], a1[1]),
                          std::max(a0[0], a1[0]), std::max(a0[1], a1[1])};
  // The page clip turns with the plot.
  setWindow(frame.window, rect);
  frame.computeScale();
}

void HpglState::plotSize() {
  // Paper size codes 0..4: ISO A0..A4, landscape.
  static const double kPaper[5][2] = {
      {47560, 33640}, {33640, 23760}, {23760, 16800}, {16800, 11880}, {11880, 8400}};
  double v[2];
  int n = params(v);
  flush();
  if (n == 1 && v[0] >= 0 && v[0] <= 4 && v[0] == std::floor(v[0])) {
    frame.pageW = kPaper[static_cast<int>(v[0])][0];
    frame.pageH = kPaper[static_cast<int>(v[0])][1];
  } else {
    if (n >= 1 && v[0] > 0) frame.pageW = std::min(v[0], kMaxCoord);
    if (n >= 2 && v[1] > 0) frame.pageH = std::min(v[1], kMaxCoord);
  }
  if (n == 0) {
    frame.pageW = kDefaultPageW;
    frame.pageH = kDefaultPageH;
  }
  // Without a size the page is as large as the plotter: any plotter, so unbounded.
  frame.pageSet = n > 0;
  setWindow(false, nullptr);
  frame.defaultP1P2();
  frame.computeScale();
}

void HpglState::setWindow(bool on, const double* rect) {
  flush();
  if (clipPushed) {
    clipPushed = false;
    if (fail(canvas->popClip())) return;
    updateColor(true);
  }
  frame.window = on;
  if (on) std::memcpy(frame.win, rect, sizeof frame.win);
  pushWindow();
}

// The clip is the input window, cut to the page where the drawing has set one: a plotter
// draws nothing beyond its hard-clip limits.
void HpglState::pushWindow() {
  if ((!frame.window && !frame.pageSet) || err) return;
  double r[4];
  if (frame.pageSet) {
    r[0] = r[1] = 0;
    r[2] = frame.rotatedW();
    r[3] = frame.rotatedH();
    if (frame.window) {
      r[0] = std::max(r[0], frame.win[0]);
      r[1] = std::max(r[1], frame.win[1]);
      r[2] = std::min(r[2], frame.win[2]);
      r[3] = std::min(r[3], frame.win[3]);
      // A window wholly off the page leaves nothing to draw on.
      if (r[2] < r[0]) r[2] = r[0];
      if (r[3] < r[1]) r[3] = r[1];
    }
  } else {
    std::memcpy(r, frame.win, sizeof r);
  }
  HpglPath p;
  double a, b;
  frame.toPlot(r[0], r[1], &a, &b);
  p.moveTo(a, b);
  frame.toPlot(r[2], r[1], &a, &b);
  p.lineTo(a, b);
  frame.toPlot(r[2], r[3], &a, &b);
  p.lineTo(a, b);
  frame.toPlot(r[0], r[3], &a, &b);
  p.lineTo(a, b);
  p.close();
  if (fail(canvas->pushClip(p, VEKT_FILL_NONZERO))) return;
  clipPushed = true;
}

void HpglState::popWindow() {
  flush();
  if (clipPushed) {
    clipPushed = false;
    if (fail(canvas->popClip())) return;
    updateColor(true);
  }
}

}  // namespace vekt
