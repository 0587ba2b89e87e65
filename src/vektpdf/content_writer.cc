// PDF content-stream writer: operators, number formatting and the raster-operation to
// blend-mode table.
#include "vektpdf/content_writer.h"

#include <charconv>
#include <cmath>

namespace vektpdf {

namespace {

// Coordinates beyond this are clamped: they are far outside any page and only risk
// overflowing readers.
constexpr double kMaxCoordinate = 1.0e9;

// Saves nested deeper than this are refused: readers limit the save stack.
constexpr int kMaxDepth = 256;

// Dash patterns longer than this are cut: nothing real uses them.
constexpr int kMaxDashes = 32;

}  // namespace

void appendPdfNumber(std::string* out, double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  if (v > kMaxCoordinate) v = kMaxCoordinate;
  if (v < -kMaxCoordinate) v = -kMaxCoordinate;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  char* end = res.ptr;
  char* dot = nullptr;
  for (char* p = buf; p < end; ++p)
    if (*p == '.') dot = p;
  if (dot) {
    while (end > dot + 1 && end[-1] == '0') --end;
    if (end == dot + 1) end = dot;
  }
  std::string s(buf, end);
  if (s == "-0") s = "0";
  out->append(s);
}

const char* blendModeForRop(int rop) {
  switch (rop) {
    case 0x88:  // destination AND source: dark ink darkens, white paper lets through
    case 0xA0:  // destination AND pattern
      return "Multiply";
    case 0xEE:  // destination OR source
    case 0xFA:  // destination OR pattern
      return "Screen";
    case 0x66:  // destination XOR source
    case 0x5A:  // destination XOR pattern
      return "Difference";
    default:
      return nullptr;
  }
}

std::string extGStateName(const std::string& blendMode) { return "QBM" + blendMode; }

int ContentWriter::point(double* x, double* y, const char* op) {
  if (!std::isfinite(*x) || !std::isfinite(*y))
    return vekt_set_error("%s: coordinate is not a finite number.", op);
  return 0;
}

void ContentWriter::addExtent(double x, double y, double grow) {
  double b[4] = {x - grow, y - grow, x + grow, y + grow};
  if (!painted_) {
    for (int i = 0; i < 4; ++i) box_[i] = b[i];
    painted_ = true;
    return;
  }
  box_[0] = std::min(box_[0], b[0]);
  box_[1] = std::min(box_[1], b[1]);
  box_[2] = std::max(box_[2], b[2]);
  box_[3] = std::max(box_[3], b[3]);
}

void ContentWriter::addPathPoint(double x, double y) {
  if (!pathHasBox_) {
    pathBox_[0] = pathBox_[2] = x;
    pathBox_[1] = pathBox_[3] = y;
    pathHasBox_ = true;
    return;
  }
  pathBox_[0] = std::min(pathBox_[0], x);
  pathBox_[1] = std::min(pathBox_[1], y);
  pathBox_[2] = std::max(pathBox_[2], x);
  pathBox_[3] = std::max(pathBox_[3], y);
}

int ContentWriter::moveTo(double x, double y) {
  if (point(&x, &y, "moveto")) return -1;
  appendPdfNumber(&path_, x);
  path_ += ' ';
  appendPdfNumber(&path_, y);
  path_ += " m\n";
  hasPoint_ = true;
  curX_ = startX_ = x;
  curY_ = startY_ = y;
  addPathPoint(x, y);
  return 0;
}

int ContentWriter::lineTo(double x, double y) {
  if (point(&x, &y, "lineto")) return -1;
  // A line without a current point starts the path there, as PostScript readers do
  // after an implicit moveto.
  if (!hasPoint_) return moveTo(x, y);
  appendPdfNumber(&path_, x);
  path_ += ' ';
  appendPdfNumber(&path_, y);
  path_ += " l\n";
  curX_ = x;
  curY_ = y;
  addPathPoint(x, y);
  return 0;
}

int ContentWriter::curveTo(double x1, double y1, double x2, double y2, double x3,
                           double y3) {
  if (point(&x1, &y1, "curveto") || point(&x2, &y2, "curveto") ||
      point(&x3, &y3, "curveto"))
    return -1;
  if (!hasPoint_ && moveTo(x1, y1)) return -1;
  const double v[6] = {x1, y1, x2, y2, x3, y3};
  for (int i = 0; i < 6; ++i) {
    appendPdfNumber(&path_, v[i]);
    path_ += ' ';
  }
  path_ += "c\n";
  curX_ = x3;
  curY_ = y3;
  // Control points bound the curve, which is enough for an extent.
  for (int i = 0; i < 6; i += 2) addPathPoint(v[i], v[i + 1]);
  return 0;
}

int ContentWriter::closePath() {
  if (!hasPoint_) return 0;
  path_ += "h\n";
  curX_ = startX_;
  curY_ = startY_;
  return 0;
}

int ContentWriter::newPath() {
  path_.clear();
  hasPoint_ = false;
  pathHasBox_ = false;
  return 0;
}

void ContentWriter::paintPath(const char* op, double grow) {
  if (path_.empty()) return;
  out_ += path_;
  out_ += op;
  out_ += '\n';
  if (pathHasBox_) {
    addExtent(pathBox_[0], pathBox_[1], grow);
    addExtent(pathBox_[2], pathBox_[3], grow);
  }
}

int ContentWriter::stroke() {
  paintPath("S", lineWidth_ / 2 + 0.5);
  return newPath();
}

int ContentWriter::fill(int rule) {
  paintPath(rule == VEKT_FILL_EVEN_ODD ? "f*" : "f", 0);
  return newPath();
}

int ContentWriter::clip(int rule) {
  if (!path_.empty()) {
    out_ += path_;
    out_ += rule == VEKT_FILL_EVEN_ODD ? "W* n\n" : "W n\n";
  } else {
    // An empty clip path hides everything after it, as in PostScript.
    out_ += "0 0 0 0 re W n\n";
  }
  return newPath();
}

int ContentWriter::gsave() {
  if (depth_ >= kMaxDepth) return vekt_set_error("gsave: saves nested too deeply.");
  out_ += "q\n";
  ++depth_;
  widthStack_.push_back(lineWidth_);
  return 0;
}

int ContentWriter::grestore() {
  // A restore without a save would pop state that is not ours; it is dropped.
  if (depth_ == 0) return 0;
  out_ += "Q\n";
  --depth_;
  lineWidth_ = widthStack_.back();
  widthStack_.pop_back();
  return 0;
}

int ContentWriter::setRgbColor(double r, double g, double b) {
  double c[3] = {r, g, b};
  std::string ops;
  for (double& v : c) {
    if (!std::isfinite(v)) return vekt_set_error("setrgbcolor: component is not finite.");
    v = std::min(1.0, std::max(0.0, v));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (double v : c) {
      appendPdfNumber(&ops, v);
      ops += ' ';
    }
    ops += pass == 0 ? "RG " : "rg\n";
  }
  out_ += ops;
  return 0;
}

int ContentWriter::setDash(const double* dashes, int count, double offset) {
  if (count < 0 || (count > 0 && !dashes)) return vekt_set_error("setdash: invalid pattern.");
  if (count > kMaxDashes) count = kMaxDashes;
  double sum = 0;
  bool valid = std::isfinite(offset);
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(dashes[i]) || dashes[i] < 0) valid = false;
    else sum += dashes[i];
  }
  // A pattern of zero length cannot be drawn; PDF readers reject it, so it means solid.
  if (!valid || sum <= 0) count = 0;
  std::string ops = "[";
  for (int i = 0; i < count; ++i) {
    if (i) ops += ' ';
    appendPdfNumber(&ops, dashes[i]);
  }
  ops += "] ";
  appendPdfNumber(&ops, count ? offset : 0);
  ops += " d\n";
  out_ += ops;
  return 0;
}

int ContentWriter::setLineWidth(double width) {
  if (!std::isfinite(width) || width < 0)
    return vekt_set_error("setlinewidth: invalid width.");
  lineWidth_ = width;
  appendPdfNumber(&out_, width);
  out_ += " w\n";
  return 0;
}

int ContentWriter::setLineCap(int cap) {
  if (cap < 0 || cap > 2) return vekt_set_error("setlinecap: invalid cap %d.", cap);
  out_ += std::to_string(cap) + " J\n";
  return 0;
}

int ContentWriter::setLineJoin(int join) {
  if (join < 0 || join > 2) return vekt_set_error("setlinejoin: invalid join %d.", join);
  out_ += std::to_string(join) + " j\n";
  return 0;
}

int ContentWriter::setMiterLimit(double limit) {
  if (!std::isfinite(limit)) return vekt_set_error("setmiterlimit: invalid limit.");
  appendPdfNumber(&out_, std::max(1.0, limit));
  out_ += " M\n";
  return 0;
}

int ContentWriter::setRop3(int rop, int, int) {
  const char* mode = blendModeForRop(rop & 0xFF);
  std::string name = mode ? mode : "Normal";
  blendModes_.insert(name);
  out_ += "/" + extGStateName(name) + " gs\n";
  return 0;
}

std::string ContentWriter::take(std::set<std::string>* blendModes) {
  if (blendModes) *blendModes = blendModes_;
  std::string result;
  result.swap(out_);
  for (; depth_ > 0; --depth_) result += "Q\n";
  widthStack_.clear();
  lineWidth_ = 1.0;
  newPath();
  painted_ = false;
  blendModes_.clear();
  return result;
}

bool ContentWriter::extent(double box[4]) const {
  if (!painted_) return false;
  for (int i = 0; i < 4; ++i) box[i] = box_[i];
  return true;
}

}  // namespace vektpdf
