// Antialiased strokes of straight segments drawn straight into an RGB24 band, without
// cairo's general stroker: a plotted page is mostly short lines of a pen a pixel or two
// wide, and cairo's outline, polygon and antialiased scan conversion cost it some ten
// microseconds a segment (without antialiasing it is about as fast as this). Each
// segment's coverage is worked out per pixel from the distance of the pixel's centre to
// the segment (a ramp a pixel wide at the edges); the coverage of a whole stroke is gathered first, as the largest any of its
// segments gives a pixel, so that a pixel two segments cover is painted once, as cairo
// paints a stroke. Pixel results depend only on page coordinates, so a band gets the
// pixels the whole page would.
#ifndef VEKT_VEKT_LINESTROKE_H
#define VEKT_VEKT_LINESTROKE_H

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vekt {

class LineRaster {
 public:
  // Ends of a segment: flat at the end point, squared or rounded beyond it by half the
  // width.
  enum End : uint8_t { kFlat, kSquare, kRound };

  // Starts a stroke into a band of width x rows pixels, drawn where x in [clip[0],
  // clip[2]) and y in [clip[1], clip[3]) (band pixels), with the given half width.
  void begin(int width, int rows, const int clip[4], double halfWidth);
  // Adds a segment in band pixel coordinates.
  void segment(double x0, double y0, double x1, double y1, End start, End end);
  // A piece that is a point: a dot (round) or a square along the axes.
  void point(double x, double y, End cap);
  // Paints what the stroke covers with the colour (alpha included) over the RGB24 pixels
  // and clears the coverage for the next stroke.
  void paint(unsigned char* data, int stride, const double rgba[4]);

 private:
  struct Span {
    int x0, y0, x1, y1;  // a rectangle of pixels [x0, x1) x [y0, y1)
  };
  void cover(int x, int y, double cov);

  int width_ = 0, rows_ = 0;
  int clip_[4] = {0, 0, 0, 0};
  double r_ = 0.5;
  std::vector<uint8_t> cov_;
  std::vector<Span> spans_;
};

}  // namespace vekt

#endif  // VEKT_VEKT_LINESTROKE_H
