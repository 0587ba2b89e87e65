// The FFT image: a radix-2 transform whose twiddles follow the sine recurrences, run on
// small blocks of rows or columns copied into a cache-resident buffer so that every
// butterfly works on several independent lines at once.
#include "fftimage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <new>
#include <type_traits>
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

// Lines transformed together: enough lanes to fill the vector registers, few enough that
// a block of 4096 points stays in the second-level cache.
constexpr unsigned kMaxLanes = 4;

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

// The plan of a radix-2 transform of n points: bit-reversal order and the twiddles of
// every butterfly stage (stage L, L = 2 .. n, holds L/2 values from index L/2 - 1).
struct LinePlan {
  LinePlan(std::size_t points, int sign) : n(points), reversed(points), twiddles(2 * points) {
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t r = 0;
      for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
      reversed[i] = static_cast<uint32_t>(r);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
      recurrenceTwiddles(sign, static_cast<double>(len), len / 2, stage(len));
    }
  }
  double* stage(std::size_t len) { return &twiddles[2 * (len / 2 - 1)]; }
  const double* stage(std::size_t len) const { return &twiddles[2 * (len / 2 - 1)]; }

  std::size_t n;
  std::vector<uint32_t> reversed;
  std::vector<double> twiddles;
};

// A block holds n points of B lanes each; point p is B real parts followed by B
// imaginary parts at p * 2B. Every lane is an independent line of the transform.

// b := a - w b, a := a + w b, lane by lane.
template <unsigned B>
inline void butterfly(double* a, double* b, double wr, double wi) {
  for (unsigned c = 0; c < B; ++c) {
    const double br = b[c];
    const double bi = b[B + c];
    const double tr = wr * br - wi * bi;
    const double ti = wr * bi + wi * br;
    const double ar = a[c];
    const double ai = a[B + c];
    b[c] = ar - tr;
    b[B + c] = ai - ti;
    a[c] = ar + tr;
    a[B + c] = ai + ti;
  }
}

// Two stages, L and 2L, over four points at once: the same operations as two radix-2
// passes, in half the trips through the block.
template <unsigned B>
inline void butterfly4(double* p0, double* p1, double* p2, double* p3, const double* w1,
                       const double* w2a, const double* w2b) {
  for (unsigned c = 0; c < B; ++c) {
    double r0 = p0[c], i0 = p0[B + c];
    double r1 = p1[c], i1 = p1[B + c];
    double r2 = p2[c], i2 = p2[B + c];
    double r3 = p3[c], i3 = p3[B + c];
    double tr = w1[0] * r1 - w1[1] * i1;
    double ti = w1[0] * i1 + w1[1] * r1;
    r1 = r0 - tr;
    i1 = i0 - ti;
    r0 = r0 + tr;
    i0 = i0 + ti;
    tr = w1[0] * r3 - w1[1] * i3;
    ti = w1[0] * i3 + w1[1] * r3;
    r3 = r2 - tr;
    i3 = i2 - ti;
    r2 = r2 + tr;
    i2 = i2 + ti;
    tr = w2a[0] * r2 - w2a[1] * i2;
    ti = w2a[0] * i2 + w2a[1] * r2;
    p2[c] = r0 - tr;
    p2[B + c] = i0 - ti;
    p0[c] = r0 + tr;
    p0[B + c] = i0 + ti;
    tr = w2b[0] * r3 - w2b[1] * i3;
    ti = w2b[0] * i3 + w2b[1] * r3;
    p3[c] = r1 - tr;
    p3[B + c] = i1 - ti;
    p1[c] = r1 + tr;
    p1[B + c] = i1 + ti;
  }
}

// The butterfly stages of a block already in bit-reversed order.
template <unsigned B>
void transformBlock(double* block, const LinePlan& plan) {
  const std::size_t n = plan.n;
  constexpr std::size_t kPoint = 2 * B;
  std::size_t len = 2;
  unsigned stages = 0;
  while ((std::size_t{1} << stages) < n) ++stages;
  if (stages % 2 == 1) {
    // The twiddle of the first stage is exactly 1.
    for (std::size_t g = 0; g < n; g += 2) {
      double* a = block + g * kPoint;
      double* b = a + kPoint;
      for (unsigned c = 0; c < 2 * B; ++c) {
        const double x = a[c];
        const double y = b[c];
        b[c] = x - y;
        a[c] = x + y;
      }
    }
    len = 4;
  }
  for (; len * 2 <= n; len *= 4) {
    const std::size_t half = len / 2;
    const double* w1 = plan.stage(len);
    const double* w2 = plan.stage(2 * len);
    for (std::size_t g = 0; g < n; g += 2 * len) {
      double* base = block + g * kPoint;
      for (std::size_t j = 0; j < half; ++j) {
        double* p0 = base + j * kPoint;
        butterfly4<B>(p0, p0 + half * kPoint, p0 + len * kPoint, p0 + (len + half) * kPoint,
                      w1 + 2 * j, w2 + 2 * j, w2 + 2 * (j + half));
      }
    }
  }
}

// Transforms every row of the width x height complex array (row stride 2 * width
// doubles), B rows at a time.
template <unsigned B>
void transformRows(double* array, std::size_t width, std::size_t height, const LinePlan& plan,
                   double* block) {
  const std::size_t stride = 2 * width;
  for (std::size_t r0 = 0; r0 < height; r0 += B) {
    const double* rows = array + r0 * stride;
    for (std::size_t p = 0; p < width; ++p) {
      const std::size_t q = 2 * std::size_t{plan.reversed[p]};
      double* point = block + p * 2 * B;
      for (unsigned c = 0; c < B; ++c) {
        point[c] = rows[c * stride + q];
        point[B + c] = rows[c * stride + q + 1];
      }
    }
    transformBlock<B>(block, plan);
    double* out = array + r0 * stride;
    for (std::size_t p = 0; p < width; ++p) {
      const double* point = block + p * 2 * B;
      for (unsigned c = 0; c < B; ++c) {
        out[c * stride + 2 * p] = point[c];
        out[c * stride + 2 * p + 1] = point[B + c];
      }
    }
  }
}

// Transforms every column of the same array, B neighbouring columns at a time.
template <unsigned B>
void transformColumns(double* array, std::size_t width, std::size_t height,
                      const LinePlan& plan, double* block) {
  const std::size_t stride = 2 * width;
  for (std::size_t k0 = 0; k0 < width; k0 += B) {
    const double* columns = array + 2 * k0;
    for (std::size_t r = 0; r < height; ++r) {
      const double* in = columns + std::size_t{plan.reversed[r]} * stride;
      double* point = block + r * 2 * B;
      for (unsigned c = 0; c < B; ++c) {
        point[c] = in[2 * c];
        point[B + c] = in[2 * c + 1];
      }
    }
    transformBlock<B>(block, plan);
    double* out = array + 2 * k0;
    for (std::size_t r = 0; r < height; ++r) {
      const double* point = block + r * 2 * B;
      for (unsigned c = 0; c < B; ++c) {
        out[r * stride + 2 * c] = point[c];
        out[r * stride + 2 * c + 1] = point[B + c];
      }
    }
  }
}

template <typename Pass>
void withLanes(std::size_t lines, Pass pass) {
  if (lines >= 4) {
    pass(std::integral_constant<unsigned, 4>());
  } else if (lines >= 2) {
    pass(std::integral_constant<unsigned, 2>());
  } else {
    pass(std::integral_constant<unsigned, 1>());
  }
}

// The unnormalised complex transform of the height x width complex array with the given
// sign: every row, then every column.
void complexTransform(double* array, std::size_t width, std::size_t height, int sign) {
  static_assert(kMaxLanes == 4, "withLanes picks at most 4 lanes");
  std::vector<double> block(2 * kMaxLanes * (width > height ? width : height));
  const LinePlan rowPlan(width, sign);
  withLanes(height, [&](auto lanes) {
    transformRows<decltype(lanes)::value>(array, width, height, rowPlan, block.data());
  });
  const LinePlan columnPlan(height, sign);
  withLanes(width, [&](auto lanes) {
    transformColumns<decltype(lanes)::value>(array, width, height, columnPlan, block.data());
  });
}

// Separates the two real transforms interleaved in the complex one (forward) or
// interleaves them again (inverse), rows y and H - y together. Forward, the values at
// column W/2 are taken from column 0 as the complex transform left them.
void untangle(double* data, double* nyquist, std::size_t width, std::size_t height, int sign) {
  const double c1 = 0.5;
  const double c2 = -0.5 * sign;
  const std::size_t quarter = width / 4;
  std::vector<double> w(2 * (quarter > 0 ? quarter : 1));
  recurrenceTwiddles(sign, static_cast<double>(width), quarter, w.data());
  const double* edge = sign > 0 ? data : nyquist;
  const std::size_t edgeStride = sign > 0 ? width : 2;

  for (std::size_t y = 0; y <= height / 2; ++y) {
    const std::size_t y2 = (height - y) % height;
    double* row = data + y * width;
    double* row2 = data + y2 * width;

    // Column 0 against column W/2 of the mirrored row.
    const double a = row[0], b = row[1];
    const double p = edge[y2 * edgeStride], q = edge[y2 * edgeStride + 1];
    const double a2 = row2[0], b2 = row2[1];
    const double p2 = edge[y * edgeStride], q2 = edge[y * edgeStride + 1];
    double h1r = c1 * (a + p), h1i = c1 * (b - q);
    double h2i = c2 * (a - p), h2r = -c2 * (b + q);
    row[0] = h1r + h2r;
    row[1] = h1i + h2i;
    nyquist[2 * y2] = h1r - h2r;
    nyquist[2 * y2 + 1] = h2i - h1i;
    if (y2 != y) {
      h1r = c1 * (a2 + p2);
      h1i = c1 * (b2 - q2);
      h2i = c2 * (a2 - p2);
      h2r = -c2 * (b2 + q2);
      row2[0] = h1r + h2r;
      row2[1] = h1i + h2i;
      nyquist[2 * y] = h1r - h2r;
      nyquist[2 * y + 1] = h2i - h1i;
    }

    // Columns k and W/2 - k; column W/4 is its own partner and stays as it is.
    for (int pass = 0; pass < (y2 != y ? 2 : 1); ++pass) {
      double* first = pass == 0 ? row : row2;
      double* second = pass == 0 ? row2 : row;
      for (std::size_t k = 1; k < quarter; ++k) {
        const double wr = w[2 * k], wi = w[2 * k + 1];
        double* f = first + 2 * k;
        double* s = second + width - 2 * k;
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
}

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
  zeltolog(quorvelfft, 6, "Using white over estimation factor [%lf].", factor);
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
  if (data == nullptr) return;
  if (sign > 0) {
    complexTransform(data.get(), width / 2, height, sign);
    untangle(data.get(), nyquist.get(), width, height, sign);
  } else {
    untangle(data.get(), nyquist.get(), width, height, sign);
    complexTransform(data.get(), width / 2, height, sign);
  }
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
  zeltolog(quorvelfft, 7, "FFTImage::findMaximum: starting...");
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
