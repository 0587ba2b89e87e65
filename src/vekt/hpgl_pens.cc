// HPGL pens: selection, colours and their ranges, widths and width units, and the
// raster operation the drawing's wrappers and MC/TR set.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vekt/hpgl_state.h"

namespace vekt {

namespace {

const double kDefaultPalette[8][3] = {
    {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1},
};

void defaultPenColor(int p, double rgb[3]) {
  int i = p <= 0 ? 0 : ((p - 1) % 7) + 1;
  std::memcpy(rgb, kDefaultPalette[i], sizeof(double) * 3);
}

}  // namespace

void HpglState::pclRop(char which, int value) {
  int r = rop, s = srcT, p = patT;
  if (which == 'l') r = std::max(0, std::min(255, value));
  if (which == 'N') s = value == 0 ? 1 : 0;
  if (which == 'O') p = value == 0 ? 1 : 0;
  setRop(r, s, p);
  ropFromHpgl = false;
}

void HpglPenTable::resetPalette() {
  for (int i = 0; i < kMaxPens; ++i) defaultPenColor(i, colors[i]);
}

void HpglPenTable::resetWidths() {
  for (int i = 0; i < kMaxPens; ++i) widths[i] = wu == 0 ? 0.35 : 0.1;
}

void HpglPenTable::currentColor(double rgb[3]) const {
  std::memcpy(rgb, colors[pen], sizeof(double) * 3);
}

void HpglPenTable::reset(bool full) {
  for (int i = 0; i < 3; ++i) {
    crLo[i] = 0;
    crHi[i] = 255;
  }
  if (full) {
    wu = 0;
    resetWidths();
    resetPalette();
    pen = 1;
  }
}

void HpglState::updateColor(bool force) {
  double rgb[3];
  currentColor(rgb);
  if (!force && std::memcmp(rgb, pens.sentColor, sizeof rgb) == 0) return;
  flush();
  sendColor();
}

void HpglState::sendColor() {
  double rgb[3];
  currentColor(rgb);
  if (fail(canvas->setColor(rgb))) return;
  std::memcpy(pens.sentColor, rgb, sizeof rgb);
}

void HpglState::setRop(int r, int s, int p) {
  if (r == rop && s == srcT && p == patT && ropReported) return;
  ropReported = true;
  flush();
  rop = r;
  srcT = s;
  patT = p;
  fail(canvas->setRop(r, s, p));
}

double HpglPenTable::widthPlu(double diag) const {
  double w = widths[pen];
  double plu = wu == 0 ? w * kPluPerMm : w / 100.0 * diag;
  if (!(plu >= 0)) plu = 0;
  return std::min(plu, 1e7);
}

void HpglState::selectPen(int p) {
  if (p < 0) p = 0;
  if (p >= kMaxPens) p = ((p - 1) % (kMaxPens - 1)) + 1;
  if (p != pens.pen) flush();
  pens.pen = p;
  updateColor();
}

void HpglState::penColor() {
  double v[4];
  int n = params(v);
  if (n == 0) {
    pens.resetPalette();
    updateColor();
    return;
  }
  int p = static_cast<int>(v[0]);
  if (p < 0 || p >= kMaxPens) return;
  if (n < 4) {
    defaultPenColor(p, pens.colors[p]);
  } else {
    for (int i = 0; i < 3; ++i) {
      double range = pens.crHi[i] - pens.crLo[i];
      double c = range != 0 ? (v[i + 1] - pens.crLo[i]) / range : 0;
      pens.colors[p][i] = std::max(0.0, std::min(1.0, c));
    }
  }
  if (p == pens.pen) updateColor();
}

void HpglState::penWidth() {
  double w, p;
  if (!sc->param(&w)) {
    flush();
    pens.resetWidths();
    return;
  }
  bool onePen = sc->param(&p);
  sc->finish();
  flush();
  w = std::max(0.0, w);
  if (onePen) {
    int i = static_cast<int>(p);
    if (i >= 0 && i < kMaxPens) pens.widths[i] = w;
  } else {
    for (double& x : pens.widths) x = w;
  }
}

void HpglState::widthUnits() {
  double m = 0;
  if (sc->param(&m)) sc->finish();
  flush();
  pens.wu = m != 0 ? 1 : 0;
  pens.resetWidths();
}

void HpglState::colorRange() {
  double v[6];
  int n = params(v);
  for (int i = 0; i < 3; ++i) {
    pens.crLo[i] = n == 6 ? v[2 * i] : 0;
    pens.crHi[i] = n == 6 ? v[2 * i + 1] : 255;
  }
}

void HpglState::transparency() {
  double m = 1;
  if (sc->param(&m)) sc->finish();
  setRop(rop, m != 0 ? 1 : 0, patT);
  ropFromHpgl = true;
}

void HpglState::mergeControl() {
  double m = 0, r = 252;
  bool hasMode = sc->param(&m);
  bool hasRop = hasMode && sc->param(&r);
  sc->finish();
  // An opcode outside 0..255 makes the instruction void.
  if (hasMode && m != 0 && hasRop && !(r >= 0 && r <= 255)) return;
  const int newRop = (!hasMode || m == 0 || !hasRop) ? 252 : static_cast<int>(r);
  setRop(newRop, srcT, patT);
  ropFromHpgl = true;
}

}  // namespace vekt
