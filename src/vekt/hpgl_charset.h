// Character sets of HPGL labels: which character a label byte stands for under the
// selected standard or alternate set, and the strokes that draw it from the Hershey data.
#ifndef VEKT_HPGL_CHARSET_H
#define VEKT_HPGL_CHARSET_H

#include <cstdint>
#include <utility>
#include <vector>

#include "vekt/vekt_internal.h"

namespace vekt {

// A character set as labels use it; made from CS/CA numbers or SD/AD symbol-set values.
enum class HpglCharset : uint8_t {
  kRoman8,     // ASCII with HP Roman-8 in the upper half (the default)
  kRomanExt,   // HP Roman extension: 7-bit codes for Roman-8's upper half
  kLatin1,     // ISO 8859-1 (also for Windows Latin 1)
  kIsoUk,
  kIsoGerman,
  kIsoFrench,
  kIsoItalian,
  kIsoSpanish,
  kIsoSwedish,
  kIsoSwedishNames,
  kIsoNorwegian1,
  kIsoNorwegian2,
  kIsoPortuguese,
  kIsoIrv,
  kJisAscii,
};

// The set a CS or CA instruction selects by its character set number.
HpglCharset hpglCharsetFromNumber(int number);
// The set an SD or AD symbol-set value (PCL numbering, e.g. 277 Roman-8, 14 Latin 1)
// selects.
HpglCharset hpglCharsetFromSymbolSet(int value);

// The Unicode character that byte c (32..255) stands for in set; 0 for none.
uint32_t hpglDecode(HpglCharset set, unsigned char c);

// Strokes of a glyph in Hershey units (x around the cell's centre, y down, baseline at
// y = 9, capitals 21 units tall).
using HpglStrokes = std::vector<std::vector<std::pair<int, int>>>;

// A glyph: its strokes and its left and right edges (the advance of proportional text).
struct HpglGlyph {
  const HersheyFont* font = nullptr;     // the face of `shared`
  const HersheyGlyph* shared = nullptr;  // a face's own glyph, whose strokes are not copied
  HpglStrokes own;                       // strokes made for this character
  int left = -8, right = 8;

  // Calls f(stroke) with each stroke as a list of points: the face's, then its own.
  template <typename F>
  void forEachStroke(F f) const {
    if (shared) {
      std::vector<std::pair<int, int>> stroke;
      font->forEachStroke(*shared, [&](const HersheyPoint* p, size_t n) {
        stroke.clear();
        for (size_t i = 0; i < n; ++i) stroke.emplace_back(p[i].x, p[i].y);
        f(stroke);
      });
    }
    for (const auto& s : own) f(s);
  }
};

// Weight and posture of label text (SD/AD): bold and italic are the Hershey data's
// heavier and italic faces, where it has them.
enum class HpglFace : uint8_t { kRegular, kBold, kItalic, kBoldItalic };

// The glyph that draws character cp in face: the stroke font's own glyph, a glyph of
// another Hershey face, or a letter composed with its accent. A character none of them
// has is a box of the cell's size. Spaces give no strokes.
void hpglGlyph(uint32_t cp, HpglFace face, HpglGlyph* out);

}  // namespace vekt

#endif  // VEKT_HPGL_CHARSET_H
