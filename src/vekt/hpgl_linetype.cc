// HPGL line types and strokes: fixed, user-defined and adaptive dash patterns, line
// attributes, and the hand-over of the running pen-down path to the canvas.
#include <algorithm>
#include <cmath>

#include "vekt/hpgl_state.h"
#include "vekt/hpgl_stroke.h"

namespace vekt {

namespace {

// User-defined line patterns: at most this many dash/gap entries.
constexpr int kMaxUlEntries = 20;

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

}  // namespace

// Mode 0 takes the length as a percentage of the diagonal, so ltLen 4 on a diagonal of 10000 gives
// 400 plotter units; the other mode reads millimetres. A negative or NaN length becomes 0, which
// the callers take as no pattern at all.
double HpglLineStyle::patternLengthPlu(double diag) const {
  double len = ltMode == 0 ? ltLen / 100.0 * diag : ltLen * kPluPerMm;
  return len > 0 ? len : 0;
}

// Measures in the path's own coordinates. A curve counts as its control polygon, which is never
// shorter than the curve itself, so lengths with curves are upper estimates. k advances by the
// coordinates each op owns: 2 for a move or line, 6 for a curve.
double HpglState::pathLength(const HpglPath& p) {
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
HpglStrokeStyle HpglState::solidStyle() const {
  HpglStrokeStyle st;
  st.width = penWidthPlu();
  // Thin pens draw like round-tipped plotter pens unless the drawing asks for other ends;
  // cap and join styles matter only for wide lines.
  if (!line.laExplicit && st.width <= 0.35 * kPluPerMm + 1e-9) {
    st.cap = VEKT_CAP_ROUND;
    st.join = VEKT_JOIN_ROUND;
  } else {
    st.cap = line.cap;
    st.join = line.join;
  }
  st.miterLimit = line.miter;
  return st;
}

// An empty result means a solid stroke. Although const, this spends dashBudget, so call it once
// for each path really drawn. A path that needs too many patterns or exceeds the remaining budget
// is drawn solid and costs nothing.
std::vector<double> HpglState::patternFor(const HpglPath& path) const {
  std::vector<double> out;
  if (line.ltSolid || line.ltType == 0) return out;
  int t = std::abs(line.ltType);
  const std::vector<double>& pat = !line.ul[t].empty() ? line.ul[t] : kLineTypes[t];
  double len = line.patternLengthPlu(frame.diag());
  double total = pathLength(path);
  // Cost in pattern entries: a path of 1000 with a pattern length of 100 and 4 entries costs 40.
  const double dashes = len > 0 ? total / len * pat.size() : 0;
  if (len > 0 && total / len < kMaxDashes && dashes <= dashBudget) {
    dashBudget -= dashes;
    for (double pct : pat) out.push_back(pct / 100.0 * len);
  }
  return out;
}

// Strokes each subpath separately so that the dash pattern runs on from one to the next, and from
// one flush to the next, through line.residue. A pattern without positive length goes straight to
// strokeWith, since fmod by a zero period would give NaN.
void HpglState::strokeContinued(const HpglPath& path, const std::vector<double>& pattern) {
  double period = 0;
  for (double v : pattern) period += v;
  if (pattern.empty() || !(period > 0)) {
    strokeWith(path, pattern);
    return;
  }
  const auto& ops = path.ops();
  const auto& pts = path.points();
  size_t k = 0;
  HpglPath piece;
  auto strokePiece = [&]() {
    if (piece.empty() || err) return;
    strokeWith(piece, pattern, line.residue);
    // With a period of 100, a piece of 250 started at residue 0 leaves 50, so the next piece
    // begins halfway through the pattern.
    line.residue = std::fmod(line.residue + pathLength(piece), period);
    piece.clear();
  };
  for (uint8_t op : ops) {
    switch (op) {
      case HpglPath::kMove:
        // The finished piece must be stroked before the new move is added, because the residue is
        // updated per piece.
        strokePiece();
        piece.moveTo(pts[k], pts[k + 1]);
        k += 2;
        break;
      case HpglPath::kLine:
        piece.lineTo(pts[k], pts[k + 1]);
        k += 2;
        break;
      case HpglPath::kCurve:
        piece.curveTo(pts[k], pts[k + 1], pts[k + 2], pts[k + 3], pts[k + 4], pts[k + 5]);
        k += 6;
        break;
      default:
        piece.close();
        break;
    }
  }
  strokePiece();
}

void HpglState::strokeWith(const HpglPath& path, const std::vector<double>& pattern,
                           double phase) {
  HpglStrokeStyle st = solidStyle();
  // Dashes keep the ends the drawing asks for at every width: a round end would lengthen
  // each dash by a pen width and fill its gaps.
  if (!pattern.empty()) {
    st.cap = line.cap;
    st.join = line.join;
  }
  // Triangles are added to the butt or bevel end set together with the flag in lineAttributes, so
  // they apply only where the style still uses the line's own cap or join.
  const bool triCap = line.capTriangle && st.cap == line.cap;
  const bool triJoin = line.joinTriangle && st.join == line.join;
  bool deviceDraws = true;
  if (!pattern.empty()) {
    // When this returns false the canvas stroke below is skipped and only the dots and triangles
    // in ex are drawn. The phase is added after the call because the call receives the offset to
    // fill in.
    deviceDraws = hpglDevicePattern(pattern, &st.dashes, &st.dashOffset);
    st.dashOffset += phase;
  }
  HpglPath loops;
  const HpglPath& drawn = hpglCloseLoops(path, &loops) ? loops : path;
  HpglStrokeExtras ex;
  hpglStrokeExtras(drawn, pattern, st.width, st.cap == VEKT_CAP_ROUND, triCap, triJoin, &ex,
                   phase);
  const bool screened = screenColor();
  if (err) return;
  if (deviceDraws && fail(canvas->stroke(drawn, st))) return;
  if (!ex.dots.empty()) {
    HpglStrokeStyle dot;
    dot.width = st.width;
    dot.cap = VEKT_CAP_ROUND;
    dot.join = VEKT_JOIN_ROUND;
    if (fail(canvas->stroke(ex.dots, dot))) return;
  }
  if (!ex.triangles.empty() && fail(canvas->fill(ex.triangles, VEKT_FILL_NONZERO))) return;
  if (screened) sendColor();
}

// Adaptive line types (negative LT): each vector gets a whole number of patterns,
// stretched to fit, so that it starts and ends with a dash.
void HpglState::flushAdaptive() {
  // lineType keeps the type within -8..8, so its absolute value is a valid index here. A
  // user-defined pattern takes precedence over the fixed one of the same number.
  const int t = std::abs(line.ltType);
  const std::vector<double>& pat = !line.ul[t].empty() ? line.ul[t] : kLineTypes[t];
  const double len = line.patternLengthPlu(frame.diag());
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
      // A close op is drawn as a straight vector back to the subpath's start, with a pattern
      // fitted to it like any other.
      piece.lineTo(sx, sy);
      lx = sx;
      ly = sy;
    }
    std::vector<double> pattern;
    const double total = pathLength(piece);
    if (len > 0 && total > 0) {
      // Rounds to the nearest whole count, at least one: a vector of 950 with length 400 gives 2
      // patterns of 475, so a 50 percent entry becomes 237.5.
      double n = std::max(1.0, std::floor(total / len + 0.5));
      double cost = n * pat.size();
      // Beyond either limit the pattern stays empty and this vector is drawn solid.
      if (n < kMaxDashes && cost <= dashBudget) {
        dashBudget -= cost;
        for (double pct : pat) pattern.push_back(pct / 100.0 * total / n);
      }
    }
    strokeWith(piece, pattern);
    if (err) break;
  }
  cur.clear();
  curNeedMove = true;
}

// Draws the pending pen-down path with the settings now in force, then empties it. Instructions
// that change line settings must therefore call this before they touch line. After an error the
// path is dropped undrawn.
void HpglState::flush() {
  if (cur.empty()) return;
  if (err) {
    cur.clear();
    return;
  }
  if (!line.ltSolid && line.ltType < 0) {
    flushAdaptive();
    return;
  }
  if (!line.ltSolid && line.ltType == 0) {
    // Line type 0: a dot at each end point of the vectors only.
    HpglPath dots;
    const auto& pts = cur.points();
    size_t k = 0;
    for (uint8_t op : cur.ops()) {
      if (op == HpglPath::kClose) continue;
      size_t n = op == HpglPath::kCurve ? 6 : 2;
      // The end point is the last coordinate pair of the op, for a curve the third pair.
      double x = pts[k + n - 2], y = pts[k + n - 1];
      dots.moveTo(x, y);
      // The zero-length line with round caps set below makes a dot as wide as the pen.
      dots.lineTo(x, y);
      k += n;
    }
    HpglStrokeStyle st = solidStyle();
    st.cap = VEKT_CAP_ROUND;
    fail(canvas->stroke(dots, st));
  } else {
    strokeContinued(cur, patternFor(cur));
  }
  cur.clear();
  curNeedMove = true;
}

void HpglLineStyle::keep() {
  prevSolid = ltSolid;
  prevType = ltType;
  prevLen = ltLen;
  prevMode = ltMode;
}

void HpglState::lineType() {
  double v[3];
  int n = params(v);
  flush();
  // Every line type instruction restarts the pattern, even one whose type is then ignored.
  line.residue = 0;
  if (n == 0) {
    line.keep();
    line.ltSolid = true;
    return;
  }
  int t = static_cast<int>(v[0]);
  if (t == 99) {
    // Type 99 brings back the saved line type only while the line is solid; with a pattern active
    // it changes nothing.
    if (!line.ltSolid) return;
    line.ltSolid = line.prevSolid;
    line.ltType = line.prevType;
    line.ltLen = line.prevLen;
    line.ltMode = line.prevMode;
    return;
  }
  // This range also protects the indexing of the pattern tables, which have nine entries.
  if (t < -8 || t > 8) return;
  line.keep();
  line.ltSolid = false;
  line.ltType = t;
  // Mode and length keep their earlier values when left out, and so does the length when it is not
  // positive.
  if (n >= 3) line.ltMode = v[2] != 0 ? 1 : 0;
  if (n >= 2 && v[1] > 0) line.ltLen = v[1];
}

void HpglState::userLine() {
  double v[kMaxUlEntries + 1];
  int n = params(v);
  flush();
  if (n == 0) {
    for (auto& u : line.ul) u.clear();
    return;
  }
  int t = std::abs(static_cast<int>(v[0]));
  if (t < 1 || t > 8) return;
  // Cleared before the checks, so a definition without a positive entry returns this number to its
  // fixed pattern.
  line.ul[t].clear();
  double sum = 0;
  for (int i = 1; i < n; ++i) sum += std::max(0.0, v[i]);
  if (n < 2 || !(sum > 0)) return;
  // Entries are stored as percentages of their sum: 30 and 10 become 75 and 25. Negative entries
  // count as zero.
  for (int i = 1; i < n; ++i) line.ul[t].push_back(std::max(0.0, v[i]) / sum * 100.0);
  // Dashes and gaps must pair up, so an odd list gets a zero gap: 10, 10, 20 becomes 25, 25, 50,
  // 0.
  if (line.ul[t].size() % 2) line.ul[t].push_back(0);
}

void HpglState::lineAttributes() {
  double v[16];
  int n = params(v);
  flush();
  if (n == 0) {
    line.resetAttributes();
    return;
  }
  // From here on even thin pens use the line's own cap and join instead of round ones, until the
  // attributes are reset.
  line.laExplicit = true;
  // Parameters come as kind and value pairs; an unpaired last one is ignored.
  for (int i = 0; i + 1 < n; i += 2) {
    int kind = static_cast<int>(v[i]);
    double val = v[i + 1];
    int iv = static_cast<int>(val);
    if (kind == 1) {
      // Triangular caps are a butt end with a triangle of half the width added.
      line.cap = iv == 4 ? VEKT_CAP_ROUND : iv == 2 ? VEKT_CAP_SQUARE : VEKT_CAP_BUTT;
      line.capTriangle = iv == 3;
    } else if (kind == 2) {
      line.join = iv == 4 ? VEKT_JOIN_ROUND
             : iv == 3 || iv == 5 || iv == 6 ? VEKT_JOIN_BEVEL
                                             : VEKT_JOIN_MITER;
      line.joinTriangle = iv == 3;
    } else if (kind == 3) {
      line.miter = std::max(1.0, std::min(1e6, val));
    }
  }
}

void HpglLineStyle::resetAttributes() {
  cap = VEKT_CAP_BUTT;
  join = VEKT_JOIN_MITER;
  capTriangle = joinTriangle = false;
  laExplicit = false;
  miter = 5;
}

void HpglLineStyle::reset() {
  ltSolid = true;
  ltType = 0;
  ltLen = 4;
  ltMode = 0;
  // With this set, type 99 right after a reset leaves the line solid, so the other saved values
  // need no reset.
  prevSolid = true;
  residue = 0;
  for (auto& u : ul) u.clear();
  resetAttributes();
}

}  // namespace vekt
