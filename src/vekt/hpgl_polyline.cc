// Polyline-encoding decoder: numbers are little-endian groups of 6 (or, after '7', 5)
// bits, the last group marked by its range, the sign in the lowest bit.
#include "vekt/hpgl_polyline.h"

#include <algorithm>
#include <cmath>

namespace vekt {

bool HpglPolylineDecoder::push(int c, HpglPolylineEvent* ev) {
  // A set eighth bit means nothing in 7-bit mode, nor on a flag: bytes 128..190 are no
  // digits of the 8-bit encoding.
  if (sevenBit_ || (c >= 128 && c < 191)) c &= 0x7f;
  if (pending_ == 0 && have_ == 0 && shift_ == 0) {
    switch (c) {
      case ':': pending_ = 1; return false;
      case '>': pending_ = 2; return false;
      case '<': up_ = true; return false;
      case '=': abs_ = true; return false;
      case '7': sevenBit_ = true; return false;
      default: break;
    }
  }
  int digit;
  bool last;
  if (sevenBit_) {
    if (c >= 63 && c <= 94) {
      digit = c - 63;
      last = false;
    } else if (c >= 95 && c <= 126) {
      digit = c - 95;
      last = true;
    } else {
      return false;
    }
  } else {
    if (c >= 63 && c <= 126) {
      digit = c - 63;
      last = false;
    } else if (c >= 191 && c <= 254) {
      digit = c - 191;
      last = true;
    } else {
      return false;
    }
  }
  // Digits beyond 40 bits cannot be meant; they are dropped rather than overflow.
  if (shift_ < 40) acc_ |= static_cast<int64_t>(digit) << shift_;
  shift_ += sevenBit_ ? 5 : 6;
  if (!last) return false;
  const int64_t v = (acc_ & 1) ? -(acc_ >> 1) : (acc_ >> 1);
  acc_ = 0;
  shift_ = 0;
  if (pending_ == 1) {
    pending_ = 0;
    ev->kind = HpglPolylineEvent::kPen;
    ev->pen = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(v, 1 << 20)));
    return true;
  }
  if (pending_ == 2) {
    pending_ = 0;
    // Negative fraction bits scale the coordinates up.
    fractionBits_ = static_cast<int>(std::max<int64_t>(-26, std::min<int64_t>(v, 26)));
    return false;
  }
  xy_[have_++] = std::ldexp(static_cast<double>(v), -fractionBits_);
  if (have_ < 2) return false;
  have_ = 0;
  ev->kind = HpglPolylineEvent::kPoint;
  ev->x = xy_[0];
  ev->y = xy_[1];
  ev->penUp = up_;
  ev->absolute = abs_;
  up_ = false;
  abs_ = false;
  return true;
}

}  // namespace vekt
