// The HPGL instruction state machine: the one table from mnemonic to handler, the pen
// motion every drawing instruction shares, and the read loop. The instruction groups'
// handlers live in hpgl_scaling.cc, hpgl_pens.cc, hpgl_linetype.cc, hpgl_fill.cc,
// hpgl_arc.cc and hpgl_label_instr.cc.
#include "vekt/hpgl_interp.h"

#include <algorithm>
#include <cmath>

#include "vekt/hpgl_polyline.h"
#include "vekt/hpgl_state.h"
#include "vekt/vekt_internal.h"

namespace vekt {

namespace {

// A stroked pen-down run is handed on in pieces of this many path elements.
constexpr size_t kStrokeChunk = 8192;

using Handler = void (*)(HpglState& s, int id);

void labelSetting(HpglState& s, int id) { s.labelInstruction(id); }

struct Instruction {
  char name[3];
  Handler run;  // null: parameters read and dropped
};

// Every instruction the reader knows. Those with a null handler only configure or query
// a device, or carry data the preview does not use.
const Instruction kInstructions[] = {
    // Pen motion.
    {"PA", [](HpglState& s, int) { s.relative = false; s.coordinates(true); }},
    {"PR", [](HpglState& s, int) { s.relative = true; s.coordinates(false); }},
    {"PD", [](HpglState& s, int) {
       if (!s.penDown) s.dotPending = true;
       s.penDown = true;
       s.coordinates(!s.relative);
     }},
    {"PU", [](HpglState& s, int) { s.penUp(); s.coordinates(!s.relative); }},
    {"PE", [](HpglState& s, int) { s.polylineEncoded(); }},
    // Resets and frames.
    {"IN", [](HpglState& s, int) { s.sc->finish(); s.reset(true); }},
    {"DF", [](HpglState& s, int) { s.sc->finish(); s.reset(false); }},
    {"PG", [](HpglState& s, int) { s.frameAdvance(); }},
    {"FR", [](HpglState& s, int) { s.frameAdvance(); }},
    {"BP", nullptr},
    {"CO", nullptr},
    // Scaling and windows.
    {"PS", [](HpglState& s, int) { s.plotSize(); }},
    {"RO", [](HpglState& s, int) { s.rotate(); }},
    {"IP", [](HpglState& s, int) { s.inputP1P2(false); }},
    {"IR", [](HpglState& s, int) { s.inputP1P2(true); }},
    {"SC", [](HpglState& s, int) { s.scale(); }},
    {"IW", [](HpglState& s, int) { s.inputWindow(); }},
    // Pens.
    {"SP", [](HpglState& s, int) {
       double p = 0;
       if (s.sc->param(&p)) s.sc->finish();
       s.selectPen(static_cast<int>(p));
     }},
    {"PW", [](HpglState& s, int) { s.penWidth(); }},
    {"WU", [](HpglState& s, int) { s.widthUnits(); }},
    {"NP", [](HpglState& s, int) { s.sc->finish(); s.pens.resetPalette(); s.updateColor(); }},
    {"PC", [](HpglState& s, int) { s.penColor(); }},
    {"CR", [](HpglState& s, int) { s.colorRange(); }},
    {"TR", [](HpglState& s, int) { s.transparency(); }},
    {"MC", [](HpglState& s, int) { s.mergeControl(); }},
    // Line types.
    {"LT", [](HpglState& s, int) { s.lineType(); }},
    {"LA", [](HpglState& s, int) { s.lineAttributes(); }},
    {"UL", [](HpglState& s, int) { s.userLine(); }},
    // Fills and polygons.
    {"FT", [](HpglState& s, int) { s.fillType(); }},
    {"AC", [](HpglState& s, int) { s.anchorCorner(); }},
    {"PM", [](HpglState& s, int) { s.polygonMode(); }},
    {"EP", [](HpglState& s, int) { s.edgePolygon(); }},
    {"FP", [](HpglState& s, int) { s.fillPolygon(); }},
    {"EA", [](HpglState& s, int) { s.edgeOrFillRect(false, true); }},
    {"ER", [](HpglState& s, int) { s.edgeOrFillRect(false, false); }},
    {"RA", [](HpglState& s, int) { s.edgeOrFillRect(true, true); }},
    {"RR", [](HpglState& s, int) { s.edgeOrFillRect(true, false); }},
    {"EW", [](HpglState& s, int) { s.wedge(false); }},
    {"WG", [](HpglState& s, int) { s.wedge(true); }},
    // Arcs and curves.
    {"AA", [](HpglState& s, int) { s.arcInstr(true); }},
    {"AR", [](HpglState& s, int) { s.arcInstr(false); }},
    {"AT", [](HpglState& s, int) { s.arcThree(true); }},
    {"RT", [](HpglState& s, int) { s.arcThree(false); }},
    {"CI", [](HpglState& s, int) { s.circle(); }},
    {"BZ", [](HpglState& s, int) { s.bezierInstr(true); }},
    {"BR", [](HpglState& s, int) { s.bezierInstr(false); }},
    {"CT", [](HpglState& s, int) {
       double m = 0;
       if (s.sc->param(&m)) s.sc->finish();
       s.ctMode = m == 1 ? 1 : 0;
     }},
    // Labels.
    {"LB", [](HpglState& s, int) { s.drawLabel(s.labelText()); }},
    {"BL", [](HpglState& s, int) { s.buffered = s.labelText(); }},
    {"PB", [](HpglState& s, int) { s.sc->finish(); s.drawLabel(s.buffered); }},
    // Text for the plotter's own display: read like a label, never drawn.
    {"WD", [](HpglState& s, int) { s.labelText(); }},
    {"DT", [](HpglState& s, int) { s.defineTerminator(); }},
    {"SM", [](HpglState& s, int) { s.symbolModeInstr(); }},
    {"XT", [](HpglState& s, int) { s.ticks(true); }},
    {"YT", [](HpglState& s, int) { s.ticks(false); }},
    {"SI", labelSetting}, {"SR", labelSetting},
    {"DI", labelSetting}, {"DR", labelSetting},
    {"DV", labelSetting}, {"SL", labelSetting},
    {"LO", labelSetting}, {"CP", labelSetting},
    {"ES", labelSetting}, {"SD", labelSetting},
    {"AD", labelSetting}, {"SS", labelSetting},
    {"SA", labelSetting}, {"CS", labelSetting},
    {"CA", labelSetting}, {"TD", labelSetting},
    {"TL", labelSetting},
    // Device configuration and queries.
    {"RF", [](HpglState& s, int) { s.rasterFill(); }},
    {"SV", [](HpglState& s, int) { s.screenedVectors(); }},
    {"PP", nullptr}, {"QL", nullptr}, {"FI", nullptr},
    {"FN", nullptr}, {"SB", nullptr}, {"LM", nullptr}, {"MG", nullptr},
    {"EC", nullptr}, {"RP", nullptr}, {"OA", nullptr}, {"OC", nullptr}, {"OD", nullptr},
    {"OE", nullptr}, {"OF", nullptr}, {"OH", nullptr}, {"OI", nullptr}, {"OO", nullptr},
    {"OP", nullptr}, {"OS", nullptr}, {"OW", nullptr}, {"OG", nullptr}, {"OK", nullptr},
    {"OL", nullptr}, {"GM", nullptr}, {"IM", nullptr}, {"VS", nullptr}, {"FS", nullptr},
    {"AS", nullptr}, {"NR", nullptr}, {"BF", nullptr}, {"GC", nullptr}, {"KY", nullptr},
    {"CV", nullptr}, {"PT", nullptr}, {"DC", nullptr}, {"DP", nullptr}, {"CC", nullptr},
    {"CM", nullptr}, {"IV", nullptr}, {"CF", nullptr}, {"SG", nullptr}, {"ST", nullptr},
    {"DL", nullptr}, {"UC", nullptr}, {"DS", nullptr}, {"PI", nullptr}, {"MT", nullptr},
};

// The table indexed by the two letters.
class InstructionIndex {
 public:
  InstructionIndex() {
    for (const Instruction& i : kInstructions) slots_[slot(i.name)] = &i;
  }
  const Instruction* find(const char name[2]) const {
    if (name[0] < 'A' || name[0] > 'Z' || name[1] < 'A' || name[1] > 'Z') return nullptr;
    return slots_[slot(name)];
  }

 private:
  static int slot(const char* name) { return (name[0] - 'A') * 26 + (name[1] - 'A'); }
  const Instruction* slots_[26 * 26] = {};
};

}  // namespace

void HpglState::dispatch(const char name[2]) {
  static const InstructionIndex index;
  if (const Instruction* ins = index.find(name)) {
    ++known;
    if (ins->run) ins->run(*this, hpglId(name[0], name[1]));
  }
  // Whatever a handler left of its parameters is skipped, unless it gave up on an error
  // (an interrupt must not wait for a long parameter list to be read).
  if (!err) sc->finish();
}

void HpglState::polylineEncoded() {
  HpglPolylineDecoder decoder;
  HpglPolylineEvent ev;
  for (;;) {
    int c = sc->rawGet();
    if (c < 0 || c == ';') break;
    if (c == 27) {
      sc->rawUnget(c);
      break;
    }
    if (!decoder.push(c, &ev)) continue;
    if (ev.kind == HpglPolylineEvent::kPen) {
      selectPen(ev.pen);
      continue;
    }
    if (interrupted()) return;
    double tx, ty;
    userPoint(ev.absolute, ev.x, ev.y, &tx, &ty);
    if (ev.penUp) {
      penUp();
    } else {
      penDown = true;
    }
    moveTo(tx, ty);
    if (err) return;
  }
  sc->markEnded();
  // The pen stays as the last move left it: down after a drawn vector, unchanged by a
  // PE without points.
}


void HpglState::pclReset() {
  reset(true);
  setRop(252, 1, 1);
}

bool HpglState::fail(int r) {
  if (r != 0) err = -1;
  return err != 0;
}

// DF (full = false) or IN (full = true).
void HpglState::reset(bool full) {
  flush();
  frame.reset(full);
  ctMode = 0;
  setWindow(false, nullptr);
  polygon.reset();
  line.reset();
  fill.reset();
  relative = false;
  label.reset();
  pens.reset(full);
  if (full) {
    px = py = 0;
    crPoint[0] = crPoint[1] = 0;
    penDown = false;
    dotPending = false;
    updateColor();
    if (ropFromHpgl) setRop(252, 1, patT);
    ropFromHpgl = false;
  }
}

// A single instruction may carry millions of points; the interrupt is looked at within
// it as well.
bool HpglState::interrupted() {
  if (++pointsSinceCheck < 4096) return false;
  pointsSinceCheck = 0;
  if (!interrupt || !interrupt->load(std::memory_order_relaxed)) return false;
  vekt_set_error("Interrupted.");
  err = -1;
  return true;
}

void HpglState::coordinates(bool absolute) {
  double x, y;
  while (sc->param(&x)) {
    if (!sc->param(&y) || interrupted()) break;
    double tx, ty;
    userPoint(absolute, x, y, &tx, &ty);
    moveTo(tx, ty);
    if (err) return;
  }
}

bool HpglState::roomFor(size_t n) {
  if (polygon.active()) return polygon.roomFor(n);
  if (cur.size() + n > kStrokeChunk) flush();
  return true;
}

void HpglState::pathMove(double x, double y) {
  double a, b;
  frame.toPlot(x, y, &a, &b);
  if (polygon.active()) {
    polygon.moveTo(a, b, penDown);
  } else {
    cur.moveTo(a, b);
  }
}

void HpglState::pathLine(double x, double y) {
  double a, b;
  frame.toPlot(x, y, &a, &b);
  if (polygon.active()) {
    polygon.lineTo(a, b, penDown);
  } else {
    cur.lineTo(a, b);
  }
}

void HpglState::pathCurve(double x1, double y1, double x2, double y2, double x3, double y3) {
  double a1, b1, a2, b2, a3, b3;
  frame.toPlot(x1, y1, &a1, &b1);
  frame.toPlot(x2, y2, &a2, &b2);
  frame.toPlot(x3, y3, &a3, &b3);
  if (polygon.active()) {
    polygon.curveTo(a1, b1, a2, b2, a3, b3, penDown);
  } else {
    cur.curveTo(a1, b1, a2, b2, a3, b3);
  }
}

void HpglState::pathClose() {
  if (polygon.active()) {
    polygon.close(penDown);
  } else {
    cur.close();
  }
}

void HpglState::startSegment() {
  if (polygon.active()) {
    if (polygon.needMove()) pathMove(px, py);
  } else if (curNeedMove) {
    pathMove(px, py);
    curNeedMove = false;
  }
}

// Moves the pen to (x, y) plotter units, drawing when it is down.
void HpglState::moveTo(double x, double y) {
  x = clampCoord(x);
  y = clampCoord(y);
  if (penDown) {
    if (roomFor(2)) {
      startSegment();
      pathLine(x, y);
    }
    dotPending = false;
  } else if (polygon.active()) {
    // A pen-up move within a subpolygon is a hidden edge of it; before the subpolygon's
    // first edge it only moves the point the subpolygon starts from.
    if (!polygon.needMove() && (x != px || y != py) && roomFor(2)) pathLine(x, y);
  } else {
    curNeedMove = true;
  }
  px = x;
  py = y;
  crPoint[0] = x;
  crPoint[1] = y;
  if (label.symbol && !polygon.active()) drawSymbol();
}

void HpglState::penUp() {
  if (penDown && dotPending && !polygon.active() && roomFor(2)) {
    startSegment();
    pathLine(px, py);
  }
  dotPending = false;
  penDown = false;
  if (!polygon.active()) curNeedMove = true;
}

void HpglState::frameAdvance() {
  sc->finish();
  flush();
  popWindow();
  if (err) return;
  double m[6];
  frame.userMatrix(m);
  canvas->setUserMatrix(m);
  if (fail(canvas->frameEnd())) return;
  // The frame callback may have drawn with colours and raster operations of its own.
  updateColor(true);
  if (!err) fail(canvas->setRop(rop, srcT, patT));
  pushWindow();
}

HpglInterp::HpglInterp(HpglCanvas* canvas) : s_(new HpglState(canvas)) {}
HpglInterp::~HpglInterp() = default;

int HpglInterp::currentPen() const { return s_->pens.pen(); }

int HpglInterp::penWidths(int* unit, double* widths, int count) const {
  *unit = s_->pens.relativeWidths() ? 1 : 0;
  for (int i = 0; i < count && i < kMaxPens; ++i) widths[i] = s_->pens.width(i);
  return kMaxPens;
}

void HpglInterp::userMatrix(double m[6]) const { s_->frame.userMatrix(m); }

int HpglInterp::run(vekt_istream* in, const std::atomic<bool>& interrupt) {
  HpglState& s = *s_;
  HpglScanner scanner(in, &s);
  s.sc = &scanner;
  s.interrupt = &interrupt;
  s.reset(true);
  s.setRop(252, 1, 1);
  if (s.err) return -1;
  // The start state has been reported; from here on only changes are.
  char name[2];
  for (;;) {
    if (interrupt.load(std::memory_order_relaxed)) return vekt_set_error("Interrupted.");
    int r = scanner.next(name);
    if (s.err) return -1;
    if (r == 0) break;
    s.dispatch(name);
    if (s.err) return -1;
  }
  s.flush();
  s.popWindow();
  s.polygon.setActive(false);
  if (s.err) return -1;
  double m[6];
  s.frame.userMatrix(m);
  s.canvas->setUserMatrix(m);
  if (scanner.streamError()) return vekt_set_error("Read error in the drawing input.");
  if (s.known == 0 && scanner.bytesRead() > 0) {
    return vekt_set_error("No HPGL instructions found in the input.");
  }
  return 0;
}

}  // namespace vekt
