// Label state and layout of the HPGL reader: character size, direction, slant, origin
// and spacing, drawn as strokes of the Hershey stroke font.
#ifndef VEKT_HPGL_LABEL_H
#define VEKT_HPGL_LABEL_H

#include <functional>
#include <string>

#include "vekt/hpgl_canvas.h"
#include "vekt/hpgl_charset.h"

namespace vekt {

// The scaling points the relative sizes and directions refer to (plotter units).
struct HpglLabelGeometry {
  double p1[2] = {0, 0};
  double p2[2] = {0, 0};
};

// Maps a point of the plotter system to plot coordinates.
using HpglPlotMap = std::function<void(double x, double y, double* px, double* py)>;

class HpglLabelState {
 public:
  HpglLabelState() = default;

  // Back to the defaults of an initialised plotter.
  void reset();

  // A label instruction with its numeric parameters: SI SR DI DR DV SL LO ES SD AD SS SA
  // CS CA TD TL (id is the two letters as (first << 8) | second).
  void apply(int id, int n, const double* v);

  // Lays the text out from the pen position pos (plotter units), appending its strokes
  // to glyphs (plot coordinates; NULL: nothing drawn). pos becomes the pen position after
  // the label. crPoint is the carriage-return point.
  void layout(const std::string& text, const HpglLabelGeometry& g, double pos[2],
              const double crPoint[2], const HpglPlotMap& plot, HpglPath* glyphs) const;

  // The symbol of symbol mode, centred on (x, y).
  void symbolAt(double x, double y, const HpglLabelGeometry& g, const HpglPlotMap& plot,
                HpglPath* glyphs) const;

  // CP: moves pos by character cells and lines (no parameters: carriage return and line
  // feed, also moving crPoint).
  void carriage(int n, const double* v, const HpglLabelGeometry& g, double pos[2],
                double crPoint[2]) const;

  int terminator = 3;
  bool terminatorInvisible = true;
  int symbol = 0;
  double tickPlus = 0.5, tickMinus = 0.5;

 private:
  struct Metrics {
    double cw, ch;      // character body width and cap height, plotter units
    double adv;         // cell advance along the direction
    double lineAdv;     // line spacing
    double dx, dy;      // unit run direction
  };
  // How characters and lines follow each other along the label path (DV).
  struct Path {
    double step;      // from one character to the next, along the path
    double glyph;     // a character's size along the path
    double across;    // and across it
    double lineFeed;  // across the path (label cell coordinates, see toCell)
  };
  Metrics metrics(const HpglLabelGeometry& g) const;
  Path path(const Metrics& m) const;
  // Cell coordinates (u along the label direction, v across) of path coordinates.
  void toCell(const Path& pa, double p, double q, double* u, double* v) const;
  // Offsets by the label origin (LO) of a line of the given extent along the path, and
  // of the lines across it.
  double alongOffset(const Path& pa, double length) const;
  double acrossOffset(const Path& pa) const;
  // Draws g with its cell at (u, v); fromLeft: its left edge at u (proportional text),
  // else centred in a fixed cell.
  void glyph(const HpglGlyph& g, bool fromLeft, double u, double v, const Metrics& m,
             const double origin[2], const HpglPlotMap& plot, HpglPath* out) const;
  HpglFace face(int font) const;

  int sizeMode_ = 0;  // 0 font, 1 absolute (SI), 2 relative (SR)
  double siW_ = 0.19, siH_ = 0.27;
  double srW_ = 0.75, srH_ = 1.5;
  double pitch_[2] = {9, 9};
  double height_[2] = {11.5, 11.5};
  int font_ = 0;  // 0 standard, 1 alternate
  HpglCharset sets_[2] = {HpglCharset::kRoman8, HpglCharset::kRoman8};
  bool proportional_[2] = {false, false};
  bool italic_[2] = {false, false};
  bool bold_[2] = {false, false};
  bool relDir_ = false;
  double run_ = 1, rise_ = 0;
  int path_ = 0;              // DV: 0 right, 1 down, 2 left, 3 up
  bool lineReverse_ = false;  // DV: line feeds against their usual direction
  double slant_ = 0;
  int origin_ = 1;
  double extraSpace_ = 0, extraLine_ = 0;
};

}  // namespace vekt

#endif  // VEKT_HPGL_LABEL_H
