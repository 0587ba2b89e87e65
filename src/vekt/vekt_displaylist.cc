// Recording and replay of the paint device's drawing. A replay into a band issues the same
// cairo calls as one into the whole page, moved by whole rows; drawings that cannot reach
// the band are skipped, which leaves its pixels as they would be (every operator used is
// bounded by its shape).
#include "vekt/vekt_displaylist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vekt {

namespace {

int opWords(int32_t op) { return op < 0 ? 1 : pathOpWords(op); }

// Moves of a packed line, in fixed point: 64 pixels either way.
constexpr int64_t kShortReach = 16384;

// Words of a chunk of the page's paths (1 MB): what a replay of spilled chunks holds at a
// time.
constexpr size_t kChunkWords = size_t{1} << 18;

// A row number for a coordinate, held where row arithmetic cannot overflow (a wide pen's
// reach can lie far beyond any image).
int32_t toRow(double y) {
  constexpr double kFar = 4194304.0;
  if (!(y > -kFar)) return static_cast<int32_t>(-kFar);
  if (y > kFar) return static_cast<int32_t>(kFar);
  return static_cast<int32_t>(y);
}

}  // namespace

bool Paint::operator==(const Paint& o) const {
  if (count != o.count) return false;
  for (int i = 0; i < count; ++i) {
    if (pass[i].op != o.pass[i].op) return false;
    for (int k = 0; k < 4; ++k) {
      if (pass[i].rgba[k] != o.pass[i].rgba[k]) return false;
    }
  }
  return true;
}

DisplayList::~DisplayList() {
  for (Image& im : images_) cairo_surface_destroy(im.surface);
}

void DisplayList::makeRoom(size_t words) {
  if (path_.size() + words <= path_.capacity()) return;
  if (path_.empty()) {
    path_.reserve(std::max(kChunkWords, words));
    return;
  }
  // A path that fills a chunk alone grows in it; otherwise the path being built moves to
  // a fresh chunk and the full one is kept as it is (no copy of the page, no spare half).
  if (pathStart_ == 0) return;
  std::vector<int32_t> next;
  next.reserve(std::max(kChunkWords, 2 * (path_.size() - pathStart_ + words)));
  next.assign(path_.begin() + static_cast<ptrdiff_t>(pathStart_), path_.end());
  path_.resize(pathStart_);
  seal(std::move(path_));
  path_ = std::move(next);
  pathStart_ = 0;
}

void DisplayList::seal(std::vector<int32_t> words) {
  Chunk c;
  c.count = words.size();
  sealedBytes_ += c.count * sizeof(int32_t);
  const size_t bytes = words.capacity() * sizeof(int32_t);
  if (residentBytes_ + bytes > residentLimit_ && spill_.append(words.data(), c.count, &c.offset)) {
    c.spilled = true;
  } else {
    residentBytes_ += bytes;
    c.words = std::move(words);
  }
  sealed_.push_back(std::move(c));
}

const int32_t* DisplayList::words(const Cmd& c, ChunkReader* reader) const {
  if (c.chunk >= sealed_.size()) return path_.data();
  const Chunk& chunk = sealed_[c.chunk];
  if (!chunk.spilled) return chunk.words.data();
  if (reader->chunk != c.chunk) {
    reader->chunk = UINT32_MAX;
    reader->words.resize(chunk.count);
    if (!spill_.read(chunk.offset, reader->words.data(), chunk.count)) return nullptr;
    reader->chunk = c.chunk;
  }
  return reader->words.data();
}

DisplayList::SpillFile::~SpillFile() {
  if (fd >= 0) close(fd);
}

bool DisplayList::SpillFile::append(const int32_t* words, size_t count, uint64_t* at) {
  if (failed) return false;
  if (fd < 0) {
    const char* env = getenv("TMPDIR");
    const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
    fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string name = dir + "/vekt-record-XXXXXX";
      fd = mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) {
      failed = true;
      return false;
    }
  }
  const char* p = reinterpret_cast<const char*>(words);
  size_t left = count * sizeof(int32_t);
  uint64_t pos = end;
  while (left > 0) {
    const ssize_t n = pwrite(fd, p, left, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk: what the file holds stays readable, the rest stays in memory.
      failed = true;
      return false;
    }
    p += n;
    pos += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  *at = end;
  end = pos;
  return true;
}

bool DisplayList::SpillFile::read(uint64_t at, int32_t* words, size_t count) const {
  char* p = reinterpret_cast<char*>(words);
  size_t left = count * sizeof(int32_t);
  while (left > 0) {
    const ssize_t n = pread(fd, p, left, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    at += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return true;
}

void DisplayList::put(int32_t op, const int32_t* xy, int points) {
  if (op == kLineOp && hasLast_) {
    const int64_t dx = int64_t{xy[0]} - lastX_, dy = int64_t{xy[1]} - lastY_;
    if (dx >= -kShortReach && dx < kShortReach && dy >= -kShortReach && dy < kShortReach) {
      makeRoom(1);
      path_.push_back(static_cast<int32_t>(0x80000000u | (static_cast<uint32_t>(dx) & 0x7fffu) |
                                           ((static_cast<uint32_t>(dy) & 0x7fffu) << 15)));
      lastX_ = xy[0];
      lastY_ = xy[1];
      return;
    }
  }
  makeRoom(1 + 2 * static_cast<size_t>(points));
  path_.push_back(op);
  path_.insert(path_.end(), xy, xy + 2 * points);
  if (points > 0) {
    lastX_ = xy[2 * points - 2];
    lastY_ = xy[2 * points - 1];
    hasLast_ = true;
  }
}

void DisplayList::appendOps(const int32_t* words, size_t count) {
  for (size_t i = 0; i < count; i += opWords(words[i])) {
    const int32_t op = words[i];
    put(op, words + i + 1, op == kCurveOp ? 3 : op == kMoveOp || op == kLineOp ? 1 : 0);
  }
}

void DisplayList::moveTo(double x, double y) {
  const int32_t xy[2] = {toFixed(x), toFixed(y)};
  put(kMoveOp, xy, 1);
}

void DisplayList::lineTo(double x, double y) {
  const int32_t xy[2] = {toFixed(x), toFixed(y)};
  put(kLineOp, xy, 1);
}

void DisplayList::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  const int32_t xy[6] = {toFixed(x1), toFixed(y1), toFixed(x2), toFixed(y2), toFixed(x3), toFixed(y3)};
  put(kCurveOp, xy, 3);
}

void DisplayList::closePath() { put(kCloseOp, nullptr, 0); }

void DisplayList::markBatch() { put(kBatchOp, nullptr, 0); }

void DisplayList::discardPath() {
  path_.resize(pathStart_);
  hasLast_ = false;
}

namespace {

// The index of an equal entry among the last few of v, or of v's new last entry: a
// plotter drawing goes back and forth between a few pens, and every change of pen would
// otherwise keep another copy.
template <typename T>
uint32_t recentIndex(std::vector<T>* v, const T& value) {
  constexpr size_t kRecent = 8;
  for (size_t i = v->size(), n = 0; i > 0 && n < kRecent; --i, ++n) {
    if ((*v)[i - 1] == value) return static_cast<uint32_t>(i - 1);
  }
  v->push_back(value);
  return static_cast<uint32_t>(v->size() - 1);
}

}  // namespace

uint32_t DisplayList::styleIndex(const StrokeStyle& style) { return recentIndex(&styles_, style); }

uint32_t DisplayList::paintIndex(const Paint& paint) { return recentIndex(&paints_, paint); }

DisplayList::Cmd DisplayList::take(Kind kind, double reach, int outline) {
  Cmd c{};
  c.kind = kind;
  c.pathBegin = static_cast<uint32_t>(pathStart_);
  c.pathEnd = static_cast<uint32_t>(path_.size());
  c.chunk = static_cast<uint32_t>(sealed_.size());
  int32_t lo = INT32_MAX, hi = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
  double edgeRows = 0, edges = 0, length = 0, pieces = 0;
  int32_t lastX = 0, lastY = 0;
  for (PathCursor k(path_.data(), pathStart_, path_.size()); k.next();) {
    for (int j = 0; j < k.points; ++j) {
      lo = std::min(lo, k.xy[2 * j + 1]);
      hi = std::max(hi, k.xy[2 * j + 1]);
      left = std::min(left, k.xy[2 * j]);
      right = std::max(right, k.xy[2 * j]);
    }
    if (k.op == kLineOp || k.op == kCurveOp) {
      const int32_t x = k.xy[2 * k.points - 2], y = k.xy[2 * k.points - 1];
      edgeRows += std::fabs(fromFixed(y) - fromFixed(lastY)) + 1;
      edges += 1;
      length += std::hypot(fromFixed(x) - fromFixed(lastX), fromFixed(y) - fromFixed(lastY));
    }
    pieces += k.op == kMoveOp;
    if (k.points > 0) {
      lastX = k.xy[2 * k.points - 2];
      lastY = k.xy[2 * k.points - 1];
    }
  }
  lastWork_ = 2 * outline * edgeRows * std::log2(4 * outline * edges + 2);
  work_ += lastWork_;
  lastLength_ = length;
  lastPieces_ = pieces;
  lastArea_ = lo > hi ? 0
                      : (fromFixed(hi) - fromFixed(lo) + 1) *
                            (fromFixed(right) - fromFixed(left) + 1);
  if (lo > hi) {
    c.rowTop = c.rowBottom = 0;
  } else {
    c.rowTop = toRow(std::floor(fromFixed(lo) - reach));
    c.rowBottom = toRow(std::ceil(fromFixed(hi) + reach)) + 1;
  }
  pathStart_ = path_.size();
  hasLast_ = false;
  return c;
}

// Pixels a stroke may reach beyond its path: joins up to half the width times the miter
// limit, square caps half the width times the square root of two, plus the pixel that
// antialiasing touches.
static double strokeReach(const StrokeStyle& s) {
  return s.width * std::max(s.miter, 1.5) + 2.0;
}

// A filled pixel costs the scan converter about a sixteenth of what a stroked pixel's
// coverage does.
constexpr double kFillPixelShare = 1.0 / 16;

void DisplayList::countPixels(double width) {
  if (width > 0) {
    // The band of coverage a segment gets is the pen plus a pixel of antialiasing either
    // side; each piece's ends add about a square of the pen.
    const double across = width + 2;
    pixels_ += lastLength_ * across + lastPieces_ * across * across;
  } else {
    pixels_ += lastArea_ * kFillPixelShare;
  }
}

void DisplayList::stroke(const StrokeStyle& style, const Paint& paint) {
  // Under a clip cairo must draw it: the clip is cairo's.
  const bool lines = !clipped_ && linesOnly(style, paint);
  Cmd c = take(kStroke, strokeReach(style), 2);
  countPixels(style.width);
  c.lines = lines;
  c.style = styleIndex(style);
  c.paint = paintIndex(paint);
  cmds_.push_back(c);
}

void DisplayList::fill(cairo_fill_rule_t rule, const Paint& paint) {
  Cmd c = take(kFill, 2.0);
  countPixels(0);
  c.rule = static_cast<uint8_t>(rule);
  c.paint = paintIndex(paint);
  cmds_.push_back(c);
}

void DisplayList::clip(cairo_fill_rule_t rule) {
  Cmd c = take(kClip, 0);
  c.rule = static_cast<uint8_t>(rule);
  clipped_ = true;
  cmds_.push_back(c);
}

void DisplayList::save() {
  discardPath();
  clipStack_.push_back(clipped_);
  cmds_.push_back(Cmd{kSave, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

void DisplayList::restore() {
  discardPath();
  if (!clipStack_.empty()) {
    clipped_ = clipStack_.back();
    clipStack_.pop_back();
  }
  cmds_.push_back(Cmd{kRestore, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

void DisplayList::strokeThroughMask(const double rect[4], const StrokeStyle& style,
                                    const Paint& paint) {
  Cmd c = take(kMask, strokeReach(style), 2);
  countPixels(style.width);
  // Nothing outside the rectangle changes.
  c.rowTop = std::max(c.rowTop, toRow(std::floor(rect[1])) - 1);
  c.rowBottom = std::min(c.rowBottom, toRow(std::ceil(rect[1] + rect[3])) + 1);
  c.style = styleIndex(style);
  c.paint = paintIndex(paint);
  c.extra = static_cast<uint32_t>(rects_.size() / 4);
  // Widened to whole pixels: the clip is then a set of pixels, the same in any band.
  const double x0 = std::floor(std::fmax(rect[0], -4194304.0));
  const double y0 = std::floor(std::fmax(rect[1], -4194304.0));
  const double x1 = std::ceil(std::fmin(rect[0] + rect[2], 4194304.0));
  const double y1 = std::ceil(std::fmin(rect[1] + rect[3], 4194304.0));
  rects_.insert(rects_.end(), {x0, y0, x1 - x0, y1 - y0});
  cmds_.push_back(c);
}

void DisplayList::image(cairo_surface_t* surface, const cairo_matrix_t& matrix,
                        cairo_filter_t filter) {
  discardPath();
  // The rows the unit square reaches through the matrix, and a pixel for the filter.
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  for (int corner = 0; corner < 4; ++corner) {
    double x = corner & 1 ? w : 0, y = corner & 2 ? h : 0;
    cairo_matrix_transform_point(&matrix, &x, &y);
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  Cmd c{kImage, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint32_t>(images_.size()), 0};
  c.rowTop = toRow(std::floor(lo)) - 2;
  c.rowBottom = toRow(std::ceil(hi)) + 2;
  images_.push_back(Image{surface, matrix, filter});
  cmds_.push_back(c);
}

// Pieces handed over between two looks at the interrupt: a few milliseconds of work.
constexpr size_t kPiecesPerLook = 4096;

// Whether the interrupt is set, looked at once every kPiecesPerLook calls.
static bool heard(const std::atomic<bool>* stop, size_t* looked) {
  return stop != nullptr && ++*looked % kPiecesPerLook == 0 &&
         stop->load(std::memory_order_relaxed);
}

void DisplayList::emitPath(cairo_t* cr, const int32_t* words, const Cmd& c, int top,
                           int bottom, double reach, bool batches,
                           const std::atomic<bool>* stop) const {
  const double shift = top;
  auto emit = [cr, shift](const PathCursor& k) {
    const int32_t* q = k.xy;
    switch (k.op) {
      case kMoveOp: cairo_move_to(cr, fromFixed(q[0]), fromFixed(q[1]) - shift); break;
      case kLineOp: cairo_line_to(cr, fromFixed(q[0]), fromFixed(q[1]) - shift); break;
      case kCurveOp:
        cairo_curve_to(cr, fromFixed(q[0]), fromFixed(q[1]) - shift, fromFixed(q[2]),
                       fromFixed(q[3]) - shift, fromFixed(q[4]), fromFixed(q[5]) - shift);
        break;
      case kCloseOp: cairo_close_path(cr); break;
    }
  };
  // k holds the op that begins the next piece (every band walks every piece: each is read
  // once, and again only when it is drawn).
  PathCursor k(words, c.pathBegin, c.pathEnd);
  bool more = k.next();
  size_t looked = 0;
  while (more) {
    if (heard(stop, &looked)) {
      // The page is given up: what cairo would still draw of this path does not matter.
      cairo_new_path(cr);
      return;
    }
    if (k.op == kBatchOp) {
      if (batches) cairo_stroke(cr);
      more = k.next();
      continue;
    }
    // A piece runs from its move to the next move: one that cannot reach the rows is left
    // out, which changes no pixel of them (cairo starts each piece's dashes afresh).
    const PathCursor first = k;
    int32_t lo = k.op == kMoveOp ? k.xy[1] : INT32_MAX;
    int32_t hi = k.op == kMoveOp ? k.xy[1] : INT32_MIN;
    size_t ops = 1;
    while ((more = k.next()) && k.op != kMoveOp && k.op != kBatchOp) {
      for (int j = 0; j < k.points; ++j) {
        lo = std::min(lo, k.xy[2 * j + 1]);
        hi = std::max(hi, k.xy[2 * j + 1]);
      }
      ++ops;
    }
    if (lo <= hi && (fromFixed(hi) + reach < top || fromFixed(lo) - reach >= bottom)) continue;
    PathCursor again = first;
    emit(again);
    for (size_t n = 1; n < ops; ++n) {
      again.next();
      emit(again);
    }
  }
}

bool DisplayList::strokesLines(const StrokeStyle& style, const Paint& paint) const {
  return !clipped_ && style.dash.empty() && paint.count == 1 &&
         paint.pass[0].op == CAIRO_OPERATOR_OVER;
}

bool DisplayList::linesOnly(const StrokeStyle& style, const Paint& paint) const {
  if (!strokesLines(style, paint)) return false;
  bool open = false;  // a piece has begun and is not closed
  for (PathCursor k(path_.data(), pathStart_, path_.size()); k.next();) {
    switch (k.op) {
      case kMoveOp: open = true; break;
      case kLineOp:
        // (a line after a close starts a piece of its own where the closed one began)
        if (!open) return false;
        break;
      case kCloseOp:
        if (!open) return false;
        open = false;
        break;
      case kBatchOp: break;
      default: return false;
    }
  }
  return true;
}

namespace {

LineRaster::End endOf(cairo_line_cap_t cap) {
  return cap == CAIRO_LINE_CAP_ROUND    ? LineRaster::kRound
         : cap == CAIRO_LINE_CAP_SQUARE ? LineRaster::kSquare
                                        : LineRaster::kFlat;
}

LineRaster::Join joinOf(cairo_line_join_t join) {
  return join == CAIRO_LINE_JOIN_ROUND   ? LineRaster::kRoundJoin
         : join == CAIRO_LINE_JOIN_BEVEL ? LineRaster::kBevelJoin
                                         : LineRaster::kMiterJoin;
}

}  // namespace

bool DisplayList::directStroke(cairo_t* cr, const int32_t* words, const Cmd& c, int top,
                               LineRaster* raster, const std::atomic<bool>* stop) const {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_RGB24) {
    return false;
  }
  // Without antialiasing cairo's stroker is as fast (it needs no coverage) and turns the
  // pixels it always has.
  if (cairo_get_antialias(cr) != CAIRO_ANTIALIAS_DEFAULT) return false;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != 0 || m.y0 != 0) return false;
  const int width = cairo_image_surface_get_width(target);
  const int height = cairo_image_surface_get_height(target);
  const int clip[4] = {0, 0, width, height};
  const StrokeStyle& style = styles_[c.style];
  raster->begin(width, height, top, clip, style.width / 2, endOf(style.cap),
                joinOf(style.join), style.miter);
  // Rows of the band in fixed point, widened by more than the pen reaches: pieces outside
  // are passed over without a look at their segments (every band walks the whole page).
  const int64_t reach = static_cast<int64_t>(std::ceil(style.width * std::max(style.miter, 1.5))) + 2;
  const int64_t bandLo = (top - reach) * 256;
  const int64_t bandHi = (top + height + reach) * 256;
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  const double* rgba = paints_[c.paint].pass[0].rgba;
  thread_local std::vector<double> pts;
  PathCursor k(words, c.pathBegin, c.pathEnd);
  bool more = k.next();
  size_t looked = 0;
  while (more) {
    if (heard(stop, &looked)) break;  // the page is given up
    if (k.op == kBatchOp) {
      // The strokes gathered into this drawing paint one after the other.
      raster->paint(data, stride, rgba);
      more = k.next();
      continue;
    }
    if (k.op != kMoveOp) {  // linesOnly lets nothing but a piece's start get here
      more = k.next();
      continue;
    }
    // A piece: its move, its lines and perhaps a close.
    pts.clear();
    pts.push_back(fromFixed(k.xy[0]));
    pts.push_back(fromFixed(k.xy[1]));
    int32_t ylo = k.xy[1], yhi = k.xy[1];
    bool closed = false;
    while ((more = k.next()) && k.op == kLineOp) {
      pts.push_back(fromFixed(k.xy[0]));
      pts.push_back(fromFixed(k.xy[1]));
      ylo = std::min(ylo, k.xy[1]);
      yhi = std::max(yhi, k.xy[1]);
    }
    if (more && k.op == kCloseOp) {
      closed = true;
      more = k.next();
    }
    if (yhi < bandLo || ylo > bandHi) continue;
    // A piece of nothing but a move draws nothing (a dot is a move and a line to itself).
    if (pts.size() == 2 && !closed) continue;
    raster->piece(pts.data(), pts.size() / 2, closed);
  }
  raster->paint(data, stride, rgba);
  cairo_surface_mark_dirty(target);
  return true;
}

namespace {

void setStyle(cairo_t* cr, const StrokeStyle& s) {
  cairo_set_line_width(cr, s.width);
  cairo_set_line_cap(cr, s.cap);
  cairo_set_line_join(cr, s.join);
  cairo_set_miter_limit(cr, s.miter);
  cairo_set_dash(cr, s.dash.empty() ? nullptr : s.dash.data(), static_cast<int>(s.dash.size()),
                 s.dashOffset);
}

void setPass(cairo_t* cr, const Paint::Pass& p) {
  cairo_set_operator(cr, p.op);
  cairo_set_source_rgba(cr, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
}

}  // namespace

cairo_status_t DisplayList::replay(cairo_t* cr, int top, int bottom, size_t from, size_t to,
                                   const std::atomic<bool>* stop) const {
  const double shift = top;
  LineRaster raster;
  ChunkReader reader;
  for (size_t n = from; n < to && n < cmds_.size(); ++n) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
    const Cmd& c = cmds_[n];
    const bool reaches = c.rowBottom > top && c.rowTop < bottom;
    // The path's words, for the drawings that are drawn here and have a path.
    const int32_t* w = nullptr;
    if ((reaches && c.kind != kSave && c.kind != kRestore && c.kind != kImage) ||
        c.kind == kClip) {
      w = words(c, &reader);
      if (w == nullptr) return CAIRO_STATUS_READ_ERROR;
    }
    switch (c.kind) {
      case kStroke: {
        if (!reaches) break;
        if (c.lines && directStroke(cr, w, c, top, &raster, stop)) break;
        const Paint& paint = paints_[c.paint];
        emitPath(cr, w, c, top, bottom, strokeReach(styles_[c.style]), false, stop);
        setStyle(cr, styles_[c.style]);
        for (int i = 0; i < paint.count; ++i) {
          setPass(cr, paint.pass[i]);
          if (i + 1 < paint.count) {
            cairo_stroke_preserve(cr);
          } else {
            cairo_stroke(cr);
          }
        }
        break;
      }
      case kFill: {
        if (!reaches) break;
        const Paint& paint = paints_[c.paint];
        emitPath(cr, w, c, top, bottom, 2.0, false, stop);
        cairo_set_fill_rule(cr, static_cast<cairo_fill_rule_t>(c.rule));
        for (int i = 0; i < paint.count; ++i) {
          setPass(cr, paint.pass[i]);
          if (i + 1 < paint.count) {
            cairo_fill_preserve(cr);
          } else {
            cairo_fill(cr);
          }
        }
        break;
      }
      case kClip:
        emitPath(cr, w, c, top, bottom, 2.0, false, stop);
        cairo_set_fill_rule(cr, static_cast<cairo_fill_rule_t>(c.rule));
        cairo_clip(cr);
        break;
      case kSave: cairo_save(cr); break;
      case kRestore: cairo_restore(cr); break;
      case kMask: {
        if (!reaches) break;
        const double* r = &rects_[4 * static_cast<size_t>(c.extra)];
        const Paint& paint = paints_[c.paint];
        cairo_save(cr);
        cairo_rectangle(cr, r[0], r[1] - shift, r[2], r[3]);
        cairo_clip(cr);
        setStyle(cr, styles_[c.style]);
        cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        emitPath(cr, w, c, top, bottom, strokeReach(styles_[c.style]), true, stop);
        cairo_stroke(cr);
        cairo_pattern_t* mask = cairo_pop_group(cr);
        for (int i = 0; i < paint.count; ++i) {
          setPass(cr, paint.pass[i]);
          cairo_mask(cr, mask);
        }
        cairo_pattern_destroy(mask);
        cairo_restore(cr);
        break;
      }
      case kImage: {
        if (!reaches) break;
        const Image& im = images_[c.extra];
        cairo_save(cr);
        cairo_matrix_t m = im.matrix;
        m.y0 -= shift;
        cairo_set_matrix(cr, &m);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_surface(cr, im.surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), im.filter);
        cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(im.surface),
                        cairo_image_surface_get_height(im.surface));
        cairo_fill(cr);
        cairo_restore(cr);
        break;
      }
    }
  }
  return cairo_status(cr);
}

}  // namespace vekt
