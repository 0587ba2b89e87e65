// The HPGL interpreter: reads instructions from a stream and draws them onto an
// HpglCanvas (scaling, pens, line and fill types, polygons, arcs, labels).
#ifndef VEKT_HPGL_INTERP_H
#define VEKT_HPGL_INTERP_H

#include <atomic>
#include <memory>

#include "vekt.h"
#include "vekt/hpgl_canvas.h"

namespace vekt {

struct HpglState;

class HpglInterp {
 public:
  explicit HpglInterp(HpglCanvas* canvas);
  ~HpglInterp();
  HpglInterp(const HpglInterp&) = delete;
  HpglInterp& operator=(const HpglInterp&) = delete;

  // Interprets the whole stream from where it stands. Returns 0, or -1 with the error
  // text set (stream error, canvas failure, interrupt, input without any instruction).
  // interrupt is polled once per instruction.
  int run(vekt_istream* in, const std::atomic<bool>& interrupt);

  // The pen currently selected (1 before any selection).
  int currentPen() const;

  // The width unit (0 millimetres, 1 percent of the P1-P2 diagonal) and the first count
  // pens' widths in it; returns the number of pens.
  int penWidths(int* unit, double* widths, int count) const;

  // The matrix from the current user units to plotter units after rotation.
  void userMatrix(double m[6]) const;

 private:
  std::unique_ptr<HpglState> s_;
};

}  // namespace vekt

#endif  // VEKT_HPGL_INTERP_H
