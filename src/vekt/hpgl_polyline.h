// Decoder of the HP-GL/2 polyline encoding (PE): flag characters and base-64 or base-32
// numbers turned into pen selections and points, without any other state of the reader.
#ifndef VEKT_HPGL_POLYLINE_H
#define VEKT_HPGL_POLYLINE_H

#include <cstdint>

namespace vekt {

// What one byte of a PE body completed.
struct HpglPolylineEvent {
  enum Kind { kPen, kPoint };
  Kind kind = kPoint;
  int pen = 0;            // kPen: 0..2^20
  double x = 0, y = 0;    // kPoint: user units, finite
  bool penUp = false;     // kPoint: the '<' flag came before it
  bool absolute = false;  // kPoint: the '=' flag came before it
};

class HpglPolylineDecoder {
 public:
  HpglPolylineDecoder() = default;

  // Takes the next byte of a PE body (after "PE", before its terminator). Returns true
  // with *ev set when the byte completes a pen selection or a point; bytes that are no
  // part of the encoding are skipped.
  bool push(int c, HpglPolylineEvent* ev);

 private:
  bool sevenBit_ = false;
  bool up_ = false;
  bool abs_ = false;
  int fractionBits_ = 0;
  int pending_ = 0;  // 0 a coordinate, 1 a pen number, 2 fraction bits
  double xy_[2] = {0, 0};
  int have_ = 0;
  int64_t acc_ = 0;
  int shift_ = 0;
};

}  // namespace vekt

#endif  // VEKT_HPGL_POLYLINE_H
