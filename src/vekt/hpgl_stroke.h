// Stroke geometry the devices cannot draw themselves: the dots of a line pattern and of
// pen-down points, and the triangular caps and joins of the HPGL line attributes.
#ifndef VEKT_HPGL_STROKE_H
#define VEKT_HPGL_STROKE_H

#include <vector>

#include "vekt/hpgl_canvas.h"

namespace vekt {

// What a stroke needs beyond the device's own stroke of its path.
struct HpglStrokeExtras {
  HpglPath dots;       // zero-length sub-paths, stroked with round caps (dots of the pen)
  HpglPath triangles;  // closed counter-clockwise triangles, filled nonzero
};

// The sub-paths of path that come back to their first point after more than two
// segments, closed there: a pen that returns to where it started passes that point like
// any other vertex of the loop, with a join rather than two ends meeting. Returns false,
// leaving *out alone, when path has no such sub-path.
bool hpglCloseLoops(const HpglPath& path, HpglPath* out);

// Line pattern lengths alternate between dash and gap, starting with a dash; the pattern
// restarts at every sub-path at the same phase, as device dashing does.

// The part of pattern the device draws: zero-length dashes folded into their gaps and
// the pattern turned so that it starts with a real dash, at phase *offset. Returns false
// when pattern has no dash of any length (the device then draws nothing).
bool hpglDevicePattern(const std::vector<double>& pattern, std::vector<double>* out,
                       double* offset);

// Adds to *extras what stroking path (plotter units) with pattern (empty: solid) and a
// pen of the given width needs: a dot for each zero-length dash and each sub-path without
// length (only dashed or when roundDots is false for solid lines, since a device draws
// those itself with round caps), and, when asked, the triangles of triangular caps at
// the ends of each dash or open sub-path and of triangular joins inside them.
// phase: how far into the pattern each sub-path starts.
void hpglStrokeExtras(const HpglPath& path, const std::vector<double>& pattern, double width,
                      bool deviceDrawsDots, bool triangleCaps, bool triangleJoins,
                      HpglStrokeExtras* extras, double phase = 0);

}  // namespace vekt

#endif  // VEKT_HPGL_STROKE_H
