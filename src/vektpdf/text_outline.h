// Text as outline paths for annotation appearances and page notes: glyph outlines of a
// sans-serif outline font, laid out on one baseline.
#ifndef VEKTPDF_TEXT_OUTLINE_H
#define VEKTPDF_TEXT_OUTLINE_H

#include <memory>
#include <string>

#include "vektpdf/path_sink.h"

namespace vektpdf {

// Adds the outlines of utf8 to the sink's current path, baseline starting at (x, y), font
// size in points, y pointing up; the caller fills them (nonzero rule). Bold selects the
// bold face. Invalid UTF-8 bytes are drawn as "?". Returns 0 or -1. Thread-safe.
int appendTextOutline(PathSink* sink, const std::string& utf8, double x, double y,
                      double size, bool bold);

// Advance width of utf8 at the font size, in points (0 when no font is available).
// Thread-safe.
double measureText(const std::string& utf8, double size, bool bold);

// Measures many texts at one size without setting the font up for each. One owner thread.
class TextMeter {
 public:
  TextMeter(double size, bool bold);
  ~TextMeter();
  TextMeter(const TextMeter&) = delete;
  TextMeter& operator=(const TextMeter&) = delete;

  // Advance width of utf8 in points (0 when no font is available).
  double width(const std::string& utf8);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

// Replaces invalid UTF-8 sequences by "?" and cuts the text at maxBytes.
std::string sanitizeUtf8(const std::string& text, size_t maxBytes);

}  // namespace vektpdf

#endif  // VEKTPDF_TEXT_OUTLINE_H
