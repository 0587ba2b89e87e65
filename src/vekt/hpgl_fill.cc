// HPGL fills and polygons: fill types and hatching, polygon mode with EP and FP,
// rectangles and wedges.
#include <algorithm>
#include <cmath>
#include <utility>

#include "vekt/hpgl_state.h"

namespace vekt {

namespace {

// Hatch lines drawn for one fill at most.
constexpr double kMaxHatchLines = 20000 * kWorkScale;
// A user pattern's pixel is a dot of a 300 dpi printer.
constexpr double kPatternPixel = 1016.0 / 300.0;
// The largest user pattern RF defines, pixels a side.
constexpr int kMaxPatternSide = 64;
// Pattern pixels drawn for one fill at most; beyond, the fill is shaded by the pattern's
// coverage, which is what the eye sees of so fine a pattern anyway.
constexpr double kMaxPatternPixels = 200000 * kWorkScale;
// The PCL cross-hatch patterns 1..6 as the share of the area their lines cover.
const double kCrossHatchCoverage[7] = {0, 0.1, 0.1, 0.1, 0.1, 0.2, 0.2};

// The bounds of a path's points (curves by their control points); false when it has none.
bool pointBounds(const HpglPath& p, double* x0, double* y0, double* x1, double* y1) {
  const auto& pts = p.points();
  // An empty path has no bounds to give, so the outputs stay unset and the caller must return
  // without reading them.
  if (pts.empty()) return false;
  *x0 = *x1 = pts[0];
  *y0 = *y1 = pts[1];
  // Points are a flat list of x, y pairs. A curve lies within the hull of its control points, so
  // these bounds can be too wide but not too narrow.
  for (size_t i = 0; i + 1 < pts.size(); i += 2) {
    *x0 = std::min(*x0, pts[i]);
    *x1 = std::max(*x1, pts[i]);
    *y0 = std::min(*y0, pts[i + 1]);
    *y1 = std::max(*y1, pts[i + 1]);
  }
  return true;
}

}  // namespace

// The share of pixels with a nonzero pen: 16 set pixels in an 8 by 8 pattern give 0.25. An
// undefined pattern counts as solid, which also avoids dividing by zero.
double HpglUserPattern::coverage() const {
  if (pens.empty()) return 1;
  size_t set = 0;
  for (int p : pens) set += p != 0;
  return static_cast<double>(set) / pens.size();
}

void HpglFillStyle::reset() {
  ft = 1;
  // Zero spacing is not "no lines": hatch() reads it as a request for its default spacing.
  hatchSpacing[0] = hatchSpacing[1] = 0;
  hatchAngle[0] = hatchAngle[1] = 0;
  shade = 100;
  anchor[0] = anchor[1] = 0;
  for (HpglUserPattern& p : patterns) p = HpglUserPattern();
  svType = 0;
  svLevel = 100;
  svIndex = 1;
}

// Turns the SV setting into a share of full colour from 0 to 1. Level and index are stored as they
// were read, so they are clamped here before they are used, the index because it selects an array
// element.
double HpglFillStyle::screenLevel() const {
  switch (svType) {
    case 1:
      return std::max(0.0, std::min(100.0, svLevel)) / 100.0;
    case 21:
      return kCrossHatchCoverage[std::max(1, std::min(6, svIndex))];
    case 22:
      return patterns[std::max(1, std::min(8, svIndex))].coverage();
    default:
      return 1;
  }
}

// Returns true only when a screened colour was set on the canvas. False means either that no
// screening is selected or that the canvas failed, which err tells apart.
bool HpglState::screenColor() {
  if (fill.svType == 0) return false;
  const double level = fill.screenLevel();
  double rgb[3], mix[3];
  currentColor(rgb);
  // Blends from white towards the pen's colour: black at a level of 0.4 gives 0.6 in each channel.
  for (int i = 0; i < 3; ++i) mix[i] = 1.0 - level * (1.0 - rgb[i]);
  return !fail(canvas->setColor(mix));
}

// Draws the tiled pattern clipped to the shape, one fill per ink, with neighbouring pixels of a
// row joined into one rectangle. Fills that would need too many pixels become a flat tint instead.
void HpglState::patternFill(const HpglPath& shape, int rule, const HpglUserPattern& pat) {
  double bx0, by0, bx1, by1;
  if (!pointBounds(shape, &bx0, &by0, &bx1, &by1)) return;
  const double c = kPatternPixel;
  // Pixels the tiling walks, a thin shape's whole length included.
  const double cells = (std::floor((bx1 - bx0) / c) + 2) * (std::floor((by1 - by0) / c) + 2);
  double rgb[3];
  currentColor(rgb);
  // Written as a negated comparison so that a NaN count also takes the cheap way out.
  if (!(cells <= kMaxPatternPixels) || cells > hatchBudget) {
    // Too fine to draw pixel by pixel: the pattern's share of the pen's colour.
    const double level = pat.coverage();
    double mix[3];
    for (int i = 0; i < 3; ++i) mix[i] = 1.0 - level * (1.0 - rgb[i]);
    if (fail(canvas->setColor(mix)) || fail(canvas->fill(shape, rule))) return;
    updateColor(true);
    return;
  }
  // The budget is shared with hatch(), so many patterned or hatched fills together stay bounded,
  // not just each one alone.
  hatchBudget -= cells;
  double ax, ay;
  frame.toPlot(fill.anchor[0], fill.anchor[1], &ax, &ay);
  // Tiles start at the anchor, the pattern's first row at the top of each tile.
  const long long i0 = static_cast<long long>(std::floor((bx0 - ax) / c));
  const long long i1 = static_cast<long long>(std::ceil((bx1 - ax) / c));
  // Rows count downwards from the anchor while y grows upwards, so the shape's top edge by1 gives
  // the first row and its bottom edge by0 the last.
  const long long j0 = static_cast<long long>(std::floor((ay - by1) / c));
  const long long j1 = static_cast<long long>(std::ceil((ay - by0) / c));
  // The rectangles below cover whole pixels and reach past the outline; the clip cuts them to the
  // shape.
  if (fail(canvas->pushClip(shape, rule))) return;
  std::vector<int> inks;  // the pens the pattern draws with, one pass each; -1 the current
  for (int p : pat.pens) {
    if (p != 0 && std::find(inks.begin(), inks.end(), p) == inks.end()) inks.push_back(p);
  }
  // Without pattern pens, every nonzero pixel is drawn in the current colour in a single pass.
  // Pixels 0, 2, 5, 2 give the inks 2 and 5 with pattern pens, and just -1 without.
  if (!fill.patternPens && !inks.empty()) inks.assign(1, -1);
  for (int pen : inks) {
    HpglPath cellsPath;
    for (long long j = j0; j < j1; ++j) {
      // The remainder of a negative number is negative in C++, so h is added before the second
      // remainder: with h = 8, row -1 becomes 7, the last row of the tile above the anchor.
      const int row = static_cast<int>(((j % pat.h) + pat.h) % pat.h);
      long long runStart = -1;
      for (long long i = i0; i <= i1; ++i) {
        const int col = static_cast<int>(((i % pat.w) + pat.w) % pat.w);
        const int v = i < i1 ? pat.pens[static_cast<size_t>(row) * pat.w + col] : 0;
        const bool on = pen < 0 ? v != 0 : v == pen;
        if (on && runStart < 0) runStart = i;
        if (!on && runStart >= 0) {
          const double x0 = ax + runStart * c, x1 = ax + i * c;
          const double yt = ay - j * c, yb = ay - (j + 1) * c;
          cellsPath.moveTo(x0, yb);
          cellsPath.lineTo(x1, yb);
          cellsPath.lineTo(x1, yt);
          cellsPath.lineTo(x0, yt);
          cellsPath.close();
          runStart = -1;
        }
      }
    }
    if (cellsPath.empty()) continue;
    double penRgb[3];
    if (pen >= 0) pens.color(pen, penRgb);
    const double* col = pen < 0 ? rgb : penRgb;
    if (fail(canvas->setColor(col)) || fail(canvas->fill(cellsPath, VEKT_FILL_NONZERO))) return;
  }
  if (fail(canvas->popClip())) return;
  // The passes set colours directly on the canvas, so the current pen's colour has to be put back
  // by force.
  updateColor(true);
}

void HpglPolygonBuffer::begin() {
  clear();
  active_ = true;
}

void HpglPolygonBuffer::reset() {
  active_ = false;
  clear();
}

// The path and its flags are emptied together: drawn_ holds one entry for each path operation, and
// edges() relies on the two having equal length.
void HpglPolygonBuffer::clear() {
  path_.clear();
  drawn_.clear();
  needMove_ = true;
}

void HpglPolygonBuffer::moveTo(double x, double y, bool drawn) {
  path_.moveTo(x, y);
  drawn_.push_back(drawn ? 1 : 0);
  needMove_ = false;
}

void HpglPolygonBuffer::lineTo(double x, double y, bool drawn) {
  path_.lineTo(x, y);
  drawn_.push_back(drawn ? 1 : 0);
}

void HpglPolygonBuffer::curveTo(double x1, double y1, double x2, double y2, double x3, double y3,
                                bool drawn) {
  path_.curveTo(x1, y1, x2, y2, x3, y3);
  drawn_.push_back(drawn ? 1 : 0);
}

// A closed subpolygon takes no more edges, so needMove_ makes the next one begin with a move of
// its own.
void HpglPolygonBuffer::close(bool drawn) {
  path_.close();
  drawn_.push_back(drawn ? 1 : 0);
  needMove_ = true;
}

void HpglPolygonBuffer::markDrawnFrom(size_t first) {
  if (first < drawn_.size()) std::fill(drawn_.begin() + first, drawn_.end(), 1);
}

// Does not add a second close when the path already ends in one, so repeated calls leave the path
// as it is. The closing edge is visible only if the pen is down.
void HpglPolygonBuffer::closeSubpolygon(bool penDown) {
  if (!path_.empty() && path_.ops().back() != HpglPath::kClose) close(penDown);
  needMove_ = true;
}

// Replaces the buffer with a finished shape whose edges are all visible, so that a later EP or FP
// can work on it.
void HpglPolygonBuffer::setShape(const HpglPath& shape) {
  path_ = shape;
  drawn_.assign(path_.size(), 1);
  needMove_ = true;
}

// Builds the path EP strokes by leaving out edges made with the pen up. For a square (0,0),
// (10,0), (10,10), (0,10) whose third side is hidden, the result is the first two sides, then a
// separate line from (0,10) back to (0,0).
HpglPath HpglPolygonBuffer::edges() const {
  HpglPath out;
  const auto& pts = path_.points();
  const auto& ops = path_.ops();
  double sx = 0, sy = 0, lx = 0, ly = 0;
  bool open = false;      // out's last sub-path ends at (lx, ly)
  bool unbroken = false;  // every edge of this subpolygon so far is drawn
  // k walks the coordinates while i walks the operations: a move or line takes two numbers, a
  // curve six, a close none.
  size_t k = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    const bool shown = drawn_[i] != 0;
    switch (ops[i]) {
      case HpglPath::kMove:
        sx = lx = pts[k];
        sy = ly = pts[k + 1];
        k += 2;
        open = false;
        unbroken = true;
        break;
      case HpglPath::kLine:
      case HpglPath::kCurve: {
        const size_t n = ops[i] == HpglPath::kLine ? 2 : 6;
        if (shown) {
          // A new sub-path is needed only after a gap; consecutive visible edges stay connected so
          // that their corners are joined.
          if (!open) out.moveTo(lx, ly);
          open = true;
          if (n == 2) {
            out.lineTo(pts[k], pts[k + 1]);
          } else {
            out.curveTo(pts[k], pts[k + 1], pts[k + 2], pts[k + 3], pts[k + 4], pts[k + 5]);
          }
        } else {
          open = false;
          unbroken = false;
        }
        lx = pts[k + n - 2];
        ly = pts[k + n - 1];
        k += n;
        break;
      }
      case HpglPath::kClose:
        // A real close is right only if no edge was hidden. After a gap, out's last sub-path
        // starts somewhere else, and closing it would draw to the wrong point, so a plain line to
        // the subpolygon's start is used.
        if (shown && unbroken && open) {
          out.close();
        } else if (shown && (lx != sx || ly != sy)) {
          if (!open) out.moveTo(lx, ly);
          out.lineTo(sx, sy);
        }
        open = false;
        lx = sx;
        ly = sy;
        break;
    }
  }
  return out;
}

void HpglState::strokeShape(const HpglPath& shape) {
  // The pending pen path goes out first, which keeps the drawing order of the instructions.
  flush();
  if (!err) strokeWith(shape, patternFor(shape));
}

// Covers the shape's bounds with parallel lines and lets the clip trim them. Each line lies at a
// whole multiple of the spacing from the anchor, so the hatching of adjacent shapes with the same
// settings lines up.
void HpglState::hatch(const HpglPath& shape, int rule, double spacing, double angleDeg,
                      bool cross) {
  double bx0, by0, bx1, by1;
  if (!pointBounds(shape, &bx0, &by0, &bx1, &by1)) return;
  if (fail(canvas->pushClip(shape, rule))) return;
  double ax, ay;
  frame.toPlot(fill.anchor[0], fill.anchor[1], &ax, &ay);
  HpglPath& lines = hatchLines;
  lines.clear();
  for (int pass = 0; pass < (cross ? 2 : 1); ++pass) {
    double a = (angleDeg + frame.ro + pass * 90.0) * kPi / 180.0;
    // (dx, dy) runs along the lines and (nx, ny) across them. Projecting the four corners of the
    // bounds on both gives the range of offsets t and the extent s that each line must span.
    double dx = std::cos(a), dy = std::sin(a), nx = -dy, ny = dx;
    double tmin = 1e300, tmax = -1e300, smin = 1e300, smax = -1e300;
    const double cx[4] = {bx0, bx1, bx0, bx1}, cy[4] = {by0, by0, by1, by1};
    for (int i = 0; i < 4; ++i) {
      double t = (cx[i] - ax) * nx + (cy[i] - ay) * ny;
      double s = (cx[i] - ax) * dx + (cy[i] - ay) * dy;
      tmin = std::min(tmin, t);
      tmax = std::max(tmax, t);
      smin = std::min(smin, s);
      smax = std::max(smax, s);
    }
    double sp = spacing;
    // Zero, negative and NaN spacings fall back to a hundredth of the frame's diagonal, and to 1
    // if that is unusable too; sp must be positive for the divisions and the loop below.
    if (!(sp > 0)) sp = 0.01 * frame.diag();
    if (!(sp > 0)) sp = 1;
    // Too fine a spacing is widened until the line limit is met, so the shape is still covered to
    // its far side.
    if ((tmax - tmin) / sp > kMaxHatchLines) sp = (tmax - tmin) / kMaxHatchLines;
    hatchBudget -= (tmax - tmin) / sp;
    const double count = std::floor((tmax - tmin) / sp) + 2;  // lines the loop can draw
    if (count < 2 * kMaxHatchLines) lines.reserveSegments(2 * static_cast<size_t>(count));
    // Offsets are computed as k * sp rather than summed, so rounding errors do not build up. With
    // tmin 25, tmax 62 and sp 10, k runs from 3 to 6 and the lines lie at 30, 40, 50 and 60.
    for (double k = std::ceil(tmin / sp); k * sp <= tmax; k += 1) {
      double t = k * sp;
      lines.moveTo(ax + t * nx + smin * dx, ay + t * ny + smin * dy);
      lines.lineTo(ax + t * nx + smax * dx, ay + t * ny + smax * dy);
    }
  }
  HpglStrokeStyle st = solidStyle();
  if (!lines.empty() && fail(canvas->stroke(lines, st))) return;
  fail(canvas->popClip());
  // The clip's restore may have reset the device's colour state.
  if (!err) updateColor(true);
}

// Sends the shape to the method for the current fill type. Types without a case of their own, and
// a type 11 whose pattern is undefined, end in the plain fill at the bottom.
void HpglState::fillShape(const HpglPath& shape, int rule) {
  flush();
  if (err || shape.empty()) return;
  int type = fill.ft;
  // Once the budget is used up, hatched fills turn solid, which costs one canvas call whatever the
  // size of the shape.
  if ((type == 3 || type == 4 || type == 21) && hatchBudget <= 0) type = 1;
  switch (type) {
    case 3:
      hatch(shape, rule, fill.hatchSpacing[0], fill.hatchAngle[0], false);
      return;
    case 4:
      hatch(shape, rule, fill.hatchSpacing[1], fill.hatchAngle[1], true);
      return;
    case 21: {
      // The PCL cross-hatch patterns, drawn as hatching about 1 mm apart.
      static const double angles[7] = {0, 0, 90, 45, -45, 0, 45};
      double sp = kPluPerMm * 1.0;
      int p = std::max(1, std::min(6, fill.pclPattern));
      // Patterns 1 to 4 are single lines; 5 and 6 are crossed, with the second set at right angles
      // to the angle in the table.
      hatch(shape, rule, sp, angles[p], p >= 5);
      return;
    }
    case 11: {
      const HpglUserPattern& pat = fill.patterns[fill.userPattern];
      if (pat.pens.empty()) break;  // no pattern defined: solid
      patternFill(shape, rule, pat);
      return;
    }
    case 10: {
      double level = std::max(0.0, std::min(100.0, fill.shade)) / 100.0;
      double rgb[3], mix[3];
      currentColor(rgb);
      // The shade blends the pen's colour with white: pure red at 25 gives (1, 0.75, 0.75).
      for (int i = 0; i < 3; ++i) mix[i] = 1.0 - level * (1.0 - rgb[i]);
      if (fail(canvas->setColor(mix))) return;
      if (fail(canvas->fill(shape, rule))) return;
      updateColor(true);
      return;
    }
    default:
      break;
  }
  fail(canvas->fill(shape, rule));
}

// The rectangle between the current point and (x, y), plotter units, as a closed path.
HpglPath HpglState::rectPath(double x, double y) {
  HpglPath p;
  double a, b;
  // Each corner is transformed separately, so under a rotated frame the path is a rotated
  // rectangle and not an upright box around it.
  auto add = [&](double u, double v, bool first) {
    frame.toPlot(u, v, &a, &b);
    if (first) {
      p.moveTo(a, b);
    } else {
      p.lineTo(a, b);
    }
  };
  add(px, py, true);
  add(clampCoord(x), py, false);
  add(clampCoord(x), clampCoord(y), false);
  add(px, clampCoord(y), false);
  p.close();
  return p;
}

// Builds a closed wedge with its tip at the pen position, borrowing cur and the pen position for
// the shared path methods. Both, and the polygon mode, must be restored before returning.
HpglPath HpglState::wedgePath(double r, double start, double sweep, double chordDeg) {
  HpglPath saved;
  // A pen-down run may still be waiting in cur; it is set aside so that the wedge does not become
  // part of it.
  std::swap(saved, cur);
  // The wedge is built apart from the polygon buffer, whatever the mode.
  const bool savedPoly = polygon.active();
  polygon.setActive(false);
  const double x0 = px, y0 = py;
  double cx, cy;
  userOfPen(&cx, &cy);
  const double a = start * kPi / 180.0;
  sweep = std::max(-360.0, std::min(360.0, sweep));
  // A full turn is a plain circle, without the two radii that would otherwise show when it is
  // edged.
  if (std::fabs(sweep) >= 360.0) {
    circlePath(cx, cy, r, chordDeg);
  } else {
    pathMove(x0, y0);
    // arcPath() is not passed a starting point, so the pen position is moved to the arc's start
    // before the call.
    frame.userToPlu(cx + r * std::cos(a), cy + r * std::sin(a), &px, &py);
    pathLine(px, py);
    arcPath(cx, cy, sweep, chordDeg);
    cur.close();
  }
  px = x0;
  py = y0;
  polygon.setActive(savedPoly);
  HpglPath out;
  // The order matters: the first swap takes the wedge out and leaves cur empty, the second puts
  // the pending run back.
  std::swap(out, cur);
  std::swap(saved, cur);
  return out;
}

void HpglState::fillType() {
  double v[3];
  int n = params(v);
  // Anything still pending was drawn under the old settings and has to go out before they change.
  flush();
  if (n == 0) {
    fill.ft = 1;
    return;
  }
  int t = static_cast<int>(v[0]);
  switch (t) {
    case 1:
    case 2:
    case 22:
      fill.ft = t;
      break;
    case 11:
      fill.ft = t;
      // An index outside 1..8 keeps the earlier choice, so fillShape() does not index the pattern
      // array with it.
      if (n >= 2 && v[1] >= 1 && v[1] <= 8) fill.userPattern = static_cast<int>(v[1]);
      fill.patternPens = n >= 3 && v[2] == 1;
      break;
    case 3:
    case 4: {
      fill.ft = t;
      // Types 3 and 4 each keep their own spacing and angle, so a parameter left out means the
      // value last given for that same type.
      int i = t - 3;
      if (n >= 2) {
        double s = std::fabs(v[1]);
        double sx = s;
        // The spacing is converted on reading, by the x scale in force now: 2 user units at a
        // scale of 40 are stored as 80. A later change of scale does not alter it.
        if (frame.scaled) sx = s * std::fabs(frame.ux);
        fill.hatchSpacing[i] = s == 0 ? 0 : sx;
      }
      if (n >= 3) fill.hatchAngle[i] = v[2];
      break;
    }
    case 10:
      fill.ft = 10;
      if (n >= 2) fill.shade = v[1];
      break;
    case 21:
      fill.ft = 21;
      if (n >= 2) fill.pclPattern = static_cast<int>(v[1]);
      break;
    default:
      break;
  }
}

// Mode 0, also the default, starts an empty polygon; 1 closes the subpolygon and stays in polygon
// mode; 2 closes it and leaves. Outside polygon mode, nonzero values do nothing.
void HpglState::polygonMode() {
  double m = 0;
  if (sc->param(&m)) sc->finish();
  int mode = static_cast<int>(m);
  if (mode == 0) {
    flush();
    polygon.begin();
  } else if (polygon.active()) {
    polygon.closeSubpolygon(penDown);
    // Only the mode ends here. The path stays in the buffer for EP and FP, which may use it
    // repeatedly.
    if (mode == 2) polygon.setActive(false);
  }
}

void HpglState::edgeOrFillRect(bool fillIt, bool absolute) {
  double x, y;
  if (!sc->param(&x) || !sc->param(&y)) {
    sc->finish();
    return;
  }
  sc->finish();
  double tx, ty;
  userPoint(absolute, x, y, &tx, &ty);
  HpglPath p = rectPath(tx, ty);
  // Outside polygon mode the rectangle replaces the buffer, so a following EP or FP acts on it.
  // While a polygon is being defined, its buffer must not be overwritten.
  if (!polygon.active()) polygon.setShape(p);
  if (fillIt) {
    fillShape(p, VEKT_FILL_NONZERO);
  } else {
    strokeShape(p);
  }
}

void HpglState::wedge(bool fillIt) {
  double v[4];
  int n = params(v);
  if (n < 3) return;
  double r = std::fabs(v[0]);
  if (!std::isfinite(r) || r == 0) return;
  r = std::min(r, kMaxCoord);
  // A negative radius points the opposite way: radius -100 with start 30 is drawn as radius 100
  // from 210 degrees.
  double start = v[0] < 0 ? v[1] + 180 : v[1];
  HpglPath p = wedgePath(r, start, v[2], chordAngle(n >= 4 ? v[3] : 0, r));
  if (!polygon.active()) polygon.setShape(p);
  if (fillIt) {
    fillShape(p, VEKT_FILL_NONZERO);
  } else {
    strokeShape(p);
  }
}

void HpglState::edgePolygon() {
  sc->finish();
  // Ignored while a polygon is still being defined, as in fillPolygon().
  if (!polygon.active()) strokeShape(polygon.edges());
}

void HpglState::fillPolygon() {
  double r = 0;
  if (sc->param(&r)) sc->finish();
  // The fill uses the whole path, hidden edges included, since they still bound the area. Under
  // the default even-odd rule a square inside another leaves a hole; with parameter 1 it is filled
  // too if both run in the same direction.
  if (!polygon.active()) fillShape(polygon.path(), r == 1 ? VEKT_FILL_NONZERO : VEKT_FILL_EVEN_ODD);
}

void HpglState::anchorCorner() {
  double x, y;
  if (sc->param(&x) && sc->param(&y)) {
    // The anchor is kept in plotter units, so a later SC does not shift it; the fills convert it
    // to plot coordinates when they draw.
    frame.userToPlu(x, y, &fill.anchor[0], &fill.anchor[1]);
  } else {
    fill.anchor[0] = fill.anchor[1] = 0;
  }
  sc->finish();
}


void HpglState::rasterFill() {
  double v[3];
  // At most three parameters are taken here because the pixel list follows them and is read one
  // value at a time further down.
  int n = 0;
  while (n < 3 && sc->param(&v[n])) ++n;
  if (n == 0) {
    for (HpglUserPattern& p : fill.patterns) p = HpglUserPattern();
    return;
  }
  const int index = static_cast<int>(v[0]);
  if (index < 1 || index > 8) return;
  HpglUserPattern& pat = fill.patterns[index];
  // An index without a complete size deletes that one pattern.
  if (n < 3) {
    pat = HpglUserPattern();
    return;
  }
  const int w = static_cast<int>(v[1]), h = static_cast<int>(v[2]);
  if (w < 1 || h < 1 || w > kMaxPatternSide || h > kMaxPatternSide) return;
  // Starts out blank, so a list that ends early leaves the remaining pixels empty. Values fill the
  // rows in turn: with w = 4, the fifth is the first pixel of the second row.
  std::vector<int> pens(static_cast<size_t>(w) * h, 0);
  for (int& p : pens) {
    double x;
    if (!sc->param(&x)) break;
    // Numbers that are not a usable pen become blank, which keeps later palette lookups in range.
    p = x >= 1 && x < kMaxPens ? static_cast<int>(x) : 0;
  }
  // Size and pixels are replaced together: patternFill() indexes pens by row * w + col and needs
  // exactly w * h entries.
  pat.w = w;
  pat.h = h;
  pat.pens = std::move(pens);
}

void HpglState::screenedVectors() {
  double v[2];
  const int n = params(v);
  // Lines already pending belong to the old screening and are drawn before it changes.
  flush();
  const int type = n >= 1 ? static_cast<int>(v[0]) : 0;
  // An unsupported type switches screening off, the same as SV without parameters.
  if (type != 1 && type != 21 && type != 22) {
    fill.svType = 0;
    return;
  }
  fill.svType = type;
  if (type == 1) fill.svLevel = n >= 2 ? v[1] : 100;
  if (type != 1) fill.svIndex = n >= 2 ? static_cast<int>(v[1]) : 1;
}

}  // namespace vekt
