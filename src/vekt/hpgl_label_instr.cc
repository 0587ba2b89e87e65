// The HPGL label instructions: LB, BL/PB, DT, SM, XT/YT, CP and the size, direction and
// font settings, handed to the label layout of hpgl_label.cc.
#include <string>

#include "vekt/hpgl_state.h"
#include "vekt/hpgl_stroke.h"

namespace vekt {

namespace {

// Labels: characters kept from one LB.
constexpr size_t kMaxLabel = 65536;

}  // namespace

void HpglState::labelGeometry(HpglLabelGeometry* g) const {
  g->p1[0] = frame.p1[0];
  g->p1[1] = frame.p1[1];
  g->p2[0] = frame.p2[0];
  g->p2[1] = frame.p2[1];
}

void HpglState::strokeLabelPath(const HpglPath& glyphs) {
  if (glyphs.empty()) return;
  HpglStrokeStyle st;
  st.width = penWidthPlu();
  st.cap = VEKT_CAP_ROUND;
  st.join = VEKT_JOIN_ROUND;
  // Glyph strokes that come back to their start (an O) pass it like any other vertex.
  HpglPath loops;
  const HpglPath& drawn = hpglCloseLoops(glyphs, &loops) ? loops : glyphs;
  const bool screened = screenColor();
  if (err || fail(canvas->stroke(drawn, st))) return;
  if (screened) sendColor();
}

void HpglState::drawLabel(const std::string& text) {
  flush();
  if (err) return;
  HpglLabelGeometry g;
  labelGeometry(&g);
  HpglPath glyphs;
  double pos[2] = {px, py};
  auto plot = [this](double x, double y, double* a, double* b) { frame.toPlot(x, y, a, b); };
  label.layout(text, g, pos, crPoint, plot, polygon.active() ? nullptr : &glyphs);
  px = clampCoord(pos[0]);
  py = clampCoord(pos[1]);
  strokeLabelPath(glyphs);
  curNeedMove = true;
}

void HpglState::drawSymbol() {
  HpglLabelGeometry g;
  labelGeometry(&g);
  HpglPath glyphs;
  auto plot = [this](double x, double y, double* a, double* b) { frame.toPlot(x, y, a, b); };
  label.symbolAt(px, py, g, plot, &glyphs);
  if (glyphs.empty()) return;
  flush();
  if (!err) strokeLabelPath(glyphs);
}

// The text of LB, BL and WD: raw bytes up to the label terminator.
std::string HpglState::labelText() {
  std::string text;
  int term = label.terminator;
  for (;;) {
    int c = sc->rawGet();
    if (c < 0) break;
    if (c == 27 && term != 27) {
      // A label left open before a switch back to PCL ends there.
      sc->rawUnget(c);
      break;
    }
    if (c == term) {
      if (!label.terminatorInvisible && text.size() < kMaxLabel) {
        text.push_back(static_cast<char>(c));
      }
      break;
    }
    if (text.size() < kMaxLabel) text.push_back(static_cast<char>(c));
  }
  sc->markEnded();
  return text;
}

void HpglState::defineTerminator() {
  int c = sc->rawGet();
  if (c < 0) {
    sc->markEnded();
    return;
  }
  if (c == ';') {
    label.terminator = 3;
    label.terminatorInvisible = true;
    sc->markEnded();
    return;
  }
  label.terminator = c;
  label.terminatorInvisible = true;
  double mode;
  if (sc->param(&mode)) {
    label.terminatorInvisible = mode != 0;
    sc->finish();
  }
}

void HpglState::symbolModeInstr() {
  int c = sc->rawGet();
  if (c < 0 || c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == 27) {
    if (c == 27) sc->rawUnget(c);
    label.symbol = 0;
    sc->markEnded();
    return;
  }
  label.symbol = c;
  // The usual terminator after the symbol character.
  int d = sc->rawGet();
  if (d != ';') sc->rawUnget(d);
  sc->markEnded();
}

// XT / YT: a tick through the pen position, across the axis it marks; the lengths are
// percentages of the P1-P2 distance in the tick's direction (TL), 0.5 by default.
void HpglState::ticks(bool xAxis) {
  sc->finish();
  if (polygon.active()) return;
  int axis = xAxis ? 1 : 0;
  double span = std::fabs(frame.p2[axis] - frame.p1[axis]);
  double tp = label.tickPlus / 100.0 * span, tn = label.tickMinus / 100.0 * span;
  HpglPath p;
  double a, b;
  frame.toPlot(xAxis ? px : px + tp, xAxis ? py + tp : py, &a, &b);
  p.moveTo(a, b);
  frame.toPlot(xAxis ? px : px - tn, xAxis ? py - tn : py, &a, &b);
  p.lineTo(a, b);
  strokeShape(p);
}

// The label settings and CP: numeric parameters, quoted strings (SD/AD names) skipped.
void HpglState::labelInstruction(int id) {
  double v[16];
  int n = 0;
  bool isString = false;
  for (;;) {
    if (n < 16 && sc->paramOrString(&v[n], &isString)) {
      ++n;
      continue;
    }
    if (isString) continue;
    double dummy;
    if (n >= 16 && sc->param(&dummy)) continue;
    break;
  }
  if (id == hpglId('C', 'P')) {
    HpglLabelGeometry g;
    labelGeometry(&g);
    double pos[2] = {px, py};
    label.carriage(n, v, g, pos, crPoint);
    px = clampCoord(pos[0]);
    py = clampCoord(pos[1]);
    curNeedMove = true;
    return;
  }
  label.apply(id, n, v);
}

}  // namespace vekt
