// Label character sets and glyph composition. The Hershey stroke font covers ASCII; other
// characters come from the mathematical and Greek faces, or are a base letter with its
// accent drawn as strokes in the font's own units.
#include "vekt/hpgl_charset.h"

#include <cstddef>

#include "vekt/vekt_internal.h"

namespace vekt {

namespace {

// Roman-8 0xA0..0xFF.
const uint16_t kRoman8Upper[96] = {
    0x00A0, 0x00C0, 0x00C2, 0x00C8, 0x00CA, 0x00CB, 0x00CE, 0x00CF,
    0x00B4, 0x02CB, 0x02C6, 0x00A8, 0x02DC, 0x00D9, 0x00DB, 0x20A4,
    0x00AF, 0x00DD, 0x00FD, 0x00B0, 0x00C7, 0x00E7, 0x00D1, 0x00F1,
    0x00A1, 0x00BF, 0x00A4, 0x00A3, 0x00A5, 0x00A7, 0x0192, 0x00A2,
    0x00E2, 0x00EA, 0x00F4, 0x00FB, 0x00E1, 0x00E9, 0x00F3, 0x00FA,
    0x00E0, 0x00E8, 0x00F2, 0x00F9, 0x00E4, 0x00EB, 0x00F6, 0x00FC,
    0x00C5, 0x00EE, 0x00D8, 0x00C6, 0x00E5, 0x00ED, 0x00F8, 0x00E6,
    0x00C4, 0x00EC, 0x00D6, 0x00DC, 0x00C9, 0x00EF, 0x00DF, 0x00D4,
    0x00C1, 0x00C3, 0x00E3, 0x00D0, 0x00F0, 0x00CD, 0x00CC, 0x00D3,
    0x00D2, 0x00D5, 0x00F5, 0x0160, 0x0161, 0x00DA, 0x0178, 0x00FF,
    0x00DE, 0x00FE, 0x00B7, 0x00B5, 0x00B6, 0x00BE, 0x2014, 0x00BC,
    0x00BD, 0x00AA, 0x00BA, 0x00AB, 0x25A0, 0x00BB, 0x00B1, 0x0000,
};

// The ISO 646 national variants: what replaces # $ @ [ \ ] ^ ` { | } ~ (0: unchanged).
const char kNationalPositions[] = "#$@[\\]^`{|}~";
// The chars run parallel to kNationalPositions, one for each of its twelve characters, so both
// must keep the same order. A row with fewer values is filled with zeros: kIsoUk gives one value
// and so replaces only '#'.
struct National {
  HpglCharset set;
  uint16_t chars[12];
};
const National kNational[] = {
    {HpglCharset::kIsoUk, {0xA3}},
    {HpglCharset::kIsoGerman, {0, 0, 0xA7, 0xC4, 0xD6, 0xDC, 0, 0, 0xE4, 0xF6, 0xFC, 0xDF}},
    {HpglCharset::kIsoFrench,
     {0xA3, 0, 0xE0, 0xB0, 0xE7, 0xA7, 0, 0, 0xE9, 0xF9, 0xE8, 0xA8}},
    {HpglCharset::kIsoItalian,
     {0xA3, 0, 0xA7, 0xB0, 0xE7, 0xE9, 0, 0xF9, 0xE0, 0xF2, 0xE8, 0xEC}},
    {HpglCharset::kIsoSpanish, {0xA3, 0, 0xA7, 0xA1, 0xD1, 0xBF, 0, 0, 0xB0, 0xF1, 0xE7, 0}},
    {HpglCharset::kIsoSwedish,
     {0, 0xA4, 0, 0xC4, 0xD6, 0xC5, 0, 0, 0xE4, 0xF6, 0xE5, 0x203E}},
    {HpglCharset::kIsoSwedishNames,
     {0, 0xA4, 0xC9, 0xC4, 0xD6, 0xC5, 0xDC, 0xE9, 0xE4, 0xF6, 0xE5, 0xFC}},
    {HpglCharset::kIsoNorwegian1, {0, 0, 0, 0xC6, 0xD8, 0xC5, 0, 0, 0xE6, 0xF8, 0xE5, 0x203E}},
    {HpglCharset::kIsoNorwegian2, {0xA7, 0, 0, 0xC6, 0xD8, 0xC5, 0, 0, 0xE6, 0xF8, 0xE5, 0}},
    {HpglCharset::kIsoPortuguese, {0, 0, 0xA7, 0xC3, 0xC7, 0xD5, 0, 0, 0xE3, 0xE7, 0xF5, 0xB0}},
    {HpglCharset::kIsoIrv, {0, 0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x203E}},
    {HpglCharset::kJisAscii, {0, 0, 0, 0, 0xA5, 0, 0, 0, 0, 0, 0, 0x203E}},
};

// ---- glyph composition ----------------------------------------------------------------

// Hershey units: capitals from y = -12 to the baseline at 9, small letters from y = -5.
constexpr int kCapTop = -12;
constexpr int kSmallTop = -5;

enum Mark : uint8_t { kNone, kAcute, kGrave, kCirc, kTilde, kDiaer, kRing, kCedilla, kCaron,
                      kSlash, kMacron };

// A base of 0 means that the mark stands alone, without a letter under it.
struct Composed {
  uint16_t cp;
  char base;
  Mark mark;
};

const Composed kComposed[] = {
    {0xC0, 'A', kGrave}, {0xC1, 'A', kAcute}, {0xC2, 'A', kCirc}, {0xC3, 'A', kTilde},
    {0xC4, 'A', kDiaer}, {0xC5, 'A', kRing}, {0xC7, 'C', kCedilla}, {0xC8, 'E', kGrave},
    {0xC9, 'E', kAcute}, {0xCA, 'E', kCirc}, {0xCB, 'E', kDiaer}, {0xCC, 'I', kGrave},
    {0xCD, 'I', kAcute}, {0xCE, 'I', kCirc}, {0xCF, 'I', kDiaer}, {0xD1, 'N', kTilde},
    {0xD2, 'O', kGrave}, {0xD3, 'O', kAcute}, {0xD4, 'O', kCirc}, {0xD5, 'O', kTilde},
    {0xD6, 'O', kDiaer}, {0xD8, 'O', kSlash}, {0xD9, 'U', kGrave}, {0xDA, 'U', kAcute},
    {0xDB, 'U', kCirc}, {0xDC, 'U', kDiaer}, {0xDD, 'Y', kAcute}, {0xE0, 'a', kGrave},
    {0xE1, 'a', kAcute}, {0xE2, 'a', kCirc}, {0xE3, 'a', kTilde}, {0xE4, 'a', kDiaer},
    {0xE5, 'a', kRing}, {0xE7, 'c', kCedilla}, {0xE8, 'e', kGrave}, {0xE9, 'e', kAcute},
    {0xEA, 'e', kCirc}, {0xEB, 'e', kDiaer}, {0xEC, 'i', kGrave}, {0xED, 'i', kAcute},
    {0xEE, 'i', kCirc}, {0xEF, 'i', kDiaer}, {0xF1, 'n', kTilde}, {0xF2, 'o', kGrave},
    {0xF3, 'o', kAcute}, {0xF4, 'o', kCirc}, {0xF5, 'o', kTilde}, {0xF6, 'o', kDiaer},
    {0xF8, 'o', kSlash}, {0xF9, 'u', kGrave}, {0xFA, 'u', kAcute}, {0xFB, 'u', kCirc},
    {0xFC, 'u', kDiaer}, {0xFD, 'y', kAcute}, {0xFF, 'y', kDiaer}, {0x0160, 'S', kCaron},
    {0x0161, 's', kCaron}, {0x0178, 'Y', kDiaer},
    // Spacing accents: the mark alone, over a small letter's height.
    {0x00B4, 0, kAcute}, {0x02CB, 0, kGrave}, {0x02C6, 0, kCirc}, {0x00A8, 0, kDiaer},
    {0x02DC, 0, kTilde}, {0x00AF, 0, kMacron}, {0x00B8, 0, kCedilla},
};

// Characters other Hershey faces hold: face, character there, turned by 180 degrees.
struct Borrowed {
  uint16_t cp;
  // Null takes the character from the face the label itself is drawn in.
  const char* face;
  char c;
  bool turned;
};
const Borrowed kBorrowed[] = {
    {0x00B0, "mathlow", '`', false},  // degree
    {0x00B1, "mathlow", '!', false},  // plus-minus
    {0x00D7, "mathlow", '#', false},  // multiplication
    {0x00B5, "greeks", 'm', false},   // micro
    {0x00A1, nullptr, '!', true},     // inverted exclamation, from the stroke font
    {0x00BF, nullptr, '?', true},     // inverted question
};

using Stroke = std::vector<std::pair<int, int>>;

// Appends the mark's strokes around x = 0, to lie over a base letter drawn about the same axis.
// What is already in `out` stays.
void addMark(Mark mark, bool capital, HpglStrokes* out) {
  if (mark == kNone) return;
  // y grows downwards, so subtracting moves up: t is -14 over a capital and -7 over a small
  // letter, two units clear of the letter's top.
  const int t = (capital ? kCapTop : kSmallTop) - 2;  // the mark's lowest row
  switch (mark) {
    case kAcute: out->push_back({{-1, t}, {2, t - 3}}); break;
    case kGrave: out->push_back({{-2, t - 3}, {1, t}}); break;
    case kCirc: out->push_back({{-3, t}, {0, t - 3}, {3, t}}); break;
    case kCaron: out->push_back({{-3, t - 3}, {0, t}, {3, t - 3}}); break;
    case kTilde:
      out->push_back({{-3, t - 1}, {-2, t - 2}, {-1, t - 2}, {1, t - 1}, {2, t - 1}, {3, t - 2}});
      break;
    case kDiaer:
      // A dot is a stroke of one point. Code that draws these strokes must not skip those without
      // a segment, or the dots vanish.
      out->push_back({{-2, t - 1}});
      out->push_back({{2, t - 1}});
      break;
    case kRing:
      out->push_back({{-1, t - 4}, {1, t - 4}, {2, t - 3}, {2, t - 1}, {1, t}, {-1, t}, {-2, t - 1},
                      {-2, t - 3}, {-1, t - 4}});
      break;
    case kMacron: out->push_back({{-3, t - 1}, {3, t - 1}}); break;
    // The cedilla hangs from the baseline at 9, which capitals and small letters share, so it
    // ignores t.
    case kCedilla: out->push_back({{0, 9}, {1, 11}, {2, 12}, {0, 14}, {-2, 13}}); break;
    case kSlash:
      if (capital) {
        // The bar overshoots the letter by two units at both ends: from 11, below the baseline, to
        // -14, above the capital top.
        out->push_back({{-8, 11}, {8, -14}});
      } else {
        out->push_back({{-6, 10}, {6, -7}});
      }
      break;
    case kNone: break;
  }
}

// The plotter's stick font is sans-serif single-stroke; the heavier face doubles its
// strokes, the italic ones are the data's only slanted faces.
const HersheyFont* faceFont(HpglFace face) {
  // Each list is in order of preference and ends with null, which stops the search below.
  static const char* const kRegular[] = {"futural", "rowmans", "romans", nullptr};
  static const char* const kBold[] = {"futuram", "rowmand", nullptr};
  static const char* const kItalic[] = {"timesi", nullptr};
  static const char* const kBoldItalic[] = {"timesib", "timesi", nullptr};
  const char* const* names = face == HpglFace::kBold         ? kBold
                             : face == HpglFace::kItalic     ? kItalic
                             : face == HpglFace::kBoldItalic ? kBoldItalic
                                                             : kRegular;
  for (; *names; ++names) {
    if (const HersheyFont* f = hersheyFont(*names)) return f;
  }
  // A style with none of its faces present falls back to the regular list. The test keeps the
  // recursion to one step, since the regular call goes on to the first font there is, or null when
  // there are none.
  if (face != HpglFace::kRegular) return faceFont(HpglFace::kRegular);
  const auto& all = hersheyFonts();
  return all.empty() ? nullptr : &all.front();
}

// Points `out` at the font's own glyph instead of copying its strokes, so the font data must
// outlive the glyph. `own` is left alone, which lets callers add strokes on top. When the font is
// null or lacks the character, it returns false with `out` unchanged.
bool fontStrokes(const HersheyFont* font, char c, HpglGlyph* out) {
  const HersheyGlyph* g = font ? font->glyph(static_cast<unsigned char>(c)) : nullptr;
  if (!g) return false;
  out->font = font;
  out->shared = g;
  out->left = g->left;
  out->right = g->right;
  return true;
}

void addBox(HpglGlyph* out) {
  out->own.push_back({{-5, 9}, {5, 9}, {5, kCapTop}, {-5, kCapTop}, {-5, 9}});
  out->left = -7;
  out->right = 7;
}

// Characters drawn from strokes of their own.
bool ownStrokes(uint32_t cp, const HersheyFont* font, HpglGlyph* glyph) {
  HpglStrokes* out = &glyph->own;
  switch (cp) {
    case 0x00A2:  // cent: c with a bar through it
      // Without the base letter the bar alone would be misleading, so nothing is added and the
      // caller goes on to its box.
      if (!fontStrokes(font, 'c', glyph)) return false;
      out->push_back({{0, -8}, {0, 12}});
      return true;
    case 0x00A5:  // yen: Y with two bars
      if (!fontStrokes(font, 'Y', glyph)) return false;
      out->push_back({{-5, -1}, {5, -1}});
      out->push_back({{-5, 3}, {5, 3}});
      return true;
    // Characters made wholly of their own strokes, like this one, leave left and right as they
    // were in the glyph passed in.
    case 0x00B7: out->push_back({{0, -2}}); return true;
    case 0x00F7:  // division
      // The bar lies at y = -2 and the dots five units above and below it, at -7 and 3.
      out->push_back({{-8, -2}, {8, -2}});
      out->push_back({{0, -7}});
      out->push_back({{0, 3}});
      return true;
    case 0x00AB:
      out->push_back({{-1, -6}, {-5, -2}, {-1, 2}});
      out->push_back({{4, -6}, {0, -2}, {4, 2}});
      return true;
    // The mirror image of the case above: each x changes sign and the rows stay the same.
    case 0x00BB:
      out->push_back({{1, -6}, {5, -2}, {1, 2}});
      out->push_back({{-4, -6}, {0, -2}, {-4, 2}});
      return true;
    case 0x2014: out->push_back({{-10, -2}, {10, -2}}); return true;
    case 0x203E: out->push_back({{-8, -15}, {8, -15}}); return true;
    default: return false;
  }
}

}  // namespace

// The numbers here take precedence over symbol-set values, and the two overlap: 37 is Spanish here
// but UK as a symbol set. Only a number without a case of its own is passed on, such as 14, which
// gives kLatin1.
HpglCharset hpglCharsetFromNumber(int number) {
  switch (number) {
    case 6: return HpglCharset::kJisAscii;
    case 7: return HpglCharset::kRomanExt;
    case 9: return HpglCharset::kIsoIrv;
    case 30: return HpglCharset::kIsoSwedish;
    case 31: return HpglCharset::kIsoSwedishNames;
    case 32: return HpglCharset::kIsoNorwegian1;
    case 33: return HpglCharset::kIsoGerman;
    case 34: return HpglCharset::kIsoFrench;
    case 35: return HpglCharset::kIsoUk;
    case 36: return HpglCharset::kIsoItalian;
    case 37: return HpglCharset::kIsoSpanish;
    case 38: return HpglCharset::kIsoPortuguese;
    case 39: return HpglCharset::kIsoNorwegian2;
    case 0: case 1: case 2: case 3: case 4: case 5: case 8: return HpglCharset::kRoman8;
    default:
      // Beyond the numbered sets, HP-GL/2 takes a PCL symbol-set value.
      return hpglCharsetFromSymbolSet(number);
  }
}

// Never fails: an unknown value, a negative one included, gives kRoman8.
HpglCharset hpglCharsetFromSymbolSet(int value) {
  // PCL values are 32 * number + (letter - 64): 8U = 277, 0N = 14, ...
  switch (value) {
    case 14: case 629: return HpglCharset::kLatin1;          // 0N, 19U
    case 37: return HpglCharset::kIsoUk;                     // 1E
    case 39: return HpglCharset::kIsoGerman;                 // 1G
    case 38: return HpglCharset::kIsoFrench;                 // 1F
    case 9: return HpglCharset::kIsoItalian;                 // 0I
    case 83: return HpglCharset::kIsoSpanish;                // 2S
    case 19: return HpglCharset::kIsoSwedish;                // 0S
    case 4: return HpglCharset::kIsoNorwegian1;              // 0D
    case 36: return HpglCharset::kIsoNorwegian2;             // 1D
    case 147: return HpglCharset::kIsoPortuguese;            // 4S
    case 85: return HpglCharset::kIsoIrv;                    // 2U
    case 11: return HpglCharset::kJisAscii;                  // 0K
    case 5: return HpglCharset::kRomanExt;                   // 0E
    default: return HpglCharset::kRoman8;                    // 8U, 0U and the rest
  }
}

// Turns a label byte into the code point that hpglGlyph draws. Control bytes and 127 to 159 give
// 0, for which nothing is drawn.
uint32_t hpglDecode(HpglCharset set, unsigned char c) {
  if (c < 32 || (c >= 127 && c < 160)) return 0;
  if (set == HpglCharset::kLatin1) return c;
  // This set puts the upper half of Roman-8 on the printable ASCII bytes: 0x21 reads entry 1,
  // 0x00C0, as byte 0xA1 does in kRoman8. The space is left out and stays a space.
  if (set == HpglCharset::kRomanExt && c > 32 && c < 127) return kRoman8Upper[c + 128 - 160];
  // The remaining sets, national ones too, share the Roman-8 upper half: 0xC8 reads entry 40,
  // 0x00E0. The checks above keep the index within 0 to 95, and byte 0xFF reads the final 0.
  if (c >= 160) return kRoman8Upper[c - 160];
  for (const National& n : kNational) {
    if (n.set != set) continue;
    // The size less one leaves out the string's closing null, so i stays within the twelve chars.
    for (size_t i = 0; i < sizeof kNationalPositions - 1; ++i) {
      // In kIsoGerman '[' is at position 3 and becomes 0xC4, while '#' finds a 0 there and is
      // returned unchanged at the end.
      if (kNationalPositions[i] == c && n.chars[i] != 0) return n.chars[i];
    }
  }
  return c;
}

// Tries the sources in turn: the face's own ASCII glyph, a composed letter, a borrowed glyph,
// strokes made here, and last the box. It adds to `out` without clearing it, so the caller must
// pass a fresh glyph.
void hpglGlyph(uint32_t cp, HpglFace face, HpglGlyph* out) {
  const HersheyFont* font = faceFont(face);
  if (cp == 0xA0) cp = ' ';
  if (cp == ' ') {
    HpglGlyph space;
    // Only the extents are taken over from a glyph of its own, so a space never carries strokes
    // into `out`.
    if (fontStrokes(font, ' ', &space)) {
      out->left = space.left;
      out->right = space.right;
    }
    return;
  }
  if (cp == 0) return;
  // An ASCII character that the font lacks is not dropped: it goes on through the tables and ends
  // as the box.
  if (cp < 127 && fontStrokes(font, static_cast<char>(cp), out)) return;
  for (const Composed& c : kComposed) {
    if (c.cp != cp) continue;
    bool capital = c.base >= 'A' && c.base <= 'Z';
    if (c.base == 'i') {
      // The accent takes the place of the dot.
      HpglGlyph i;
      // Just the extents come from the font's 'i'. Taking its strokes would bring the dot back, so
      // the stem is drawn here, from the small-letter top to the baseline.
      if (fontStrokes(font, 'i', &i)) {
        out->left = i.left;
        out->right = i.right;
      }
      out->own.push_back({{0, kSmallTop}, {0, 9}});
    } else if (c.base != 0 && !fontStrokes(font, c.base, out)) {
      // Leaves the search before the mark is added, so that no accent appears without its letter.
      break;
    }
    // A mark without a letter has base 0, which is no capital, and so sits at small-letter height.
    addMark(c.mark, capital, &out->own);
    return;
  }
  for (const Borrowed& b : kBorrowed) {
    if (b.cp != cp) continue;
    const HersheyFont* from = b.face ? hersheyFont(b.face) : font;
    if (!fontStrokes(from, b.c, out)) break;
    if (b.turned) {
      // Half-way between the capital top and the baseline stays put.
      out->own = out->font->strokes(*out->shared);
      // The turned copy in `own` replaces the font's glyph. With `shared` still set, the upright
      // character would belong to the glyph as well.
      out->shared = nullptr;
      for (auto& s : out->own) {
        // Negating both axes about y = -1.5 is a half turn: y becomes -3 - y, so the capital top
        // -12 goes to 9 and the baseline 9 to -12.
        for (auto& p : s) p = {-p.first, kCapTop + 9 - p.second};
      }
      // Turning swaps the two sides and their signs: extents of -4 and 6 become -6 and 4. The old
      // left is saved because the next line overwrites it.
      const int left = out->left;
      out->left = -out->right;
      out->right = -left;
    }
    return;
  }
  if (ownStrokes(cp, font, out)) return;
  addBox(out);
}

}  // namespace vekt
