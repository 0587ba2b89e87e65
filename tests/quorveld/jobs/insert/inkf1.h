// Compares where two renderings put ink: the dark pixels of each as a set, and the F1
// score of the two sets, a pixel counting as matched when the other set has one within
// a small reach (so that a line drawn half a pixel off still matches).
#ifndef QUOR_TESTS_QUORVELD_JOBS_INSERT_INKF1_H
#define QUOR_TESTS_QUORVELD_JOBS_INSERT_INKF1_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QuorTest {

struct Ink {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<bool> dark;
};

// The dark pixels (luminance below half) of an image given as RGB, three bytes a pixel.
inline Ink inkOfRgb(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  Ink ink;
  ink.width = width;
  ink.height = height;
  ink.dark.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < ink.dark.size(); ++i) {
    ink.dark[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2] < 128;
  }
  return ink;
}

// The pixels dark in `a` but not in `b` (same size): what `a` adds.
inline Ink inkWithout(const Ink& a, const Ink& b) {
  Ink d = a;
  for (size_t i = 0; i < d.dark.size(); ++i) d.dark[i] = a.dark[i] && !b.dark[i];
  return d;
}

inline size_t inkCount(const Ink& ink) {
  size_t n = 0;
  for (bool b : ink.dark) n += b;
  return n;
}

// How many dark pixels of `ink` have a dark pixel of `other` within `reach` pixels.
inline size_t inkMatched(const Ink& ink, const Ink& other, int reach) {
  size_t n = 0;
  const int w = static_cast<int>(ink.width), h = static_cast<int>(ink.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!ink.dark[static_cast<size_t>(y) * w + x]) continue;
      bool hit = false;
      for (int dy = -reach; dy <= reach && !hit; ++dy) {
        for (int dx = -reach; dx <= reach && !hit; ++dx) {
          const int u = x + dx, v = y + dy;
          hit = u >= 0 && v >= 0 && u < w && v < h && other.dark[static_cast<size_t>(v) * w + u];
        }
      }
      n += hit;
    }
  }
  return n;
}

// F1 of two ink sets of the same size (1 when both are empty).
inline double inkF1(const Ink& expected, const Ink& got, int reach) {
  const size_t e = inkCount(expected), g = inkCount(got);
  if (e == 0 || g == 0) return e == g ? 1.0 : 0.0;
  const double precision = static_cast<double>(inkMatched(got, expected, reach)) / g;
  const double recall = static_cast<double>(inkMatched(expected, got, reach)) / e;
  return precision + recall == 0 ? 0.0 : 2 * precision * recall / (precision + recall);
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_QUORVELD_JOBS_INSERT_INKF1_H
