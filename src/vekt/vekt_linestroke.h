// Antialiased strokes of straight segments drawn straight into an RGB24 band, without
// cairo's general stroker: a plotted page is mostly short lines of a pen a pixel or two
// wide, and cairo's outline, polygon and antialiased scan conversion cost it some ten
// microseconds a segment.
//
// A stroke is cut into convex shapes: a quadrilateral per segment (squared ends included),
// half disks for round caps, and a wedge on the outer side of each join (miter, bevel or
// round, as asked). Each shape's area in each pixel is worked out exactly, strip by strip
// of rows between its corners. Shapes of one segment never overlap, nor do those of a run
// of segments that bends gently (cut apart across each bend), so their areas add up; where
// shapes of different runs meet in a pixel (sharp bends, crossings, pieces side by side),
// the pixel gets the area of their union, from the shapes clipped to it. So a
// stroke's ink is the area it covers, however it is cut into pieces. Each stroke paints on
// its own, over what is there, as separate paints do. Pixel results depend only on page
// coordinates, so a band gets the pixels the whole page would.
#ifndef VEKT_VEKT_LINESTROKE_H
#define VEKT_VEKT_LINESTROKE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace vekt {

class LineRaster {
 public:
  enum End : uint8_t { kFlat, kSquare, kRound };
  enum Join : uint8_t { kMiterJoin, kBevelJoin, kRoundJoin };

  // Starts a stroke into a band of width x rows pixels whose first row is the page's row
  // `top`, drawn where x in [clip[0], clip[2]) and y in [clip[1], clip[3]) (band pixels):
  // pen half width, caps, joins and the miter limit as cairo takes them. Points are given
  // in page pixels, so that every band works out the same shapes to the last bit.
  void begin(int width, int rows, int top, const int clip[4], double halfWidth,
             End cap = kFlat, Join join = kRoundJoin, double miterLimit = 10);
  // A piece of the stroke: n points (x, y pairs in page pixels), open (capped) or closed.
  // A piece whose points are all one point is a dot drawn by its caps.
  void piece(const double* xy, size_t n, bool closed);
  // Paints what the stroke covers with the colour (alpha included) over the RGB24 pixels
  // and clears the coverage for the next stroke; begin's settings hold on.
  void paint(unsigned char* data, int stride, const double rgba[4]);

 private:
  struct Shape {
    uint32_t first, count;  // its corners in pts_, counter-clockwise in pixel space
    uint32_t group;
  };
  // Adds a convex polygon of n corners (x, y pairs) of the current segment.
  void shape(const double* xy, int n);
  // The disk part of a round cap or join: the arc of radius r about (cx, cy) from angle
  // a0 over sweep radians (positive), as a polygon with the centre.
  void sector(double cx, double cy, double a0, double sweep);
  // A segment's quadrilateral (and its round caps), cut where it meets a segment of its
  // own group: cutStart and cutEnd are unit directions across which the cut runs, through
  // the segment's start and end, or NULL.
  void segment(double x0, double y0, double x1, double y1, bool capStart, bool capEnd,
               const double* cutStart, const double* cutEnd);
  void join(double x, double y, double ux, double uy, double vx, double vy);
  void dot(double x, double y);
  // Walks the shape's strips; f(row, x0, x1, xla, xlb, xra, xrb, h) per strip.
  template <class F>
  void strips(const Shape& s, F f) const;
  void rasterise(uint32_t k);
  // Gives the pixels that shapes of different segments share the area of their union.
  void resolveShared();
  double unionFrom(int j, int k, int depth, const double* acc, int na);
  void newGroup();

  int width_ = 0, rows_ = 0, top_ = 0;
  int clip_[4] = {0, 0, 0, 0};  // rows in page pixels
  double r_ = 0.5;
  End cap_ = kFlat;
  Join join_ = kRoundJoin;
  double miter_ = 10;
  int arcSteps_ = 32;  // corners of a whole circle

  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // Area covered, per pixel of the band, and 1 + the shape that gave a pixel its area (0:
  // several), read only where there is area: taken zeroed and unset from the system, as a
  // band's raster is made afresh and filling them cost more than the strokes of a sparse one.
  std::unique_ptr<float[], Free> cov_;
  std::unique_ptr<uint32_t[], Free> owner_;
  size_t room_ = 0;
  uint32_t group_ = 0;
  bool groupsWrapped_ = false;  // more segments in this stroke than owners can tell
  struct Span {
    int y, x0, x1;  // pixels [x0, x1] of row y
  };
  std::vector<Span> painted_;  // what the stroke touched
  std::vector<double> pts_;       // corners of the stroke's shapes
  std::vector<Shape> shapes_;     // that reach the band
  std::vector<double> scratch_, scratch2_;
  std::vector<double> dirs_, lens_;  // of the piece's segments
  std::vector<uint8_t> chained_;
  // Working space of resolveShared.
  // pixel << 32 | shape, of the shapes that reach a pixel some shape reached before, and
  // of the first one there once another segment's shape comes
  std::vector<uint64_t> reach_;
  std::vector<const double*> within_;  // the shapes clipped to the pixel
  std::vector<int> withinCount_;
  std::vector<double> clipped_, levels_, tmp_;
  size_t levelRoom_ = 0;
  std::vector<std::pair<double, double>> spans_;
};

}  // namespace vekt

#endif  // VEKT_VEKT_LINESTROKE_H
