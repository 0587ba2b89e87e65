// HPGL pens: selection, colours and their ranges, widths and width units, and the
// raster operation the drawing's wrappers and MC/TR set.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vekt/hpgl_state.h"

namespace vekt {

namespace {

// Holds each pen's colour and width in a table and passes what changes to the canvas. The
// instruction handlers read parameters, update the table, and flush pending drawing before a
// colour, width or raster operation it depends on changes. Colour and raster operation go to the
// canvas only when they differ from what was last sent, unless forced. Widths stay in the table's
// current unit until widthPlu converts them.
const double kDefaultPalette[8][3] = {
    {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1},
};

void defaultPenColor(int p, double rgb[3]) {
  // Pens above 7 repeat colours 1 to 7 and never reach white: pen 8 gives (7 % 7) + 1 = 1, black.
  int i = p <= 0 ? 0 : ((p - 1) % 7) + 1;
  std::memcpy(rgb, kDefaultPalette[i], sizeof(double) * 3);
}

}  // namespace

void HpglState::pclRop(char which, int value) {
  int r = rop, s = srcT, p = patT;
  if (which == 'l') r = std::max(0, std::min(255, value));
  // Zero turns transparency on here, the reverse of the parameter in transparency().
  if (which == 'N') s = value == 0 ? 1 : 0;
  if (which == 'O') p = value == 0 ? 1 : 0;
  setRop(r, s, p);
  ropFromHpgl = false;
}

void HpglPenTable::resetPalette() {
  for (int i = 0; i < kMaxPens; ++i) defaultPenColor(i, colors_[i]);
}

void HpglPenTable::resetWidths() {
  for (double& w : widths_) w = relativeWidths_ ? 0.1 : 0.35;
}

void HpglPenTable::color(int p, double rgb[3]) const {
  std::memcpy(rgb, colors_[index(p)], sizeof(double) * 3);
}

void HpglPenTable::reset(bool full) {
  setColorRange(nullptr, nullptr);
  if (full) {
    // Must precede resetWidths(), which picks 0.35 or 0.1 by this flag.
    relativeWidths_ = false;
    resetWidths();
    resetPalette();
    pen_ = 1;
  }
}

bool HpglPenTable::setColor(int p, const double* value) {
  if (p < 0 || p >= kMaxPens) return false;
  if (value == nullptr) {
    defaultPenColor(p, colors_[p]);
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    const double range = crHi_[i] - crLo_[i];
    // With the range 0..255, 51 becomes 0.2; a reversed range 255..0 makes it 0.8. A zero-width
    // range gives 0 instead of dividing.
    const double c = range != 0 ? (value[i] - crLo_[i]) / range : 0;
    colors_[p][i] = std::max(0.0, std::min(1.0, c));
  }
  return true;
}

void HpglPenTable::setColorRange(const double* lo, const double* hi) {
  for (int i = 0; i < 3; ++i) {
    crLo_[i] = lo != nullptr ? lo[i] : 0;
    crHi_[i] = hi != nullptr ? hi[i] : 255;
  }
}

bool HpglPenTable::setWidth(int p, double w) {
  if (p < 0 || p >= kMaxPens) return false;
  widths_[p] = std::max(0.0, w);
  return true;
}

void HpglPenTable::setAllWidths(double w) {
  for (double& x : widths_) x = std::max(0.0, w);
}

void HpglPenTable::setRelativeWidths(bool relative) {
  relativeWidths_ = relative;
  resetWidths();
}

void HpglState::updateColor(bool force) {
  double rgb[3];
  currentColor(rgb);
  if (!force && std::memcmp(rgb, sentColor, sizeof rgb) == 0) return;
  flush();
  sendColor();
}

void HpglState::sendColor() {
  double rgb[3];
  currentColor(rgb);
  if (fail(canvas->setColor(rgb))) return;
  // Recorded only after the canvas accepts the colour, so a failed send is not mistaken for the
  // current one.
  std::memcpy(sentColor, rgb, sizeof rgb);
}

void HpglState::setRop(int r, int s, int p) {
  // Until the first report, even values equal to the initial ones go out.
  if (r == rop && s == srcT && p == patT && ropReported) return;
  ropReported = true;
  flush();
  rop = r;
  srcT = s;
  patT = p;
  fail(canvas->setRop(r, s, p));
}

double HpglPenTable::widthPlu(double diag) const {
  double w = widths_[pen_];
  // Relative widths are percentages of diag: 0.1 with a diagonal of 10000 gives 10.
  double plu = relativeWidths_ ? w / 100.0 * diag : w * kPluPerMm;
  // The negated test also turns NaN into 0.
  if (!(plu >= 0)) plu = 0;
  return std::min(plu, 1e7);
}

void HpglState::selectPen(int p) {
  // What was drawn with the pen before goes out with its width and colour.
  if (HpglPenTable::index(p) != pens.pen()) flush();
  pens.select(p);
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
  const int p = static_cast<int>(v[0]);
  // Fewer than four parameters restore this pen's default colour.
  if (!pens.setColor(p, n < 4 ? nullptr : v + 1)) return;
  if (p == pens.pen()) updateColor();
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
  // Pending lines must go out before the table changes, or they would take the new width.
  flush();
  if (onePen) {
    pens.setWidth(static_cast<int>(p), w);
  } else {
    pens.setAllWidths(w);
  }
}

void HpglState::widthUnits() {
  double m = 0;
  if (sc->param(&m)) sc->finish();
  flush();
  // Resets all widths even if the unit stays the same.
  pens.setRelativeWidths(m != 0);
}

void HpglState::colorRange() {
  double v[6];
  const int n = params(v);
  if (n == 6) {
    // Parameters come as low, high pairs per component. Colours already stored are fractions, so a
    // new range leaves them alone.
    const double lo[3] = {v[0], v[2], v[4]}, hi[3] = {v[1], v[3], v[5]};
    pens.setColorRange(lo, hi);
  } else {
    pens.setColorRange(nullptr, nullptr);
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
