// Tokeniser of the HPGL reader: turns the input stream, read one byte at a time with at
// most one byte put back, into two-letter instructions and their parameters, and deals
// with the PCL and PJL wrappers around HP-GL/2 on the way.
#ifndef VEKT_HPGL_SCANNER_H
#define VEKT_HPGL_SCANNER_H

#include <cstdint>
#include <string>

#include "vekt.h"

namespace vekt {

// What the wrappers around the graphics say that the interpreter has to know about.
class HpglEscapeSink {
 public:
  virtual ~HpglEscapeSink() = default;
  // A PCL reset (ESC E) or an HP-GL/2 entry from PCL with a reset of the graphics state.
  virtual void pclReset() = 0;
  // PCL raster-operation escapes: which is 'l' for ESC*l#O (raster operation), 'N' for
  // ESC*v#N (source transparency) and 'O' for ESC*v#O (pattern transparency).
  virtual void pclRop(char which, int value) = 0;
};

class HpglScanner {
 public:
  HpglScanner(vekt_istream* in, HpglEscapeSink* sink);
  ~HpglScanner();
  HpglScanner(const HpglScanner&) = delete;
  HpglScanner& operator=(const HpglScanner&) = delete;

  // Reads up to the next instruction. Returns 1 with its upper-case mnemonic in name[0..1],
  // 0 at the end of the input. Escapes and non-graphics bytes on the way are handled or
  // skipped.
  int next(char name[2]);

  // Next numeric parameter of the current instruction: true with *v set, false when the
  // instruction has no further parameter (its terminator was consumed, or the start of
  // the next instruction was put back). Values are clamped to a sane range.
  bool param(double* v);
  // As param, for parameters that may be quoted strings (BP, CO, SD's names...): a string
  // parameter is skipped and reported as absent through *isString.
  bool paramOrString(double* v, bool* isString);
  // Consumes what is left of the current instruction's parameters.
  void finish();
  // True once the current instruction's parameter list has ended.
  bool ended() const { return ended_; }

  // Raw access for instructions with their own syntax (LB, DT, SM, PE). rawGet returns
  // -1 at the end.
  int rawGet() {
    if (cur_ < end_) {
      ++count_;
      return *cur_++;
    }
    return slowGet();
  }
  void rawUnget(int c);
  // Marks the current instruction's parameter list as ended (after raw parsing).
  void markEnded() { ended_ = true; }

  // Stream state.
  bool streamError();
  uint64_t bytesRead() const { return count_; }

 private:
  int slowGet();
  // Tells the stream how much of its buffered view was read.
  void sync();
  bool isSeparator(int c) const;
  bool readNumber(int first, double* v);
  void escape();
  void parameterizedEscape(int paramChar);
  void pjlLines();
  void skipBytes(long long n);

  vekt_istream* in_;
  // The stream's unread bytes, read here without a call per byte: [begin_, end_), of
  // which [begin_, cur_) are read and not yet reported to the stream.
  const unsigned char* begin_ = nullptr;
  const unsigned char* cur_ = nullptr;
  const unsigned char* end_ = nullptr;
  HpglEscapeSink* sink_;
  uint64_t count_ = 0;
  bool pcl_ = false;   // PCL text mode: bytes that are not escapes are not graphics
  bool ended_ = true;  // current instruction has no more parameters
  bool eof_ = false;
  // The first letter of the next instruction, read as a possible exponent: -1 when none.
  int heldLetter_ = -1;
};

}  // namespace vekt

#endif  // VEKT_HPGL_SCANNER_H
