// The drawable geometry of one markup annotation (ink, line, square, circle, polygon,
// polyline, text markup, free text, stamp, note), read once from its dictionary and then
// drawn as paths into any sink, shifted by an offset.
#ifndef VEKTPDF_ANNOT_SHAPE_H
#define VEKTPDF_ANNOT_SHAPE_H

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

#include "vektpdf/path_sink.h"

namespace vektpdf {

struct Point {
  double x = 0, y = 0;
};

struct AnnotShape {
  enum Kind {
    kInk, kLine, kSquare, kCircle, kPolygon, kPolyLine, kHighlight, kUnderline,
    kStrikeOut, kSquiggly, kFreeText, kStamp, kNote, kOther
  };
  Kind kind = kOther;
  double rect[4] = {0, 0, 0, 0};  // normalised
  bool hasStroke = false;         // /C given and not empty
  double stroke[3] = {0, 0, 0};
  bool hasInterior = false;       // /IC
  double interior[3] = {0, 0, 0};
  double width = 1.0;             // border width
  std::vector<double> dash;       // empty: solid
  double inset[4] = {0, 0, 0, 0}; // /RD: left, bottom, right, top
  // Ink strokes, polygon or polyline vertices, the line's two points, or the quads of
  // text markup (four points each).
  std::vector<std::vector<Point>> lines;
  std::string lineEnd[2];         // line ending names at the first and last point
  std::string text;               // contents (free text), stamp name, note contents
  double fontSize = 12.0;
  bool hasTextColour = false;
  double textColour[3] = {0, 0, 0};
  int alignment = 0;              // free text: 0 left, 1 centre, 2 right
};

// Numbers (coordinates) and text bytes the shape holds, for budgets over many shapes.
size_t shapeCost(const AnnotShape& shape);

// Reads the annotation dictionary. False when it has no usable extent (no valid /Rect and
// no geometry to derive one from). Points and texts beyond fixed limits are cut.
bool readAnnotShape(QPDFObjectHandle annot, AnnotShape* shape);

// Gives every colour of the shape (stroke, interior, text) the colour c.
void overrideShapeColour(AnnotShape* shape, const double c[3]);

// True when drawAnnotShape draws something for this kind.
bool isDrawable(const AnnotShape& shape);

// Draws the shape with every point p at p + (dx, dy), inside its own gsave/grestore.
// Returns 0 or -1.
int drawAnnotShape(PathSink* sink, const AnnotShape& shape, double dx, double dy);

// Reads a colour array (0 components: none; 1 grey; 3 RGB; 4 CMYK). False when absent,
// empty or malformed.
bool readColour(QPDFObjectHandle array, double rgb[3]);

// Reads a rectangle array into a normalised box. False when it is not four finite
// numbers.
bool readBox(QPDFObjectHandle array, double box[4]);

}  // namespace vektpdf

#endif  // VEKTPDF_ANNOT_SHAPE_H
