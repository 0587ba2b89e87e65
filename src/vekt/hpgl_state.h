// The HPGL interpreter's state and the instruction handlers that change it. The handlers
// live in one source file per instruction group; hpgl_interp.cc dispatches to them.
#ifndef VEKT_HPGL_STATE_H
#define VEKT_HPGL_STATE_H

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "vekt.h"
#include "vekt/hpgl_canvas.h"
#include "vekt/hpgl_label.h"
#include "vekt/hpgl_scanner.h"

namespace vekt {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPluPerMm = 40.0;
// Coordinates are kept within what a drawing can mean (about 50 km of plotter units);
// beyond that only arithmetic trouble waits.
constexpr double kMaxCoord = 2147483647.0;
// The default page: ISO A4 landscape.
constexpr double kDefaultPageW = 11880.0;
constexpr double kDefaultPageH = 8400.0;
// Pens addressable by SP and PC.
constexpr int kMaxPens = 256;
// A dash pattern is given up (solid line) when a path would need more dashes than this,
// and once a read has used up its budget: dashes and hatch lines cost the device work
// that a small input could otherwise multiply without end.
// Fuzz builds cut these to a hundredth: the same give-up paths are reached with inputs
// that cost a fuzzer milliseconds rather than tenths of a second.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr double kWorkScale = 0.01;
#else
constexpr double kWorkScale = 1;
#endif
constexpr double kMaxDashes = 200000 * kWorkScale;
constexpr double kDashBudget = 5e6 * kWorkScale;
constexpr double kHatchBudget = 2e6 * kWorkScale;

inline double clampCoord(double v) {
  if (!(v > -kMaxCoord)) return -kMaxCoord;  // also NaN
  if (v > kMaxCoord) return kMaxCoord;
  return v;
}

// Two-letter mnemonics as one number.
constexpr int hpglId(char a, char b) {
  return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

// The plotter frame: page size, rotation, the scaling points P1 and P2, user scaling and
// the input window. Coordinates are kept in plotter units of the (possibly rotated)
// plotter system and turned into plot coordinates only when a path point is made, so that
// arcs, labels and fills stay exact under rotation.
struct HpglPlotterFrame {
  double pageW = kDefaultPageW, pageH = kDefaultPageH;
  bool pageSet = false;  // PS gave the size: drawing is clipped to the page
  int ro = 0;
  double p1[2] = {0, 0}, p2[2] = {kDefaultPageW, kDefaultPageH};
  bool scaled = false;
  double scArgs[4] = {0, 0, 0, 0};
  int scType = 0;
  double scLeft = 50, scBottom = 50;
  double ux = 1, uy = 1, ox = 0, oy = 0;
  bool window = false;
  double win[4] = {0, 0, 0, 0};

  // DF (full = false) keeps page and rotation; IN (full = true) resets them. The window
  // is the caller's: turning it off changes the device's clip.
  void reset(bool full);
  // Page width and height in the rotated plotter system.
  double rotatedW() const { return (ro == 90 || ro == 270) ? pageH : pageW; }
  double rotatedH() const { return (ro == 90 || ro == 270) ? pageW : pageH; }
  void toPlot(double x, double y, double* ox_, double* oy_) const;
  // The inverse of toPlot.
  void fromPlot(double x, double y, double* rx, double* ry) const;
  void userToPlu(double x, double y, double* rx, double* ry) const;
  void userToPluRel(double dx, double dy, double* rx, double* ry) const;
  void userMatrix(double m[6]) const;
  double diag() const { return std::hypot(p2[0] - p1[0], p2[1] - p1[1]); }
  void defaultP1P2();
  void computeScale();
};

// The pen table: each pen's colour and width, the width units, the colour range PC's
// values are given in, and the selected pen. Pen numbers beyond the table wrap onto pens
// 1 and up, and colours stay within 0..1, whatever the drawing asks.
class HpglPenTable {
 public:
  HpglPenTable() { reset(true); }

  // DF resets the colour range only; IN also the pens, widths, their units and the
  // selection.
  void reset(bool full);
  // Every pen gets its default colour.
  void resetPalette();
  // Every pen gets the default width of the width units.
  void resetWidths();

  // The pen that number p names: 0 and below name pen 0, numbers beyond the table wrap
  // onto pens 1 and up.
  static int index(int p) {
    if (p < 0) return 0;
    return p < kMaxPens ? p : ((p - 1) % (kMaxPens - 1)) + 1;
  }
  // Selects the pen that number p names.
  void select(int p) { pen_ = index(p); }
  int pen() const { return pen_; }
  // The selected pen's colour.
  void currentColor(double rgb[3]) const { color(pen_, rgb); }
  // Pen p's colour.
  void color(int p, double rgb[3]) const;

  // Pen p (0..the table's last pen) gets the colour given in the colour range, or its
  // default colour when value is null. False, changing nothing, for any other p.
  bool setColor(int p, const double* value);
  // The range PC's values are given in, per component; null: 0..255.
  void setColorRange(const double* lo, const double* hi);

  // Pen p (0..the table's last pen) gets the width (units as set); false, changing
  // nothing, for any other p.
  bool setWidth(int p, double w);
  void setAllWidths(double w);
  // Widths in millimetres (false) or in percent of the P1-P2 diagonal (true); every pen
  // gets the default width of the new units.
  void setRelativeWidths(bool relative);
  bool relativeWidths() const { return relativeWidths_; }
  // Pen p's width (0..the table's last pen), in the units as set.
  double width(int p) const { return widths_[p]; }
  // The selected pen's width in plotter units; diag: the P1-P2 diagonal.
  double widthPlu(double diag) const;

 private:
  double colors_[kMaxPens][3];
  double widths_[kMaxPens];
  int pen_ = 1;
  bool relativeWidths_ = false;
  double crLo_[3] = {0, 0, 0}, crHi_[3] = {255, 255, 255};
};

// Line type and line attributes.
struct HpglLineStyle {
  bool ltSolid = true;
  int ltType = 0;
  double ltLen = 4;
  int ltMode = 0;
  bool prevSolid = true;
  int prevType = 0;
  double prevLen = 4;
  int prevMode = 0;
  std::vector<double> ul[9];
  int cap = VEKT_CAP_BUTT, join = VEKT_JOIN_MITER;
  bool capTriangle = false, joinTriangle = false;  // drawn as triangles beside the stroke
  bool laExplicit = false;                         // LA has set the ends and joins
  double miter = 5;
  // How far into the pattern the running stroke's next sub-path starts: a pattern goes on
  // across pen-up moves until LT sets a line type again.
  double residue = 0;

  void reset();
  void resetAttributes();
  // Remembers the line type for LT99.
  void keep();
  // The pattern length in plotter units; diag: the P1-P2 diagonal.
  double patternLengthPlu(double diag) const;
};

// A raster fill pattern defined by RF: pen numbers, row by row from the top; 0 is blank.
struct HpglUserPattern {
  int w = 0, h = 0;
  std::vector<int> pens;
  // The share of set pixels, 0..1.
  double coverage() const;
};

// Fill type, hatch parameters, user patterns, the anchor corner and the screen of vectors.
struct HpglFillStyle {
  int ft = 1;
  double hatchSpacing[2] = {0, 0}, hatchAngle[2] = {0, 0};
  double shade = 100;
  int pclPattern = 1;
  int userPattern = 1;       // FT11's pattern
  bool patternPens = false;  // FT11 draws with the pens RF names, not the current one
  HpglUserPattern patterns[9];
  // SV: 0 solid, 1 shaded by svLevel percent, 21 a cross-hatch, 22 a user pattern.
  int svType = 0;
  double svLevel = 100;
  int svIndex = 1;
  double anchor[2] = {0, 0};

  void reset();
  // The share of the pen's colour a screened vector shows, 0..1.
  double screenLevel() const;
};

// The polygon buffer and polygon mode. A plotter keeps pen-up moves in the buffer: they
// are edges of the outline FP fills, but EP does not draw them, so every element of the
// buffer's path carries whether the pen drew it. The buffer holds a bounded number of
// elements; a plotter drops what overflows it.
class HpglPolygonBuffer {
 public:
  // Elements the buffer holds at most.
  static constexpr size_t kMaxElements = 1000000;

  // Whether polygon mode is on: path building goes into the buffer.
  bool active() const { return active_; }
  // PM0: polygon mode on, with an empty buffer.
  void begin();
  // Turns polygon mode on or off, keeping what the buffer holds.
  void setActive(bool on) { active_ = on; }
  // Empties the buffer and leaves polygon mode.
  void reset();

  // Whether the next point starts a subpolygon (none is open).
  bool needMove() const { return needMove_; }
  // Whether n more elements fit.
  bool roomFor(size_t n) const { return path_.size() + n <= kMaxElements; }
  size_t size() const { return path_.size(); }

  // Adds an element of the open subpolygon (a move opens one); drawn: the pen was down.
  void moveTo(double x, double y, bool drawn);
  void lineTo(double x, double y, bool drawn);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3, bool drawn);
  // Closes the open subpolygon with an edge that is drawn as given.
  void close(bool drawn);
  // Every element from the first'th on is drawn whatever the pen's state was (a circle).
  void markDrawnFrom(size_t first);
  // Ends the open subpolygon; its closing edge is drawn only when the pen is down.
  void closeSubpolygon(bool penDown);
  // The buffer becomes one closed shape with every edge drawn (what RA, EA, WG, EW leave).
  void setShape(const HpglPath& shape);

  // Every edge, pen-up ones included (what FP fills).
  const HpglPath& path() const { return path_; }
  // The edges EP draws.
  HpglPath edges() const;

 private:
  void clear();

  bool active_ = false;
  bool needMove_ = true;
  HpglPath path_;
  std::vector<uint8_t> drawn_;  // per element of path_: 1 where the pen was down
};

struct HpglState : public HpglEscapeSink {
  explicit HpglState(HpglCanvas* c) : canvas(c) {}
  HpglState(const HpglState&) = delete;
  HpglState& operator=(const HpglState&) = delete;

  HpglCanvas* canvas;
  HpglScanner* sc = nullptr;
  const std::atomic<bool>* interrupt = nullptr;
  int err = 0;
  unsigned pointsSinceCheck = 0;
  // What is left of the read's budgets (mutable: spent while styles are made).
  mutable double dashBudget = kDashBudget;
  double hatchBudget = kHatchBudget;
  unsigned long long known = 0;

  HpglPlotterFrame frame;
  HpglPenTable pens;
  double sentColor[3] = {-1, -1, -1};  // last colour the canvas was told
  HpglLineStyle line;
  HpglFillStyle fill;
  HpglPolygonBuffer polygon;
  HpglLabelState label;

  // Chord tolerance mode (CT): 0 angle in degrees, 1 deviation distance.
  int ctMode = 0;

  // Pen position and mode.
  double px = 0, py = 0;
  bool penDown = false;
  bool relative = false;
  bool dotPending = false;

  // The running stroke.
  HpglPath cur;
  bool curNeedMove = true;

  HpglPath hatchLines;  // kept for the read: a hatch of many lines is built without regrowing

  // Raster operation and source transparency. IN resets what MC and TR set; what the PCL
  // escapes around the drawing set belongs to the page and stays.
  int rop = 252, srcT = 1, patT = 1;
  bool ropReported = false;
  bool ropFromHpgl = false;

  // The device clip of the input window and page.
  bool clipPushed = false;

  // Labels.
  std::string buffered;  // BL, drawn by PB
  double crPoint[2] = {0, 0};

  // ---- core (hpgl_interp.cc) ---------------------------------------------------------
  void pclReset() override;
  bool fail(int r);
  // DF (full = false) or IN (full = true).
  void reset(bool full);
  bool interrupted();
  void dispatch(const char name[2]);
  // Reads the instruction's numeric parameters into v, at most as many as v holds, and
  // ends the instruction.  Returns how many were read.
  template <int N>
  int params(double (&v)[N]) {
    int n = 0;
    while (n < N && sc->param(&v[n])) ++n;
    sc->finish();
    return n;
  }
  void coordinates(bool absolute);
  void polylineEncoded();
  // Path building in the rotated plotter system: into the polygon buffer in polygon
  // mode (each element drawn as the pen is), else into the running stroke.
  bool roomFor(size_t n);
  void pathMove(double x, double y);
  void pathLine(double x, double y);
  void pathCurve(double x1, double y1, double x2, double y2, double x3, double y3);
  void pathClose();
  void startSegment();
  void moveTo(double x, double y);
  void penUp();
  void frameAdvance();

  // ---- scaling and windows (hpgl_scaling.cc) ------------------------------------------
  void userPoint(bool absolute, double x, double y, double* rx, double* ry) const;
  void inputP1P2(bool relativeToPage);
  void scale();
  void inputWindow();
  void rotate();
  void plotSize();
  void setWindow(bool on, const double* rect);
  void pushWindow();
  void popWindow();

  // ---- pens and colours (hpgl_pens.cc) -------------------------------------------------
  void pclRop(char which, int value) override;
  void currentColor(double rgb[3]) const { pens.currentColor(rgb); }
  void updateColor(bool force = false);
  // Tells the canvas the pen's colour again, without ending the running stroke.
  void sendColor();
  double penWidthPlu() const { return pens.widthPlu(frame.diag()); }
  void setRop(int r, int s, int p);
  void selectPen(int p);
  void penColor();
  void penWidth();
  void widthUnits();
  void colorRange();
  void transparency();
  void mergeControl();

  // ---- line types and strokes (hpgl_linetype.cc) -------------------------------------
  static double pathLength(const HpglPath& p);
  HpglStrokeStyle solidStyle() const;
  // The dash and gap lengths path gets from the line type; empty: solid (also when the
  // pattern would cost more than the read's dash budget allows).
  std::vector<double> patternFor(const HpglPath& path) const;
  // Strokes path with the current pen, line attributes and pattern, dots and triangular
  // ends included.
  void strokeWith(const HpglPath& path, const std::vector<double>& pattern, double phase = 0);
  // Strokes the running stroke's sub-paths with pattern, each going on where the one
  // before left the pattern.
  void strokeContinued(const HpglPath& path, const std::vector<double>& pattern);
  void flushAdaptive();
  void flush();
  void lineType();
  void userLine();
  void lineAttributes();

  // ---- fills and polygons (hpgl_fill.cc) -----------------------------------------------
  void strokeShape(const HpglPath& shape);
  void hatch(const HpglPath& shape, int rule, double spacing, double angleDeg, bool cross);
  void fillShape(const HpglPath& shape, int rule);
  HpglPath rectPath(double x, double y);
  // A wedge around the pen, radius r in user units.
  HpglPath wedgePath(double r, double start, double sweep, double chordDeg);
  void fillType();
  void rasterFill();
  void screenedVectors();
  // Fills shape with the RF pattern, tiled from the anchor corner.
  void patternFill(const HpglPath& shape, int rule, const HpglUserPattern& pattern);
  // Sends the screened colour for a vector stroke; false when vectors are not screened.
  bool screenColor();
  void polygonMode();
  void edgeOrFillRect(bool fillIt, bool absolute);
  void wedge(bool fillIt);
  void edgePolygon();
  void fillPolygon();
  void anchorCorner();

  // ---- arcs and curves (hpgl_arc.cc) ---------------------------------------------------
  // The pen position in user units.
  void userOfPen(double* x, double* y) const;
  // The chord angle (degrees) a chord tolerance asks for under the CT mode, for an arc of
  // the given radius; 0 (a smooth curve) when none is given.
  double chordAngle(double chord, double radius) const;
  // Arcs and circles take user-unit centres and radii.
  void arcPath(double cx, double cy, double sweep, double chordDeg);
  void arc(double cx, double cy, double sweep, double chord);
  void arc3(double ix, double iy, double ex, double ey, double chord);
  void circlePath(double cx, double cy, double r, double chordDeg);
  void bezier(double x1, double y1, double x2, double y2, double x3, double y3);
  void circle();
  void arcInstr(bool absolute);
  void arcThree(bool absolute);
  void bezierInstr(bool absolute);

  // ---- labels (hpgl_label_instr.cc) ----------------------------------------------------
  void labelGeometry(HpglLabelGeometry* g) const;
  void strokeLabelPath(const HpglPath& glyphs);
  void drawLabel(const std::string& text);
  void drawSymbol();
  std::string labelText();
  void defineTerminator();
  void symbolModeInstr();
  void ticks(bool xAxis);
  void labelInstruction(int id);
};

}  // namespace vekt

#endif  // VEKT_HPGL_STATE_H
