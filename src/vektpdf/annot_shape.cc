// Reading annotation geometry from PDF/FDF dictionaries and drawing it as paths.
#include "vektpdf/annot_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "vektpdf/text_outline.h"

namespace vektpdf {

namespace {

// Limits against hostile input: numbers read per annotation, and text kept.
constexpr size_t kMaxNumbers = 200000;
constexpr size_t kMaxText = 4096;
constexpr double kMaxWidth = 100.0;

// Bezier control distance of a quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307936;

// On false *v is untouched, so callers keep their defaults. Infinities and NaN are refused here,
// which keeps them out of the later min, max and bounds arithmetic.
bool number(QPDFObjectHandle o, double* v) {
  if (!o.isNumber()) return false;
  double d = o.getNumericValue();
  if (!std::isfinite(d)) return false;
  *v = d;
  return true;
}

// Reads a flat array of numbers as points; stops at the limit. budget counts down.
std::vector<Point> readPoints(QPDFObjectHandle a, size_t* budget) {
  std::vector<Point> pts;
  if (!a.isArray()) return pts;
  int n = a.getArrayNItems();
  // The budget is the caller's and runs on across calls, so many short arrays count like one long
  // one. An odd number at the end of the array is dropped.
  for (int i = 0; i + 1 < n && *budget >= 2; i += 2) {
    Point p;
    // A pair with one bad member is skipped whole, so x and y never shift against each other: [1 2
    // /A 4 5 6] gives (1,2) and (5,6).
    if (!number(a.getArrayItem(i), &p.x) || !number(a.getArrayItem(i + 1), &p.y)) continue;
    pts.push_back(p);
    *budget -= 2;
  }
  return pts;
}

std::string nameText(QPDFObjectHandle o) {
  if (!o.isName()) return "";
  std::string n = o.getName();
  // getName includes the leading slash: "/Ink" gives "Ink". Something other than a name, or a bare
  // "/", gives "".
  return n.size() > 1 ? n.substr(1) : "";
}

std::string stringText(QPDFObjectHandle o) {
  if (!o.isString()) return "";
  return sanitizeUtf8(o.getUTF8Value(), kMaxText);
}

// Default appearance string: font size (Tf) and fill colour (g, rg, k).
void readDefaultAppearance(const std::string& da, AnnotShape* s) {
  std::istringstream in(da);
  std::vector<std::string> stack;
  std::string tok;
  // Operands come before their operator, so num(back) reads the back-th token from the end. In "0
  // 0 1 rg /Helv 12 Tf", rg finds 0, 0 and 1 (blue) and Tf finds 12.
  auto num = [&](size_t back, double* v) {
    if (stack.size() < back) return false;
    const std::string& t = stack[stack.size() - back];
    char* end = nullptr;
    *v = strtod(t.c_str(), &end);
    // The whole token must be a number; "12pt" is refused because end stops at the p.
    return end && *end == 0 && std::isfinite(*v);
  };
  while (in >> tok) {
    double a, b, c, d;
    if (tok == "Tf" && num(1, &a)) {
      // A size of 0 or less leaves the default font size in place.
      if (a > 0) s->fontSize = std::min(200.0, std::max(1.0, a));
    } else if (tok == "g" && num(1, &a)) {
      s->hasTextColour = true;
      s->textColour[0] = s->textColour[1] = s->textColour[2] = a;
    } else if (tok == "rg" && num(3, &a) && num(2, &b) && num(1, &c)) {
      s->hasTextColour = true;
      s->textColour[0] = a;
      s->textColour[1] = b;
      s->textColour[2] = c;
    } else if (tok == "k" && num(4, &a) && num(3, &b) && num(2, &c) && num(1, &d)) {
      s->hasTextColour = true;
      // Black is added to each ink before inverting: "0 1 1 0 k" gives 1, 0, 0, which is red.
      s->textColour[0] = 1 - std::min(1.0, a + d);
      s->textColour[1] = 1 - std::min(1.0, b + d);
      s->textColour[2] = 1 - std::min(1.0, c + d);
    }
    stack.push_back(tok);
    // No operator looks back more than four tokens, so dropping the oldest loses nothing and
    // bounds the memory.
    if (stack.size() > 64) stack.erase(stack.begin());
  }
  // g and rg store their operands as read, so the range 0 to 1 is enforced here for all operators
  // at once.
  for (double& v : s->textColour) v = std::min(1.0, std::max(0.0, v));
}

void readBorder(QPDFObjectHandle annot, AnnotShape* s) {
  QPDFObjectHandle bs = annot.getKey("/BS");
  double w;
  if (bs.isDictionary()) {
    if (number(bs.getKey("/W"), &w) && w >= 0) s->width = std::min(w, kMaxWidth);
    QPDFObjectHandle style = bs.getKey("/S");
    if (style.isName() && style.getName() == "/D") {
      // Used when the style is dashed but /D gives no array; an array replaces it, up to 16
      // entries, without the negative ones.
      s->dash = {3.0};
      QPDFObjectHandle d = bs.getKey("/D");
      if (d.isArray()) {
        s->dash.clear();
        for (int i = 0; i < d.getArrayNItems() && i < 16; ++i)
          if (number(d.getArrayItem(i), &w) && w >= 0) s->dash.push_back(w);
      }
    }
    // A /BS dictionary wins outright: /Border isn't consulted even if /BS has no width.
    return;
  }
  // The third entry is the width. A dash array that may follow it isn't read.
  QPDFObjectHandle border = annot.getKey("/Border");
  if (border.isArray() && border.getArrayNItems() >= 3 &&
      number(border.getArrayItem(2), &w) && w >= 0)
    s->width = std::min(w, kMaxWidth);
}

void boundsOf(const std::vector<std::vector<Point>>& lines, double grow, double box[4],
              bool* any) {
  for (const auto& l : lines)
    for (const Point& p : l) {
      // The first point seeds the box, so whatever box held before has no influence. With no
      // points at all, box and *any are left alone.
      if (!*any) {
        box[0] = box[2] = p.x;
        box[1] = box[3] = p.y;
        *any = true;
      }
      box[0] = std::min(box[0], p.x);
      box[1] = std::min(box[1], p.y);
      box[2] = std::max(box[2], p.x);
      box[3] = std::max(box[3], p.y);
    }
  if (*any) {
    // Points (10,20) and (30,5) with grow 5 give the box 5, 0, 35, 25.
    box[0] -= grow;
    box[1] -= grow;
    box[2] += grow;
    box[3] += grow;
  }
}

// The stamp's name as a label: "NotApproved" gives "NOT APPROVED".
std::string stampLabel(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Just a capital right after a small letter starts a new word, so runs of capitals stay
    // together. The casts matter because isupper and its kin are undefined for negative char
    // values.
    if (i > 0 && isupper(static_cast<unsigned char>(c)) &&
        islower(static_cast<unsigned char>(name[i - 1])))
      out += ' ';
    out += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// ---- Drawing helpers -------------------------------------------------------------------

class Painter {
 public:
  // The offset is added to each point passed through move, line and curve. Code that hands
  // coordinates straight to sink() has to add dx() and dy() itself, as the text drawing does.
  Painter(PathSink* sink, double dx, double dy) : s_(sink), dx_(dx), dy_(dy) {}

  int move(double x, double y) { return s_->moveTo(x + dx_, y + dy_); }
  int line(double x, double y) { return s_->lineTo(x + dx_, y + dy_); }
  int curve(double x1, double y1, double x2, double y2, double x3, double y3) {
    return s_->curveTo(x1 + dx_, y1 + dy_, x2 + dx_, y2 + dy_, x3 + dx_, y3 + dy_);
  }
  int colour(const double c[3]) { return s_->setRgbColor(c[0], c[1], c[2]); }

  int polyline(const std::vector<Point>& pts, bool close) {
    // No points, no path: the sink isn't touched, and this isn't an error.
    if (pts.empty()) return 0;
    if (move(pts[0].x, pts[0].y)) return -1;
    for (size_t i = 1; i < pts.size(); ++i)
      if (line(pts[i].x, pts[i].y)) return -1;
    // A single point still leaves a dot under a round cap.
    if (pts.size() == 1 && line(pts[0].x, pts[0].y)) return -1;
    return close ? s_->closePath() : 0;
  }

  int rect(double x0, double y0, double x1, double y1) {
    if (move(x0, y0) || line(x1, y0) || line(x1, y1) || line(x0, y1)) return -1;
    return s_->closePath();
  }

  int ellipse(double cx, double cy, double rx, double ry) {
    // Each quarter is one Bezier curve whose control points lie this far along the tangents; a
    // radius of 10 gives about 5.52. The path starts at the rightmost point and goes round by way
    // of (cx, cy + ry).
    double kx = rx * kKappa, ky = ry * kKappa;
    if (move(cx + rx, cy) || curve(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry) ||
        curve(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy) ||
        curve(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry) ||
        curve(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy))
      return -1;
    return s_->closePath();
  }

  PathSink* sink() { return s_; }
  double dx() const { return dx_; }
  double dy() const { return dy_; }

 private:
  PathSink* s_;
  double dx_, dy_;
};

// Builds a closed or open path twice when it must be both filled and stroked (painting
// clears the path).
template <typename Build>
int fillAndStroke(Painter* p, const AnnotShape& sh, bool mayFill, Build build) {
  // Open shapes pass mayFill false, so an interior colour doesn't fill them. With neither fill nor
  // stroke to paint, build is never called and the result is 0.
  bool fill = mayFill && sh.hasInterior;
  bool stroke = sh.hasStroke && sh.width > 0;
  if (fill) {
    if (build() || p->colour(sh.interior) || p->sink()->fill(VEKT_FILL_NONZERO)) return -1;
  }
  // The stroke comes second so that the outline lies over the fill instead of being half covered
  // by it.
  if (stroke) {
    if (build() || p->colour(sh.stroke) || p->sink()->stroke()) return -1;
  }
  return 0;
}

// Draws a line ending at tip; (ux, uy) is the unit direction pointing out of the line.
int drawLineEnd(Painter* p, const AnnotShape& sh, const std::string& name, Point tip,
                double ux, double uy) {
  if (name.empty() || name == "None") return 0;
  // Ends grow with the line but stay visible on thin ones: width 1 gives 4, width 2 gives 6.
  double s = std::max(4.0, 3.0 * sh.width);
  // The direction turned by 90 degrees: (1, 0) gives (0, 1).
  double nx = -uy, ny = ux;
  // dir 1 puts the wings back along the line, -1 puts them beyond the tip. With the tip at (100,
  // 50), direction (1, 0) and s = 4, the wings are at (96, 52) and (96, 48), or at x = 104 when
  // reversed.
  auto arrow = [&](double dir, bool closed) {
    Point w1{tip.x - dir * s * ux + 0.5 * s * nx, tip.y - dir * s * uy + 0.5 * s * ny};
    Point w2{tip.x - dir * s * ux - 0.5 * s * nx, tip.y - dir * s * uy - 0.5 * s * ny};
    return fillAndStroke(p, sh, closed, [&] {
      if (p->move(w1.x, w1.y) || p->line(tip.x, tip.y) || p->line(w2.x, w2.y)) return -1;
      return closed ? p->sink()->closePath() : 0;
    });
  };
  if (name == "OpenArrow") return arrow(1, false);
  if (name == "ClosedArrow") return arrow(1, true);
  if (name == "ROpenArrow") return arrow(-1, false);
  if (name == "RClosedArrow") return arrow(-1, true);
  if (name == "Square")
    return fillAndStroke(p, sh, true, [&] {
      // The square stays parallel to the axes whatever the line's direction; the diamond below
      // turns with the line.
      return p->rect(tip.x - s / 2, tip.y - s / 2, tip.x + s / 2, tip.y + s / 2);
    });
  if (name == "Circle")
    return fillAndStroke(p, sh, true, [&] { return p->ellipse(tip.x, tip.y, s / 2, s / 2); });
  if (name == "Diamond")
    return fillAndStroke(p, sh, true, [&] {
      if (p->move(tip.x + s / 2 * ux, tip.y + s / 2 * uy) ||
          p->line(tip.x + s / 2 * nx, tip.y + s / 2 * ny) ||
          p->line(tip.x - s / 2 * ux, tip.y - s / 2 * uy) ||
          p->line(tip.x - s / 2 * nx, tip.y - s / 2 * ny))
        return -1;
      return p->sink()->closePath();
    });
  if (name == "Butt" || name == "Slash") {
    // A slash leans 30 degrees off the perpendicular.
    double ax = nx, ay = ny;
    if (name == "Slash") {
      // Mixing the two perpendicular unit vectors by cosine and sine keeps the length 1: for
      // direction (1, 0) the slash runs along (0.5, 0.866).
      double c = std::cos(M_PI / 6), sn = std::sin(M_PI / 6);
      ax = nx * c + ux * sn;
      ay = ny * c + uy * sn;
    }
    return fillAndStroke(p, sh, false, [&] {
      return p->move(tip.x + s / 2 * ax, tip.y + s / 2 * ay) ||
                     p->line(tip.x - s / 2 * ax, tip.y - s / 2 * ay)
                 ? -1
                 : 0;
    });
  }
  // An unknown name draws nothing and isn't an error.
  return 0;
}

int drawEnds(Painter* p, const AnnotShape& sh, const std::vector<Point>& pts) {
  if (pts.size() < 2) return 0;
  // The direction runs from the neighbouring point to the end point, so it points out of the line:
  // for (0,0) to (10,0) the first end gets (-1, 0) and the second (1, 0). Two equal points have no
  // direction, and that end is left out.
  auto unit = [](Point from, Point to, double* ux, double* uy) {
    double dx = to.x - from.x, dy = to.y - from.y, len = std::hypot(dx, dy);
    if (len <= 0) return false;
    *ux = dx / len;
    *uy = dy / len;
    return true;
  };
  double ux, uy;
  if (unit(pts[1], pts[0], &ux, &uy) && drawLineEnd(p, sh, sh.lineEnd[0], pts[0], ux, uy))
    return -1;
  size_t n = pts.size();
  if (unit(pts[n - 2], pts[n - 1], &ux, &uy) &&
      drawLineEnd(p, sh, sh.lineEnd[1], pts[n - 1], ux, uy))
    return -1;
  return 0;
}

// The quad's four points in order around it (they come in two orders in practice).
std::vector<Point> quadOutline(const std::vector<Point>& q) {
  std::vector<Point> pts = q;
  double cx = 0, cy = 0;
  for (const Point& p : pts) {
    // Dividing by 4 assumes exactly four points, which is how readAnnotShape groups them.
    cx += p.x / 4;
    cy += p.y / 4;
  }
  // Sorting by angle around the centre prevents a crossed, bow-tie outline. Upper left, upper
  // right, lower left, lower right lie at 135, 45, -135 and -45 degrees for a square, so they come
  // out as lower left, lower right, upper right, upper left.
  std::sort(pts.begin(), pts.end(), [&](const Point& a, const Point& b) {
    return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
  });
  return pts;
}

int drawFreeText(Painter* p, const AnnotShape& sh, const double r[4]) {
  // The text colour also draws the border. It is the one from the default appearance, else the
  // stroke colour, else black.
  const double* tc = sh.hasTextColour ? sh.textColour : sh.stroke;
  double black[3] = {0, 0, 0};
  if (!sh.hasTextColour && !sh.hasStroke) tc = black;
  if (sh.hasInterior) {
    if (p->rect(r[0], r[1], r[2], r[3]) || p->colour(sh.interior) ||
        p->sink()->fill(VEKT_FILL_NONZERO))
      return -1;
  }
  if (sh.width > 0) {
    // Moving the rectangle in by half the width keeps the whole border inside the box.
    double h = sh.width / 2;
    if (p->rect(r[0] + h, r[1] + h, r[2] - h, r[3] - h) || p->colour(tc) ||
        p->sink()->stroke())
      return -1;
  }
  // Lines from the text, wrapped at word boundaries to the box.
  double size = sh.fontSize, pad = 2 + sh.width;
  // A box 100 wide with a border of 1 has a pad of 3 and leaves 94 for text. The floor of 1 keeps
  // the width positive in boxes narrower than their padding.
  double avail = std::max(1.0, r[2] - r[0] - 2 * pad);
  std::vector<std::string> lines;
  TextMeter meter(size, false);
  const double space = meter.width(" ");
  // Words are measured one by one and laid side by side: good enough for wrapping.
  auto wrap = [&](const std::string& text) {
    std::istringstream words(text);
    std::string word, cur;
    double curWidth = 0;
    bool any = false;
    while (words >> word) {
      any = true;
      double w = meter.width(word);
      // The test needs a word already on the line, so a word wider than the box gets a line of its
      // own and isn't split.
      if (!cur.empty() && curWidth + space + w > avail) {
        lines.push_back(cur);
        cur = word;
        curWidth = w;
      } else {
        curWidth += cur.empty() ? w : space + w;
        cur = cur.empty() ? word : cur + " " + word;
      }
    }
    // A paragraph without words still adds an empty line, which keeps blank lines in the text as
    // vertical space.
    lines.push_back(any ? cur : "");
  };
  std::string text = sh.text;
  std::replace(text.begin(), text.end(), '\r', '\n');
  size_t start = 0;
  // <= lets a final newline count: "a\n" gives "a" and an empty line. After the last paragraph
  // start is size + 1, which ends the loop.
  while (start <= text.size() && lines.size() < 200) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    wrap(text.substr(start, end - start));
    start = end + 1;
  }
  // The first baseline lies 0.93 of the font size under the padding: with the top at 100, pad 3
  // and size 10 it is at 87.7, and each further line is 12 lower.
  double y = r[3] - pad - size * 0.93;
  // Set again because the background fill may have left the interior colour current, and without a
  // border nothing has changed it since.
  if (p->colour(tc)) return -1;
  for (const std::string& l : lines) {
    // Lines are dropped once their baseline is more than one font size below the box.
    if (y < r[1] - size) break;
    double w = meter.width(l);
    double x = r[0] + pad;
    if (sh.alignment == 1) x = (r[0] + r[2] - w) / 2;
    if (sh.alignment == 2) x = r[2] - pad - w;
    if (appendTextOutline(p->sink(), l, x + p->dx(), y + p->dy(), size, false) ||
        p->sink()->fill(VEKT_FILL_NONZERO))
      return -1;
    y -= size * 1.2;
  }
  return 0;
}

}  // namespace

// The amount of data in a shape: bytes of text plus two numbers per point. A text of 5 bytes with
// two lines of 3 points costs 17.
size_t shapeCost(const AnnotShape& shape) {
  size_t n = shape.text.size();
  for (const auto& l : shape.lines) n += 2 * l.size();
  return n;
}

bool readColour(QPDFObjectHandle a, double rgb[3]) {
  if (!a.isArray()) return false;
  int n = a.getArrayNItems();
  double v[4];
  // The number of entries picks the colour space: 1 is grey, 3 is RGB, 4 is CMYK. Other counts, an
  // empty array among them, mean no colour, and rgb is left as it was.
  if (n != 1 && n != 3 && n != 4) return false;
  for (int i = 0; i < n; ++i)
    if (!number(a.getArrayItem(i), &v[i])) return false;
  for (int i = 0; i < n; ++i) v[i] = std::min(1.0, std::max(0.0, v[i]));
  if (n == 1) {
    rgb[0] = rgb[1] = rgb[2] = v[0];
  } else if (n == 3) {
    rgb[0] = v[0];
    rgb[1] = v[1];
    rgb[2] = v[2];
  } else {
    rgb[0] = 1 - std::min(1.0, v[0] + v[3]);
    rgb[1] = 1 - std::min(1.0, v[1] + v[3]);
    rgb[2] = 1 - std::min(1.0, v[2] + v[3]);
  }
  return true;
}

bool readBox(QPDFObjectHandle a, double box[4]) {
  if (!a.isArray() || a.getArrayNItems() != 4) return false;
  double v[4];
  for (int i = 0; i < 4; ++i)
    if (!number(a.getArrayItem(i), &v[i])) return false;
  // The corners may come in either order: [50 80 10 20] gives 10, 20, 50, 80, so later code can
  // rely on box[0] <= box[2] and box[1] <= box[3].
  box[0] = std::min(v[0], v[2]);
  box[1] = std::min(v[1], v[3]);
  box[2] = std::max(v[0], v[2]);
  box[3] = std::max(v[1], v[3]);
  return true;
}

bool readAnnotShape(QPDFObjectHandle annot, AnnotShape* s) {
  *s = AnnotShape();
  if (!annot.isDictionary()) return false;
  std::string sub = nameText(annot.getKey("/Subtype"));
  static const struct {
    const char* name;
    AnnotShape::Kind kind;
  } kinds[] = {{"Ink", AnnotShape::kInk},           {"Line", AnnotShape::kLine},
               {"Square", AnnotShape::kSquare},     {"Circle", AnnotShape::kCircle},
               {"Polygon", AnnotShape::kPolygon},   {"PolyLine", AnnotShape::kPolyLine},
               {"Highlight", AnnotShape::kHighlight}, {"Underline", AnnotShape::kUnderline},
               {"StrikeOut", AnnotShape::kStrikeOut}, {"Squiggly", AnnotShape::kSquiggly},
               {"FreeText", AnnotShape::kFreeText}, {"Stamp", AnnotShape::kStamp},
               {"Text", AnnotShape::kNote}};
  // A subtype not in the table keeps the default kind and is still read on. The result says
  // whether a box was found, not whether the kind can be drawn; isDrawable answers that.
  for (const auto& k : kinds)
    if (sub == k.name) s->kind = k.kind;

  s->hasStroke = readColour(annot.getKey("/C"), s->stroke);
  s->hasInterior = readColour(annot.getKey("/IC"), s->interior);
  readBorder(annot, s);
  QPDFObjectHandle rd = annot.getKey("/RD");
  if (rd.isArray() && rd.getArrayNItems() == 4)
    for (int i = 0; i < 4; ++i) {
      double v;
      // Each edge is judged alone: a missing or negative value leaves that inset at its default.
      if (number(rd.getArrayItem(i), &v) && v >= 0) s->inset[i] = v;
    }

  // One budget for the whole annotation, shared by all strokes of an ink list.
  size_t budget = kMaxNumbers;
  switch (s->kind) {
    case AnnotShape::kInk: {
      QPDFObjectHandle ink = annot.getKey("/InkList");
      if (ink.isArray())
        for (int i = 0; i < ink.getArrayNItems() && budget > 1; ++i) {
          auto pts = readPoints(ink.getArrayItem(i), &budget);
          if (!pts.empty()) s->lines.push_back(std::move(pts));
        }
      break;
    }
    case AnnotShape::kLine:
    case AnnotShape::kPolygon:
    case AnnotShape::kPolyLine: {
      auto pts = readPoints(annot.getKey(s->kind == AnnotShape::kLine ? "/L" : "/Vertices"),
                            &budget);
      // A line has two ends, so further points are cut off.
      if (s->kind == AnnotShape::kLine && pts.size() > 2) pts.resize(2);
      if (!pts.empty()) s->lines.push_back(std::move(pts));
      QPDFObjectHandle le = annot.getKey("/LE");
      // Line ends are taken just as a pair, in the order start, end. They are stored for polygons
      // too, but drawAnnotShape uses them for open lines alone.
      if (le.isArray() && le.getArrayNItems() == 2) {
        s->lineEnd[0] = nameText(le.getArrayItem(0));
        s->lineEnd[1] = nameText(le.getArrayItem(1));
      }
      break;
    }
    case AnnotShape::kHighlight:
    case AnnotShape::kUnderline:
    case AnnotShape::kStrikeOut:
    case AnnotShape::kSquiggly: {
      auto pts = readPoints(annot.getKey("/QuadPoints"), &budget);
      // Four points make one quad; one to three left over are dropped. The condition adds to i
      // instead of subtracting from size(), which would wrap around for an empty list.
      for (size_t i = 0; i + 3 < pts.size(); i += 4)
        s->lines.emplace_back(pts.begin() + static_cast<long>(i),
                              pts.begin() + static_cast<long>(i) + 4);
      // A highlight without a colour becomes yellow. Underline, strike-out and squiggly get no
      // default and so draw nothing without /C.
      if (!s->hasStroke && s->kind == AnnotShape::kHighlight) {
        s->hasStroke = true;
        s->stroke[0] = s->stroke[1] = 1;
        s->stroke[2] = 0;
      }
      break;
    }
    case AnnotShape::kFreeText: {
      s->text = stringText(annot.getKey("/Contents"));
      QPDFObjectHandle da = annot.getKey("/DA");
      if (da.isString()) readDefaultAppearance(da.getStringValue(), s);
      double q;
      // The range is checked before the cast, so the conversion to int can't overflow.
      if (number(annot.getKey("/Q"), &q) && q >= 0 && q <= 2) s->alignment = static_cast<int>(q);
      // Free text has no border unless one is asked for.
      if (!annot.hasKey("/BS") && !annot.hasKey("/Border")) s->width = 0;
      // Its /C is the background, not a line colour.
      if (s->hasStroke) {
        // The colour read as the stroke moves to the interior, replacing one from /IC. With
        // hasStroke then cleared, drawFreeText falls back to black unless the default appearance
        // set a text colour.
        s->hasInterior = true;
        for (int i = 0; i < 3; ++i) s->interior[i] = s->stroke[i];
        s->hasStroke = false;
      }
      break;
    }
    case AnnotShape::kStamp:
      s->text = stampLabel(nameText(annot.getKey("/Name")));
      if (s->text.empty()) s->text = "DRAFT";
      if (!s->hasStroke) {
        s->hasStroke = true;
        s->stroke[0] = 0.8;
        s->stroke[1] = 0.1;
        s->stroke[2] = 0.1;
      }
      break;
    case AnnotShape::kNote:
      if (!s->hasStroke) {
        s->hasStroke = true;
        s->stroke[0] = s->stroke[1] = 1;
        s->stroke[2] = 0;
      }
      break;
    default:
      break;
  }

  // The annotation's own rectangle comes first. Without it the box is taken around the points,
  // with the line width plus 4 as margin; kinds that store no points then have no box, and the
  // result is false.
  if (readBox(annot.getKey("/Rect"), s->rect)) return true;
  bool any = false;
  boundsOf(s->lines, s->width + 4, s->rect, &any);
  return any;
}

void overrideShapeColour(AnnotShape* s, const double c[3]) {
  for (int i = 0; i < 3; ++i) {
    s->stroke[i] = c[i];
    s->textColour[i] = c[i];
    // An interior is recoloured but never added, so an unfilled shape stays unfilled.
    if (s->hasInterior) s->interior[i] = c[i];
  }
  // Shapes read without a colour become visible this way, since most drawing branches ask for
  // hasStroke.
  s->hasStroke = true;
  s->hasTextColour = true;
  // A free text box keeps its text readable: the background goes.
  if (s->kind == AnnotShape::kFreeText) s->hasInterior = false;
}

bool isDrawable(const AnnotShape& s) { return s.kind != AnnotShape::kOther; }

int drawAnnotShape(PathSink* sink, const AnnotShape& sh, double dx, double dy) {
  if (!isDrawable(sh)) return 0;
  Painter p(sink, dx, dy);
  if (sink->gsave()) return -1;
  // From here on errors go into rc instead of returning, so that grestore below always matches the
  // gsave above. The || chains yield 1 on failure, and the last line turns that into -1.
  int rc = 0;
  double w = sh.width;
  // Inner box: the rectangle less its inset (/RD) and half the border.
  double r[4] = {sh.rect[0] + sh.inset[0], sh.rect[1] + sh.inset[1],
                 sh.rect[2] - sh.inset[2], sh.rect[3] - sh.inset[3]};
  // Insets that cross would give a negative width, so the box shrinks to the middle of the
  // rectangle: 0 to 10 with insets of 6 on both sides gives 5 and 5.
  if (r[2] < r[0]) r[0] = r[2] = (sh.rect[0] + sh.rect[2]) / 2;
  if (r[3] < r[1]) r[1] = r[3] = (sh.rect[1] + sh.rect[3]) / 2;

  if (sink->setLineWidth(w) || sink->setDash(sh.dash.data(), static_cast<int>(sh.dash.size()), 0))
    rc = -1;
  switch (sh.kind) {
    case AnnotShape::kInk:
      if (rc == 0 && sh.hasStroke && w > 0) {
        rc = sink->setLineCap(VEKT_CAP_ROUND) || sink->setLineJoin(VEKT_JOIN_ROUND) ||
             p.colour(sh.stroke);
        // Each line is stroked as a path of its own, and the first failure stops the rest.
        for (const auto& l : sh.lines)
          if (rc == 0) rc = p.polyline(l, false) || sink->stroke();
      }
      break;
    case AnnotShape::kLine:
    case AnnotShape::kPolyLine:
    case AnnotShape::kPolygon: {
      if (rc || sh.lines.empty()) break;
      bool closed = sh.kind == AnnotShape::kPolygon;
      rc = sink->setLineJoin(closed ? VEKT_JOIN_MITER : VEKT_JOIN_ROUND) ||
           fillAndStroke(&p, sh, closed, [&] { return p.polyline(sh.lines[0], closed); });
      // The ends come after the line so that they lie on top of it.
      if (rc == 0 && !closed) rc = drawEnds(&p, sh, sh.lines[0]);
      break;
    }
    case AnnotShape::kSquare:
    case AnnotShape::kCircle: {
      if (rc) break;
      // Half the border, but at most half the smaller side, so that x0 <= x1 and y0 <= y1 hold. A
      // 10 by 4 box with width 6 gives 2 instead of 3, and the shape becomes flat.
      double h = std::min(w / 2, std::min(r[2] - r[0], r[3] - r[1]) / 2);
      double x0 = r[0] + h, y0 = r[1] + h, x1 = r[2] - h, y1 = r[3] - h;
      rc = fillAndStroke(&p, sh, true, [&] {
        if (sh.kind == AnnotShape::kSquare) return p.rect(x0, y0, x1, y1);
        return p.ellipse((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2);
      });
      break;
    }
    case AnnotShape::kHighlight:
      if (rc == 0 && sh.hasStroke) {
        // Multiplying keeps the marked text readable under the colour.
        rc = sink->setRop3(0x88, 1, 1) || p.colour(sh.stroke);
        for (const auto& q : sh.lines)
          if (rc == 0) rc = p.polyline(quadOutline(q), true) || sink->fill(VEKT_FILL_NONZERO);
      }
      break;
    case AnnotShape::kUnderline:
    case AnnotShape::kStrikeOut:
    case AnnotShape::kSquiggly:
      if (rc == 0 && sh.hasStroke) {
        rc = p.colour(sh.stroke);
        for (const auto& q : sh.lines) {
          if (rc) break;
          // Quads come as upper left, upper right, lower left, lower right.
          Point ul = q[0], ur = q[1], ll = q[2], lr = q[3];
          // Measured along the left side of the quad, so it also holds for text that runs at an
          // angle.
          double height = std::hypot(ul.x - ll.x, ul.y - ll.y);
          // The line scales with the text: a quad 14 high gets width 1, and 0.5 is the least.
          double lw = std::max(0.5, height / 14);
          rc = sink->setLineWidth(lw);
          if (rc) break;
          if (sh.kind == AnnotShape::kStrikeOut) {
            rc = p.move((ul.x + ll.x) / 2, (ul.y + ll.y) / 2) ||
                 p.line((ur.x + lr.x) / 2, (ur.y + lr.y) / 2) || sink->stroke();
          } else if (sh.kind == AnnotShape::kUnderline) {
            // Lifts the line off the lower edge by its own width, as a fraction of the height:
            // 1/14 for a height of 14. The tiny floor avoids dividing by zero for a flat quad.
            double t = lw / std::max(height, 1e-9);
            rc = p.move(ll.x + (ul.x - ll.x) * t, ll.y + (ul.y - ll.y) * t) ||
                 p.line(lr.x + (ur.x - lr.x) * t, lr.y + (ur.y - lr.y) * t) || sink->stroke();
          } else {
            double len = std::hypot(lr.x - ll.x, lr.y - ll.y);
            // Counts the zigzag's segments, each about a quarter of the height and at least 2
            // long: length 100 and height 12 give 33. The cap bounds the path on very long quads,
            // and the floor avoids dividing by zero below.
            int waves = std::max(1, std::min(2000, static_cast<int>(len / std::max(2.0, height / 4))));
            // The unit vector from the lower edge to the upper one, so the peaks point towards the
            // text even when it is rotated.
            double ax = (ul.x - ll.x) / std::max(height, 1e-9), ay = (ul.y - ll.y) / std::max(height, 1e-9);
            double amp = std::max(1.0, height / 12);
            rc = p.move(ll.x, ll.y);
            for (int i = 1; i <= waves && rc == 0; ++i) {
              // Odd points are raised by amp and even ones lie on the lower edge, which makes the
              // zigzag.
              double t = static_cast<double>(i) / waves, up = (i % 2) ? amp : 0;
              rc = p.line(ll.x + (lr.x - ll.x) * t + ax * up, ll.y + (lr.y - ll.y) * t + ay * up);
            }
            if (rc == 0) rc = sink->stroke();
          }
        }
      }
      break;
    case AnnotShape::kFreeText:
      if (rc == 0) rc = drawFreeText(&p, sh, r);
      break;
    case AnnotShape::kStamp: {
      if (rc) break;
      // The frame takes 6 percent of the smaller side: a 100 by 40 stamp gets 2.4, corners of
      // radius 4.8, and a path 1.2 inside the box so that the stroke stays within it.
      double bw = std::max(1.5, std::min(r[2] - r[0], r[3] - r[1]) * 0.06);
      double rad = bw * 2;
      double x0 = r[0] + bw / 2, y0 = r[1] + bw / 2, x1 = r[2] - bw / 2, y1 = r[3] - bw / 2;
      // Corners can't take more than half a side, or opposite arcs would overlap.
      rad = std::min(rad, std::min(x1 - x0, y1 - y0) / 2);
      // The distance of the Bezier control points from the sharp corner, about 2.15 for a radius
      // of 4.8.
      double k = rad * (1 - kKappa);
      rc = sink->setLineWidth(bw) || p.colour(sh.stroke) || p.move(x0 + rad, y0) ||
           p.line(x1 - rad, y0) || p.curve(x1 - k, y0, x1, y0 + k, x1, y0 + rad) ||
           p.line(x1, y1 - rad) || p.curve(x1, y1 - k, x1 - k, y1, x1 - rad, y1) ||
           p.line(x0 + rad, y1) || p.curve(x0 + k, y1, x0, y1 - k, x0, y1 - rad) ||
           p.line(x0, y0 + rad) || p.curve(x0, y0 + k, x0 + k, y0, x0 + rad, y0) ||
           sink->closePath() || sink->stroke();
      if (rc) break;
      // Measured large: hinting makes tiny sizes measure wrong.
      double unit = measureText(sh.text, 100.0, true) / 100.0;
      // The smaller of 60 percent of the height and the size at which the label fills the width
      // inside the frame. For 100 by 40 and a label 3 wide at size 1, that is min(24, 30.1) = 24.
      // A label without width gives 0 and is skipped.
      double size = std::min((r[3] - r[1]) * 0.6, unit > 0 ? (r[2] - r[0] - 4 * bw) / unit : 0);
      if (size > 0.5) {
        // The outline goes straight to the sink and not through the Painter, so the offset is
        // added here.
        double tx = (r[0] + r[2] - unit * size) / 2 + dx;
        // The baseline lies 0.36 of the size under the middle, which centres capitals by eye: 8.64
        // for size 24.
        double ty = (r[1] + r[3]) / 2 - size * 0.36 + dy;
        rc = appendTextOutline(sink, sh.text, tx, ty, size, true) || sink->fill(VEKT_FILL_NONZERO);
      }
      break;
    }
    case AnnotShape::kNote: {
      if (rc) break;
      // The icon is a square of at most 20 in the upper left corner of the box, however large the
      // box is.
      double side = std::min(20.0, std::min(r[2] - r[0], r[3] - r[1]));
      double x0 = r[0], y1 = r[3], x1 = x0 + side, y0 = y1 - side;
      double black[3] = {0, 0, 0};
      // The rectangle is built twice because filling clears the path before the outline is
      // stroked.
      rc = p.rect(x0, y0, x1, y1) || p.colour(sh.stroke) || sink->fill(VEKT_FILL_NONZERO) ||
           sink->setLineWidth(std::max(0.5, side / 20)) || p.rect(x0, y0, x1, y1) ||
           p.colour(black) || sink->stroke();
      for (int i = 1; i <= 3 && rc == 0; ++i) {
        // Three lines at a quarter, half and three quarters of the height: for side 20 they lie 5,
        // 10 and 15 below the top and stop 4 short of each edge.
        double y = y1 - side * i / 4.0;
        rc = p.move(x0 + side * 0.2, y) || p.line(x1 - side * 0.2, y) || sink->stroke();
      }
      break;
    }
    default:
      break;
  }
  if (sink->grestore()) rc = -1;
  return rc ? -1 : 0;
}

}  // namespace vektpdf
