// Tokeniser of the HPGL reader: instructions, parameters and the PCL/PJL wrappers.
// Reads strictly byte by byte and never puts back more than the one byte it just read,
// so that filters between the file and the reader see the input exactly as consumed.
#include "vekt/hpgl_scanner.h"

#include "vekt/vekt_internal.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace vekt {

namespace {

// Parameters beyond this magnitude carry no meaning for a drawing and would only
// overflow later arithmetic.
constexpr double kMaxParam = 1073741823.0;

// PJL lines are short; longer ones are read to their end but only this much is kept.
constexpr size_t kMaxPjlLine = 256;

// A device-control escape of the old plotters ends at its colon within a few bytes.
constexpr int kMaxDeviceControl = 256;

bool isAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

HpglScanner::HpglScanner(vekt_istream* in, HpglEscapeSink* sink) : in_(in), sink_(sink) {}

HpglScanner::~HpglScanner() { sync(); }

void HpglScanner::sync() {
  if (cur_ != begin_) consumeBuffered(in_, static_cast<size_t>(cur_ - begin_));
  begin_ = cur_ = end_ = nullptr;
}

int HpglScanner::slowGet() {
  sync();
  if (bufferedView(in_, &begin_, &end_)) {
    cur_ = begin_;
    ++count_;
    return *cur_++;
  }
  int c = in_->ops->getc(in_);
  if (c >= 0) {
    ++count_;
  } else {
    eof_ = true;
  }
  return c;
}

void HpglScanner::rawUnget(int c) {
  if (c < 0) return;
  if (cur_ > begin_ && cur_[-1] == static_cast<unsigned char>(c)) {
    --cur_;
    --count_;
    return;
  }
  sync();
  if (in_->ops->ungetc(in_, c) >= 0) --count_;
}

bool HpglScanner::streamError() {
  sync();
  return in_->ops->error(in_) != 0;
}

bool HpglScanner::isSeparator(int c) const {
  return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

int HpglScanner::next(char name[2]) {
  for (;;) {
    int c = heldLetter_;
    if (c >= 0) {
      heldLetter_ = -1;
    } else {
      c = rawGet();
    }
    if (c < 0) return 0;
    if (c == 27) {
      escape();
      continue;
    }
    if (pcl_ || !isAlpha(c)) continue;
    int d = rawGet();
    if (d < 0) return 0;
    if (isAlpha(d)) {
      name[0] = static_cast<char>(c & ~0x20);  // ASCII letters: upper case
      name[1] = static_cast<char>(d & ~0x20);
      ended_ = false;
      return 1;
    }
    rawUnget(d);
  }
}

bool HpglScanner::readNumber(int c, double* v) {
  bool neg = false;
  if (c == '+' || c == '-') {
    neg = c == '-';
    c = rawGet();
  }
  double value = 0;
  while (isDigit(c)) {
    if (value < 1e300) value = value * 10 + (c - '0');
    c = rawGet();
  }
  if (c == '.') {
    double scale = 0.1;
    c = rawGet();
    while (isDigit(c)) {
      if (scale > 1e-300) value += (c - '0') * scale;
      scale *= 0.1;
      c = rawGet();
    }
  }
  if (c == 'e' || c == 'E') {
    // An exponent, as some converters write real numbers; an E followed by a letter is
    // the next instruction, written without a terminator.
    const int e = c;
    c = rawGet();
    if (isDigit(c) || c == '+' || c == '-') {
      bool negExp = false;
      if (c == '+' || c == '-') {
        negExp = c == '-';
        c = rawGet();
      }
      int exponent = 0;
      while (isDigit(c)) {
        if (exponent < 1000) exponent = exponent * 10 + (c - '0');
        c = rawGet();
      }
      if (value != 0) value *= std::pow(10.0, negExp ? -exponent : exponent);
    } else {
      heldLetter_ = e;
    }
  }
  rawUnget(c);
  if (!(value <= kMaxParam)) value = kMaxParam;
  *v = neg ? -value : value;
  return true;
}

bool HpglScanner::paramOrString(double* v, bool* isString) {
  *isString = false;
  if (heldLetter_ >= 0) ended_ = true;
  if (ended_) return false;
  for (;;) {
    int c = rawGet();
    if (c < 0 || c == ';') {
      ended_ = true;
      return false;
    }
    if (isSeparator(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') return readNumber(c, v);
    if (isAlpha(c) || c == 27) {
      rawUnget(c);
      ended_ = true;
      return false;
    }
    if (c == '"') {
      // A quoted string: skipped whole, a doubled quote standing for a quote inside.
      for (;;) {
        c = rawGet();
        if (c < 0) break;
        if (c == '"') {
          int d = rawGet();
          if (d == '"') continue;
          rawUnget(d);
          break;
        }
      }
      *isString = true;
      return false;
    }
    // Any other byte is noise between parameters.
  }
}

bool HpglScanner::param(double* v) {
  bool isString = false;
  for (;;) {
    if (paramOrString(v, &isString)) return true;
    if (!isString) return false;
  }
}

void HpglScanner::finish() {
  double v;
  while (param(&v)) {
  }
}

void HpglScanner::escape() {
  int c = rawGet();
  if (c < 0) return;
  if (c == 'E') {
    sink_->pclReset();
    pcl_ = true;
    return;
  }
  if (c == '.') {
    // Device control of the serial plotters: ESC . letter, some with parameters up to a
    // colon. They only configure the plotter's interface.
    int d = rawGet();
    if (d < 0 || !std::strchr("@HIMNST", d)) {
      if (d == 27) rawUnget(d);
      return;
    }
    for (int i = 0; i < kMaxDeviceControl; ++i) {
      int e = rawGet();
      if (e < 0 || e == ':') return;
      if (e == 27 || isAlpha(e)) {
        rawUnget(e);
        return;
      }
    }
    return;
  }
  if (c >= '!' && c <= '/') {
    parameterizedEscape(c);
    return;
  }
  if (c == 27) rawUnget(c);
  // Two-byte escapes (ESC 9, ESC =, ESC Y, ESC Z ...) have no further bytes.
}

void HpglScanner::parameterizedEscape(int paramChar) {
  int group = 0;
  int c = rawGet();
  if (c >= '`' && c <= '~') {
    group = c;
    c = rawGet();
  }
  for (;;) {
    bool neg = false;
    if (c == '+' || c == '-') {
      neg = c == '-';
      c = rawGet();
    }
    double value = 0;
    while (isDigit(c)) {
      if (value < 1e15) value = value * 10 + (c - '0');
      c = rawGet();
    }
    if (c == '.') {
      c = rawGet();
      while (isDigit(c)) c = rawGet();
    }
    if (neg) value = -value;
    if (c < 0) return;
    const bool last = c >= '@' && c <= '^';
    const bool combined = c >= '`' && c <= '~';
    if (!last && !combined) {
      rawUnget(c);
      return;
    }
    const int term = std::toupper(c);
    const long long n = static_cast<long long>(value);
    if (paramChar == '%' && group == 0) {
      if (term == 'X') {
        // Universal exit: back to the job level, where PJL lines may follow.
        pcl_ = false;
        pjlLines();
        return;
      }
      if (term == 'A') pcl_ = true;
      if (term == 'B') pcl_ = false;
    } else if (paramChar == '*' && group == 'l' && term == 'O') {
      sink_->pclRop('l', static_cast<int>(n));
    } else if (paramChar == '*' && group == 'v' && (term == 'N' || term == 'O')) {
      sink_->pclRop(static_cast<char>(term), static_cast<int>(n));
    } else if (term == 'W' || (paramChar == '&' && group == 'p' && term == 'X')) {
      // Binary payload (raster rows, fonts, patterns, palettes, transparent text).
      skipBytes(n);
      return;
    }
    if (last) return;
    c = rawGet();
  }
}

void HpglScanner::skipBytes(long long n) {
  for (long long i = 0; i < n; ++i) {
    if (rawGet() < 0) return;
  }
}

void HpglScanner::pjlLines() {
  for (;;) {
    int c = rawGet();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = rawGet();
    if (c != '@') {
      rawUnget(c);
      return;
    }
    std::string line;
    for (;;) {
      c = rawGet();
      if (c < 0 || c == '\n') break;
      if (line.size() < kMaxPjlLine) line.push_back(static_cast<char>(std::toupper(c)));
    }
    if (line.find("ENTER") != std::string::npos &&
        line.find("LANGUAGE") != std::string::npos) {
      pcl_ = line.find("HPGL") == std::string::npos && line.find("HP-GL") == std::string::npos;
    }
    if (c < 0) return;
  }
}

}  // namespace vekt
