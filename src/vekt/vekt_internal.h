// Private C++ side of the vekt library: what the HPGL reader needs from the core
// (device slot calls, Hershey stroke fonts, errors and logging, small streams).
// Not installed; only files inside src/vekt include it.
//
// Who writes what inside src/vekt:
// - hpgl_*.cc / hpgl_*.h: the HPGL reader: parser, instruction state machine, labels
//   with the Hershey fonts below, and the public reader functions vekt_new_reader,
//   vekt_read, vekt_reader_imbue, vekt_reader_attach, vekt_reader_set_dynamic_page,
//   vekt_reader_set_page_asset_func, vekt_reader_set_frame_asset_func,
//   vekt_reader_stamp (stamps go through vekt_device_stamp), vekt_reader_interrupt,
//   vekt_reader_get_current_pen, vekt_destroy_reader. struct vekt_reader is defined
//   there.
// - every other file (errors, logging, init, fonts, streams, matrices, images, the
//   plot-size and paint devices, stamps, PNG writing) is the core.
#ifndef VEKT_VEKT_INTERNAL_H
#define VEKT_VEKT_INTERNAL_H

#include "vekt.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace vekt {

// ---- The C boundary -------------------------------------------------------------------
// Every entry point of vekt.h that can meet a C++ exception runs its body through guarded,
// so none crosses into C (where it would end the process): an escaping exception becomes
// the failure result with its error text, "<what>: out of memory." for bad_alloc. Entry
// points without one (matrix arithmetic, getters of plain fields) do nothing that throws.

template <typename R, typename Fn>
R guarded(const char* what, R failed, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    vekt_set_error("%s: out of memory.", what);
  } catch (const std::exception& e) {
    vekt_set_error("%s: %s", what, e.what());
  } catch (...) {
    vekt_set_error("%s: unexpected failure.", what);
  }
  return failed;
}

template <typename Fn>
int guarded(const char* what, Fn&& fn) noexcept {
  return guarded(what, -1, std::forward<Fn>(fn));
}

// A device slot as a C caller may call it through the type record: the slot function
// Slot behind the boundary. Types list `GuardedSlot<dMoveto>::call`.
template <auto Slot>
struct GuardedSlot;
template <typename... A, int (*Slot)(vekt_device*, A...)>
struct GuardedSlot<Slot> {
  static int call(vekt_device* dev, A... args) noexcept {
    return guarded(vekt_device_rtti(dev), [&] { return Slot(dev, args...); });
  }
};

// ---- Device slot calls ---------------------------------------------------------------
// Thin wrappers so that callers never index the type record by hand. Each returns the
// slot's result; optional slots that are NULL return 0 without doing anything.

inline int moveTo(vekt_device* d, double x, double y) {
  const double p[2] = {x, y};
  return d->type->moveto(d, p);
}
inline int lineTo(vekt_device* d, double x, double y) {
  const double p[2] = {x, y};
  return d->type->lineto(d, p);
}
inline int curveTo(vekt_device* d, double x1, double y1, double x2, double y2, double x3,
                   double y3) {
  const double a[2] = {x1, y1}, b[2] = {x2, y2}, c[2] = {x3, y3};
  return d->type->curveto(d, a, b, c);
}
inline int newPath(vekt_device* d) { return d->type->newpath(d); }
inline int closePath(vekt_device* d) { return d->type->closepath(d); }
inline int stroke(vekt_device* d) { return d->type->stroke(d); }
inline int fill(vekt_device* d, int rule) { return d->type->fill(d, rule); }
inline int gsave(vekt_device* d) { return d->type->gsave(d); }
inline int grestore(vekt_device* d) { return d->type->grestore(d); }
inline int clip(vekt_device* d, int rule) { return d->type->clip(d, rule); }
inline int setRgbColor(vekt_device* d, double r, double g, double b) {
  const double c[3] = {r, g, b};
  return d->type->setrgbcolor(d, c);
}
inline int setDash(vekt_device* d, const double* dashes, int count, double offset) {
  return d->type->setdash(d, dashes, count, offset);
}
inline int setLineWidth(vekt_device* d, double w) { return d->type->setlinewidth(d, w); }
inline int setLineCap(vekt_device* d, int cap) { return d->type->setlinecap(d, cap); }
inline int setLineJoin(vekt_device* d, int join) { return d->type->setlinejoin(d, join); }
inline int setMiterLimit(vekt_device* d, double l) { return d->type->setmiterlimit(d, l); }
inline int setRop3(vekt_device* d, int rop, int srcTransparent, int patTransparent) {
  return d->type->setrop3(d, rop, srcTransparent, patTransparent);
}
inline int showPage(vekt_device* d, int flags) { return d->type->showpage(d, flags); }
inline int finish(vekt_device* d) { return d->type->finish ? d->type->finish(d) : 0; }
inline int drawImage(vekt_device* d, const vekt_image* img, const double m[6]) {
  return d->type->drawimage ? d->type->drawimage(d, img, m) : 0;
}

// ---- Hershey stroke fonts --------------------------------------------------------------
// Loaded once by vekt_init from the *.jhf files and read-only afterwards, so any thread
// may read them without locks between vekt_init and vekt_cleanup.
//
// Glyph coordinates are the font's own units with y pointing DOWN (as in the files):
// in the plain fonts (e.g. "futural") capitals run from y = -12 (top) to y = 9
// (baseline), a cap height of 21 units; x = 0 is the glyph's centre line and the advance
// is right - left.

// A point of a glyph, in the font's units (the files' letters minus 'R' fit a byte).
struct HersheyPoint {
  int8_t x, y;
};

struct HersheyGlyph {
  int left = 0;   // left side bearing position (x of the glyph's left edge)
  int right = 0;  // right edge; advance = right - left
  // Its pen-down polylines: runs [firstRun, firstRun + runs) of its font's store.
  uint32_t firstRun = 0;
  uint32_t runs = 0;
};

struct HersheyFont {
  std::string name;  // file name without ".jhf", e.g. "futural", "rowmans", "greek"
  // For the 96-glyph fonts glyph i is the character 32 + i. Fonts with other counts
  // (e.g. "japanese") hold their glyphs in file order.
  std::vector<HersheyGlyph> glyphs;
  int number(size_t i) const { return i < numbers.size() ? numbers[i] : 0; }
  std::vector<int> numbers;  // the glyph numbers as the file gives them

  // The glyph for a character code 32..127 in a 96-glyph font, else NULL.
  const HersheyGlyph* glyph(int code) const {
    if (code < 32 || static_cast<size_t>(code - 32) >= glyphs.size()) return nullptr;
    return &glyphs[static_cast<size_t>(code - 32)];
  }

  // Every glyph's polylines end to end, in one store rather than a block each: loading
  // the fonts is part of every process's start. Run r is points [runStart[r],
  // runStart[r + 1]).
  std::vector<HersheyPoint> points;
  std::vector<uint32_t> runStart;

  // Calls f(points, count) for each pen-down polyline of g (a glyph of this font), in
  // order; each has at least two points.
  template <typename F>
  void forEachStroke(const HersheyGlyph& g, F f) const {
    for (uint32_t r = g.firstRun; r < g.firstRun + g.runs; ++r) {
      f(&points[runStart[r]], static_cast<size_t>(runStart[r + 1] - runStart[r]));
    }
  }
  // The polylines of g as lists of (x, y) points.
  std::vector<std::vector<std::pair<int, int>>> strokes(const HersheyGlyph& g) const;
};

// The loaded font with this name, or NULL (not loaded, or vekt_init not called).
const HersheyFont* hersheyFont(const std::string& name);

// Every loaded font, sorted by name. Empty before vekt_init.
const std::vector<HersheyFont>& hersheyFonts();

// Parses one JHF text into a font (used by vekt_init; exposed for tests). Returns false
// with the error text set when nothing could be parsed.
bool parseJhf(const std::string& text, HersheyFont* font);

// ---- Errors and logging ------------------------------------------------------------------

// True when a log receiver is set (lets callers skip formatting work).
bool logEnabled();

// ---- Streams ----------------------------------------------------------------------------

// An input stream over a copy of the bytes (for tests and small inputs). Owned by the
// caller; NULL on allocation failure.
vekt_istream* newMemoryIStream(const void* data, size_t size);

// For a reader that takes bytes one at a time: the bytes a file or memory stream of this
// library holds unread, [*begin, *end), so that they can be read without a call each.
// False (and nothing given) for other streams, while bytes put back wait, and at the end.
// Whoever reads from the view tells the stream with consumeBuffered before any other call
// on it.
bool bufferedView(vekt_istream* is, const unsigned char** begin, const unsigned char** end);
void consumeBuffered(vekt_istream* is, size_t n);

// Opens (creating or truncating) an output file for writing, close-on-exec, mode 0640 before
// the umask, never through a symbolic link: results land in a cache directory where a
// planted link must not redirect them. A descriptor, or -1 with errno set.
int openOutputFile(const char* path);

// ---- Devices -----------------------------------------------------------------------------

// Forgets everything a plot-size device has measured. False when dev is another device.
bool resetPlotSize(vekt_device* dev);

// ---- Text outlines ------------------------------------------------------------------------

// Draws text as filled outline paths (sans-serif outline font) into dev, baseline start
// at (x, y) in device space, rotated counter-clockwise by angle degrees, font size in
// points, colour rgb. Returns 0 or -1.
int drawTextOutline(vekt_device* dev, const std::string& utf8, double x, double y,
                    double size, double angle, const double rgb[3]);

// Width of the text's advance in points at the given size (0 when fonts are missing).
double measureTextOutline(const std::string& utf8, double size);

}  // namespace vekt

#endif  // VEKT_VEKT_INTERNAL_H
