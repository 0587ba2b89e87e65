// The HPGL instruction state machine. Coordinates are kept in plotter units of the
// (possibly rotated) plotter system and turned into plot coordinates only when a path
// point is made, so that arcs, labels and fills stay exact under rotation.
#include "hpgl_interp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hpgl_label.h"
#include "hpgl_scanner.h"
#include "vekt_internal.h"

namespace vekt {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPluPerMm = 40.0;
// Coordinates are kept within what a drawing can mean (about 50 km of plotter units);
// beyond that only arithmetic trouble waits.
constexpr double kMaxCoord = 2147483647.0;
// The default page: ISO A4 landscape.
constexpr double kDefaultPageW = 11880.0;
constexpr double kDefaultPageH = 8400.0;
// Pens addressable by SP and PC.
constexpr int kMaxPens = 256;
// A stroked pen-down run is handed on in pieces of this many path elements.
constexpr size_t kStrokeChunk = 8192;
// Polygon buffer bound: further points are dropped, as a plotter drops them on overflow.
constexpr size_t kMaxPolygon = 1000000;
// Labels: characters kept from one LB.
constexpr size_t kMaxLabel = 65536;
// Hatch lines drawn for one fill at most.
constexpr double kMaxHatchLines = 20000;
// A dash pattern is given up (solid line) when a path would need more dashes than this,
// and once a read has used up its budget: dashes and hatch lines cost the device work
// that a small input could otherwise multiply without end.
constexpr double kMaxDashes = 200000;
constexpr double kDashBudget = 5e6;
constexpr double kHatchBudget = 2e6;
// User-defined line patterns: at most this many dash/gap entries.
constexpr int kMaxUlEntries = 20;

const double kDefaultPalette[8][3] = {
    {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1},
};

// Fixed line types 1..8 as dash/gap percentages of the pattern length.
const std::vector<double> kLineTypes[9] = {
    {},
    {0, 100},
    {50, 50},
    {70, 30},
    {80, 10, 0, 10},
    {70, 10, 10, 10},
    {50, 10, 10, 10, 10, 10},
    {70, 10, 0, 10, 0, 10},
    {50, 10, 0, 10, 10, 10, 0, 10},
};

double clampCoord(double v) {
  if (!(v > -kMaxCoord)) return -kMaxCoord;  // also NaN
  if (v > kMaxCoord) return kMaxCoord;
  return v;
}

// Two-letter mnemonics as one number.
constexpr int C(char a, char b) {
  return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

void defaultPenColor(int pen, double rgb[3]) {
  int i = pen <= 0 ? 0 : ((pen - 1) % 7) + 1;
  std::memcpy(rgb, kDefaultPalette[i], sizeof(double) * 3);
}

}  // namespace

struct HpglInterp::State : public HpglEscapeSink {
  explicit State(HpglCanvas* c) : canvas(c) {}

  HpglCanvas* canvas;
  HpglScanner* sc = nullptr;
  const std::atomic<bool>* interrupt = nullptr;
  int err = 0;
  unsigned pointsSinceCheck = 0;
  // What is left of the read's budgets (mutable: spent while styles are made).
  mutable double dashBudget = kDashBudget;
  double hatchBudget = kHatchBudget;
  unsigned long long known = 0;

  // Page, scaling points and user scaling.
  double pageW = kDefaultPageW, pageH = kDefaultPageH;
  int ro = 0;
  double p1[2] = {0, 0}, p2[2] = {kDefaultPageW, kDefaultPageH};
  bool scaled = false;
  double scArgs[4] = {0, 0, 0, 0};
  int scType = 0;
  double scLeft = 50, scBottom = 50;
  double ux = 1, uy = 1, ox = 0, oy = 0;

  // Pen position and mode.
  double px = 0, py = 0;
  bool penDown = false;
  bool relative = false;
  bool dotPending = false;

  // Pens.
  double colors[kMaxPens][3];
  double widths[kMaxPens];
  int pen = 1;
  int wu = 0;
  double crLo[3] = {0, 0, 0}, crHi[3] = {255, 255, 255};
  double sentColor[3] = {-1, -1, -1};

  // Line type and attributes.
  bool ltSolid = true;
  int ltType = 0;
  double ltLen = 4;
  int ltMode = 0;
  bool prevSolid = true;
  int prevType = 0;
  double prevLen = 4;
  int prevMode = 0;
  std::vector<double> ul[9];
  int cap = VEKT_CAP_BUTT, join = VEKT_JOIN_MITER;
  double miter = 5;

  // Fill.
  int ft = 1;
  double hatchSpacing[2] = {0, 0}, hatchAngle[2] = {0, 0};
  double shade = 100;
  int pclPattern = 1;
  double anchor[2] = {0, 0};

  // Raster operation.
  // The raster operation belongs to the page (PCL), so IN leaves it alone.
  int rop = 252, srcT = 1, patT = 1;
  bool ropReported = false;

  // Polygon mode and the running stroke.
  bool polyMode = false;
  bool polyNeedMove = true;
  HpglPath poly;
  HpglPath cur;
  bool curNeedMove = true;

  // Input window.
  bool window = false;
  double win[4] = {0, 0, 0, 0};
  bool clipPushed = false;

  // Labels.
  HpglLabelState label;
  std::string buffered;  // BL, drawn by PB
  double crPoint[2] = {0, 0};

  // ---- escapes -----------------------------------------------------------------------
  void pclReset() override {
    reset(true);
    setRop(252, 1, 1);
  }
  void pclRop(char which, int value) override {
    int r = rop, s = srcT, p = patT;
    if (which == 'l') r = std::max(0, std::min(255, value));
    if (which == 'N') s = value == 0 ? 1 : 0;
    if (which == 'O') p = value == 0 ? 1 : 0;
    setRop(r, s, p);
  }

  // ---- helpers -----------------------------------------------------------------------
  bool fail(int r) {
    if (r != 0) err = -1;
    return err != 0;
  }

  void toPlot(double x, double y, double* ox_, double* oy_) const {
    switch (ro) {
      case 90: *ox_ = -y; *oy_ = x; break;
      case 180: *ox_ = -x; *oy_ = -y; break;
      case 270: *ox_ = y; *oy_ = -x; break;
      default: *ox_ = x; *oy_ = y; break;
    }
  }
  void userToPlu(double x, double y, double* rx, double* ry) const {
    if (scaled) {
      *rx = clampCoord(x * ux + ox);
      *ry = clampCoord(y * uy + oy);
    } else {
      *rx = clampCoord(x);
      *ry = clampCoord(y);
    }
  }
  void userToPluRel(double dx, double dy, double* rx, double* ry) const {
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
  void userPoint(bool absolute, double x, double y, double* rx, double* ry) const {
    if (absolute) {
      userToPlu(x, y, rx, ry);
    } else {
      userToPluRel(x, y, rx, ry);
      *rx += px;
      *ry += py;
    }
  }
  double diag() const { return std::hypot(p2[0] - p1[0], p2[1] - p1[1]); }

  void userMatrix(double m[6]) const {
    // user -> plu, then the rotation.
    double a = scaled ? ux : 1, d = scaled ? uy : 1, tx = scaled ? ox : 0, ty = scaled ? oy : 0;
    double r[4];
    switch (ro) {
      case 90: r[0] = 0; r[1] = -1; r[2] = 1; r[3] = 0; break;
      case 180: r[0] = -1; r[1] = 0; r[2] = 0; r[3] = -1; break;
      case 270: r[0] = 0; r[1] = 1; r[2] = -1; r[3] = 0; break;
      default: r[0] = 1; r[1] = 0; r[2] = 0; r[3] = 1; break;
    }
    m[0] = r[0] * tx + r[1] * ty;
    m[1] = r[2] * tx + r[3] * ty;
    m[2] = r[0] * a;
    m[3] = r[1] * d;
    m[4] = r[2] * a;
    m[5] = r[3] * d;
  }

  // ---- state resets ------------------------------------------------------------------
  void defaultP1P2() {
    p1[0] = p1[1] = 0;
    if (ro == 90 || ro == 270) {
      p2[0] = pageH;
      p2[1] = pageW;
    } else {
      p2[0] = pageW;
      p2[1] = pageH;
    }
  }

  void resetPalette() {
    for (int i = 0; i < kMaxPens; ++i) defaultPenColor(i, colors[i]);
  }
  void resetWidths() {
    for (int i = 0; i < kMaxPens; ++i) widths[i] = wu == 0 ? 0.35 : 0.1;
  }

  // DF (full = false) or IN (full = true).
  void reset(bool full) {
    flush();
    setWindow(false, nullptr);
    polyMode = false;
    poly.clear();
    ltSolid = true;
    ltType = 0;
    ltLen = 4;
    ltMode = 0;
    prevSolid = true;
    for (auto& u : ul) u.clear();
    cap = VEKT_CAP_BUTT;
    join = VEKT_JOIN_MITER;
    miter = 5;
    ft = 1;
    hatchSpacing[0] = hatchSpacing[1] = 0;
    hatchAngle[0] = hatchAngle[1] = 0;
    shade = 100;
    anchor[0] = anchor[1] = 0;
    scaled = false;
    relative = false;
    label.reset();
    for (int i = 0; i < 3; ++i) {
      crLo[i] = 0;
      crHi[i] = 255;
    }
    if (full) {
      ro = 0;
      pageW = kDefaultPageW;
      pageH = kDefaultPageH;
      defaultP1P2();
      px = py = 0;
      crPoint[0] = crPoint[1] = 0;
      penDown = false;
      dotPending = false;
      wu = 0;
      resetWidths();
      resetPalette();
      pen = 1;
      updateColor();
    }
  }

  // ---- colour, raster operation ------------------------------------------------------
  void currentColor(double rgb[3]) const {
    std::memcpy(rgb, colors[pen], sizeof(double) * 3);
  }
  void updateColor(bool force = false) {
    double rgb[3];
    currentColor(rgb);
    if (!force && std::memcmp(rgb, sentColor, sizeof rgb) == 0) return;
    flush();
    if (fail(canvas->setColor(rgb))) return;
    std::memcpy(sentColor, rgb, sizeof rgb);
  }
  void setRop(int r, int s, int p) {
    if (r == rop && s == srcT && p == patT && ropReported) return;
    ropReported = true;
    flush();
    rop = r;
    srcT = s;
    patT = p;
    fail(canvas->setRop(r, s, p));
  }

  // ---- strokes -----------------------------------------------------------------------
  double penWidthPlu() const {
    double w = widths[pen];
    double plu = wu == 0 ? w * kPluPerMm : w / 100.0 * diag();
    if (!(plu >= 0)) plu = 0;
    return std::min(plu, 1e7);
  }

  double patternLengthPlu() const {
    double len = ltMode == 0 ? ltLen / 100.0 * diag() : ltLen * kPluPerMm;
    return len > 0 ? len : 0;
  }

  static double pathLength(const HpglPath& p) {
    const auto& pts = p.points();
    double len = 0, lx = 0, ly = 0;
    size_t k = 0;
    for (uint8_t op : p.ops()) {
      if (op == HpglPath::kMove) {
        lx = pts[k];
        ly = pts[k + 1];
        k += 2;
      } else if (op == HpglPath::kLine) {
        len += std::hypot(pts[k] - lx, pts[k + 1] - ly);
        lx = pts[k];
        ly = pts[k + 1];
        k += 2;
      } else if (op == HpglPath::kCurve) {
        len += std::hypot(pts[k] - lx, pts[k + 1] - ly) +
               std::hypot(pts[k + 2] - pts[k], pts[k + 3] - pts[k + 1]) +
               std::hypot(pts[k + 4] - pts[k + 2], pts[k + 5] - pts[k + 3]);
        lx = pts[k + 4];
        ly = pts[k + 5];
        k += 6;
      }
    }
    return len;
  }

  // The pen's stroke without a line pattern.
  HpglStrokeStyle solidStyle() const {
    HpglStrokeStyle st;
    st.width = penWidthPlu();
    // Thin pens draw like round-tipped plotter pens; cap and join styles matter only for
    // wide lines.
    if (st.width <= 0.35 * kPluPerMm + 1e-9) {
      st.cap = VEKT_CAP_ROUND;
      st.join = VEKT_JOIN_ROUND;
    } else {
      st.cap = cap;
      st.join = join;
    }
    st.miterLimit = miter;
    return st;
  }

  HpglStrokeStyle style(const HpglPath& path) const {
    HpglStrokeStyle st = solidStyle();
    if (!ltSolid && ltType != 0) {
      int t = std::abs(ltType);
      const std::vector<double>& pat = !ul[t].empty() ? ul[t] : kLineTypes[t];
      double len = patternLengthPlu();
      double total = pathLength(path);
      const double dashes = len > 0 ? total / len * pat.size() : 0;
      if (len > 0 && total / len < kMaxDashes && dashes <= dashBudget) {
        dashBudget -= dashes;
        for (double pct : pat) st.dashes.push_back(pct / 100.0 * len);
        if (st.cap == VEKT_CAP_BUTT) st.cap = VEKT_CAP_ROUND;
      }
    }
    return st;
  }

  // Adaptive line types (negative LT): each vector gets a whole number of patterns,
  // stretched to fit, so that it starts and ends with a dash.
  void flushAdaptive() {
    const int t = std::abs(ltType);
    const std::vector<double>& pat = !ul[t].empty() ? ul[t] : kLineTypes[t];
    const double len = patternLengthPlu();
    const auto& pts = cur.points();
    double sx = 0, sy = 0, lx = 0, ly = 0;
    size_t k = 0;
    for (uint8_t op : cur.ops()) {
      HpglPath piece;
      if (op == HpglPath::kMove) {
        sx = lx = pts[k];
        sy = ly = pts[k + 1];
        k += 2;
        continue;
      }
      piece.moveTo(lx, ly);
      if (op == HpglPath::kLine) {
        piece.lineTo(pts[k], pts[k + 1]);
        lx = pts[k];
        ly = pts[k + 1];
        k += 2;
      } else if (op == HpglPath::kCurve) {
        piece.curveTo(pts[k], pts[k + 1], pts[k + 2], pts[k + 3], pts[k + 4], pts[k + 5]);
        lx = pts[k + 4];
        ly = pts[k + 5];
        k += 6;
      } else {
        piece.lineTo(sx, sy);
        lx = sx;
        ly = sy;
      }
      HpglStrokeStyle st = solidStyle();
      const double total = pathLength(piece);
      if (len > 0 && total > 0) {
        double n = std::max(1.0, std::floor(total / len + 0.5));
        double cost = n * pat.size();
        if (n < kMaxDashes && cost <= dashBudget) {
          dashBudget -= cost;
          for (double pct : pat) st.dashes.push_back(pct / 100.0 * total / n);
          if (st.cap == VEKT_CAP_BUTT) st.cap = VEKT_CAP_ROUND;
        }
      }
      if (fail(canvas->stroke(piece, st))) break;
    }
    cur.clear();
    curNeedMove = true;
  }

  // Reads the instruction's numeric parameters into v, at most as many as v holds, and
  // ends the instruction.  Returns how many were read.
  template <int N>
  int params(double (&v)[N]) {
    int n = 0;
    while (n < N && sc->param(&v[n])) ++n;
    sc->finish();
    return n;
  }

  void flush() {
    if (cur.empty()) return;
    if (err) {
      cur.clear();
      return;
    }
    if (!ltSolid && ltType < 0) {
      flushAdaptive();
      return;
    }
    if (!ltSolid && ltType == 0) {
      // Line type 0: a dot at each end point of the vectors only.
      HpglPath dots;
      const auto& pts = cur.points();
      size_t k = 0;
      for (uint8_t op : cur.ops()) {
        if (op == HpglPath::kClose) continue;
        size_t n = op == HpglPath::kCurve ? 6 : 2;
        double x = pts[k + n - 2], y = pts[k + n - 1];
        dots.moveTo(x, y);
        dots.lineTo(x, y);
        k += n;
      }
      HpglStrokeStyle st = solidStyle();
      st.cap = VEKT_CAP_ROUND;
      fail(canvas->stroke(dots, st));
    } else {
      fail(canvas->stroke(cur, style(cur)));
    }
    cur.clear();
    curNeedMove = true;
  }

  // Path building in the rotated plotter system: into the polygon buffer in polygon
  // mode, else into the running stroke.
  HpglPath& target() { return polyMode ? poly : cur; }
  bool& needMove() { return polyMode ? polyNeedMove : curNeedMove; }
  bool roomFor(size_t n) {
    if (polyMode) return poly.size() + n <= kMaxPolygon;
    if (cur.size() + n > kStrokeChunk) flush();
    return true;
  }
  void pathMove(double x, double y) {
    double a, b;
    toPlot(x, y, &a, &b);
    target().moveTo(a, b);
  }
  void pathLine(double x, double y) {
    double a, b;
    toPlot(x, y, &a, &b);
    target().lineTo(a, b);
  }
  void pathCurve(double x1, double y1, double x2, double y2, double x3, double y3) {
    double a1, b1, a2, b2, a3, b3;
    toPlot(x1, y1, &a1, &b1);
    toPlot(x2, y2, &a2, &b2);
    toPlot(x3, y3, &a3, &b3);
    target().curveTo(a1, b1, a2, b2, a3, b3);
  }
  void startSegment() {
    if (needMove()) {
      pathMove(px, py);
      needMove() = false;
    }
  }

  // Moves the pen to (x, y) plotter units, drawing when it is down.
  void moveTo(double x, double y) {
    x = clampCoord(x);
    y = clampCoord(y);
    if (penDown) {
      if (roomFor(2)) {
        startSegment();
        pathLine(x, y);
      }
      dotPending = false;
    } else if (polyMode) {
      if (x != px || y != py || polyNeedMove) {
        polyNeedMove = true;
      }
    } else {
      curNeedMove = true;
    }
    px = x;
    py = y;
    crPoint[0] = x;
    crPoint[1] = y;
    if (label.symbol && !polyMode) drawSymbol();
  }

  void penUp() {
    if (penDown && dotPending && !polyMode && roomFor(2)) {
      startSegment();
      pathLine(px, py);
    }
    dotPending = false;
    penDown = false;
    if (!polyMode) curNeedMove = true;
  }

  // ---- arcs and curves ---------------------------------------------------------------
  // Appends an arc around (cx, cy) from the current point by sweep degrees, drawn as
  // cubic pieces of at most 90 degrees; the pen ends at the arc's end.
  void arcPath(double cx, double cy, double sweep) {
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

  void arc(double cx, double cy, double sweep) {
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
  void arc3(double ix, double iy, double ex, double ey) {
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
  void circlePath(double cx, double cy, double r) {
    double x0 = px, y0 = py;
    px = cx + r;
    py = cy;
    pathMove(px, py);
    arcPath(cx, cy, 360);
    target().close();
    px = x0;
    py = y0;
  }

  void bezier(double x1, double y1, double x2, double y2, double x3, double y3) {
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

  // ---- fills -------------------------------------------------------------------------
  void strokeShape(const HpglPath& shape) {
    flush();
    if (!err) fail(canvas->stroke(shape, style(shape)));
  }

  void hatch(const HpglPath& shape, int rule, double spacing, double angleDeg, bool cross) {
    const auto& pts = shape.points();
    if (pts.empty()) return;
    double bx0 = pts[0], by0 = pts[1], bx1 = pts[0], by1 = pts[1];
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
      bx0 = std::min(bx0, pts[i]);
      bx1 = std::max(bx1, pts[i]);
      by0 = std::min(by0, pts[i + 1]);
      by1 = std::max(by1, pts[i + 1]);
    }
    if (fail(canvas->pushClip(shape, rule))) return;
    double ax, ay;
    toPlot(anchor[0], anchor[1], &ax, &ay);
    HpglPath lines;
    for (int pass = 0; pass < (cross ? 2 : 1); ++pass) {
      double a = (angleDeg + ro + pass * 90.0) * kPi / 180.0;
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
      if (!(sp > 0)) sp = 0.01 * diag();
      if (!(sp > 0)) sp = 1;
      if ((tmax - tmin) / sp > kMaxHatchLines) sp = (tmax - tmin) / kMaxHatchLines;
      hatchBudget -= (tmax - tmin) / sp;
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

  void fillShape(const HpglPath& shape, int rule) {
    flush();
    if (err || shape.empty()) return;
    int type = ft;
    if ((type == 3 || type == 4 || type == 21) && hatchBudget <= 0) type = 1;
    switch (type) {
      case 3:
        hatch(shape, rule, hatchSpacing[0], hatchAngle[0], false);
        return;
      case 4:
        hatch(shape, rule, hatchSpacing[1], hatchAngle[1], true);
        return;
      case 21: {
        // The PCL cross-hatch patterns, drawn as hatching about 1 mm apart.
        static const double angles[7] = {0, 0, 90, 45, -45, 0, 45};
        double sp = kPluPerMm * 1.0;
        int p = std::max(1, std::min(6, pclPattern));
        hatch(shape, rule, sp, angles[p], p >= 5);
        return;
      }
      case 10: {
        double level = std::max(0.0, std::min(100.0, shade)) / 100.0;
        double rgb[3], mix[3];
        currentColor(rgb);
        for (int i = 0; i < 3; ++i) mix[i] = 1.0 - level * (1.0 - rgb[i]);
        if (fail(canvas->setColor(mix))) return;
        if (fail(canvas->fill(shape, rule))) return;
        updateColor(true);
        return;
      }
      default:
        fail(canvas->fill(shape, rule));
        return;
    }
  }

  // The rectangle between the current point and (x, y), plotter units, as a closed path.
  HpglPath rectPath(double x, double y) {
    HpglPath p;
    double a, b;
    auto add = [&](double u, double v, bool first) {
      toPlot(u, v, &a, &b);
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

  HpglPath wedgePath(double r, double start, double sweep) {
    HpglPath saved;
    std::swap(saved, cur);
    bool savedPoly = polyMode;
    polyMode = false;
    double x0 = px, y0 = py;
    double a = start * kPi / 180.0;
    sweep = std::max(-360.0, std::min(360.0, sweep));
    if (std::fabs(sweep) >= 360.0) {
      circlePath(x0, y0, r);
    } else {
      pathMove(x0, y0);
      px = x0 + r * std::cos(a);
      py = y0 + r * std::sin(a);
      pathLine(px, py);
      arcPath(x0, y0, sweep);
      cur.close();
    }
    px = x0;
    py = y0;
    polyMode = savedPoly;
    HpglPath out;
    std::swap(out, cur);
    std::swap(saved, cur);
    return out;
  }

  // ---- window ------------------------------------------------------------------------
  void setWindow(bool on, const double* rect) {
    flush();
    if (clipPushed) {
      clipPushed = false;
      if (fail(canvas->popClip())) return;
      updateColor(true);
    }
    window = on;
    if (on) std::memcpy(win, rect, sizeof win);
    pushWindow();
  }
  void pushWindow() {
    if (!window || err) return;
    HpglPath p;
    double a, b;
    toPlot(win[0], win[1], &a, &b);
    p.moveTo(a, b);
    toPlot(win[2], win[1], &a, &b);
    p.lineTo(a, b);
    toPlot(win[2], win[3], &a, &b);
    p.lineTo(a, b);
    toPlot(win[0], win[3], &a, &b);
    p.lineTo(a, b);
    p.close();
    if (fail(canvas->pushClip(p, VEKT_FILL_NONZERO))) return;
    clipPushed = true;
  }
  void popWindow() {
    flush();
    if (clipPushed) {
      clipPushed = false;
      if (fail(canvas->popClip())) return;
      updateColor(true);
    }
  }

  // ---- scaling -----------------------------------------------------------------------
  void computeScale() {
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

  // ---- labels ------------------------------------------------------------------------
  void labelGeometry(HpglLabelGeometry* g) const {
    g->p1[0] = p1[0];
    g->p1[1] = p1[1];
    g->p2[0] = p2[0];
    g->p2[1] = p2[1];
  }

  void strokeLabelPath(const HpglPath& glyphs) {
    if (glyphs.empty()) return;
    HpglStrokeStyle st;
    st.width = penWidthPlu();
    st.cap = VEKT_CAP_ROUND;
    st.join = VEKT_JOIN_ROUND;
    fail(canvas->stroke(glyphs, st));
  }

  void drawLabel(const std::string& text) {
    flush();
    if (err) return;
    HpglLabelGeometry g;
    labelGeometry(&g);
    HpglPath glyphs;
    double pos[2] = {px, py};
    auto plot = [this](double x, double y, double* a, double* b) { toPlot(x, y, a, b); };
    label.layout(text, g, pos, crPoint, plot, polyMode ? nullptr : &glyphs);
    px = clampCoord(pos[0]);
    py = clampCoord(pos[1]);
    strokeLabelPath(glyphs);
    curNeedMove = true;
  }

  void drawSymbol() {
    HpglLabelGeometry g;
    labelGeometry(&g);
    HpglPath glyphs;
    auto plot = [this](double x, double y, double* a, double* b) { toPlot(x, y, a, b); };
    label.symbolAt(px, py, g, plot, &glyphs);
    if (glyphs.empty()) return;
    flush();
    if (!err) strokeLabelPath(glyphs);
  }

  // ---- instruction groups ------------------------------------------------------------
  // A single instruction may carry millions of points; the interrupt is looked at within
  // it as well.
  bool interrupted() {
    if (++pointsSinceCheck < 4096) return false;
    pointsSinceCheck = 0;
    if (!interrupt || !interrupt->load(std::memory_order_relaxed)) return false;
    vekt_set_error("Interrupted.");
    err = -1;
    return true;
  }

  void coordinates(bool absolute) {
    double x, y;
    while (sc->param(&x)) {
      if (!sc->param(&y) || interrupted()) break;
      double tx, ty;
      userPoint(absolute, x, y, &tx, &ty);
      moveTo(tx, ty);
      if (err) return;
    }
  }

  void polylineEncoded() {
    // PE: flags and base-64 (or base-32) numbers up to the terminating semicolon.
    bool sevenBit = false, up = false, abs = false;
    int fbits = 0;
    int pending = 0;  // 0 none, 1 pen number, 2 fraction bits
    double xy[2];
    int have = 0;
    long long acc = 0;
    int shift = 0;
    for (;;) {
      int c = sc->rawGet();
      if (c < 0 || c == ';') break;
      if (c == 27) {
        sc->rawUnget(c);
        break;
      }
      if (pending == 0 && have == 0 && shift == 0) {
        if (c == ':') { pending = 1; continue; }
        if (c == '>') { pending = 2; continue; }
        if (c == '<') { up = true; continue; }
        if (c == '=') { abs = true; continue; }
        if (c == '7') { sevenBit = true; continue; }
      }
      int digit;
      bool last;
      if (sevenBit) {
        if (c >= 63 && c <= 94) { digit = c - 63; last = false; }
        else if (c >= 95 && c <= 126) { digit = c - 95; last = true; }
        else continue;
      } else {
        if (c >= 63 && c <= 126) { digit = c - 63; last = false; }
        else if (c >= 191 && c <= 254) { digit = c - 191; last = true; }
        else continue;
      }
      if (shift < 40) acc |= static_cast<long long>(digit) << shift;
      shift += sevenBit ? 5 : 6;
      if (!last) continue;
      long long v = (acc & 1) ? -(acc >> 1) : (acc >> 1);
      acc = 0;
      shift = 0;
      if (pending == 1) {
        pending = 0;
        selectPen(static_cast<int>(std::max<long long>(0, std::min<long long>(v, 1 << 20))));
        continue;
      }
      if (pending == 2) {
        pending = 0;
        fbits = static_cast<int>(std::max<long long>(0, std::min<long long>(v, 26)));
        continue;
      }
      xy[have++] = std::ldexp(static_cast<double>(v), -fbits);
      if (have < 2) continue;
      if (interrupted()) return;
      have = 0;
      double tx, ty;
      userPoint(abs, xy[0], xy[1], &tx, &ty);
      if (up) {
        penUp();
      } else {
        penDown = true;
      }
      moveTo(tx, ty);
      up = false;
      abs = false;
      if (err) return;
    }
    sc->markEnded();
    penDown = false;
    if (!polyMode) curNeedMove = true;
  }

  void selectPen(int p) {
    if (p < 0) p = 0;
    if (p >= kMaxPens) p = ((p - 1) % (kMaxPens - 1)) + 1;
    if (p != pen) flush();
    pen = p;
    updateColor();
  }

  // Keeps the line type in force as the one LT99 returns to.
  void keepLineType() {
    prevSolid = ltSolid;
    prevType = ltType;
    prevLen = ltLen;
    prevMode = ltMode;
  }

  void lineType() {
    double v[3];
    int n = params(v);
    flush();
    if (n == 0) {
      keepLineType();
      ltSolid = true;
      return;
    }
    int t = static_cast<int>(v[0]);
    if (t == 99) {
      if (!ltSolid) return;
      ltSolid = prevSolid;
      ltType = prevType;
      ltLen = prevLen;
      ltMode = prevMode;
      return;
    }
    if (t < -8 || t > 8) return;
    keepLineType();
    ltSolid = false;
    ltType = t;
    if (n >= 3) ltMode = v[2] != 0 ? 1 : 0;
    if (n >= 2 && v[1] > 0) ltLen = v[1];
  }

  void userLine() {
    double v[kMaxUlEntries + 1];
    int n = params(v);
    flush();
    if (n == 0) {
      for (auto& u : ul) u.clear();
      return;
    }
    int t = std::abs(static_cast<int>(v[0]));
    if (t < 1 || t > 8) return;
    ul[t].clear();
    double sum = 0;
    for (int i = 1; i < n; ++i) sum += std::max(0.0, v[i]);
    if (n < 2 || !(sum > 0)) return;
    for (int i = 1; i < n; ++i) ul[t].push_back(std::max(0.0, v[i]) / sum * 100.0);
    if (ul[t].size() % 2) ul[t].push_back(0);
  }

  void lineAttributes() {
    double v[16];
    int n = params(v);
    flush();
    if (n == 0) {
      cap = VEKT_CAP_BUTT;
      join = VEKT_JOIN_MITER;
      miter = 5;
      return;
    }
    for (int i = 0; i + 1 < n; i += 2) {
      int kind = static_cast<int>(v[i]);
      double val = v[i + 1];
      int iv = static_cast<int>(val);
      if (kind == 1) {
        cap = iv == 4 || iv == 3 ? VEKT_CAP_ROUND : iv == 2 ? VEKT_CAP_SQUARE : VEKT_CAP_BUTT;
      } else if (kind == 2) {
        join = iv == 3 || iv == 4 ? VEKT_JOIN_ROUND
               : iv == 5 || iv == 6 ? VEKT_JOIN_BEVEL
                                    : VEKT_JOIN_MITER;
      } else if (kind == 3) {
        miter = std::max(1.0, std::min(1e6, val));
      }
    }
  }

  void fillType() {
    double v[3];
    int n = params(v);
    flush();
    if (n == 0) {
      ft = 1;
      return;
    }
    int t = static_cast<int>(v[0]);
    switch (t) {
      case 1:
      case 2:
      case 11:
      case 22:
        ft = t;
        break;
      case 3:
      case 4: {
        ft = t;
        int i = t - 3;
        if (n >= 2) {
          double s = std::fabs(v[1]);
          double sx = s;
          if (scaled) sx = s * std::fabs(ux);
          hatchSpacing[i] = s == 0 ? 0 : sx;
        }
        if (n >= 3) hatchAngle[i] = v[2];
        break;
      }
      case 10:
        ft = 10;
        if (n >= 2) shade = v[1];
        break;
      case 21:
        ft = 21;
        if (n >= 2) pclPattern = static_cast<int>(v[1]);
        break;
      default:
        break;
    }
  }

  void penColor() {
    double v[4];
    int n = params(v);
    if (n == 0) {
      resetPalette();
      updateColor();
      return;
    }
    int p = static_cast<int>(v[0]);
    if (p < 0 || p >= kMaxPens) return;
    if (n < 4) {
      defaultPenColor(p, colors[p]);
    } else {
      for (int i = 0; i < 3; ++i) {
        double range = crHi[i] - crLo[i];
        double c = range != 0 ? (v[i + 1] - crLo[i]) / range : 0;
        colors[p][i] = std::max(0.0, std::min(1.0, c));
      }
    }
    if (p == pen) updateColor();
  }

  void penWidth() {
    double w, p;
    if (!sc->param(&w)) {
      flush();
      resetWidths();
      return;
    }
    bool onePen = sc->param(&p);
    sc->finish();
    flush();
    w = std::max(0.0, w);
    if (onePen) {
      int i = static_cast<int>(p);
      if (i >= 0 && i < kMaxPens) widths[i] = w;
    } else {
      for (double& x : widths) x = w;
    }
  }

  void inputP1P2(bool relativeToPage) {
    double v[4];
    int n = params(v);
    double w = (ro == 90 || ro == 270) ? pageH : pageW;
    double h = (ro == 90 || ro == 270) ? pageW : pageH;
    if (n < 2) {
      defaultP1P2();
    } else {
      double dx = p2[0] - p1[0], dy = p2[1] - p1[1];
      double a[4] = {0.0, 0.0, 0.0, 0.0};
      for (int i = 0; i < n; ++i) {
        a[i] = relativeToPage ? v[i] / 100.0 * (i % 2 ? h : w) : clampCoord(v[i]);
      }
      p1[0] = a[0];
      p1[1] = a[1];
      if (n >= 4) {
        p2[0] = a[2];
        p2[1] = a[3];
      } else {
        p2[0] = p1[0] + dx;
        p2[1] = p1[1] + dy;
      }
      if (p2[0] == p1[0]) p2[0] += 1;
      if (p2[1] == p1[1]) p2[1] += 1;
    }
    computeScale();
  }

  void scale() {
    double v[7];
    int n = params(v);
    if (n < 4) {
      scaled = false;
      return;
    }
    std::memcpy(scArgs, v, sizeof scArgs);
    scType = n >= 5 ? static_cast<int>(v[4]) : 0;
    if (scType < 0 || scType > 2) scType = 0;
    scLeft = n >= 6 ? std::max(0.0, std::min(100.0, v[5])) : 50;
    scBottom = n >= 7 ? std::max(0.0, std::min(100.0, v[6])) : 50;
    scaled = true;
    computeScale();
  }

  void inputWindow() {
    double v[4];
    int n = params(v);
    if (n < 4) {
      setWindow(false, nullptr);
      return;
    }
    double r[4];
    userToPlu(v[0], v[1], &r[0], &r[1]);
    userToPlu(v[2], v[3], &r[2], &r[3]);
    double rect[4] = {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                      std::max(r[1], r[3])};
    setWindow(true, rect);
  }

  void rotate() {
    double a = 0;
    if (sc->param(&a)) sc->finish();
    int r = static_cast<int>(a);
    r = ((r % 360) + 360) % 360;
    if (r % 90) return;
    flush();
    setWindow(false, nullptr);
    ro = r;
    defaultP1P2();
    computeScale();
  }

  void plotSize() {
    double v[2];
    int n = params(v);
    flush();
    if (n >= 1 && v[0] > 0) pageW = std::min(v[0], kMaxCoord);
    if (n >= 2 && v[1] > 0) pageH = std::min(v[1], kMaxCoord);
    if (n == 0) {
      pageW = kDefaultPageW;
      pageH = kDefaultPageH;
    }
    setWindow(false, nullptr);
    defaultP1P2();
    computeScale();
  }

  void polygonMode() {
    double m = 0;
    if (sc->param(&m)) sc->finish();
    int mode = static_cast<int>(m);
    if (mode == 0) {
      flush();
      poly.clear();
      polyMode = true;
      polyNeedMove = true;
    } else if (polyMode) {
      if (!poly.empty() && poly.ops().back() != HpglPath::kClose) poly.close();
      polyNeedMove = true;
      if (mode == 2) polyMode = false;
    }
  }

  void edgeOrFillRect(bool fillIt, bool absolute) {
    double x, y;
    if (!sc->param(&x) || !sc->param(&y)) {
      sc->finish();
      return;
    }
    sc->finish();
    double tx, ty;
    userPoint(absolute, x, y, &tx, &ty);
    HpglPath p = rectPath(tx, ty);
    if (fillIt) {
      fillShape(p, VEKT_FILL_NONZERO);
    } else {
      strokeShape(p);
    }
  }

  void wedge(bool fillIt) {
    double v[4];
    int n = params(v);
    if (n < 3) return;
    double r = std::fabs(scaled ? v[0] * ux : v[0]);
    if (!std::isfinite(r) || r == 0) return;
    r = std::min(r, kMaxCoord);
    double start = v[0] < 0 ? v[1] + 180 : v[1];
    HpglPath p = wedgePath(r, start, v[2]);
    if (fillIt) {
      fillShape(p, VEKT_FILL_NONZERO);
    } else {
      strokeShape(p);
    }
  }

  void circle() {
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

  void arcInstr(bool absolute) {
    double v[4];
    int n = params(v);
    if (n < 3) return;
    double cx, cy;
    userPoint(absolute, v[0], v[1], &cx, &cy);
    arc(cx, cy, v[2]);
  }

  void arcThree(bool absolute) {
    double v[5];
    int n = params(v);
    if (n < 4) return;
    double ix, iy, ex, ey;
    userPoint(absolute, v[0], v[1], &ix, &iy);
    userPoint(absolute, v[2], v[3], &ex, &ey);
    arc3(ix, iy, ex, ey);
  }

  void bezierInstr(bool absolute) {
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

  // The text of LB, BL and WD: raw bytes up to the label terminator.
  std::string labelText() {
    std::string text;
    int term = label.terminator;
    for (;;) {
      int c = sc->rawGet();
      if (c < 0) break;
      if (c == 27 && term != 27) {
        // A label left open before a switch back to PCL ends there.
        sc->rawUnget(c);
        break;
      }
      if (c == term) {
        if (!label.terminatorInvisible && text.size() < kMaxLabel) {
          text.push_back(static_cast<char>(c));
        }
        break;
      }
      if (text.size() < kMaxLabel) text.push_back(static_cast<char>(c));
    }
    sc->markEnded();
    return text;
  }

  void labelInstr() { drawLabel(labelText()); }

  void defineTerminator() {
    int c = sc->rawGet();
    if (c < 0) {
      sc->markEnded();
      return;
    }
    if (c == ';') {
      label.terminator = 3;
      label.terminatorInvisible = true;
      sc->markEnded();
      return;
    }
    label.terminator = c;
    label.terminatorInvisible = true;
    double mode;
    if (sc->param(&mode)) {
      label.terminatorInvisible = mode != 0;
      sc->finish();
    }
  }

  void symbolModeInstr() {
    int c = sc->rawGet();
    if (c < 0 || c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == 27) {
      if (c == 27) sc->rawUnget(c);
      label.symbol = 0;
      sc->markEnded();
      return;
    }
    label.symbol = c;
    // The usual terminator after the symbol character.
    int d = sc->rawGet();
    if (d != ';') sc->rawUnget(d);
    sc->markEnded();
  }

  // XT / YT: a tick through the pen position, across the axis it marks; the lengths are
  // percentages of the P1-P2 distance in the tick's direction (TL), 0.5 by default.
  void ticks(bool xAxis) {
    sc->finish();
    if (polyMode) return;
    int axis = xAxis ? 1 : 0;
    double span = std::fabs(p2[axis] - p1[axis]);
    double tp = label.tickPlus / 100.0 * span, tn = label.tickMinus / 100.0 * span;
    HpglPath p;
    double a, b;
    toPlot(xAxis ? px : px + tp, xAxis ? py + tp : py, &a, &b);
    p.moveTo(a, b);
    toPlot(xAxis ? px : px - tn, xAxis ? py - tn : py, &a, &b);
    p.lineTo(a, b);
    strokeShape(p);
  }

  void frameAdvance() {
    sc->finish();
    flush();
    popWindow();
    if (err) return;
    double m[6];
    userMatrix(m);
    canvas->setUserMatrix(m);
    if (fail(canvas->frameEnd())) return;
    // The frame callback may have drawn with colours and raster operations of its own.
    updateColor(true);
    if (!err) fail(canvas->setRop(rop, srcT, patT));
    pushWindow();
  }

  bool labelInstruction(int id) {
    double v[16];
    int n = 0;
    switch (id) {
      case C('S', 'I'): case C('S', 'R'): case C('D', 'I'): case C('D', 'R'):
      case C('D', 'V'): case C('S', 'L'): case C('L', 'O'): case C('C', 'P'):
      case C('E', 'S'): case C('S', 'D'): case C('A', 'D'): case C('S', 'S'):
      case C('S', 'A'): case C('C', 'S'): case C('C', 'A'): case C('T', 'D'):
      case C('T', 'L'): {
        bool isString = false;
        for (;;) {
          if (n < 16 && sc->paramOrString(&v[n], &isString)) {
            ++n;
            continue;
          }
          if (isString) continue;
          double dummy;
          if (n >= 16 && sc->param(&dummy)) continue;
          break;
        }
        break;
      }
      default:
        return false;
    }
    if (id == C('C', 'P')) {
      HpglLabelGeometry g;
      labelGeometry(&g);
      double pos[2] = {px, py};
      label.carriage(n, v, g, pos, crPoint);
      px = clampCoord(pos[0]);
      py = clampCoord(pos[1]);
      curNeedMove = true;
      return true;
    }
    label.apply(id, n, v);
    return true;
  }

  void dispatch(const char name[2]) {
    const int id = C(name[0], name[1]);
    switch (id) {
      case C('P', 'A'): ++known; relative = false; coordinates(true); return;
      case C('P', 'R'): ++known; relative = true; coordinates(false); return;
      case C('P', 'D'): {
        ++known;
        if (!penDown) dotPending = true;
        penDown = true;
        coordinates(!relative);
        return;
      }
      case C('P', 'U'): ++known; penUp(); coordinates(!relative); return;
      case C('P', 'E'): ++known; polylineEncoded(); return;
      case C('S', 'P'): {
        ++known;
        double p = 0;
        if (sc->param(&p)) sc->finish();
        selectPen(static_cast<int>(p));
        return;
      }
      case C('I', 'N'): ++known; sc->finish(); reset(true); return;
      case C('D', 'F'): ++known; sc->finish(); reset(false); return;
      case C('B', 'P'): case C('C', 'O'): ++known; sc->finish(); return;
      case C('P', 'S'): ++known; plotSize(); return;
      case C('R', 'O'): ++known; rotate(); return;
      case C('I', 'P'): ++known; inputP1P2(false); return;
      case C('I', 'R'): ++known; inputP1P2(true); return;
      case C('S', 'C'): ++known; scale(); return;
      case C('I', 'W'): ++known; inputWindow(); return;
      case C('P', 'G'): case C('F', 'R'): ++known; frameAdvance(); return;
      case C('A', 'A'): ++known; arcInstr(true); return;
      case C('A', 'R'): ++known; arcInstr(false); return;
      case C('A', 'T'): ++known; arcThree(true); return;
      case C('R', 'T'): ++known; arcThree(false); return;
      case C('C', 'I'): ++known; circle(); return;
      case C('B', 'Z'): ++known; bezierInstr(true); return;
      case C('B', 'R'): ++known; bezierInstr(false); return;
      case C('E', 'A'): ++known; edgeOrFillRect(false, true); return;
      case C('E', 'R'): ++known; edgeOrFillRect(false, false); return;
      case C('R', 'A'): ++known; edgeOrFillRect(true, true); return;
      case C('R', 'R'): ++known; edgeOrFillRect(true, false); return;
      case C('E', 'W'): ++known; wedge(false); return;
      case C('W', 'G'): ++known; wedge(true); return;
      case C('P', 'M'): ++known; polygonMode(); return;
      case C('E', 'P'): {
        ++known;
        sc->finish();
        if (!polyMode) strokeShape(poly);
        return;
      }
      case C('F', 'P'): {
        ++known;
        double r = 0;
        if (sc->param(&r)) sc->finish();
        if (!polyMode) fillShape(poly, r == 1 ? VEKT_FILL_NONZERO : VEKT_FILL_EVEN_ODD);
        return;
      }
      case C('F', 'T'): ++known; fillType(); return;
      case C('L', 'T'): ++known; lineType(); return;
      case C('L', 'A'): ++known; lineAttributes(); return;
      case C('U', 'L'): ++known; userLine(); return;
      case C('P', 'W'): ++known; penWidth(); return;
      case C('W', 'U'): {
        ++known;
        double m = 0;
        if (sc->param(&m)) sc->finish();
        flush();
        wu = m != 0 ? 1 : 0;
        resetWidths();
        return;
      }
      case C('N', 'P'): ++known; sc->finish(); resetPalette(); updateColor(); return;
      case C('P', 'C'): ++known; penColor(); return;
      case C('C', 'R'): {
        ++known;
        double v[6];
        int n = params(v);
        for (int i = 0; i < 3; ++i) {
          crLo[i] = n == 6 ? v[2 * i] : 0;
          crHi[i] = n == 6 ? v[2 * i + 1] : 255;
        }
        return;
      }
      case C('T', 'R'): {
        ++known;
        double m = 1;
        if (sc->param(&m)) sc->finish();
        setRop(rop, m != 0 ? 1 : 0, patT);
        return;
      }
      case C('M', 'C'): {
        ++known;
        double m = 0, r = 252;
        bool hasMode = sc->param(&m);
        bool hasRop = hasMode && sc->param(&r);
        sc->finish();
        int newRop = (!hasMode || m == 0) ? 252 : hasRop ? static_cast<int>(r) : 252;
        setRop(std::max(0, std::min(255, newRop)), srcT, patT);
        return;
      }
      case C('A', 'C'): {
        ++known;
        double x, y;
        if (sc->param(&x) && sc->param(&y)) {
          userToPlu(x, y, &anchor[0], &anchor[1]);
        } else {
          anchor[0] = anchor[1] = 0;
        }
        sc->finish();
        return;
      }
      case C('L', 'B'): ++known; labelInstr(); return;
      case C('B', 'L'): ++known; buffered = labelText(); return;
      case C('P', 'B'): ++known; sc->finish(); drawLabel(buffered); return;
      // Text for the plotter's own display: read like a label, never drawn.
      case C('W', 'D'): ++known; labelText(); return;
      case C('D', 'T'): ++known; defineTerminator(); return;
      case C('S', 'M'): ++known; symbolModeInstr(); return;
      case C('X', 'T'): ++known; ticks(true); return;
      case C('Y', 'T'): ++known; ticks(false); return;
      default:
        break;
    }
    if (labelInstruction(id)) {
      ++known;
      return;
    }
    switch (id) {
      // Instructions that only configure or query a device, or whose data the preview
      // does not use: their parameters are read and dropped.
      case C('C', 'T'): case C('P', 'P'): case C('Q', 'L'): case C('R', 'F'):
      case C('F', 'I'): case C('F', 'N'): case C('S', 'B'): case C('L', 'M'):
      case C('S', 'V'): case C('M', 'G'): case C('E', 'C'): case C('R', 'P'):
      case C('O', 'A'): case C('O', 'C'): case C('O', 'D'): case C('O', 'E'):
      case C('O', 'F'): case C('O', 'H'): case C('O', 'I'): case C('O', 'O'):
      case C('O', 'P'): case C('O', 'S'): case C('O', 'W'): case C('O', 'G'):
      case C('O', 'K'): case C('O', 'L'): case C('G', 'M'): case C('I', 'M'):
      case C('V', 'S'): case C('F', 'S'): case C('A', 'S'): case C('N', 'R'):
      case C('B', 'F'): case C('G', 'C'): case C('K', 'Y'):
      case C('C', 'V'): case C('P', 'T'): case C('D', 'C'):
      case C('D', 'P'): case C('C', 'C'): case C('C', 'M'): case C('I', 'V'):
      case C('C', 'F'): case C('S', 'G'): case C('S', 'T'): case C('D', 'L'):
      case C('U', 'C'): case C('D', 'S'): case C('P', 'I'):
      case C('M', 'T'):
        ++known;
        break;
      default:
        break;
    }
    sc->finish();
  }
};

HpglInterp::HpglInterp(HpglCanvas* canvas) : s_(new State(canvas)) {}
HpglInterp::~HpglInterp() = default;

int HpglInterp::currentPen() const { return s_->pen; }

void HpglInterp::userMatrix(double m[6]) const { s_->userMatrix(m); }

int HpglInterp::run(vekt_istream* in, const std::atomic<bool>& interrupt) {
  State& s = *s_;
  HpglScanner scanner(in, &s);
  s.sc = &scanner;
  s.interrupt = &interrupt;
  s.reset(true);
  s.setRop(252, 1, 1);
  if (s.err) return -1;
  // The start state has been reported; from here on only changes are.
  char name[2];
  for (;;) {
    if (interrupt.load(std::memory_order_relaxed)) return vekt_set_error("Interrupted.");
    int r = scanner.next(name);
    if (s.err) return -1;
    if (r == 0) break;
    s.dispatch(name);
    if (s.err) return -1;
  }
  s.flush();
  s.popWindow();
  s.polyMode = false;
  if (s.err) return -1;
  double m[6];
  s.userMatrix(m);
  s.canvas->setUserMatrix(m);
  if (scanner.streamError()) return vekt_set_error("Read error in the drawing input.");
  if (s.known == 0 && scanner.bytesRead() > 0) {
    return vekt_set_error("No HPGL instructions found in the input.");
  }
  return 0;
}

}  // namespace vekt
