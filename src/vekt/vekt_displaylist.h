// The paint device's record of a page: the cairo drawing it asks for, kept once so that
// it can be replayed into any band of rows (or the whole page) with the same result per
// pixel. Coordinates are kept as cairo keeps them (24.8 fixed point), so a replay moved
// by whole rows hands cairo exactly the points an unmoved one would. A large page's paths
// go to an unnamed temporary file once they outgrow a few megabytes of memory.
#ifndef VEKT_VEKT_DISPLAYLIST_H
#define VEKT_VEKT_DISPLAYLIST_H

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vekt/vekt_linestroke.h"

namespace vekt {

// Stroke geometry in pixels, as cairo takes it.
struct StrokeStyle {
  double width = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
  double miter = 10;
  std::vector<double> dash;
  double dashOffset = 0;
  bool operator==(const StrokeStyle& o) const {
    return width == o.width && cap == o.cap && join == o.join && miter == o.miter &&
           dash == o.dash && dashOffset == o.dashOffset;
  }
};

// One or two passes of a cairo operator with a solid source; a shape is painted with
// each in turn.
struct Paint {
  struct Pass {
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    double rgba[4] = {0, 0, 0, 1};
  };
  Pass pass[2];
  int count = 0;
  bool operator==(const Paint& o) const;
};

// Paths are kept as words: an opcode followed by its points' coordinates in cairo's 24.8
// fixed point (x then y; three points for a curve). In the list, a line that ends within
// 64 pixels of the point before it is one word instead (see PathCursor): a plotted page
// is mostly such lines, and the list holds all of them until the page is drawn.
enum PathWord : int32_t { kMoveOp, kLineOp, kCurveOp, kCloseOp, kBatchOp };

// Words an opcode takes with its coordinates.
inline int pathOpWords(int32_t op) {
  return op == kCurveOp ? 7 : op == kMoveOp || op == kLineOp ? 3 : 1;
}

// Rounds as cairo does when it takes a coordinate (to the nearest 1/256, ties to even),
// so the recorded value is the one cairo would have used.
inline int32_t toFixed(double v) { return static_cast<int32_t>(std::nearbyint(v * 256.0)); }
inline double fromFixed(int32_t f) { return f / 256.0; }

// Walks recorded path words op by op (the list packs a short line into one word, its sign
// bit set and the moves from the point before in 15 bits each), giving each op's kind
// (a packed line reads as kLineOp) and its points in fixed point. A copy walks on
// independently.
class PathCursor {
 public:
  PathCursor(const int32_t* words, size_t begin, size_t end)
      : p_(words), i_(begin), end_(end) {}
  // Decodes the next op; false at the end.
  bool next();
  // Index of the word after the op decoded last.
  size_t offset() const { return i_; }

  int32_t op = kCloseOp;
  int points = 0;
  int32_t xy[6] = {0, 0, 0, 0, 0, 0};

 private:
  const int32_t* p_;
  size_t i_, end_;
  int32_t x_ = 0, y_ = 0;  // the last point
};

// Every band walks every path of the page: the cursor is inline.
inline bool PathCursor::next() {
  if (i_ >= end_) return false;
  const int32_t w = p_[i_];
  if (w < 0) {
    const uint32_t u = static_cast<uint32_t>(w);
    x_ += static_cast<int32_t>(u << 17) >> 17;
    y_ += static_cast<int32_t>((u >> 15) << 17) >> 17;
    op = kLineOp;
    points = 1;
    xy[0] = x_;
    xy[1] = y_;
    ++i_;
    return true;
  }
  op = w;
  points = w == kCurveOp ? 3 : w == kMoveOp || w == kLineOp ? 1 : 0;
  for (int k = 0; k < 2 * points; ++k) xy[k] = p_[i_ + 1 + k];
  if (points > 0) {
    x_ = xy[2 * points - 2];
    y_ = xy[2 * points - 1];
  }
  i_ += 1 + 2 * points;
  return true;
}

class DisplayList {
 public:
  DisplayList() = default;
  ~DisplayList();
  DisplayList(const DisplayList&) = delete;
  DisplayList& operator=(const DisplayList&) = delete;

  // Building the path of the next drawing (pixel coordinates, y down).
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void closePath();
  // Appends whole path operations already in words (no batch marks).
  void appendOps(const int32_t* words, size_t count);
  // Drops the path built so far.
  void discardPath();
  bool hasPath() const { return path_.size() > pathStart_; }

  // Drawings of the path built so far (which they consume).
  void stroke(const StrokeStyle& style, const Paint& paint);
  void fill(cairo_fill_rule_t rule, const Paint& paint);
  void clip(cairo_fill_rule_t rule);
  void save();
  void restore();

  // Whether a stroke of straight segments with this style and paint, recorded now, would
  // be drawn by the line rasteriser when antialiasing (nothing clipped, no dashes, one
  // pass painted over). Strokes gathered into one drawing are then kept apart by batch
  // marks (markBatch), each painting on its own.
  bool strokesLines(const StrokeStyle& style, const Paint& paint) const;

  // A stroke gathered as coverage before it paints: the path is stroked into an alpha
  // mask a batch at a time (markBatch ends one), confined to the rectangle, and the mask
  // then paints once with each pass.
  void markBatch();
  void strokeThroughMask(const double rect[4], const StrokeStyle& style, const Paint& paint);

  // An RGB24 image surface (owned from here) drawn through the pixel-space matrix onto the
  // unit rectangle of its own pixels, with the given filter.
  void image(cairo_surface_t* surface, const cairo_matrix_t& matrix, cairo_filter_t filter);

  // True when an image was recorded: a moved replay may resample it differently.
  bool hasImages() const { return !images_.empty(); }

  // The rasterising work of the drawings recorded so far and of the last one: rows the
  // edges of its outline span, weighted by the logarithm of their number (the scan
  // converter keeps its crossing edges sorted row by row).
  double work() const { return work_; }
  double lastWork() const { return lastWork_; }

  // Pixels the drawings recorded so far make the rasteriser look at, at the page's
  // resolution: a stroke's segments by their length times the pen's width (and its ends),
  // a fill's rows by its columns, the latter weighed a sixteenth (filled spans cost far
  // less a pixel than a stroke's coverage). The caller's bound on a page's time.
  double pixels() const { return pixels_; }

  // Bytes the record holds (images' pixels aside), in memory or in its file, for the
  // caller's bound on a page.
  size_t memoryBytes() const {
    return path_.capacity() * sizeof(int32_t) + cmds_.capacity() * sizeof(Cmd) +
           rects_.capacity() * sizeof(double) + styles_.capacity() * sizeof(StrokeStyle) +
           paints_.capacity() * sizeof(Paint) + sealedBytes_;
  }

  // Bytes of sealed paths kept in memory before the rest goes to the record's file
  // (kResidentBytes unless set; tests set 0 to replay everything from the file). Set it
  // before recording.
  void setResidentBytes(size_t bytes) { residentLimit_ = bytes; }
  // Bytes of paths in the record's file.
  size_t spilledBytes() const { return spill_.end; }
  static constexpr size_t kResidentBytes = 1u << 20;

  // Number of drawings recorded; replays name ranges of them.
  size_t size() const { return cmds_.size(); }

  // Replays drawings [from, to) into cr, whose surface's row 0 is the page's row `top` and
  // which shows rows up to `bottom`; drawings that cannot reach those rows are skipped.
  // cr's state (clip, saved states) carries on from one call to the next. Returns cairo's
  // status (CAIRO_STATUS_READ_ERROR when the record's file cannot be read back).
  // When stop is given and becomes true, the replay ends early (checked between drawings).
  // Several threads may replay at once.
  cairo_status_t replay(cairo_t* cr, int top, int bottom, size_t from, size_t to,
                        const std::atomic<bool>* stop = nullptr) const;

 private:
  enum Kind : uint8_t { kStroke, kFill, kClip, kSave, kRestore, kMask, kImage };
  struct Cmd {
    Kind kind;
    uint8_t rule;
    uint8_t lines;  // a stroke the line rasteriser may draw (see directStroke)
    int32_t rowTop, rowBottom;  // rows the drawing may change: [rowTop, rowBottom)
    uint32_t pathBegin, pathEnd;
    uint32_t style, paint, extra;
    uint32_t chunk;  // which chunk of words holds the path
  };
  struct Image {
    cairo_surface_t* surface;
    cairo_matrix_t matrix;
    cairo_filter_t filter;
  };

  // A full chunk of path words: in memory, or where it lies in the record's file.
  struct Chunk {
    std::vector<int32_t> words;
    uint64_t offset = 0;
    size_t count = 0;
    bool spilled = false;
  };
  // The record's file: created on first use in $TMPDIR (else /tmp), unnamed, so that it
  // goes with the list or the process. A file that cannot be made or written leaves the
  // chunks in memory.
  struct SpillFile {
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    // Appends the words; their offset in *at. False (nothing kept) on failure.
    bool append(const int32_t* words, size_t count, uint64_t* at);
    bool read(uint64_t at, int32_t* words, size_t count) const;
    int fd = -1;
    bool failed = false;
    uint64_t end = 0;
  };
  // One replay's window on the sealed chunks: the spilled chunk it read last.
  struct ChunkReader {
    uint32_t chunk = UINT32_MAX;
    std::vector<int32_t> words;
  };

  // Makes room for words more of the path being built.
  void makeRoom(size_t words);
  // Keeps a full chunk, in memory while the resident bytes allow, else in the file.
  void seal(std::vector<int32_t> chunk);
  // Appends one op in the list's words, packing a short line.
  void put(int32_t op, const int32_t* xy, int points);
  // The chunk of words the command's path indices refer to, read back into the reader
  // when it was spilled; NULL when it cannot be read.
  const int32_t* words(const Cmd& c, ChunkReader* reader) const;
  uint32_t styleIndex(const StrokeStyle& style);
  uint32_t paintIndex(const Paint& paint);
  // Closes the path built so far into a command, its rows widened by reach pixels; a
  // stroke's outline has twice the edge rows and four times the edges of its path.
  Cmd take(Kind kind, double reach, int outline = 1);
  // Adds the pixels of the drawing take() closed last: stroked with a pen `width` pixels
  // wide, or filled (width 0).
  void countPixels(double width);
  // Hands the command's path (its chunk's words) to cr, moved up by `top`, leaving out
  // pieces that stay more than reach pixels away from rows [top, bottom); batch marks
  // stroke when asked.
  // An interrupt (stop) is looked at every few thousand pieces: the path is then
  // dropped unfinished.
  void emitPath(cairo_t* cr, const int32_t* words, const Cmd& c, int top, int bottom,
                double reach, bool batches, const std::atomic<bool>* stop) const;
  // Whether the stroke's path and paint are ones the line rasteriser draws when
  // antialiasing: straight segments, no dashes, one pass painted over (strokesLines).
  bool linesOnly(const StrokeStyle& style, const Paint& paint) const;
  // Draws a stroke the line rasteriser may draw straight into cr's image surface when cr
  // antialiases (no clip is recorded before it); false if it must go through cairo.
  bool directStroke(cairo_t* cr, const int32_t* words, const Cmd& c, int top,
                    LineRaster* raster, const std::atomic<bool>* stop) const;

  // Paths as opcode words followed by fixed-point coordinates, in chunks: the sealed ones
  // and the one being filled, where the path being built starts at pathStart_.
  std::vector<Chunk> sealed_;
  size_t sealedBytes_ = 0;    // of every sealed chunk, wherever it is
  size_t residentBytes_ = 0;  // of the sealed chunks in memory
  size_t residentLimit_ = kResidentBytes;
  SpillFile spill_;
  std::vector<int32_t> path_;
  size_t pathStart_ = 0;
  bool hasLast_ = false;           // the path being built has a point a line may pack from
  int32_t lastX_ = 0, lastY_ = 0;  // that point
  std::vector<Cmd> cmds_;
  std::vector<StrokeStyle> styles_;
  std::vector<Paint> paints_;
  std::vector<Image> images_;
  std::vector<double> rects_;  // four per masked stroke
  double work_ = 0, lastWork_ = 0;
  // What take() measured of the path it closed last, for countPixels.
  double lastLength_ = 0, lastPieces_ = 0, lastArea_ = 0;
  double pixels_ = 0;
  bool clipped_ = false;          // a clip holds for what is recorded next
  std::vector<bool> clipStack_;   // clipped_ at each save not yet restored
};

}  // namespace vekt

#endif  // VEKT_VEKT_DISPLAYLIST_H
