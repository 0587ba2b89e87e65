// The paint device: records what it is asked to draw as cairo drawing and, at each page
// end, replays it a band of rows at a time into band-high cairo surfaces, on as many
// threads as the caller allows, and writes the finished rows in order as an 8-bit grey or
// RGB PNG, so a page's memory does not grow with its size. Whoever asks for the image's pixels gets the whole page drawn onto one
// surface. Consecutive strokes with the same state are drawn as one batch where that pays.
#include "vekt/vekt_displaylist.h"
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"
#include "vekt/vekt_png_writer.h"

#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using vekt::ImageRec;

// Pixel coordinates are kept well inside cairo's fixed-point range: strokes that span
// millions of pixels crashed cairo's stroker (found by fuzzing once drawings were no longer
// refused for their estimated work), while no page is wider than 32767 pixels. A line that
// reaches beyond is cut where it leaves the square of this half side (see addFarLine).
constexpr double kCoordLimit = 1048576.0;
// Strokes gathered before they are drawn; bounds memory and the stroker's work.
constexpr size_t kBatchSegments = 256;
// Antialiased pieces that cairo draws (not the line rasteriser) whose segments are this
// long on average are drawn one at a time: long edges of many pieces in one stroke cross
// on every row, and the scan converter sorts them row by row, which costs more than it
// saves.
constexpr double kLongSegmentPx = 32.0;
// Upper bound on the points of one path (untrusted input).
constexpr size_t kMaxPathPoints = 4u * 1024 * 1024;
// Upper bound on saved graphics states.
constexpr size_t kMaxStack = 10000;
// Upper bound on the memory of a page's record: a drawing that needs more cannot be
// rendered here, however long it may take. The time a drawing takes is bounded by the
// caller's interrupt, heard between drawings and between bands.
constexpr size_t kMaxRecordBytes = size_t{1} << 30;
// Upper bound on what a page makes the rasteriser look at (DisplayList::pixels): a few
// hundred bytes of wide pens or fine hatching at a large resolution would otherwise cost
// minutes to draw. Ten to twenty seconds of drawing on one core; a sheet of a million
// short vectors at 4000 pixels counts an eighth of it, the drawings of the test corpus at
// the largest page a fiftieth at most.
constexpr double kMaxPagePixels = 1e9;
// Without antialiasing a pixel costs the rasteriser about an eighth: no coverage is worked
// out for it (a hatch fill cairo draws through its clip in a second at the largest page
// takes it minutes antialiased).
constexpr double kAliasedPixelShare = 1.0 / 8;
// Upper bound on the threads a render may be given.
constexpr int kMaxThreads = 64;

struct GState {
  double rgb[3] = {0, 0, 0};
  double width = 0;  // points
  int cap = VEKT_CAP_BUTT;
  int join = VEKT_JOIN_MITER;
  double miter = 10;
  std::vector<double> dash;  // points
  double dashOffset = 0;
  int rop = 252;
  // Source transparency: white marks nothing (the HPGL default, TR1).
  bool transparent = false;
};

bool sameStrokeState(const GState& a, const GState& b) {
  return a.rgb[0] == b.rgb[0] && a.rgb[1] == b.rgb[1] && a.rgb[2] == b.rgb[2] &&
         a.width == b.width && a.cap == b.cap && a.join == b.join && a.miter == b.miter &&
         a.dash == b.dash && a.dashOffset == b.dashOffset && a.rop == b.rop &&
         a.transparent == b.transparent;
}

// One drawing pass of a raster operation: a cairo operator and a source colour.
struct Pass {
  cairo_operator_t op;
  double rgb[3];
};

// At most two passes express any raster operation below.
struct PassList {
  Pass pass[2];
  int count = 0;
};

enum SourceKind { kPen, kNotPen, kBlack, kWhite };

// The operation a PCL raster code has on the destination D where the shape is drawn with
// the pen colour P (the source of a vector being solid): the code's truth table restricted
// to S = 0, expressed as at most two passes of cairo operators that are exact for full
// colour values. Returns false when the code leaves the destination unchanged, as a code
// that copies the pen does with a white pen under source transparency (white is then no
// ink); logical codes keep white as their operand (XOR with white inverts).
bool ropPasses(int rop, bool sourceTransparent, const double pen[3], PassList* out) {
  const int f00 = rop & 1, f01 = (rop >> 1) & 1, f10 = (rop >> 4) & 1, f11 = (rop >> 5) & 1;
  const int idx = f00 | (f01 << 1) | (f10 << 2) | (f11 << 3);
  if (idx == 12 && sourceTransparent && pen[0] >= 1 && pen[1] >= 1 && pen[2] >= 1) {
    return false;
  }
  struct Step {
    cairo_operator_t op;
    SourceKind src;
  };
  const Step copyPen = {CAIRO_OPERATOR_OVER, kPen};
  const Step andPen = {CAIRO_OPERATOR_MULTIPLY, kPen};
  const Step orPen = {CAIRO_OPERATOR_SCREEN, kPen};
  const Step xorPen = {CAIRO_OPERATOR_DIFFERENCE, kPen};
  const Step invertDest = {CAIRO_OPERATOR_DIFFERENCE, kWhite};
  Step steps[2];
  int n = 1;
  switch (idx) {
    case 0: steps[0] = {CAIRO_OPERATOR_OVER, kBlack}; break;                   // 0
    case 1: steps[0] = orPen; steps[1] = invertDest; n = 2; break;             // ~(P|D)
    case 2: steps[0] = {CAIRO_OPERATOR_MULTIPLY, kNotPen}; break;              // ~P & D
    case 3: steps[0] = {CAIRO_OPERATOR_OVER, kNotPen}; break;                  // ~P
    case 4: steps[0] = invertDest; steps[1] = andPen; n = 2; break;            // P & ~D
    case 5: steps[0] = invertDest; break;                                      // ~D
    case 6: steps[0] = xorPen; break;                                          // P ^ D
    case 7: steps[0] = andPen; steps[1] = invertDest; n = 2; break;            // ~(P&D)
    case 8: steps[0] = andPen; break;                                          // P & D
    case 9: steps[0] = {CAIRO_OPERATOR_DIFFERENCE, kNotPen}; break;            // ~(P^D)
    case 10: return false;                                                     // D
    case 11: steps[0] = {CAIRO_OPERATOR_SCREEN, kNotPen}; break;               // ~P | D
    case 12: steps[0] = copyPen; break;                                        // P
    case 13: steps[0] = invertDest; steps[1] = orPen; n = 2; break;            // P | ~D
    case 14: steps[0] = orPen; break;                                          // P | D
    default: steps[0] = {CAIRO_OPERATOR_OVER, kWhite}; break;                  // 1
  }
  out->count = n;
  for (int k = 0; k < n; ++k) {
    Pass& p = out->pass[k];
    p.op = steps[k].op;
    for (int i = 0; i < 3; ++i) {
      switch (steps[k].src) {
        case kPen: p.rgb[i] = pen[i]; break;
        case kNotPen: p.rgb[i] = 1.0 - pen[i]; break;
        case kBlack: p.rgb[i] = 0.0; break;
        case kWhite: p.rgb[i] = 1.0; break;
      }
    }
  }
  return true;
}

// Strokes may be gathered only where drawing twice over the same pixel gives the same
// result as drawing once.
bool batchable(const PassList& passes, double alpha) {
  if (alpha < 1.0) return true;  // overlaps in one batch are blended once, not stacked
  if (passes.count != 1) return false;
  const cairo_operator_t op = passes.pass[0].op;
  return op == CAIRO_OPERATOR_OVER || op == CAIRO_OPERATOR_MULTIPLY || op == CAIRO_OPERATOR_SCREEN;
}

using vekt::fromFixed;
using vekt::kCloseOp;
using vekt::kCurveOp;
using vekt::kLineOp;
using vekt::kMoveOp;
using vekt::pathOpWords;
using vekt::toFixed;

// The whole page on one surface, made when someone asks for the image's pixels; the
// drawings recorded up to `replayed` are on it.
struct FullPage {
  cairo_surface_t* surface = nullptr;
  unsigned char* pixels = nullptr;  // the surface's memory (ours: not cleared twice)
  size_t pixelBytes = 0;
  cairo_t* cr = nullptr;
  size_t replayed = 0;
  bool copied = false;  // the image holds what the surface shows

  ~FullPage() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    if (pixels != nullptr) munmap(pixels, pixelBytes);
  }
};

struct PaintState {
  ImageRec* image = nullptr;
  std::string pngPath;
  double box[4] = {0, 0, 0, 0};
  double sx = 1, sy = 1;   // pixels per point
  double unit = 1;         // pixels per point for widths and dashes
  bool antialias = false;
  double thinAlpha = 1.0;
  bool interpolate = false;
  int bandRows = 0;  // 0: the band plan's rows
  int threads = 1;   // threads a page may be drawn by, the caller's included
  size_t recordLimit = kMaxRecordBytes;
  // The largest rasterising work of one recorded drawing (DisplayList::lastWork).
  double heaviestWork = 0;

  vekt::DisplayList list;
  std::unique_ptr<FullPage> full;

  GState g;
  std::vector<GState> stack;

  // The path being built, in the display list's words (pixel coordinates in fixed point).
  std::vector<int32_t> path;
  size_t lastOp = 0;     // where the last operation starts
  size_t pathOps = 0;    // operations in the path
  bool hasCurrent = false;
  // The current point and the start of its piece as drawn, before any limit (pixels).
  double curX = 0, curY = 0, startX = 0, startY = 0;

  // Strokes already handed to the list's path but not yet drawn, and their state.
  size_t pendingSegments = 0;
  GState pendingState;

  // Set by the reader while it ends a page: drawing stops when it becomes true.
  const std::atomic<bool>* stop = nullptr;

  ~PaintState() {
    full.reset();
    if (image != nullptr) {
      image->pull = nullptr;
      image->painter = nullptr;
      vekt_image_destroy(&image->base);
    }
  }
};

struct PaintRec {
  vekt_device base;
  PaintState* st;
};

PaintState* S(vekt_device* d) { return reinterpret_cast<PaintRec*>(d)->st; }

double clampCoord(double v) { return std::fmax(-kCoordLimit, std::fmin(kCoordLimit, v)); }

bool beyondLimit(double x, double y) {
  return std::fabs(x) > kCoordLimit || std::fabs(y) > kCoordLimit;
}

// Device space (points, y up) to pixels (y down), not yet held within the limit; false for
// coordinates that are not numbers.
bool toPixel(const PaintState* s, const double p[2], double* x, double* y) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  *x = (p[0] - s->box[0]) * s->sx;
  *y = (s->box[3] - p[1]) * s->sy;
  return std::isfinite(*x) && std::isfinite(*y);
}

int badCoordinate() { return vekt_set_error("Invalid coordinate."); }

// Copies rows [top, top + rows) of the image into the surface (the image is the page's
// background).
void imageToSurface(const ImageRec* im, cairo_surface_t* surface, int top, int rows) {
  cairo_surface_flush(surface);
  unsigned char* base = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (im->pristine) {
    // A uniform page, usually white: a fill at memory speed (pixman's took as long as
    // drawing a busy band).
    const uint32_t v = im->fill;
    if (v == 255) {
      memset(base, 0xff, static_cast<size_t>(rows) * stride);
    } else {
      const uint32_t pixel = 0xff000000u | (v << 16) | (v << 8) | v;
      for (int y = 0; y < rows; ++y) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
        std::fill_n(dst, im->width, pixel);
      }
    }
    cairo_surface_mark_dirty(surface);
    return;
  }
  for (int y = 0; y < rows; ++y) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
    const unsigned char* src = im->data + static_cast<size_t>(top + y) * im->stride;
    if (im->depth == 8) {
      for (int x = 0; x < im->width; ++x) {
        uint32_t v = src[x];
        dst[x] = 0xff000000u | (v << 16) | (v << 8) | v;
      }
    } else {
      for (int x = 0; x < im->width; ++x, src += 3) {
        dst[x] = 0xff000000u | (uint32_t(src[0]) << 16) | (uint32_t(src[1]) << 8) | src[2];
      }
    }
  }
  cairo_surface_mark_dirty(surface);
}

// A drawing context as every replay starts from.
cairo_t* newContext(const PaintState* s, cairo_surface_t* surface) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, s->antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_tolerance(cr, 0.25);
  return cr;
}

int rasterError(cairo_status_t st) {
  if (st == CAIRO_STATUS_SUCCESS) return 0;
  return vekt_set_error("Raster error: %s.", cairo_status_to_string(st));
}

// Hands the path to the list (appending to what it already holds).
void emitPath(PaintState* s) { s->list.appendOps(s->path.data(), s->path.size()); }

size_t pieceCount(const PaintState* s) {
  size_t n = 0;
  for (size_t i = 0; i < s->path.size(); i += pathOpWords(s->path[i])) n += s->path[i] == kMoveOp;
  return n;
}

// Mean length in pixels of the path's segments (curves by their chords).
double meanSegment(const PaintState* s) {
  double length = 0;
  int32_t x = 0, y = 0;
  size_t n = 0;
  const int32_t* p = s->path.data();
  for (size_t i = 0; i < s->path.size(); i += pathOpWords(p[i])) {
    if (p[i] == kCloseOp) continue;
    const size_t last = i + (p[i] == kCurveOp ? 5 : 1);
    if (p[i] != kMoveOp) {
      length += std::hypot(fromFixed(p[last]) - fromFixed(x), fromFixed(p[last + 1]) - fromFixed(y));
      ++n;
    }
    x = p[last];
    y = p[last + 1];
  }
  return n > 0 ? length / n : 0;
}

size_t segmentCount(const PaintState* s) { return s->pathOps - pieceCount(s); }

double strokeAlpha(const PaintState* s, const GState& g) {
  return g.width * s->unit < 1.0 ? s->thinAlpha : 1.0;
}

double strokeWidthPx(const PaintState* s, const GState& g) {
  return std::fmax(g.width * s->unit, 1.0);
}

vekt::StrokeStyle strokeStyle(const PaintState* s, const GState& g) {
  vekt::StrokeStyle st;
  st.width = strokeWidthPx(s, g);
  st.cap = g.cap == VEKT_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
           : g.cap == VEKT_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                      : CAIRO_LINE_CAP_BUTT;
  st.join = g.join == VEKT_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
            : g.join == VEKT_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                        : CAIRO_LINE_JOIN_MITER;
  st.miter = g.miter;
  for (double v : g.dash) st.dash.push_back(v * s->unit);
  st.dashOffset = g.dash.empty() ? 0 : g.dashOffset * s->unit;
  return st;
}

vekt::Paint paintOf(const PassList& passes, double alpha) {
  vekt::Paint p;
  p.count = passes.count;
  for (int i = 0; i < passes.count; ++i) {
    p.pass[i].op = passes.pass[i].op;
    for (int k = 0; k < 3; ++k) p.pass[i].rgba[k] = passes.pass[i].rgb[k];
    p.pass[i].rgba[3] = alpha;
  }
  return p;
}

// Notes the drawing just recorded; refuses a page whose record has outgrown what may be
// held for it, or whose drawing has outgrown what may be drawn for it.
int recorded(PaintState* s) {
  s->heaviestWork = std::max(s->heaviestWork, s->list.lastWork());
  const size_t bytes = s->list.memoryBytes();
  if (bytes > s->recordLimit) {
    return vekt_set_error("Drawing is too large to render (%zu MiB of drawing record).",
                          bytes >> 20);
  }
  const double pixels = s->list.pixels() * (s->antialias ? 1.0 : kAliasedPixelShare);
  if (pixels > kMaxPagePixels) {
    return vekt_set_error("Drawing is too large to render (%.0f million pixels to draw).",
                          std::floor(pixels / 1e6));
  }
  return 0;
}

// Draws the list's path as a stroke with state g.
int strokeListPath(PaintState* s, const GState& g) {
  PassList passes;
  if (!ropPasses(g.rop, g.transparent, g.rgb, &passes)) {
    s->list.discardPath();
    return 0;
  }
  s->list.stroke(strokeStyle(s, g), paintOf(passes, strokeAlpha(s, g)));
  return recorded(s);
}

// Hands the recorded path to the list a batch at a time: `draw` runs whenever the list
// holds a batch of segments and a new piece of the path starts, so no piece is ever cut.
// cairo's work on one stroke grows faster than its segments; many coincident lines in
// one stroke (a hatch fill squeezed into a pixel, say) take it minutes.
template <class Draw>
int emitInBatches(PaintState* s, size_t* held, Draw draw, size_t batch = kBatchSegments) {
  const int32_t* p = s->path.data();
  size_t run = 0;  // start of the operations not yet handed over
  for (size_t i = 0; i < s->path.size(); i += pathOpWords(p[i])) {
    if (p[i] == kMoveOp && *held >= batch) {
      s->list.appendOps(p + run, i - run);
      run = i;
      if (draw() != 0) return -1;
      *held = 0;
    }
    *held += p[i] != kMoveOp;
  }
  s->list.appendOps(p + run, s->path.size() - run);
  return 0;
}

// A stroke whose paint must reach each pixel once however often the path covers it (xor,
// a thin line's alpha), drawn in batches all the same: the batches are gathered as
// coverage in a mask over the path's own extent, which then paints once.
int strokeThroughMask(PaintState* s, const GState& g, const PassList& passes) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  const int32_t* p = s->path.data();
  for (size_t i = 0; i < s->path.size(); i += pathOpWords(p[i])) {
    const int n = p[i] == kCurveOp ? 3 : p[i] == kCloseOp ? 0 : 1;
    for (int k = 0; k < n; ++k) {
      x0 = std::fmin(x0, fromFixed(p[i + 1 + 2 * k]));
      x1 = std::fmax(x1, fromFixed(p[i + 1 + 2 * k]));
      y0 = std::fmin(y0, fromFixed(p[i + 2 + 2 * k]));
      y1 = std::fmax(y1, fromFixed(p[i + 2 + 2 * k]));
    }
  }
  // Joins reach out by half the width times the miter limit at most.
  const double reach = strokeWidthPx(s, g) * std::fmax(g.miter, 1.0) + 2.0;
  const double rect[4] = {x0 - reach, y0 - reach, x1 - x0 + 2 * reach, y1 - y0 + 2 * reach};
  size_t held = 0;
  emitInBatches(s, &held, [s] {
    s->list.markBatch();
    return 0;
  });
  s->list.strokeThroughMask(rect, strokeStyle(s, g), paintOf(passes, strokeAlpha(s, g)));
  return recorded(s);
}

int flushPending(PaintState* s) {
  if (s->pendingSegments == 0) return 0;
  s->pendingSegments = 0;
  return strokeListPath(s, s->pendingState);
}

int interrupted(const PaintState* s) {
  if (s->stop != nullptr && s->stop->load()) return vekt_set_error("Interrupted.");
  return 0;
}

void clearPath(PaintState* s) {
  s->path.clear();
  s->pathOps = 0;
  s->hasCurrent = false;
}

// Appends an operation with `points` points in pixels.
int addOp(PaintState* s, int32_t op, const double* xy, int points) {
  if (s->pathOps >= kMaxPathPoints) return vekt_set_error("Path is too long.");
  s->lastOp = s->path.size();
  s->path.push_back(op);
  for (int i = 0; i < 2 * points; ++i) s->path.push_back(toFixed(xy[i]));
  ++s->pathOps;
  return 0;
}

// A line from the current point to (x, y) where either lies beyond the limit: cut where it
// crosses the lines x = +-limit and y = +-limit, with the parts outside moved onto the
// square's sides. What lies inside keeps its direction (holding x and y apart would bend
// it), and what lies outside runs along the sides, a million pixels from any page, where
// neither a fill's winding inside nor a stroke's ink shows.
int addFarLine(PaintState* s, double x, double y) {
  const double x0 = s->curX, y0 = s->curY;
  double cuts[5];
  int n = 0;
  for (double limit : {-kCoordLimit, kCoordLimit}) {
    if ((x0 - limit) * (x - limit) < 0) cuts[n++] = (limit - x0) / (x - x0);
    if ((y0 - limit) * (y - limit) < 0) cuts[n++] = (limit - y0) / (y - y0);
  }
  for (int i = 1; i < n; ++i) {  // at most four
    for (int j = i; j > 0 && cuts[j] < cuts[j - 1]; --j) std::swap(cuts[j], cuts[j - 1]);
  }
  cuts[n++] = 1.0;
  double last[2] = {clampCoord(x0), clampCoord(y0)};
  for (int i = 0; i < n; ++i) {
    const double t = cuts[i];
    const double xy[2] = {clampCoord(t < 1.0 ? x0 + t * (x - x0) : x),
                          clampCoord(t < 1.0 ? y0 + t * (y - y0) : y)};
    if (xy[0] == last[0] && xy[1] == last[1]) continue;
    if (addOp(s, kLineOp, xy, 1) != 0) return -1;
    last[0] = xy[0];
    last[1] = xy[1];
  }
  return 0;
}

// Brings the whole-page surface up to date with everything recorded, making it first.
int materialise(PaintState* s) {
  if (flushPending(s) != 0) return -1;
  if (s->full == nullptr) {
    const ImageRec* im = s->image;
    std::unique_ptr<FullPage> f(new (std::nothrow) FullPage);
    if (f == nullptr) return vekt_set_error("Out of memory creating a paint device.");
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, im->width);
    // Every page byte is written at once (background), so the pages are mapped in one go
    // rather than faulted in one by one.
    f->pixelBytes = static_cast<size_t>(stride) * static_cast<size_t>(im->height);
    void* mem = mmap(nullptr, f->pixelBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    f->pixels = mem == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mem);
    if (f->pixels != nullptr) {
      f->surface = cairo_image_surface_create_for_data(f->pixels, CAIRO_FORMAT_RGB24, im->width,
                                                       im->height, stride);
    }
    if (f->pixels == nullptr || cairo_surface_status(f->surface) != CAIRO_STATUS_SUCCESS) {
      return vekt_set_error("Out of memory creating a %d x %d raster.", im->width, im->height);
    }
    imageToSurface(im, f->surface, 0, im->height);
    f->cr = newContext(s, f->surface);
    s->full = std::move(f);
  }
  FullPage* f = s->full.get();
  if (f->replayed == s->list.size()) return 0;
  const cairo_status_t st =
      s->list.replay(f->cr, 0, s->image->height, f->replayed, s->list.size(), s->stop);
  f->replayed = s->list.size();
  f->copied = false;
  if (interrupted(s) != 0) return -1;
  return rasterError(st);
}

// ---- Slots ----------------------------------------------------------------------------

bool lastOpIs(const PaintState* s, int32_t op) {
  return !s->path.empty() && s->path[s->lastOp] == op;
}

// Records a move to pixel (x, y) (held within the limit) as the start of a piece.
int moveToPixel(PaintState* s, double x, double y) {
  s->curX = s->startX = x;
  s->curY = s->startY = y;
  s->hasCurrent = true;
  const double xy[2] = {clampCoord(x), clampCoord(y)};
  return addOp(s, kMoveOp, xy, 1);
}

// Records a line from the current point to pixel (x, y).
int lineToPixel(PaintState* s, double x, double y) {
  const bool far = beyondLimit(s->curX, s->curY) || beyondLimit(x, y);
  const double xy[2] = {x, y};
  const int rc = far ? addFarLine(s, x, y) : addOp(s, kLineOp, xy, 1);
  s->curX = x;
  s->curY = y;
  return rc;
}

int dMoveto(vekt_device* d, const double p[2]) {
  PaintState* s = S(d);
  double xy[2];
  if (!toPixel(s, p, &xy[0], &xy[1])) return badCoordinate();
  // A move right after a move replaces it.
  if (lastOpIs(s, kMoveOp)) {
    s->path.resize(s->lastOp);
    --s->pathOps;
  }
  return moveToPixel(s, xy[0], xy[1]);
}

int dLineto(vekt_device* d, const double p[2]) {
  PaintState* s = S(d);
  double xy[2];
  if (!toPixel(s, p, &xy[0], &xy[1])) return badCoordinate();
  if (!s->hasCurrent && moveToPixel(s, xy[0], xy[1]) != 0) return -1;
  return lineToPixel(s, xy[0], xy[1]);
}

int dCurveto(vekt_device* d, const double p1[2], const double p2[2], const double p3[2]) {
  PaintState* s = S(d);
  double xy[6];
  if (!toPixel(s, p1, &xy[0], &xy[1]) || !toPixel(s, p2, &xy[2], &xy[3]) ||
      !toPixel(s, p3, &xy[4], &xy[5])) {
    return badCoordinate();
  }
  if (!s->hasCurrent && moveToPixel(s, xy[0], xy[1]) != 0) return -1;
  s->curX = xy[4];
  s->curY = xy[5];
  // A curve's points are held within the limit one by one: curves this far out come from
  // no plotter.
  for (double& v : xy) v = clampCoord(v);
  return addOp(s, kCurveOp, xy, 3);
}

int dNewpath(vekt_device* d) {
  clearPath(S(d));
  return 0;
}

int dClosepath(vekt_device* d) {
  PaintState* s = S(d);
  if (s->path.empty() || lastOpIs(s, kCloseOp)) return 0;
  // A closing line that reaches beyond the limit is drawn as a line, cut as any other;
  // the close then has nothing left to draw.
  if ((beyondLimit(s->curX, s->curY) || beyondLimit(s->startX, s->startY)) &&
      lineToPixel(s, s->startX, s->startY) != 0) {
    return -1;
  }
  s->curX = s->startX;
  s->curY = s->startY;
  return addOp(s, kCloseOp, nullptr, 0);
}

int dStroke(vekt_device* d) {
  PaintState* s = S(d);
  const size_t segs = segmentCount(s);
  if (segs == 0) {
    clearPath(s);
    return 0;
  }
  PassList passes;
  const bool draws = ropPasses(s->g.rop, s->g.transparent, s->g.rgb, &passes);
  if (!draws) {
    clearPath(s);
    return 0;
  }
  if (s->pendingSegments > 0 && !sameStrokeState(s->pendingState, s->g)) {
    if (flushPending(s) != 0) return -1;
  }
  const double alpha = strokeAlpha(s, s->g);
  const bool gather = batchable(passes, alpha);
  if (segs > kBatchSegments && !(gather && alpha >= 1.0) && pieceCount(s) > 1) {
    // Batches must cut this path, and drawing a pixel twice would show.
    if (flushPending(s) != 0) return -1;
    const int rc = strokeThroughMask(s, s->g, passes);
    clearPath(s);
    return rc;
  }
  s->pendingState = s->g;
  if (!gather) {
    emitPath(s);
    clearPath(s);
    s->pendingSegments += segs;
    return flushPending(s);
  }
  // Strokes the line rasteriser draws are gathered whatever their length, each ending in a
  // mark so that it paints on its own; cairo's are not, when long (see kLongSegmentPx).
  const bool ownLines =
      s->antialias && s->list.strokesLines(strokeStyle(s, s->g), paintOf(passes, alpha));
  const size_t batch =
      s->antialias && !ownLines && meanSegment(s) >= kLongSegmentPx ? 1 : kBatchSegments;
  if (ownLines && s->pendingSegments > 0) s->list.markBatch();
  const int rc =
      emitInBatches(s, &s->pendingSegments, [s] { return flushPending(s); }, batch);
  clearPath(s);
  if (rc != 0) return rc;
  return s->pendingSegments >= batch ? flushPending(s) : 0;
}

int dFill(vekt_device* d, int rule) {
  PaintState* s = S(d);
  if (flushPending(s) != 0) return -1;
  if (segmentCount(s) == 0) {
    clearPath(s);
    return 0;
  }
  PassList passes;
  if (!ropPasses(s->g.rop, s->g.transparent, s->g.rgb, &passes)) {
    clearPath(s);
    return 0;
  }
  emitPath(s);
  clearPath(s);
  s->list.fill(rule == VEKT_FILL_EVEN_ODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING,
               paintOf(passes, 1.0));
  return recorded(s);
}

int dGsave(vekt_device* d) {
  PaintState* s = S(d);
  if (flushPending(s) != 0) return -1;
  if (s->stack.size() >= kMaxStack) return vekt_set_error("Graphics state nesting too deep.");
  s->stack.push_back(s->g);
  s->list.save();
  return 0;
}

int dGrestore(vekt_device* d) {
  PaintState* s = S(d);
  if (flushPending(s) != 0) return -1;
  if (s->stack.empty()) return 0;
  s->g = s->stack.back();
  s->stack.pop_back();
  s->list.restore();
  return 0;
}

int dClip(vekt_device* d, int rule) {
  PaintState* s = S(d);
  if (flushPending(s) != 0) return -1;
  emitPath(s);
  clearPath(s);
  s->list.clip(rule == VEKT_FILL_EVEN_ODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  return recorded(s);
}

double unitClamp(double v) {
  if (!std::isfinite(v)) return 0.0;
  return std::fmax(0.0, std::fmin(1.0, v));
}

int dColor(vekt_device* d, const double rgb[3]) {
  PaintState* s = S(d);
  for (int i = 0; i < 3; ++i) s->g.rgb[i] = unitClamp(rgb[i]);
  return 0;
}

int dDash(vekt_device* d, const double* dashes, int count, double offset) {
  PaintState* s = S(d);
  if (count < 0 || count > 64 || (count > 0 && dashes == nullptr)) {
    return vekt_set_error("Invalid dash pattern (%d entries).", count);
  }
  std::vector<double> v;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(dashes[i]) || dashes[i] < 0) return vekt_set_error("Invalid dash length.");
    v.push_back(dashes[i]);
    sum += dashes[i];
  }
  // A pattern of nothing but zeros, or one too fine to see, is drawn solid.
  if (sum * s->unit < 1e-3) v.clear();
  s->g.dash = v;
  s->g.dashOffset = std::isfinite(offset) ? offset : 0.0;
  return 0;
}

int dWidth(vekt_device* d, double w) {
  S(d)->g.width = std::isfinite(w) && w > 0 ? std::fmin(w, 1e6) : 0.0;
  return 0;
}

int dCap(vekt_device* d, int cap) {
  S(d)->g.cap = cap;
  return 0;
}

int dJoin(vekt_device* d, int join) {
  S(d)->g.join = join;
  return 0;
}

int dMiter(vekt_device* d, double limit) {
  S(d)->g.miter = std::isfinite(limit) && limit >= 1.0 ? std::fmin(limit, 1e4) : 1.0;
  return 0;
}

int dRop(vekt_device* d, int rop, int sourceTransparent, int) {
  S(d)->g.rop = rop & 0xff;
  S(d)->g.transparent = sourceTransparent != 0;
  return 0;
}

// Copies the whole-page surface into the image: RGB as it is, grey as luminance.
int syncImage(PaintState* s) {
  if (flushPending(s) != 0) return -1;
  if (s->full == nullptr && s->list.size() == 0) return 0;  // the image is the page
  if (materialise(s) != 0) return -1;
  if (s->full->copied) return 0;
  s->full->copied = true;
  ImageRec* im = s->image;
  im->pristine = 0;  // every byte is written below
  cairo_surface_flush(s->full->surface);
  const unsigned char* base = cairo_image_surface_get_data(s->full->surface);
  const int stride = cairo_image_surface_get_stride(s->full->surface);
  for (int y = 0; y < im->height; ++y) {
    vekt::packRow(reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride),
                  im->width, im->depth, im->data + static_cast<size_t>(y) * im->stride);
  }
  return 0;
}

// The image's hook: readers of the image see everything drawn so far.
// Behind the boundary: it runs inside the image's calls.
void pullPixels(void* painter) {
  vekt::guarded("vekt_paint_device", [painter] { return syncImage(static_cast<PaintState*>(painter)); });
}

// Rows drawn above and below each band and then dropped: cairo's antialiasing of a row
// next to the edge of the surface can differ from the same row inside a larger one, so
// no row is written from next to an edge that the whole page does not have.
constexpr int kBandMargin = 4;

// Rows per band: a band surface with its margins takes about this many bytes, unless that
// leaves fewer than kMinBandRows rows (the margins would then be much of the drawing).
// Bands drawn by several threads are small, since several exist at once and fresh memory
// costs about as much to fault in as to draw on; a band drawn alone is larger, since
// every band replays the whole record.
constexpr size_t kSharedBandBytes = 1u * 1024 * 1024;
constexpr size_t kLoneBandBytes = 2u * 1024 * 1024;
constexpr int kMinBandRows = 64;
// An interrupt is heard between drawings and between bands, never inside one cairo call:
// a page with a dense drawing (its rasterising work, DisplayList::lastWork, spread over
// the page's rows) takes shorter bands, down to kMinDenseRows rows, so that one band of
// that drawing costs about kBandWork, about half a second. Pages of many lighter drawings
// keep their bands: each band replays every drawing that reaches it, and more bands would
// cost more than they let an interrupt in sooner.
constexpr double kBandWork = 5e7;
constexpr int kMinDenseRows = 8;

int bandRows(const PaintState* s, size_t bandBytes) {
  if (s->bandRows > 0) return std::min(s->bandRows, s->image->height);
  const size_t rowBytes = static_cast<size_t>(s->image->width) * 4;
  const size_t fit = bandBytes / rowBytes;
  int rows = fit > static_cast<size_t>(kMinBandRows + 2 * kBandMargin)
                 ? static_cast<int>(fit) - 2 * kBandMargin
                 : kMinBandRows;
  const double perRow = s->heaviestWork / s->image->height;
  if (perRow * rows > kBandWork) {
    rows = std::max(kMinDenseRows, static_cast<int>(kBandWork / perRow));
  }
  return std::min(rows, s->image->height);
}

// Threads that draw bands at once, at most: each replays the whole record into a band of
// its own, so they share nothing but the record (read only) and the writer, and beyond
// this many the replays cost more than the threads bring.
constexpr int kMaxDrawers = 4;

// How a page is drawn: by how many threads at most, in bands of about how many bytes.
struct BandPlan {
  int drawers;
  size_t bandBytes;
};

// The plan for a page that may be drawn by `threads` threads. A page drawn by several
// threads takes small bands, since several exist at once and fresh memory costs about as
// much to fault in as to draw on; a page drawn by one thread takes large bands, which
// replay the whole record fewer times.
BandPlan planBands(int threads) {
  if (threads < 2) return {1, kLoneBandBytes};
  return {std::min(kMaxDrawers, threads), kSharedBandBytes};
}

// Band surfaces: one per drawer and, when several draw, spares, so that a drawer that
// finished a band ahead of its turn to be written need not wait; the writer keeps them
// within its memory bound. A lone drawer writes each band as it finishes it.
constexpr int kSpareBands = 2;

// The first failure of the threads that draw a page's bands, kept with its text (each
// thread has its own error text) for the calling thread to report. Keeping it allocates
// nothing: the failure may be that memory ran out. Safe from several threads.
class DrawerFailure {
 public:
  void keep(const char* text) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (failed_.load()) return;
    snprintf(text_, sizeof text_, "%s", text);
    failed_.store(true);
  }
  bool failed() const noexcept { return failed_.load(); }
  // Sets the kept text as the calling thread's error; returns the failure value.
  int report() const { return vekt_set_error("%s", text_); }

 private:
  std::mutex mu_;
  std::atomic<bool> failed_{false};
  char text_[512] = {0};
};

// Draws the page a band at a time and writes it: each band's background and drawing are
// replayed into a band surface, on as many threads as the device may use (the caller's
// and helpers joined before this returns), and the finished bands are deflated in order.
int writeBanded(PaintState* s) {
  const ImageRec* im = s->image;
  const BandPlan plan = planBands(s->threads);
  const int rows = bandRows(s, plan.bandBytes);
  const int margin = rows < im->height ? kBandMargin : 0;
  const int bands = (im->height + rows - 1) / rows;
  const int wanted = std::min(plan.drawers, bands);
  vekt::BandWriter writer;
  if (writer.open(s->pngPath.c_str(), im->width, im->height, im->depth, s->sx * 72.0,
                  s->sy * 72.0, std::min(im->height, rows + 2 * margin), bands,
                  wanted > 1 ? wanted + kSpareBands : 1) != 0) {
    return -1;
  }
  const int drawers = std::max(1, std::min(wanted, writer.surfaces() - 1));
  DrawerFailure failure;
  auto stopped = [s] { return s->stop != nullptr && s->stop->load(); };
  auto draw = [&] {
    int index = 0;
    while (cairo_surface_t* band = writer.nextBand(&index)) {
      if (stopped()) break;
      const int top = index * rows;
      const int n = std::min(rows, im->height - top);
      const int from = std::max(0, top - margin), to = std::min(im->height, top + n + margin);
      imageToSurface(im, band, from, to - from);
      cairo_t* cr = newContext(s, band);
      const cairo_status_t st = s->list.replay(cr, from, to, 0, s->list.size(), s->stop);
      cairo_destroy(cr);
      cairo_surface_flush(band);
      if (st != CAIRO_STATUS_SUCCESS) return rasterError(st);
      writer.submit(band, index, top - from, n);
    }
    return 0;
  };
  // Every drawer, the caller included, ends on its own: a failure (out of memory on any
  // of them) is kept for the caller to report once all have stopped.
  auto drawer = [&]() noexcept {
    if (vekt::guarded("vekt_paint_device", draw) != 0) failure.keep(vekt_get_error());
    // The others stop at their next band; the writer would otherwise wait for this one.
    if (failure.failed() || stopped()) writer.abandon();
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(drawers));
  for (int i = 1; i < drawers; ++i) {
    try {
      helpers.emplace_back(drawer);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer draw it
    } catch (...) {
      // Helpers already drawing stop at their next band.
      vekt::guarded("vekt_paint_device", []() -> int { throw; });
      failure.keep(vekt_get_error());
      writer.abandon();
      break;
    }
  }
  if (!failure.failed()) drawer();
  for (std::thread& t : helpers) t.join();
  if (failure.failed()) return failure.report();
  if (interrupted(s) != 0) return -1;
  return writer.finish();
}

// Writes the page from the whole-page surface (someone asked for the pixels before).
int writeWhole(PaintState* s) {
  if (materialise(s) != 0) return -1;
  const ImageRec* im = s->image;
  vekt::PngWriter writer;
  if (writer.open(s->pngPath.c_str(), im->width, im->height, im->depth, s->sx * 72.0,
                  s->sy * 72.0) != 0) {
    return vekt_set_error("%s", writer.error().c_str());
  }
  cairo_surface_flush(s->full->surface);
  const unsigned char* base = cairo_image_surface_get_data(s->full->surface);
  const int stride = cairo_image_surface_get_stride(s->full->surface);
  std::vector<unsigned char> row(static_cast<size_t>(im->width) * (im->depth / 8));
  for (int y = 0; y < im->height; ++y) {
    vekt::packRow(reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride),
                  im->width, im->depth, row.data());
    if (writer.addRow(row.data()) != 0) return vekt_set_error("%s", writer.error().c_str());
  }
  if (writer.finish() != 0) return vekt_set_error("%s", writer.error().c_str());
  return 0;
}

int dShowpage(vekt_device* d, int) {
  PaintState* s = S(d);
  if (flushPending(s) != 0) return -1;
  if (s->pngPath.empty()) return 0;
  // pixman samples an image through a fixed-point matrix whose rounding depends on where
  // the surface starts, so a page with images is drawn whole to stay the same (drawings
  // read from HPGL hold none).
  if (s->full != nullptr || s->list.hasImages()) return writeWhole(s);
  return writeBanded(s);
}

int dFinish(vekt_device* d) { return syncImage(S(d)); }

int dDrawImage(vekt_device* d, const vekt_image* img, const double m[6]) {
  PaintState* s = S(d);
  if (img == nullptr || m == nullptr) return vekt_set_error("drawimage: no image.");
  int w = 0, h = 0;
  if (vekt_image_get_size(img, &w, &h) != 0) return -1;
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(m[i])) return badCoordinate();
  }
  if (vekt_matrix_det(m) == 0.0) return 0;
  if (flushPending(s) != 0) return -1;
  cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    return vekt_set_error("Out of memory drawing an image.");
  }
  unsigned char* base = cairo_image_surface_get_data(src);
  const int stride = cairo_image_surface_get_stride(src);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      unsigned char c[3];
      double a = 1.0;
      img->ops->get_pixel(img, x, y, c, &a);
      row[x] = 0xff000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2];
    }
  }
  cairo_surface_mark_dirty(src);
  // Pixel space of the page from the image's own pixels: device matrix after m, after
  // the unit square flipped onto w x h pixels.
  cairo_matrix_t page;
  cairo_matrix_init(&page, s->sx, 0, 0, -s->sy, -s->box[0] * s->sx, s->box[3] * s->sy);
  cairo_matrix_t unit;
  cairo_matrix_init(&unit, m[2], m[4], m[3], m[5], m[0], m[1]);
  cairo_matrix_t both;
  cairo_matrix_multiply(&both, &unit, &page);
  cairo_matrix_translate(&both, 0, 1);
  cairo_matrix_scale(&both, 1.0 / w, -1.0 / h);
  s->list.image(src, both, s->interpolate ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  return 0;
}

int dVersion(vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; }

void dDestroy(vekt_device* d) {
  delete S(d);
  reinterpret_cast<PaintRec*>(d)->st = nullptr;
}

using vekt::GuardedSlot;

const vekt_device_type kPaintType = {"vekt_paint_device",
                                     GuardedSlot<dMoveto>::call,
                                     GuardedSlot<dLineto>::call,
                                     GuardedSlot<dCurveto>::call,
                                     GuardedSlot<dNewpath>::call,
                                     GuardedSlot<dClosepath>::call,
                                     GuardedSlot<dStroke>::call,
                                     GuardedSlot<dFill>::call,
                                     GuardedSlot<dGsave>::call,
                                     GuardedSlot<dGrestore>::call,
                                     GuardedSlot<dClip>::call,
                                     GuardedSlot<dColor>::call,
                                     GuardedSlot<dDash>::call,
                                     GuardedSlot<dWidth>::call,
                                     GuardedSlot<dCap>::call,
                                     GuardedSlot<dJoin>::call,
                                     GuardedSlot<dMiter>::call,
                                     GuardedSlot<dRop>::call,
                                     GuardedSlot<dShowpage>::call,
                                     GuardedSlot<dFinish>::call,
                                     GuardedSlot<dDrawImage>::call,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     dVersion,
                                     dDestroy};

PaintState* paintState(vekt_device* d) {
  if (d == nullptr || d->type != &kPaintType) {
    vekt_set_error("Not a paint device.");
    return nullptr;
  }
  return S(d);
}

}  // namespace

namespace vekt {

void setPaintInterrupt(vekt_device* dev, const std::atomic<bool>* stop) {
  if (dev != nullptr && dev->type == &kPaintType) S(dev)->stop = stop;
}

int setPaintRecordLimit(vekt_device* dev, size_t bytes) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  s->recordLimit = bytes;
  return 0;
}

double paintPixels(vekt_device* dev) {
  PaintState* s = paintState(dev);
  return s == nullptr ? 0 : s->list.pixels();
}

int setPaintRecordResident(vekt_device* dev, size_t bytes) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  s->list.setResidentBytes(bytes);
  return 0;
}

size_t paintRecordSpilled(vekt_device* dev) {
  PaintState* s = paintState(dev);
  return s == nullptr ? 0 : s->list.spilledBytes();
}

size_t paintRecordBytes(vekt_device* dev) {
  PaintState* s = paintState(dev);
  if (s == nullptr || flushPending(s) != 0) return 0;
  return s->list.memoryBytes();
}

int setPaintBandRows(vekt_device* dev, int rows) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  s->bandRows = std::max(0, rows);
  return 0;
}

}  // namespace vekt

namespace {

vekt_device* newPaintDevice(vekt_image* image, const char* pngPath, const double box[4],
                            int antialias) {
  if (image == nullptr || !vekt::isOwnImage(image)) {
    if (image != nullptr) vekt_image_destroy(image);
    vekt_set_error("vekt_new_paint_device: not a vekt image.");
    return nullptr;
  }
  std::unique_ptr<PaintState> s(new (std::nothrow) PaintState);
  if (s == nullptr) {
    vekt_image_destroy(image);
    vekt_set_error("Out of memory creating a paint device.");
    return nullptr;
  }
  s->image = vekt::imageRec(image);  // from here the state owns the image
  const double w = box != nullptr ? box[2] - box[0] : 0, h = box != nullptr ? box[3] - box[1] : 0;
  if (box == nullptr || !std::isfinite(box[0]) || !std::isfinite(box[1]) || !(w > 0) || !(h > 0) ||
      !std::isfinite(w) || !std::isfinite(h)) {
    vekt_set_error("Bounding box is empty.");
    return nullptr;
  }
  memcpy(s->box, box, sizeof s->box);
  s->pngPath = pngPath != nullptr ? pngPath : "";
  s->antialias = antialias != 0;
  s->sx = s->image->width / w;
  s->sy = s->image->height / h;
  s->unit = std::sqrt(s->sx * s->sy);
  PaintRec* rec = static_cast<PaintRec*>(calloc(1, sizeof(PaintRec)));
  if (rec == nullptr) {
    vekt_set_error("Out of memory creating a paint device.");
    return nullptr;
  }
  s->image->pull = pullPixels;
  s->image->painter = s.get();
  rec->base.type = &kPaintType;
  rec->st = s.release();
  return &rec->base;
}

}  // namespace

extern "C" vekt_device* vekt_new_paint_device(vekt_image* image, const char* pngPath,
                                              const double box[4], int antialias) {
  return vekt::guarded("vekt_new_paint_device", static_cast<vekt_device*>(nullptr),
                       [&] { return newPaintDevice(image, pngPath, box, antialias); });
}

extern "C" int vekt_paint_device_set_thin_alpha(vekt_device* dev, double alpha) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  if (!(alpha > 0.0 && alpha <= 1.0)) return vekt_set_error("Thin alpha %g is out of range.", alpha);
  return vekt::guarded("vekt_paint_device_set_thin_alpha", [&] {
    if (flushPending(s) != 0) return -1;
    s->thinAlpha = alpha;
    return 0;
  });
}

extern "C" int vekt_paint_device_set_threads(vekt_device* dev, int threads) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  if (threads < 1 || threads > kMaxThreads) {
    return vekt_set_error("Thread count %d is out of range (1 to %d).", threads, kMaxThreads);
  }
  s->threads = threads;
  return 0;
}

extern "C" int vekt_paint_device_set_image_interpolation(vekt_device* dev, int on) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return -1;
  s->interpolate = on != 0;
  return 0;
}

extern "C" vekt_image* vekt_paint_device_get_image(vekt_device* dev) {
  PaintState* s = paintState(dev);
  if (s == nullptr) return nullptr;
  return vekt::guarded("vekt_paint_device_get_image", static_cast<vekt_image*>(nullptr),
                       [&] { return syncImage(s) != 0 ? nullptr : &s->image->base; });
}
