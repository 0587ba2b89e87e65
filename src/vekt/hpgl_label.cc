// Label layout of the HPGL reader. The stick font of the plotters is drawn with the
// Hershey simplex font: each character centred in a fixed cell 1.5 character widths wide,
// lines two character heights apart.
#include "vekt/hpgl_label.h"

#include <algorithm>
#include <cmath>

#include "vekt/vekt_internal.h"

namespace vekt {

namespace {

constexpr double kPluPerCm = 400.0;
constexpr double kPluPerInch = 1016.0;
constexpr double kPluPerPoint = 1016.0 / 72.0;
// Hershey plain fonts: baseline at y = 9, capitals 21 units tall, capital body about 14
// units wide.
constexpr double kHersheyBaseline = 9.0;
constexpr double kHersheyCap = 21.0;
constexpr double kHersheyBody = 14.0;

constexpr int C(char a, char b) {
  return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

// Shift-out and shift-in inside a label switch to the alternate and back to the standard
// character set.
constexpr unsigned char kShiftOut = 14;
constexpr unsigned char kShiftIn = 15;

}  // namespace

void HpglLabelState::reset() { *this = HpglLabelState(); }

void HpglLabelState::apply(int id, int n, const double* v) {
  switch (id) {
    case C('S', 'I'):
      if (n >= 2) {
        sizeMode_ = 1;
        siW_ = v[0];
        siH_ = v[1];
      } else {
        sizeMode_ = 0;
      }
      break;
    case C('S', 'R'):
      sizeMode_ = 2;
      srW_ = n >= 2 ? v[0] : 0.75;
      srH_ = n >= 2 ? v[1] : 1.5;
      break;
    case C('D', 'I'):
    case C('D', 'R'):
      if (n >= 2 && (v[0] != 0 || v[1] != 0)) {
        run_ = v[0];
        rise_ = v[1];
        relDir_ = id == C('D', 'R');
      } else if (n == 0) {
        run_ = 1;
        rise_ = 0;
        relDir_ = false;
      }
      break;
    case C('D', 'V'): {
      const int path = n >= 1 ? static_cast<int>(v[0]) : 0;
      path_ = path >= 0 && path <= 3 ? path : 0;
      lineReverse_ = n >= 2 && v[1] == 1;
      break;
    }
    case C('S', 'L'):
      slant_ = n >= 1 && std::isfinite(v[0]) ? std::fmax(-100.0, std::fmin(100.0, v[0])) : 0;
      break;
    case C('L', 'O'): {
      int o = n >= 1 ? static_cast<int>(v[0]) : 1;
      origin_ = ((o >= 1 && o <= 9) || (o >= 11 && o <= 19) || o == 21) ? o : 1;
      break;
    }
    case C('E', 'S'):
      extraSpace_ = n >= 1 ? std::fmax(-10.0, std::fmin(10.0, v[0])) : 0;
      extraLine_ = n >= 2 ? std::fmax(-10.0, std::fmin(10.0, v[1])) : 0;
      break;
    case C('S', 'D'):
    case C('A', 'D'): {
      int f = id == C('S', 'D') ? 0 : 1;
      if (n == 0) {
        pitch_[f] = 9;
        height_[f] = 11.5;
        sets_[f] = HpglCharset::kRoman8;
        proportional_[f] = italic_[f] = bold_[f] = false;
      }
      for (int i = 0; i + 1 < n; i += 2) {
        int kind = static_cast<int>(v[i]);
        if (kind == 1) sets_[f] = hpglCharsetFromSymbolSet(static_cast<int>(v[i + 1]));
        if (kind == 2) proportional_[f] = v[i + 1] == 1;
        if (kind == 5) italic_[f] = v[i + 1] == 1 || v[i + 1] == 2;
        // Stroke weight: 0 medium, 3 bold and up heavier; 9999 is the pen's own width.
        if (kind == 6) bold_[f] = v[i + 1] >= 3 && v[i + 1] != 9999;
        if (kind == 3 && v[i + 1] > 0) pitch_[f] = std::fmin(v[i + 1], 32767.0);
        if (kind == 4 && v[i + 1] > 0) height_[f] = std::fmin(v[i + 1], 32767.0);
      }
      break;
    }
    case C('S', 'S'):
      font_ = 0;
      break;
    case C('S', 'A'):
      font_ = 1;
      break;
    case C('T', 'L'):
      tickPlus = n >= 1 ? v[0] : 0.5;
      tickMinus = n >= 2 ? v[1] : 0.5;
      break;
    case C('C', 'S'):
    case C('C', 'A'):
      sets_[id == C('C', 'S') ? 0 : 1] =
          n >= 1 ? hpglCharsetFromNumber(static_cast<int>(v[0])) : HpglCharset::kRoman8;
      break;
    default:
      // TD: transparent data does not change the stroke font.
      break;
  }
}

HpglLabelState::Metrics HpglLabelState::metrics(const HpglLabelGeometry& g) const {
  Metrics m;
  if (sizeMode_ == 1) {
    m.cw = siW_ * kPluPerCm;
    m.ch = siH_ * kPluPerCm;
  } else if (sizeMode_ == 2) {
    m.cw = srW_ / 100.0 * std::fabs(g.p2[0] - g.p1[0]);
    m.ch = srH_ / 100.0 * std::fabs(g.p2[1] - g.p1[1]);
  } else {
    m.ch = height_[font_] * kPluPerPoint * 2.0 / 3.0;
    // Proportional text has no pitch: its characters keep their own proportions.
    m.cw = proportional_[font_] ? m.ch * kHersheyBody / kHersheyCap
                                : kPluPerInch / pitch_[font_] / 1.5;
  }
  if (!std::isfinite(m.cw)) m.cw = 0;
  if (!std::isfinite(m.ch)) m.ch = 0;
  m.adv = 1.5 * m.cw * (1.0 + extraSpace_);
  m.lineAdv = 2.0 * m.ch * (1.0 + extraLine_);
  double dx = run_, dy = rise_;
  if (relDir_) {
    dx = run_ / 100.0 * (g.p2[0] - g.p1[0]);
    dy = rise_ / 100.0 * (g.p2[1] - g.p1[1]);
  }
  double len = std::hypot(dx, dy);
  if (!(len > 0) || !std::isfinite(len)) {
    dx = 1;
    dy = 0;
    len = 1;
  }
  m.dx = dx / len;
  m.dy = dy / len;
  return m;
}

void HpglLabelState::glyph(const HpglGlyph& g, bool fromLeft, double u, double v,
                           const Metrics& m, const double origin[2], const HpglPlotMap& plot,
                           HpglPath* out) const {
  if (!out) return;
  const double sx = m.cw / kHersheyBody, sy = m.ch / kHersheyCap;
  const double nx = -m.dy, ny = m.dx;
  // A fixed-pitch character is centred in its cell, a proportional one starts at u.
  const double x0 = fromLeft ? -g.left * sx : m.cw / 2;
  g.forEachStroke([&](const std::vector<std::pair<int, int>>& stroke) {
    bool first = true;
    for (const auto& pt : stroke) {
      double lv = (kHersheyBaseline - pt.second) * sy;
      double lu = u + x0 + pt.first * sx + lv * slant_;
      lv += v;
      double x = origin[0] + lu * m.dx + lv * nx;
      double y = origin[1] + lu * m.dy + lv * ny;
      double a, b;
      plot(x, y, &a, &b);
      if (first) {
        out->moveTo(a, b);
      } else {
        out->lineTo(a, b);
      }
      first = false;
    }
    if (stroke.size() == 1) {
      // A single point still shows as a dot.
      double lv = (kHersheyBaseline - stroke[0].second) * sy;
      double lu = u + x0 + stroke[0].first * sx + lv * slant_;
      lv += v;
      double a, b;
      plot(origin[0] + lu * m.dx + lv * nx, origin[1] + lu * m.dy + lv * ny, &a, &b);
      out->lineTo(a, b);
    }
  });
}

HpglLabelState::Path HpglLabelState::path(const Metrics& m) const {
  Path p;
  const bool vertical = path_ == 1 || path_ == 3;
  // Along a vertical path characters are a cell's height apart, lines a cell's width.
  p.step = vertical ? m.lineAdv : m.adv;
  p.glyph = vertical ? m.ch : m.cw;
  p.across = vertical ? m.cw : m.ch;
  // A line feed is a quarter turn clockwise from the path (or anticlockwise, reversed).
  const double feed = vertical ? m.adv : m.lineAdv;
  p.lineFeed = (path_ == 0 || path_ == 1 ? -feed : feed) * (lineReverse_ ? -1 : 1);
  return p;
}

void HpglLabelState::toCell(const Path&, double p, double q, double* u, double* v) const {
  switch (path_) {
    case 1: *u = q; *v = -p; break;
    case 2: *u = -p; *v = q; break;
    case 3: *u = q; *v = p; break;
    default: *u = p; *v = q; break;
  }
}

HpglFace HpglLabelState::face(int font) const {
  return bold_[font] ? (italic_[font] ? HpglFace::kBoldItalic : HpglFace::kBold)
                     : (italic_[font] ? HpglFace::kItalic : HpglFace::kRegular);
}

double HpglLabelState::alongOffset(const Path& pa, double length) const {
  // An empty line (a label ending in CR) still has its first cell where a character would
  // stand: the pen returns to the carriage-return point on every path.
  length = std::max(0.0, length);
  // The line's extent along the path, the first character's cell starting at 0.
  const double lo = path_ == 1 || path_ == 2 ? -pa.glyph : 0;
  const double hi = lo + length;
  const int o = origin_ == 21 ? 1 : origin_;
  const int base = o > 10 ? o - 10 : o;
  double off = base <= 3 ? -lo : base <= 6 ? -(lo + hi) / 2 : -hi;
  if (o > 10 && base <= 3) off += pa.glyph / 2;
  if (o > 10 && base >= 7) off -= pa.glyph / 2;
  return off;
}

double HpglLabelState::acrossOffset(const Path& pa) const {
  const int o = origin_ == 21 ? 1 : origin_;
  const int base = o > 10 ? o - 10 : o;
  double off = base % 3 == 1 ? 0 : base % 3 == 2 ? -pa.across / 2 : -pa.across;
  if (o > 10 && base % 3 == 1) off += pa.across / 2;
  if (o > 10 && base % 3 == 0) off -= pa.across / 2;
  return off;
}

void HpglLabelState::layout(const std::string& text, const HpglLabelGeometry& g,
                            double pos[2], const double crPoint[2], const HpglPlotMap& plot,
                            HpglPath* glyphs) const {
  const Metrics m = metrics(g);
  const Path pa = path(m);
  const double nx = -m.dy, ny = m.dx;
  // Proportional spacing follows the glyphs' own widths along a left-to-right path;
  // other paths keep the cells.
  auto proportional = [this](int set) { return proportional_[set] && path_ == 0; };
  const double sx = m.cw / kHersheyBody;
  auto advance = [&](const HpglGlyph& gl, int set) {
    return proportional(set) ? (gl.right - gl.left) * sx + extraSpace_ * 1.5 * m.cw : pa.step;
  };
  // The extent along the path of the line starting at text[from] (up to a CR or LF).
  auto lineLength = [&](size_t from, int set) {
    int count = 0;
    double length = 0, last = 0;
    for (size_t i = from; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\r' || c == '\n') break;
      if (c == kShiftOut || c == kShiftIn) {
        set = c == kShiftOut ? 1 : 0;
      } else if (c == 8) {
        if (count > 0) --count;
        length -= last;
      } else if (c >= 32) {
        ++count;
        if (proportional(set)) {
          HpglGlyph gl;
          hpglGlyph(hpglDecode(sets_[set], c), face(set), &gl);
          last = advance(gl, set);
          length += last;
        }
      }
    }
    if (count <= 0) return 0.0;
    // A fixed-pitch line ends with its last character, not with the space after it.
    return proportional(set) ? length : (count - 1) * pa.step + pa.glyph;
  };
  const double origin[2] = {pos[0], pos[1]};
  // Label coordinates: p along the path, q across it, both from the pen position. Each
  // line is placed by the label origin as a label of its own.
  const double cu = crPoint[0] - origin[0], cv = crPoint[1] - origin[1];
  const double crU = cu * m.dx + cv * m.dy, crV = cu * nx + cv * ny;
  const double crP = path_ == 1 ? -crV : path_ == 2 ? -crU : path_ == 3 ? crV : crU;
  const double offQ = acrossOffset(pa);
  int set = font_;
  const double firstOffP = alongOffset(pa, lineLength(0, set));
  double p = firstOffP, q = offQ, last = pa.step;
  HpglGlyph gl;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == kShiftOut || c == kShiftIn) {
      set = c == kShiftOut ? 1 : 0;
      continue;
    }
    if (c == '\r') {
      size_t next = i + 1;
      while (next < text.size() && text[next] == '\n') ++next;
      p = crP + alongOffset(pa, lineLength(next, set));
      continue;
    }
    if (c == '\n') {
      q += pa.lineFeed;
      continue;
    }
    if (c == 8) {
      p -= last;
      continue;
    }
    if (c < 32) continue;
    gl.font = nullptr;
    gl.shared = nullptr;
    gl.own.clear();
    gl.left = -8;
    gl.right = 8;
    hpglGlyph(hpglDecode(sets_[set], c), face(set), &gl);
    if (glyphs) {
      double u, v;
      toCell(pa, p, q, &u, &v);
      glyph(gl, proportional(set), u, v, m, origin, plot, glyphs);
    }
    last = advance(gl, set);
    p += last;
  }
  const int o = origin_ == 21 ? 1 : origin_;
  const int base = o > 10 ? o - 10 : o;
  if (base <= 3 || o == 21) {
    double u, v;
    toCell(pa, p - firstOffP, q - offQ, &u, &v);
    pos[0] = origin[0] + u * m.dx + v * nx;
    pos[1] = origin[1] + u * m.dy + v * ny;
  }
}

void HpglLabelState::symbolAt(double x, double y, const HpglLabelGeometry& g,
                              const HpglPlotMap& plot, HpglPath* glyphs) const {
  if (!symbol) return;
  Metrics m = metrics(g);
  const double origin[2] = {x, y};
  // Markers are centred on their own extent, not on the character cell.
  HpglGlyph gl;
  hpglGlyph(hpglDecode(sets_[font_], static_cast<unsigned char>(symbol)), face(font_), &gl);
  int x0 = 1 << 20, x1 = -(1 << 20), y0 = 1 << 20, y1 = -(1 << 20);
  gl.forEachStroke([&](const std::vector<std::pair<int, int>>& stroke) {
    for (const auto& pt : stroke) {
      x0 = std::min(x0, pt.first);
      x1 = std::max(x1, pt.first);
      y0 = std::min(y0, pt.second);
      y1 = std::max(y1, pt.second);
    }
  });
  if (x0 > x1) return;
  const double sx = m.cw / kHersheyBody, sy = m.ch / kHersheyCap;
  const double u = -m.cw / 2 - (x0 + x1) / 2.0 * sx;
  const double v = -(kHersheyBaseline - (y0 + y1) / 2.0) * sy;
  glyph(gl, false, u, v, m, origin, plot, glyphs);
}

void HpglLabelState::carriage(int n, const double* v, const HpglLabelGeometry& g,
                              double pos[2], double crPoint[2]) const {
  const Metrics m = metrics(g);
  const Path pa = path(m);
  const double nx = -m.dy, ny = m.dx;
  // Moves pos by dp along the path and dq across it.
  auto move = [&](double dp, double dq) {
    double u, v;
    toCell(pa, dp, dq, &u, &v);
    pos[0] += u * m.dx + v * nx;
    pos[1] += u * m.dy + v * ny;
  };
  if (n == 0) {
    // Back to the carriage-return point along the path, then one line feed.
    double du = pos[0] - crPoint[0], dv = pos[1] - crPoint[1];
    double u = du * m.dx + dv * m.dy, w = du * nx + dv * ny;
    double along = path_ == 1 ? -w : path_ == 2 ? -u : path_ == 3 ? w : u;
    move(-along, pa.lineFeed);
    crPoint[0] = pos[0];
    crPoint[1] = pos[1];
    return;
  }
  const double spaces = v[0], lines = n >= 2 ? v[1] : 0;
  // A positive line count moves up the page, against the line feed.
  move(spaces * pa.step, -lines * pa.lineFeed);
}

}  // namespace vekt
