// The FFT image: radix-4 steps (after one radix-2 stage where needed) with twiddles from
// the sine recurrences, run on blocks of rows or columns copied into a cache-resident
// buffer, so that every butterfly works on several independent lines in vector registers.
#include "fftimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <vector>

#include "pngreader.h"
#include "quorexception.h"
#include "quorlog.h"
#include "vekt.h"

namespace Quorvel {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kAlignment = 64;

// Ink weights of red, green and blue: 0.34375, 0.5 and 0.15625 of 1/255.
constexpr double kInkRed = 0.0013480392156862745;
constexpr double kInkGreen = 0.00196078431372549;
constexpr double kInkBlue = 0.0006127450980392157;

// Lines transformed together: several vector registers' worth, as long as a block stays
// within the second-level cache. Columns are far apart in memory and gain from many
// lanes; rows, read whole and untangled afterwards, from fewer.
constexpr unsigned kMaxLanes = 16;
constexpr unsigned kMaxRowLanes = 8;
constexpr std::size_t kBlockBytes = 512 * 1024;
// The early butterfly stages work on chunks of a block of at most this size, which stay
// in the first-level cache.
constexpr std::size_t kChunkBytes = 16 * 1024;

// The candidate set of the peak search holds at most this many pixels.
constexpr std::size_t kMaxCandidates = 256;

double whiteOverEstimation = 1.0;

// Twiddles w_j = exp(i * sign * 2 pi * j / length), j < count, built by the sine
// recurrence from w_0 = 1, as (real, imaginary) pairs.
void recurrenceTwiddles(int sign, double length, std::size_t count, double* out) {
  const double theta = sign * kTwoPi / length;
  const double half = std::sin(0.5 * theta);
  const double wpr = -2.0 * half * half;
  const double wpi = std::sin(theta);
  double wr = 1.0;
  double wi = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    out[2 * j] = wr;
    out[2 * j + 1] = wi;
    const double old = wr;
    wr = wr + (wr * wpr - wi * wpi);
    wi = wi + (wi * wpr + old * wpi);
  }
}

// Cache-line aligned scratch doubles.
class FFTImageScratch {
 public:
  explicit FFTImageScratch(std::size_t count)
      : values_(new (std::align_val_t(kAlignment)) double[count]) {}
  ~FFTImageScratch() { ::operator delete[](values_, std::align_val_t(kAlignment)); }
  FFTImageScratch(const FFTImageScratch&) = delete;
  FFTImageScratch& operator=(const FFTImageScratch&) = delete;
  double* get() { return values_; }

 private:
  double* values_;
};

// The plan of a radix-2 transform of n points: bit-reversal order and the twiddles of
// every butterfly stage (stage L, L = 2 .. n, holds L/2 values from index L/2 - 1).
struct LinePlan {
  LinePlan(std::size_t points, int direction)
      : n(points), sign(direction), reversed(points), twiddles(2 * points) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t r = 0;
      for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[i] = static_cast<uint32_t>(r);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
      recurrenceTwiddles(direction, static_cast<double>(len), len / 2, stage(len));
    }
  }
  double* stage(std::size_t len) { return &twiddles[2 * (len / 2 - 1)]; }
  const double* stage(std::size_t len) const { return &twiddles[2 * (len / 2 - 1)]; }

  std::size_t n;
  int sign;
  std::vector<uint32_t> reversed;
  std::vector<double> twiddles;
};

// A block holds n points; a point is a lane vector of real parts followed by one of
// imaginary parts, every lane an independent line of the transform. The lane vector is
// four doubles (the vector registers do each operation on all of them at once), or
// fewer for images too small to give four lines.
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes2 __attribute__((vector_size(16)));
typedef long long Select4 __attribute__((vector_size(32)));
typedef long long Select2 __attribute__((vector_size(16)));

// Lane shuffles: GCC and clang spell them differently (the fuzz builds use clang).
#if defined(__clang__)
#define QUOR_FFT_SHUFFLE(a, b, MaskType, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QUOR_FFT_SHUFFLE(a, b, MaskType, ...) __builtin_shuffle(a, b, MaskType{__VA_ARGS__})
#endif

// Kernels are inlined into one entry per instruction set, so that each entry is compiled
// whole for its own vector width.
#define QUOR_FFT_INLINE inline __attribute__((always_inline))

// One radix-2 butterfly on lane vectors: b := a - w b, a := a + w b.
template <typename T>
QUOR_FFT_INLINE void butterfly(T& ar, T& ai, T& br, T& bi, const double* w) {
  const T tr = w[0] * br - w[1] * bi;
  const T ti = w[0] * bi + w[1] * br;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// Two stages, L and 2L, over four points at once (a radix-4 butterfly): the operations
// of two radix-2 passes (b := a - w b, a := a + w b), in half the trips through the
// block. The twiddle of the second pair of stage 2L is that of the first times i * sign,
// which costs no multiplication. A point is M lane vectors of real parts followed by M
// of imaginary parts.
template <typename T, unsigned M, int kSign>
QUOR_FFT_INLINE void butterfly4(T* p0, T* p1, T* p2, T* p3, const double* w1, const double* w2) {
  for (unsigned m = 0; m < M; ++m) {
    T r0 = p0[m], i0 = p0[M + m];
    T r1 = p1[m], i1 = p1[M + m];
    T r2 = p2[m], i2 = p2[M + m];
    T r3 = p3[m], i3 = p3[M + m];
    butterfly(r0, i0, r1, i1, w1);
    butterfly(r2, i2, r3, i3, w1);
    butterfly(r0, i0, r2, i2, w2);
    p0[m] = r0;
    p0[M + m] = i0;
    p2[m] = r2;
    p2[M + m] = i2;
    const T tr = w2[0] * r3 - w2[1] * i3;
    const T ti = w2[0] * i3 + w2[1] * r3;
    if (kSign > 0) {  // i * t = (-ti, tr)
      p3[m] = r1 + ti;
      p3[M + m] = i1 - tr;
      p1[m] = r1 - ti;
      p1[M + m] = i1 + tr;
    } else {  // -i * t = (ti, -tr)
      p3[m] = r1 - ti;
      p3[M + m] = i1 + tr;
      p1[m] = r1 + ti;
      p1[M + m] = i1 - tr;
    }
  }
}

// One radix-2 stage of length len over n points.
template <typename T, unsigned M>
QUOR_FFT_INLINE void radix2Stage(T* block, std::size_t n, std::size_t len, const LinePlan& plan) {
  constexpr std::size_t kPoint = 2 * M;
  if (len == 2) {  // the twiddle is exactly 1
    for (T* a = block; a < block + n * kPoint; a += 2 * kPoint) {
      for (unsigned part = 0; part < kPoint; ++part) {
        const T x = a[part];
        const T y = a[kPoint + part];
        a[kPoint + part] = x - y;
        a[part] = x + y;
      }
    }
    return;
  }
  const std::size_t half = len / 2;
  const double* w = plan.stage(len);
  for (std::size_t g = 0; g < n; g += len) {
    for (std::size_t j = 0; j < half; ++j) {
      T* a = block + (g + j) * kPoint;
      T* b = a + half * kPoint;
      for (unsigned m = 0; m < M; ++m) butterfly(a[m], a[M + m], b[m], b[M + m], w + 2 * j);
    }
  }
}

// Stages first, 2 first, ..., last over n points: one radix-2 stage when their number is
// odd, then radix-4 steps.
template <typename T, unsigned M, int kSign>
QUOR_FFT_INLINE void runStages(T* block, std::size_t n, std::size_t first, std::size_t last,
                               const LinePlan& plan) {
  constexpr std::size_t kPoint = 2 * M;
  unsigned count = 1;
  while ((first << count) <= last) ++count;
  std::size_t len = first;
  if (count % 2 == 1) {
    radix2Stage<T, M>(block, n, len, plan);
    len *= 2;
  }
  for (; len * 2 <= last; len *= 4) {
    const std::size_t half = len / 2;
    const double* w1 = plan.stage(len);
    const double* w2 = plan.stage(2 * len);
    for (std::size_t g = 0; g < n; g += 2 * len) {
      T* base = block + g * kPoint;
      for (std::size_t j = 0; j < half; ++j) {
        T* p0 = base + j * kPoint;
        butterfly4<T, M, kSign>(p0, p0 + half * kPoint, p0 + len * kPoint,
                                p0 + (len + half) * kPoint, w1 + 2 * j, w2 + 2 * j);
      }
    }
  }
}

// The butterfly stages of a block of n points already in bit-reversed order. The early
// stages run chunk by chunk while a chunk stays in the first-level cache; the later
// ones over the whole block.
template <typename T, unsigned M, int kSign>
QUOR_FFT_INLINE void transformBlockSigned(T* block, const LinePlan& plan) {
  constexpr std::size_t kPoint = 2 * M;
  const std::size_t n = plan.n;
  if (n < 2) return;
  std::size_t chunk = 2;
  while (chunk < n && 2 * chunk * kPoint * sizeof(T) <= kChunkBytes) chunk *= 2;
  for (std::size_t c = 0; c < n; c += chunk) {
    runStages<T, M, kSign>(block + c * kPoint, chunk, 2, chunk, plan);
  }
  if (chunk < n) runStages<T, M, kSign>(block, n, 2 * chunk, n, plan);
}

template <typename T, unsigned M>
QUOR_FFT_INLINE void transformBlock(T* block, const LinePlan& plan) {
  if (plan.sign > 0) {
    transformBlockSigned<T, M, 1>(block, plan);
  } else {
    transformBlockSigned<T, M, -1>(block, plan);
  }
}

// Separates the two real transforms interleaved in the complex one (forward) or
// interleaves them again (inverse), one pair of rows y and H - y at a time. Forward, the
// values at column W/2 are taken from column 0 as the complex transform left them.
class Untangler {
 public:
  Untangler(double* data, double* nyquist, std::size_t width, std::size_t height, int sign)
      : data_(data),
        nyquist_(nyquist),
        width_(width),
        height_(height),
        forward_(sign > 0),
        c2_(-0.5 * sign),
        realTwiddles_(2 * (width / 4 + 1)),
        imaginaryTwiddles_(2 * (width / 4 + 1)) {
    std::vector<double> w(2 * (width / 4 + 1));
    recurrenceTwiddles(sign, static_cast<double>(width), width / 4, w.data());
    for (std::size_t k = 0; k < width / 4; ++k) {
      realTwiddles_[2 * k] = realTwiddles_[2 * k + 1] = w[2 * k];
      imaginaryTwiddles_[2 * k] = -w[2 * k + 1];
      imaginaryTwiddles_[2 * k + 1] = w[2 * k + 1];
    }
  }

  // Rows y and (H - y) mod H, for y <= H / 2; with kWide two columns per vector.
  template <bool kWide>
  QUOR_FFT_INLINE void rows(std::size_t y) const {
    constexpr double c1 = 0.5;
    const double c2 = c2_;
    const std::size_t y2 = (height_ - y) % height_;
    double* row = data_ + y * width_;
    double* row2 = data_ + y2 * width_;

    // Column 0 against column W/2 of the mirrored row.
    const double* edge = forward_ ? row2 : nyquist_ + 2 * y2;
    const double* edge2 = forward_ ? row : nyquist_ + 2 * y;
    const double a = row[0], b = row[1], p = edge[0], q = edge[1];
    const double a2 = row2[0], b2 = row2[1], p2 = edge2[0], q2 = edge2[1];
    double h1r = c1 * (a + p), h1i = c1 * (b - q);
    double h2i = c2 * (a - p), h2r = -c2 * (b + q);
    row[0] = h1r + h2r;
    row[1] = h1i + h2i;
    nyquist_[2 * y2] = h1r - h2r;
    nyquist_[2 * y2 + 1] = h2i - h1i;
    if (y2 != y) {
      h1r = c1 * (a2 + p2);
      h1i = c1 * (b2 - q2);
      h2i = c2 * (a2 - p2);
      h2r = -c2 * (b2 + q2);
      row2[0] = h1r + h2r;
      row2[1] = h1i + h2i;
      nyquist_[2 * y] = h1r - h2r;
      nyquist_[2 * y + 1] = h2i - h1i;
    }

    // Columns k and W/2 - k; column W/4 is its own partner and stays as it is. With P =
    // w * h2: column k := h1 + P, column W/2 - k := conj(h1 - P). Wide vectors take two
    // k at a time (and the two partners in reverse order), narrow ones one.
    const std::size_t quarter = width_ / 4;
    for (int pass = 0; pass < (y2 != y ? 2 : 1); ++pass) {
      double* first = pass == 0 ? row : row2;
      double* second = pass == 0 ? row2 : row;
      std::size_t k = 1;
      if (kWide) {
        const Lanes4 half = {c1, c1, c1, c1};
        const Lanes4 conjugate = {1.0, -1.0, 1.0, -1.0};
        const Lanes4 rotate = {-c2, c2, -c2, c2};
        for (; k + 1 < quarter; k += 2) {
          double* f = first + 2 * k;
          double* s = second + width_ - 2 * k - 2;
          Lanes4 fv, sv, wr, wi;
          std::memcpy(&fv, f, sizeof fv);
          std::memcpy(&sv, s, sizeof sv);
          std::memcpy(&wr, &realTwiddles_[2 * k], sizeof wr);
          std::memcpy(&wi, &imaginaryTwiddles_[2 * k], sizeof wi);
          sv = QUOR_FFT_SHUFFLE(sv, sv, Select4, 2, 3, 0, 1);
          const Lanes4 sc = sv * conjugate;
          const Lanes4 h1 = half * (fv + sc);
          const Lanes4 d = fv - sc;
          const Lanes4 h2 = rotate * QUOR_FFT_SHUFFLE(d, d, Select4, 1, 0, 3, 2);
          const Lanes4 product = wr * h2 + wi * QUOR_FFT_SHUFFLE(h2, h2, Select4, 1, 0, 3, 2);
          fv = h1 + product;
          sv = (h1 - product) * conjugate;
          sv = QUOR_FFT_SHUFFLE(sv, sv, Select4, 2, 3, 0, 1);
          std::memcpy(f, &fv, sizeof fv);
          std::memcpy(s, &sv, sizeof sv);
        }
      } else {
        const Lanes2 half = {c1, c1};
        const Lanes2 conjugate = {1.0, -1.0};
        const Lanes2 rotate = {-c2, c2};
        for (; k < quarter; ++k) {
          double* f = first + 2 * k;
          double* s = second + width_ - 2 * k;
          Lanes2 fv, sv, wr, wi;
          std::memcpy(&fv, f, sizeof fv);
          std::memcpy(&sv, s, sizeof sv);
          std::memcpy(&wr, &realTwiddles_[2 * k], sizeof wr);
          std::memcpy(&wi, &imaginaryTwiddles_[2 * k], sizeof wi);
          const Lanes2 sc = sv * conjugate;
          const Lanes2 h1 = half * (fv + sc);
          const Lanes2 d = fv - sc;
          const Lanes2 h2 = rotate * QUOR_FFT_SHUFFLE(d, d, Select2, 1, 0);
          const Lanes2 product = wr * h2 + wi * QUOR_FFT_SHUFFLE(h2, h2, Select2, 1, 0);
          fv = h1 + product;
          sv = (h1 - product) * conjugate;
          std::memcpy(f, &fv, sizeof fv);
          std::memcpy(s, &sv, sizeof sv);
        }
      }
      for (; k < quarter; ++k) {
        const double wr = realTwiddles_[2 * k], wi = imaginaryTwiddles_[2 * k + 1];
        double* f = first + 2 * k;
        double* s = second + width_ - 2 * k;
        h1r = c1 * (f[0] + s[0]);
        h1i = c1 * (f[1] - s[1]);
        h2i = c2 * (f[0] - s[0]);
        h2r = -c2 * (f[1] + s[1]);
        f[0] = h1r + wr * h2r - wi * h2i;
        f[1] = h1i + wr * h2i + wi * h2r;
        s[0] = h1r - wr * h2r + wi * h2i;
        s[1] = -h1i + wr * h2i + wi * h2r;
      }
    }
  }

  // The pairs of rows among the `count` rows in `list` (each pair listed whole).
  template <bool kWide>
  QUOR_FFT_INLINE void group(const uint32_t* list, std::size_t count) const {
    for (std::size_t c = 0; c < count; ++c) {
      if (list[c] <= height_ / 2) rows<kWide>(list[c]);
    }
  }

  std::size_t height() const { return height_; }
  bool forward() const { return forward_; }

 private:
  double* data_;
  double* nyquist_;
  std::size_t width_;   // real values per row
  std::size_t height_;
  bool forward_;
  double c2_;
  // The W/4 twiddles of the sine recurrence, as (wr, wr) and (-wi, wi) pairs.
  std::vector<double> realTwiddles_;
  std::vector<double> imaginaryTwiddles_;
};

// Moving lines between the complex array (interleaved real and imaginary parts) and a
// block. Two lanes at a time: an element of two rows, or two neighbouring elements of
// one row, make the real and the imaginary vector by a 2 x 2 transpose. A point of M
// vectors per part takes 2M lines.
template <unsigned M>
struct NarrowCopy {
  static QUOR_FFT_INLINE void transpose(const Lanes2& x0, const Lanes2& x1, Lanes2* re,
                                        Lanes2* im) {
    *re = QUOR_FFT_SHUFFLE(x0, x1, Select2, 0, 2);
    *im = QUOR_FFT_SHUFFLE(x0, x1, Select2, 1, 3);
  }
  static QUOR_FFT_INLINE Lanes2 load(const double* p) {
    Lanes2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static QUOR_FFT_INLINE void store(double* p, const Lanes2& v) { std::memcpy(p, &v, sizeof v); }

  // Point of the block := the element at doubles `at` of 2M rows.
  static QUOR_FFT_INLINE void fromRows(Lanes2* point, double* const* rows, std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      transpose(load(rows[2 * m] + at), load(rows[2 * m + 1] + at), point + m, point + M + m);
    }
  }
  static QUOR_FFT_INLINE void toRows(const Lanes2* point, double* const* rows, std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      Lanes2 x0, x1;
      transpose(point[m], point[M + m], &x0, &x1);
      store(rows[2 * m] + at, x0);
      store(rows[2 * m + 1] + at, x1);
    }
  }
  static QUOR_FFT_INLINE void fromRowsPair(Lanes2* first, Lanes2* second, double* const* rows,
                                           std::size_t at) {
    fromRows(first, rows, at);
    fromRows(second, rows, at + 2);
  }
  static QUOR_FFT_INLINE void toRowsPair(const Lanes2* points, double* const* rows,
                                         std::size_t at) {
    toRows(points, rows, at);
    toRows(points + 2 * M, rows, at + 2);
  }
  // Point of the block := 2M neighbouring elements of one row.
  static QUOR_FFT_INLINE void fromRow(Lanes2* point, const double* row) {
    for (unsigned m = 0; m < M; ++m) {
      transpose(load(row + 4 * m), load(row + 4 * m + 2), point + m, point + M + m);
    }
  }
  static QUOR_FFT_INLINE void toRow(const Lanes2* point, double* row) {
    for (unsigned m = 0; m < M; ++m) {
      Lanes2 x0, x1;
      transpose(point[m], point[M + m], &x0, &x1);
      store(row + 4 * m, x0);
      store(row + 4 * m + 2, x1);
    }
  }
};

// One lane: the columns of an image two values wide.
struct ScalarCopy {
  static QUOR_FFT_INLINE void fromRow(double* point, const double* row) {
    point[0] = row[0];
    point[1] = row[1];
  }
  static QUOR_FFT_INLINE void toRow(const double* point, double* row) {
    row[0] = point[0];
    row[1] = point[1];
  }
};

// Four lanes at a time: (real, imaginary) pairs are split into a real and an imaginary
// vector by two shuffles each way. A point of M vectors per part takes 4M lines.
template <unsigned M>
struct WideCopy {
  static QUOR_FFT_INLINE void split(const Lanes4& a, const Lanes4& b, Lanes4* re, Lanes4* im) {
    *re = QUOR_FFT_SHUFFLE(a, b, Select4, 0, 2, 4, 6);
    *im = QUOR_FFT_SHUFFLE(a, b, Select4, 1, 3, 5, 7);
  }
  static QUOR_FFT_INLINE void fromRows(Lanes4* point, double* const* rows, std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      double* const* r = rows + 4 * m;
      split(Lanes4{r[0][at], r[0][at + 1], r[1][at], r[1][at + 1]},
            Lanes4{r[2][at], r[2][at + 1], r[3][at], r[3][at + 1]}, point + m, point + M + m);
    }
  }
  static QUOR_FFT_INLINE void toRows(const Lanes4* point, double* const* rows, std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      const Lanes4 a = QUOR_FFT_SHUFFLE(point[m], point[M + m], Select4, 0, 4, 1, 5);
      const Lanes4 b = QUOR_FFT_SHUFFLE(point[m], point[M + m], Select4, 2, 6, 3, 7);
      double* const* r = rows + 4 * m;
      std::memcpy(r[0] + at, &a, 2 * sizeof(double));
      std::memcpy(r[1] + at, reinterpret_cast<const double*>(&a) + 2, 2 * sizeof(double));
      std::memcpy(r[2] + at, &b, 2 * sizeof(double));
      std::memcpy(r[3] + at, reinterpret_cast<const double*>(&b) + 2, 2 * sizeof(double));
    }
  }
  // Rows (x0 .. x3) of a 4 x 4 matrix become its columns.
  static QUOR_FFT_INLINE void transpose(const Lanes4& x0, const Lanes4& x1, const Lanes4& x2,
                                        const Lanes4& x3, Lanes4* y0, Lanes4* y1, Lanes4* y2,
                                        Lanes4* y3) {
    const Lanes4 t0 = QUOR_FFT_SHUFFLE(x0, x1, Select4, 0, 4, 2, 6);
    const Lanes4 t1 = QUOR_FFT_SHUFFLE(x0, x1, Select4, 1, 5, 3, 7);
    const Lanes4 t2 = QUOR_FFT_SHUFFLE(x2, x3, Select4, 0, 4, 2, 6);
    const Lanes4 t3 = QUOR_FFT_SHUFFLE(x2, x3, Select4, 1, 5, 3, 7);
    *y0 = QUOR_FFT_SHUFFLE(t0, t2, Select4, 0, 1, 4, 5);
    *y1 = QUOR_FFT_SHUFFLE(t1, t3, Select4, 0, 1, 4, 5);
    *y2 = QUOR_FFT_SHUFFLE(t0, t2, Select4, 2, 3, 6, 7);
    *y3 = QUOR_FFT_SHUFFLE(t1, t3, Select4, 2, 3, 6, 7);
  }
  // Two neighbouring elements of 4M rows: each row gives (re, im, re, im) of both.
  static QUOR_FFT_INLINE void fromRowsPair(Lanes4* first, Lanes4* second, double* const* rows,
                                           std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      Lanes4 x[4];
      for (unsigned c = 0; c < 4; ++c) std::memcpy(&x[c], rows[4 * m + c] + at, sizeof x[c]);
      transpose(x[0], x[1], x[2], x[3], first + m, first + M + m, second + m, second + M + m);
    }
  }
  static QUOR_FFT_INLINE void toRowsPair(const Lanes4* points, double* const* rows, std::size_t at) {
    for (unsigned m = 0; m < M; ++m) {
      Lanes4 x[4];
      transpose(points[m], points[M + m], points[2 * M + m], points[3 * M + m], &x[0], &x[1],
                &x[2], &x[3]);
      for (unsigned c = 0; c < 4; ++c) std::memcpy(rows[4 * m + c] + at, &x[c], sizeof x[c]);
    }
  }
  static QUOR_FFT_INLINE void fromRow(Lanes4* point, const double* row) {
    for (unsigned m = 0; m < M; ++m) {
      Lanes4 a, b;
      std::memcpy(&a, row + 8 * m, sizeof a);
      std::memcpy(&b, row + 8 * m + 4, sizeof b);
      split(a, b, point + m, point + M + m);
    }
  }
  static QUOR_FFT_INLINE void toRow(const Lanes4* point, double* row) {
    for (unsigned m = 0; m < M; ++m) {
      const Lanes4 a = QUOR_FFT_SHUFFLE(point[m], point[M + m], Select4, 0, 4, 1, 5);
      const Lanes4 b = QUOR_FFT_SHUFFLE(point[m], point[M + m], Select4, 2, 6, 3, 7);
      std::memcpy(row + 8 * m, &a, sizeof a);
      std::memcpy(row + 8 * m + 4, &b, sizeof b);
    }
  }
};

// Transforms every row of the height x width complex array, kLines rows at a time, in
// the given order, which keeps each row next to its mirror; the pairs are untangled while
// their rows are in the cache (before the transform when inverse, after it when forward).
// The elements of a row land at bit-reversed places of the block.
template <typename T, unsigned M, typename Copy, bool kWide>
QUOR_FFT_INLINE void transformRows(double* array, std::size_t width, const LinePlan& plan,
                                   T* block, const uint32_t* order, const Untangler& untangler) {
  constexpr std::size_t kLines = M * sizeof(T) / sizeof(double);
  constexpr std::size_t kPoint = 2 * M;
  const std::size_t stride = 2 * width;
  const std::size_t height = untangler.height();
  const uint32_t* reversed = plan.reversed.data();
  double* rows[kLines];
  for (std::size_t g = 0; g < height; g += kLines) {
    for (std::size_t c = 0; c < kLines; ++c) rows[c] = array + order[g + c] * stride;
    if (!untangler.forward()) untangler.group<kWide>(order + g, kLines);
    if (width % 2 == 0) {
      for (std::size_t q = 0; q < width; q += 2) {
        Copy::fromRowsPair(block + kPoint * reversed[q], block + kPoint * reversed[q + 1], rows,
                           2 * q);
      }
      transformBlock<T, M>(block, plan);
      for (std::size_t p = 0; p < width; p += 2) Copy::toRowsPair(block + kPoint * p, rows, 2 * p);
    } else {
      for (std::size_t q = 0; q < width; ++q) Copy::fromRows(block + kPoint * reversed[q], rows, 2 * q);
      transformBlock<T, M>(block, plan);
      for (std::size_t p = 0; p < width; ++p) Copy::toRows(block + kPoint * p, rows, 2 * p);
    }
    if (untangler.forward()) untangler.group<kWide>(order + g, kLines);
  }
}

// Transforms every column of the same array, kLines neighbouring columns at a time. Rows
// are far apart, so the ones a few steps ahead are fetched early.
template <typename T, unsigned M, typename Copy>
QUOR_FFT_INLINE void transformColumns(double* array, std::size_t width, std::size_t height,
                                      const LinePlan& plan, T* block) {
  constexpr std::size_t kLines = M * sizeof(T) / sizeof(double);
  constexpr std::size_t kPoint = 2 * M;
  constexpr std::size_t kAhead = 8;
  constexpr std::size_t kCacheLine = 64 / sizeof(double);
  const std::size_t stride = 2 * width;
  const uint32_t* reversed = plan.reversed.data();
  for (std::size_t k0 = 0; k0 < width; k0 += kLines) {
    double* columns = array + 2 * k0;
    for (std::size_t q = 0; q < height; ++q) {
      if (q + kAhead < height) {
        for (std::size_t d = 0; d < 2 * kLines; d += kCacheLine) {
          __builtin_prefetch(columns + (q + kAhead) * stride + d);
        }
      }
      Copy::fromRow(block + kPoint * reversed[q], columns + q * stride);
    }
    transformBlock<T, M>(block, plan);
    for (std::size_t r = 0; r < height; ++r) {
      if (r + kAhead < height) {
        for (std::size_t d = 0; d < 2 * kLines; d += kCacheLine) {
          __builtin_prefetch(columns + (r + kAhead) * stride + d, 1);
        }
      }
      Copy::toRow(block + kPoint * r, columns + r * stride);
    }
  }
}

// Lines per block: as many as there are, at most `most`, and no more than keep a block
// of `points` within kBlockBytes; rows take at least two, so that a row and its mirror
// are always in one block.
unsigned lanesFor(std::size_t lines, std::size_t points, unsigned least, unsigned most) {
  unsigned lanes = least;
  while (lanes < most && 2 * lanes <= lines &&
         2 * lanes * points * 2 * sizeof(double) <= kBlockBytes) {
    lanes *= 2;
  }
  return lanes;
}

// Rows with their untangling, each with the widest blocks that suit them, in vectors of
// four lanes (kWide) or two.
template <bool kWide>
QUOR_FFT_INLINE void rowPass(double* array, std::size_t width, const LinePlan& plan,
                             double* scratch, const uint32_t* order, const Untangler& untangler) {
  Lanes4* wide = reinterpret_cast<Lanes4*>(scratch);
  Lanes2* narrow = reinterpret_cast<Lanes2*>(scratch);
  const unsigned lanes = lanesFor(untangler.height(), width, 2, kMaxRowLanes);
  static_assert(kMaxRowLanes == 8, "rowPass instantiates up to 8 lanes");
  if (kWide && lanes >= 4) {
    if (lanes == 8) {
      transformRows<Lanes4, 2, WideCopy<2>, true>(array, width, plan, wide, order, untangler);
    } else {
      transformRows<Lanes4, 1, WideCopy<1>, true>(array, width, plan, wide, order, untangler);
    }
    return;
  }
  switch (lanes) {
    case 8: transformRows<Lanes2, 4, NarrowCopy<4>, kWide>(array, width, plan, narrow, order, untangler); break;
    case 4: transformRows<Lanes2, 2, NarrowCopy<2>, kWide>(array, width, plan, narrow, order, untangler); break;
    default: transformRows<Lanes2, 1, NarrowCopy<1>, kWide>(array, width, plan, narrow, order, untangler);
  }
}

template <bool kWide>
QUOR_FFT_INLINE void columnPass(double* array, std::size_t width, std::size_t height,
                                const LinePlan& plan, double* scratch) {
  Lanes4* wide = reinterpret_cast<Lanes4*>(scratch);
  Lanes2* narrow = reinterpret_cast<Lanes2*>(scratch);
  const unsigned lanes = lanesFor(width, height, 1, kMaxLanes);
  static_assert(kMaxLanes == 16, "columnPass instantiates up to 16 lanes");
  if (kWide && lanes >= 4) {
    if (lanes == 16) {
      transformColumns<Lanes4, 4, WideCopy<4>>(array, width, height, plan, wide);
    } else if (lanes == 8) {
      transformColumns<Lanes4, 2, WideCopy<2>>(array, width, height, plan, wide);
    } else {
      transformColumns<Lanes4, 1, WideCopy<1>>(array, width, height, plan, wide);
    }
    return;
  }
  switch (lanes) {
    case 16: transformColumns<Lanes2, 8, NarrowCopy<8>>(array, width, height, plan, narrow); break;
    case 8: transformColumns<Lanes2, 4, NarrowCopy<4>>(array, width, height, plan, narrow); break;
    case 4: transformColumns<Lanes2, 2, NarrowCopy<2>>(array, width, height, plan, narrow); break;
    case 2: transformColumns<Lanes2, 1, NarrowCopy<1>>(array, width, height, plan, narrow); break;
    default: transformColumns<double, 1, ScalarCopy>(array, width, height, plan, scratch);
  }
}

// The whole real transform: forward the columns, then the rows with their untangling;
// inverse the other way round. (The two orders of the separable complex transform agree
// up to rounding.)
template <bool kWide>
QUOR_FFT_INLINE void transformBoth(double* array, std::size_t width, std::size_t height,
                                   const LinePlan& rowPlan, const LinePlan& columnPlan,
                                   double* scratch, const uint32_t* order,
                                   const Untangler& untangler) {
  if (untangler.forward()) {
    columnPass<kWide>(array, width, height, columnPlan, scratch);
    rowPass<kWide>(array, width, rowPlan, scratch, order, untangler);
  } else {
    rowPass<kWide>(array, width, rowPlan, scratch, order, untangler);
    columnPass<kWide>(array, width, height, columnPlan, scratch);
  }
}

#if defined(__x86_64__) && !defined(__AVX2__)
__attribute__((target("avx2"))) void transformBothWide(
    double* array, std::size_t width, std::size_t height, const LinePlan& rowPlan,
    const LinePlan& columnPlan, double* scratch, const uint32_t* order, const Untangler& untangler) {
  transformBoth<true>(array, width, height, rowPlan, columnPlan, scratch, order, untangler);
}
#endif

// The build's own instruction set: four lanes when it has AVX2 anyway.
void transformBothNative(double* array, std::size_t width, std::size_t height,
                         const LinePlan& rowPlan, const LinePlan& columnPlan, double* scratch,
                         const uint32_t* order, const Untangler& untangler) {
#ifdef __AVX2__
  transformBoth<true>(array, width, height, rowPlan, columnPlan, scratch, order, untangler);
#else
  transformBoth<false>(array, width, height, rowPlan, columnPlan, scratch, order, untangler);
#endif
}

// The real transform of the H x W image in data (viewed as H x W/2 complex numbers) and
// nyquist, sign +1 forward, -1 inverse.
void transformImage(double* data, double* nyquist, std::size_t realWidth, std::size_t height,
                    int sign) {
  const std::size_t width = realWidth / 2;
  const Untangler untangler(data, nyquist, realWidth, height, sign);
  // Rows 0 and H/2 are their own mirrors; every other row is followed by its mirror.
  std::vector<uint32_t> order;
  order.reserve(height);
  order.push_back(0);
  order.push_back(static_cast<uint32_t>(height / 2));
  for (std::size_t y = 1; y < height / 2; ++y) {
    order.push_back(static_cast<uint32_t>(y));
    order.push_back(static_cast<uint32_t>(height - y));
  }
  FFTImageScratch scratch(2 * std::max<std::size_t>(lanesFor(height, width, 2, kMaxRowLanes) * width,
                                                     lanesFor(width, height, 1, kMaxLanes) * height));
  const LinePlan rowPlan(width, sign);
  const LinePlan columnPlan(height, sign);
#if defined(__x86_64__) && !defined(__AVX2__)
  if (__builtin_cpu_supports("avx2")) {
    transformBothWide(data, width, height, rowPlan, columnPlan, scratch.get(), order.data(),
                      untangler);
    return;
  }
#endif
  transformBothNative(data, width, height, rowPlan, columnPlan, scratch.get(), order.data(),
                      untangler);
}

#undef QUOR_FFT_INLINE

}  // namespace

void FFTImage::AlignedDelete::operator()(double* p) const {
  ::operator delete[](p, std::align_val_t(kAlignment));
}

FFTImage::Array FFTImage::allocate(std::size_t count) {
  return Array(new (std::align_val_t(kAlignment)) double[count]);
}

FFTImage::FFTImage() : width(0), height(0), transformed(false) {}

FFTImage::~FFTImage() { clear(); }

void FFTImage::checkDimension(unsigned n) {
  if (n < 2) throw Exception(quorvelfft, 3, "Dimension %u is less than 2.", n);
  if ((n & (n - 1)) != 0) throw Exception(quorvelfft, 3, "Dimension %u is not a power of 2.", n);
}

void FFTImage::setWhiteOverEstimation(double factor) {
  whiteOverEstimation = factor;
  zeltolog(quorvelfft, ZELTOLOG_INFO, "Using white over estimation factor [%lf].", factor);
}

void FFTImage::clear() {
  data.reset();
  nyquist.reset();
  width = 0;
  height = 0;
  transformed = false;
}

void FFTImage::resize(unsigned newWidth, unsigned newHeight) {
  clear();
  checkDimension(newWidth);
  checkDimension(newHeight);
  if (std::size_t{newWidth} > SIZE_MAX / sizeof(double) / newHeight) {
    throw Exception(quorvelfft, 3, "FFT image size %u x %u is too large.", newWidth, newHeight);
  }
  Array values = allocate(std::size_t{newWidth} * newHeight);
  Array edge = allocate(2 * std::size_t{newHeight});
  data = std::move(values);
  nyquist = std::move(edge);
  width = newWidth;
  height = newHeight;
}

void FFTImage::load(PngReader& reader) {
  if (reader.bitDepth != 8) {
    throw Exception(quorvelfft, 3, "Unsupported bit depth %d.", reader.bitDepth);
  }
  if (reader.colorType != 2 && reader.colorType != 0) {
    throw Exception(quorvelfft, 3, "Unsupported color type %d.", reader.colorType);
  }
  const bool rgb = reader.colorType == 2;
  const double w = whiteOverEstimation;
  const double greyScale = w / -255.0;
  const std::size_t columns = reader.width < width ? reader.width : width;
  for (unsigned y = 0; y < height; ++y) {
    double* row = data.get() + std::size_t{y} * width;
    std::size_t x = 0;
    if (y < reader.height) {
      reader.readRow();
      const unsigned char* pixel = reader.rowBuffer;
      if (rgb) {
        for (; x < columns; ++x, pixel += 3) {
          row[x] = 1.0 - (pixel[0] * kInkRed + pixel[1] * kInkGreen + pixel[2] * kInkBlue) * w;
        }
      } else {
        for (; x < columns; ++x) row[x] = 1.0 + pixel[x] * greyScale;
      }
    }
    for (; x < width; ++x) row[x] = 0.0;
  }
}

void FFTImage::load(const vekt_image* image) {
  int imageWidth = 0;
  int imageHeight = 0;
  if (vekt_image_get_size(image, &imageWidth, &imageHeight) != 0) {
    imageWidth = 0;
    imageHeight = 0;
  }
  const double w = whiteOverEstimation;
  const unsigned columns =
      imageWidth <= 0 ? 0u : std::min(static_cast<unsigned>(imageWidth), width);
  const unsigned rows = imageHeight <= 0 ? 0u : static_cast<unsigned>(imageHeight);
  for (unsigned y = 0; y < height; ++y) {
    double* row = data.get() + std::size_t{y} * width;
    unsigned x = 0;
    if (y < rows) {
      for (; x < columns; ++x) {
        unsigned char rgb[3] = {255, 255, 255};
        double alpha = 0.0;
        image->ops->get_pixel(image, static_cast<int>(x), static_cast<int>(y), rgb, &alpha);
        row[x] = alpha * (1.0 - (rgb[0] * kInkRed + rgb[1] * kInkGreen + rgb[2] * kInkBlue) * w);
      }
    }
    for (; x < width; ++x) row[x] = 0.0;
  }
}

double FFTImage::autoCorrelation() const {
  if (transformed) throw Exception(quorvelfft, 3, "FFT image is transformed in autoCorrelation.");
  double sum = 0.0;
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count; ++i) sum += std::fabs(data[i]);
  return sum;
}

void FFTImage::transform() {
  if (transformed) throw Exception(quorvelfft, 3, "FFT image is already transformed.");
  realTransform(1);
  transformed = true;
}

void FFTImage::inverseTransform() {
  if (!transformed) throw Exception(quorvelfft, 3, "FFT image is not transformed.");
  realTransform(-1);
  transformed = false;
}

void FFTImage::realTransform(int sign) {
  if (data != nullptr) transformImage(data.get(), nyquist.get(), width, height, sign);
}

void FFTImage::correlate(const FFTImage& other) {
  if (!transformed || !other.transformed) {
    throw Exception(quorvelfft, 3, "FFT images for correlation are not transformed.");
  }
  if (width != other.width || height != other.height) {
    throw Exception(quorvelfft, 3, "FFT images for correlation differ in size (%u x %u, %u x %u).",
                    width, height, other.width, other.height);
  }
  auto multiplyConjugate = [](double* mine, const double* theirs, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 2) {
      const double a = mine[i], b = mine[i + 1];
      const double c = theirs[i], d = theirs[i + 1];
      mine[i] = a * c + b * d;
      mine[i + 1] = b * c - a * d;
    }
  };
  multiplyConjugate(data.get(), other.data.get(), std::size_t{width} * height);
  multiplyConjugate(nyquist.get(), other.nyquist.get(), 2 * std::size_t{height});
}

void FFTImage::findMaximum(FFTMaximum& result) const {
  zeltolog(quorvelfft, ZELTOLOG_DEBUG, "FFTImage::findMaximum: starting...");
  if (data == nullptr) throw Exception(quorvelfft, 3, "FFT image is empty in findMaximum.");
  const double* values = data.get();
  const std::size_t count = std::size_t{width} * height;

  // Equal values keep their order of entry: a multimap inserts after equal keys.
  std::multimap<double, std::size_t> candidates;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = values[i];
    if (!candidates.empty() && !(v > candidates.begin()->first)) continue;
    if (candidates.size() >= kMaxCandidates) candidates.erase(candidates.begin());
    candidates.emplace(v, i);
  }

  const auto peak = std::prev(candidates.end());
  const std::size_t index = peak->second;
  const std::size_t iy = index / width;
  const std::size_t ix = index % width;
  const double c = peak->first;

  const double u = values[((iy + 1) % height) * width + ix];
  const double d = values[((height - 1) * std::size_t{width} + index) % count];
  const double y = iy + 0.5 * (d - u) / (d + u - 2 * c);
  const double r = values[iy * width + (ix + 1) % width];
  const double l = values[iy * width + (ix + width - 1) % width];
  const double x = ix + 0.5 * (l - r) / (l + r - 2 * c);

  double m = -999.0;
  for (auto k = candidates.begin(); k != peak; ++k) {
    const double ky = static_cast<double>(k->second / width);
    const double kx = static_cast<double>(k->second % width);
    const double dy = y <= ky ? ky - iy : iy - ky;
    const double dx = x <= kx ? kx - ix : ix - kx;
    const double s = std::exp(k->first / c - 1.0) * (dx + dy) / (static_cast<double>(width) + height);
    if (s > m) m = s;
  }

  result.y = y;
  result.x = x;
  result.peak = c / (static_cast<double>(width) * height);
  result.separation = 1.0 - m;
}

}  // namespace Quorvel
