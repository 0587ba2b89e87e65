// What the HPGL interpreter draws with: paths in plotter units (0.025 mm, y up, after the
// plot's rotation) handed to a canvas that places them on the page and the device.
#ifndef VEKT_HPGL_CANVAS_H
#define VEKT_HPGL_CANVAS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vekt {

// A path of moves, lines, cubic curves and closes.
class HpglPath {
 public:
  enum Op : uint8_t { kMove, kLine, kCurve, kClose };

  void clear() {
    ops_.clear();
    pts_.clear();
  }
  bool empty() const { return ops_.empty(); }
  size_t size() const { return ops_.size(); }
  // Makes room for `segments` more moves or lines, so that a path of known length is built
  // without regrowing.
  void reserveSegments(size_t segments) {
    ops_.reserve(ops_.size() + segments);
    pts_.reserve(pts_.size() + 2 * segments);
  }
  void moveTo(double x, double y) {
    ops_.push_back(kMove);
    pts_.push_back(x);
    pts_.push_back(y);
  }
  void lineTo(double x, double y) {
    ops_.push_back(kLine);
    pts_.push_back(x);
    pts_.push_back(y);
  }
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    ops_.push_back(kCurve);
    const double p[6] = {x1, y1, x2, y2, x3, y3};
    pts_.insert(pts_.end(), p, p + 6);
  }
  void close() { ops_.push_back(kClose); }

  const std::vector<uint8_t>& ops() const { return ops_; }
  const std::vector<double>& points() const { return pts_; }

 private:
  std::vector<uint8_t> ops_;
  std::vector<double> pts_;
};

// How a path is stroked; lengths in plotter units.
struct HpglStrokeStyle {
  double width = 0;             // 0: the thinnest line the device draws
  int cap = 1;                  // VEKT_CAP_*
  int join = 1;                 // VEKT_JOIN_*
  double miterLimit = 5;
  std::vector<double> dashes;   // empty: solid
  double dashOffset = 0;        // phase of the pattern at each sub-path's start
};

// Receives the interpreter's drawing. Every call returns 0, or -1 with the library's error
// text set, which ends the read.
class HpglCanvas {
 public:
  virtual ~HpglCanvas() = default;
  // The colour the drawing now uses (each change is reported, also without drawing).
  virtual int setColor(const double rgb[3]) = 0;
  // The raster operation and transparency flags now in effect.
  virtual int setRop(int rop, int sourceTransparent, int patternTransparent) = 0;
  virtual int stroke(const HpglPath& path, const HpglStrokeStyle& style) = 0;
  virtual int fill(const HpglPath& path, int rule) = 0;
  // Clip stack: push intersects the clip with the path; pop undoes the last push.
  virtual int pushClip(const HpglPath& path, int rule) = 0;
  virtual int popClip() = 0;
  // A page or frame advance has been read with its terminator; the canvas ends the frame
  // (frame callback) and starts the next one.
  virtual int frameEnd() = 0;
  // Maps the current user units (a 2x3 matrix to plotter units) for the frame callback.
  virtual void setUserMatrix(const double m[6]) = 0;
};

}  // namespace vekt

#endif  // VEKT_HPGL_CANVAS_H
