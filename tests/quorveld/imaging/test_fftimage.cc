// FFTImage: the packed spectrum against a direct Fourier sum, the scale of a round trip,
// correlation of shifted copies, the peak search on hand-worked cases, loading from PNG
// files and library images, and the failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fftimage.h"
#include "pngreader.h"
#include "pngwriter.h"
#include "stderrcapture.h"
#include "tempdir.h"
#include "testerrors.h"
#include "vekt.h"

namespace {

using Quorvel::FFTImage;
using Quorvel::FFTMaximum;
using QuorTest::errorOf;

constexpr double kPi = 3.141592653589793;

void fillRandom(FFTImage& image, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  double* data = image.getData();
  for (std::size_t i = 0; i < std::size_t{image.getWidth()} * image.getHeight(); ++i) {
    data[i] = value(random);
  }
}

// F(ky, kx) = sum f(y, x) exp(+2 pi i (ky y / H + kx x / W)), summed directly.
std::complex<double> directSum(const std::vector<double>& f, unsigned w, unsigned h,
                               unsigned ky, unsigned kx) {
  std::complex<double> sum = 0.0;
  for (unsigned y = 0; y < h; ++y) {
    for (unsigned x = 0; x < w; ++x) {
      const double phase = 2 * kPi * (double(ky) * y / h + double(kx) * x / w);
      sum += f[y * w + x] * std::polar(1.0, phase);
    }
  }
  return sum;
}

TEST(FFTImage, CheckDimension) {
  for (unsigned n : {2u, 4u, 1024u, 1u << 31}) {
    EXPECT_EQ(errorOf([&] { FFTImage::checkDimension(n); }), "<no error>") << n;
  }
  struct Case {
    unsigned n;
    const char* text;
  } cases[] = {
      {0, "Dimension 0 is less than 2."},
      {1, "Dimension 1 is less than 2."},
      {3, "Dimension 3 is not a power of 2."},
      {1536, "Dimension 1536 is not a power of 2."},
      {4294967295u, "Dimension 4294967295 is not a power of 2."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { FFTImage::checkDimension(c.n); }), c.text);
  }
}

TEST(FFTImage, ResizeAndClear) {
  FFTImage image;
  EXPECT_EQ(image.getWidth(), 0u);
  EXPECT_EQ(image.getData(), nullptr);
  EXPECT_FALSE(image.isTransformed());

  image.resize(8, 4);
  EXPECT_EQ(image.getWidth(), 8u);
  EXPECT_EQ(image.getHeight(), 4u);
  ASSERT_NE(image.getData(), nullptr);
  ASSERT_NE(image.getNyquist(), nullptr);

  // The width is checked first; a failed check leaves the image empty.
  EXPECT_EQ(errorOf([&] { image.resize(6, 1); }), "Dimension 6 is not a power of 2.");
  EXPECT_EQ(image.getWidth(), 0u);
  EXPECT_EQ(image.getHeight(), 0u);
  EXPECT_EQ(image.getData(), nullptr);
  EXPECT_EQ(errorOf([&] { image.resize(4, 1); }), "Dimension 1 is less than 2.");
  EXPECT_EQ(image.getData(), nullptr);

  // Sides whose product does not fit the address space are refused, not wrapped.
  EXPECT_EQ(errorOf([&] { image.resize(1u << 31, 1u << 31); }),
            "FFT image size 2147483648 x 2147483648 is too large.");
  EXPECT_EQ(image.getData(), nullptr);
  EXPECT_EQ(image.getWidth(), 0u);

  image.resize(2, 2);
  image.getData()[0] = 1;
  image.transform();
  image.clear();
  EXPECT_EQ(image.getWidth(), 0u);
  EXPECT_EQ(image.getNyquist(), nullptr);
  EXPECT_FALSE(image.isTransformed());
}

TEST(FFTImage, SpectrumEqualsDirectSum) {
  const unsigned sizes[][2] = {{2, 2}, {4, 2}, {2, 4}, {4, 8}, {8, 4}, {16, 2},
                               {2, 16}, {8, 8}, {32, 16}, {16, 64}};
  for (const auto& size : sizes) {
    const unsigned w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    FFTImage image;
    image.resize(w, h);
    fillRandom(image, w * 131 + h);
    const std::vector<double> f(image.getData(), image.getData() + w * h);
    image.transform();
    ASSERT_TRUE(image.isTransformed());
    const double tolerance = 1e-12 * w * h;
    for (unsigned ky = 0; ky < h; ++ky) {
      for (unsigned kx = 0; kx <= w / 2; ++kx) {
        const std::complex<double> expected = directSum(f, w, h, ky, kx);
        const double* stored =
            kx < w / 2 ? image.getData() + ky * w + 2 * kx : image.getNyquist() + 2 * ky;
        EXPECT_NEAR(stored[0], expected.real(), tolerance) << ky << "," << kx;
        EXPECT_NEAR(stored[1], expected.imag(), tolerance) << ky << "," << kx;
      }
    }
  }
}

// Large images take the wide blocks and the chunked stages; the direct sum is checked
// at chosen and random places, among them the edges of the packing.
TEST(FFTImage, SpectrumSpotChecksOnLargeImages) {
  const unsigned sizes[][2] = {{512, 256}, {128, 1024}};
  for (const auto& size : sizes) {
    const unsigned w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    FFTImage image;
    image.resize(w, h);
    fillRandom(image, w ^ h);
    const std::vector<double> f(image.getData(), image.getData() + w * h);
    image.transform();
    std::vector<std::pair<unsigned, unsigned>> places = {
        {0, 0}, {0, w / 2}, {h / 2, 0}, {h / 2, w / 2}, {1, w / 4}, {h - 1, w / 2 - 1}, {h / 2 + 1, 1}};
    std::mt19937 random(w + h);
    for (int i = 0; i < 24; ++i) places.emplace_back(random() % h, random() % (w / 2 + 1));
    for (const auto& place : places) {
      const unsigned ky = place.first, kx = place.second;
      const std::complex<double> expected = directSum(f, w, h, ky, kx);
      const double* stored =
          kx < w / 2 ? image.getData() + ky * w + 2 * kx : image.getNyquist() + 2 * ky;
      EXPECT_NEAR(stored[0], expected.real(), 1e-9) << ky << "," << kx;
      EXPECT_NEAR(stored[1], expected.imag(), 1e-9) << ky << "," << kx;
    }
  }
}

TEST(FFTImage, SpectrumOfAnImpulseIsOne) {
  FFTImage image;
  image.resize(16, 8);
  std::fill(image.getData(), image.getData() + 16 * 8, 0.0);
  image.getData()[0] = 1.0;
  image.transform();
  for (unsigned i = 0; i < 16 * 8; i += 2) {
    EXPECT_DOUBLE_EQ(image.getData()[i], 1.0) << i;
    EXPECT_DOUBLE_EQ(image.getData()[i + 1], 0.0) << i;
  }
  for (unsigned ky = 0; ky < 8; ++ky) {
    EXPECT_DOUBLE_EQ(image.getNyquist()[2 * ky], 1.0);
    EXPECT_DOUBLE_EQ(image.getNyquist()[2 * ky + 1], 0.0);
  }
}

TEST(FFTImage, InverseAfterForwardScalesByHalfTheArea) {
  const unsigned sizes[][2] = {{4, 8}, {8, 4}, {2, 2}, {2, 32}, {64, 2}, {128, 256}, {512, 64}};
  for (const auto& size : sizes) {
    const unsigned w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    FFTImage image;
    image.resize(w, h);
    fillRandom(image, w + 7 * h);
    const std::vector<double> f(image.getData(), image.getData() + w * h);
    image.transform();
    image.inverseTransform();
    EXPECT_FALSE(image.isTransformed());
    const double scale = w * h / 2.0;  // 16 for 4 x 8
    double worst = 0;
    for (unsigned i = 0; i < w * h; ++i) {
      worst = std::max(worst, std::fabs(image.getData()[i] - scale * f[i]));
    }
    EXPECT_LT(worst, 1e-12 * scale * std::log2(double(w) * h)) << "scale " << scale;
  }
}

// a is b moved down by dy rows and right by dx columns (circularly); the correlation of
// a with b peaks at (dy, dx).
TEST(FFTImage, CorrelationOfAShiftedCopyPeaksAtTheShift) {
  struct Case {
    unsigned w, h, dy, dx;
  } cases[] = {{16, 16, 2, 3}, {64, 32, 5, 17}, {32, 64, 60, 31}, {128, 128, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dy) + "," + std::to_string(c.dx));
    FFTImage a, b;
    a.resize(c.w, c.h);
    b.resize(c.w, c.h);
    fillRandom(b, c.w * c.h + c.dx);
    for (unsigned y = 0; y < c.h; ++y) {
      for (unsigned x = 0; x < c.w; ++x) {
        a.getData()[((y + c.dy) % c.h) * c.w + (x + c.dx) % c.w] = b.getData()[y * c.w + x];
      }
    }
    double energy = 0;
    for (unsigned i = 0; i < c.w * c.h; ++i) energy += b.getData()[i] * b.getData()[i];

    a.transform();
    b.transform();
    a.correlate(b);
    a.inverseTransform();
    FFTMaximum m;
    a.findMaximum(m);
    EXPECT_NEAR(m.y, c.dy, 0.5);
    EXPECT_NEAR(m.x, c.dx, 0.5);
    // The peak is the image's energy, scaled by H * W / 2 and divided by W * H.
    EXPECT_NEAR(m.peak, energy / 2, 1e-9 * energy);
    EXPECT_NEAR(a.getData()[c.dy * c.w + c.dx], energy * c.w * c.h / 2, 1e-9 * energy * c.w * c.h);
  }
}

TEST(FFTImage, CorrelateChecksBothSides) {
  FFTImage a, b;
  a.resize(8, 8);
  b.resize(8, 8);
  fillRandom(a, 1);
  fillRandom(b, 2);
  EXPECT_EQ(errorOf([&] { a.correlate(b); }), "FFT images for correlation are not transformed.");
  a.transform();
  EXPECT_EQ(errorOf([&] { a.correlate(b); }), "FFT images for correlation are not transformed.");
  EXPECT_EQ(errorOf([&] { b.correlate(a); }), "FFT images for correlation are not transformed.");

  FFTImage wide;
  wide.resize(16, 8);
  fillRandom(wide, 3);
  wide.transform();
  const std::vector<double> before(a.getData(), a.getData() + 64);
  EXPECT_EQ(errorOf([&] { a.correlate(wide); }),
            "FFT images for correlation differ in size (8 x 8, 16 x 8).");
  EXPECT_EQ(std::vector<double>(a.getData(), a.getData() + 64), before);

  // With itself: every value becomes its squared magnitude.
  b.transform();
  const std::vector<double> spectrum(b.getData(), b.getData() + 64);
  b.correlate(b);
  for (unsigned i = 0; i < 64; i += 2) {
    EXPECT_DOUBLE_EQ(b.getData()[i], spectrum[i] * spectrum[i] + spectrum[i + 1] * spectrum[i + 1]);
    EXPECT_EQ(b.getData()[i + 1], 0.0);
  }
}

TEST(FFTImage, StateErrors) {
  FFTImage image;
  image.resize(4, 4);
  fillRandom(image, 5);
  EXPECT_EQ(errorOf([&] { image.inverseTransform(); }), "FFT image is not transformed.");
  image.transform();
  EXPECT_EQ(errorOf([&] { image.transform(); }), "FFT image is already transformed.");
  EXPECT_EQ(errorOf([&] { image.autoCorrelation(); }),
            "FFT image is transformed in autoCorrelation.");

  FFTImage empty;
  FFTMaximum m;
  EXPECT_EQ(errorOf([&] { empty.findMaximum(m); }), "FFT image is empty in findMaximum.");
}

TEST(FFTImage, AutoCorrelationSumsMagnitudes) {
  FFTImage image;
  image.resize(2, 2);
  const double values[] = {1.5, -2.0, 0.0, -0.25};
  std::memcpy(image.getData(), values, sizeof values);
  EXPECT_DOUBLE_EQ(image.autoCorrelation(), 3.75);
}

// An 8 x 8 image of zeros with the given pixels set.
void paint(FFTImage& image, std::initializer_list<std::pair<unsigned, double>> pixels) {
  image.resize(8, 8);
  std::fill(image.getData(), image.getData() + 64, 0.0);
  for (const auto& p : pixels) image.getData()[p.first] = p.second;
}

TEST(FFTImage, FindMaximumHandWorkedCases) {
  const double wh = 16;  // W + H
  struct Case {
    const char* name;
    std::initializer_list<std::pair<unsigned, double>> pixels;
    double y, x, peak, separation;
  } cases[] = {
      // Candidates: the first pixel (0 entered the empty set) and the peak.
      {"lone peak", {{3 * 8 + 2, 5}}, 3, 2, 5.0 / 64, 1 - std::exp(-1.0) * 5 / wh},
      {"peak first", {{0, 5}}, 0, 0, 5.0 / 64, 1000},
      // Row above 6, below 4; left 8, right 2: y = 3 + 0.5 * 2 / -10, x = 2 + 0.5 * 6 / -10.
      // The first pixel, 3 rows and 2 columns away, separates least.
      {"sub-pixel",
       {{2 * 8 + 2, 6}, {4 * 8 + 2, 4}, {3 * 8 + 1, 8}, {3 * 8 + 3, 2}, {3 * 8 + 2, 10}},
       2.9, 1.7, 10.0 / 64, 1 - std::exp(-1.0) * 5 / wh},
      // A second peak of 9, 3 rows down and 5 columns right.
      {"rival", {{3 * 8 + 2, 10}, {6 * 8 + 7, 9}}, 3, 2, 10.0 / 64,
       1 - std::exp(-0.1) * 8 / wh},
      // Neighbours wrap around: row 7 is above row 0, column 7 left of column 0.
      // The peak is the first pixel, so nothing else enters.
      {"wrapped", {{0, 10}, {7 * 8, 6}, {8, 4}, {7, 8}, {1, 2}}, -0.1, -0.3, 10.0 / 64, 1000},
      // Equal maxima: the later entry wins; the earlier lies 4 columns to its left.
      {"tie, later wins", {{9, 7}, {9 + 4, 7}}, 1, 5, 7.0 / 64, 1 - 4 / wh},
      // The first pixel holds the maximum: equal later values never enter.
      {"tie, first wins", {{0, 7}, {9, 7}}, 0, 0, 7.0 / 64, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FFTImage image;
    paint(image, c.pixels);
    FFTMaximum m;
    image.findMaximum(m);
    EXPECT_NEAR(m.y, c.y, 1e-12);
    EXPECT_NEAR(m.x, c.x, 1e-12);
    EXPECT_DOUBLE_EQ(m.peak, c.peak);
    EXPECT_NEAR(m.separation, c.separation, 1e-12);
  }
}

// Every pixel beats the last: the candidate set keeps only the latest 256, and the peak
// is the last pixel with its wrapped neighbours.
TEST(FFTImage, FindMaximumOverARisingImage) {
  FFTImage image;
  image.resize(32, 32);
  for (unsigned i = 0; i < 1024; ++i) image.getData()[i] = i;
  FFTMaximum m;
  image.findMaximum(m);
  // Row below 31, above 991; right 992, left 1022, all around 1023.
  EXPECT_DOUBLE_EQ(m.y, 31 + 0.5 * (991.0 - 31) / (991 + 31 - 2046));
  EXPECT_DOUBLE_EQ(m.x, 31 + 0.5 * (1022.0 - 992) / (1022 + 992 - 2046));
  EXPECT_DOUBLE_EQ(m.peak, 1023.0 / 1024);
  EXPECT_GT(m.separation, 0.0);
  EXPECT_LT(m.separation, 1.0);
}

class FFTImageLoad : public ::testing::Test {
 protected:
  void TearDown() override { FFTImage::setWhiteOverEstimation(1.0); }

  // Writes an 8-bit PNG of the given colour type; `pixel` gives the samples of (x, y).
  std::string writePng(const char* name, unsigned w, unsigned h, int colorType,
                       const std::function<void(unsigned, unsigned, png_bytep)>& pixel) {
    const std::string path = dir_.file(name);
    Quorvel::PngWriter writer;
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    writer.open(path, w, h, 8, colorType, 0, colorType == 3 ? palette : nullptr,
                colorType == 3 ? 2 : 0, 1);
    const unsigned channels = colorType == 2 ? 3 : 1;
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) pixel(x, y, writer.chunkBuffer + x * channels);
      writer.writeChunk();
    }
    writer.close();
    return path;
  }

  QuorTest::TempDir dir_;
};

TEST_F(FFTImageLoad, RgbAndGreyInkValuesAndPlacement) {
  // A 3 x 2 RGB file into a 4 x 4 image: the rest is 0.
  const std::string rgb = writePng("rgb.png", 3, 2, 2, [](unsigned x, unsigned y, png_bytep p) {
    const unsigned char colours[2][3][3] = {{{255, 255, 255}, {0, 0, 0}, {255, 0, 0}},
                                            {{0, 255, 0}, {0, 0, 255}, {10, 20, 30}}};
    std::memcpy(p, colours[y][x], 3);
  });
  for (double w : {1.0, 1.25}) {
    SCOPED_TRACE(w);
    QuorTest::StderrCapture capture;
    FFTImage::setWhiteOverEstimation(w);
    EXPECT_NE(capture.text().find("Using white over estimation factor [" +
                                  std::string(w == 1.0 ? "1.000000" : "1.250000") + "]."),
              std::string::npos);
    Quorvel::PngReader reader;
    reader.open(rgb, true);
    FFTImage image;
    image.resize(4, 4);
    image.load(reader);
    const double expected[16] = {1 - w, 1, 1 - 0.34375 * w, 0,
                                 1 - 0.5 * w, 1 - 0.15625 * w,
                                 1 - (0.34375 * 10 + 0.5 * 20 + 0.15625 * 30) / 255 * w, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 16; ++i) EXPECT_NEAR(image.getData()[i], expected[i], 1e-15) << i;
  }

  // A 5 x 3 grey file into a 4 x 2 image: columns and rows beyond the image are ignored.
  const std::string grey = writePng("grey.png", 5, 3, 0, [](unsigned x, unsigned y, png_bytep p) {
    *p = static_cast<unsigned char>(y * 100 + x * 30);
  });
  FFTImage::setWhiteOverEstimation(1.5);
  Quorvel::PngReader reader;
  reader.open(grey, true);
  FFTImage image;
  image.resize(4, 2);
  image.load(reader);
  for (unsigned y = 0; y < 2; ++y) {
    for (unsigned x = 0; x < 4; ++x) {
      EXPECT_NEAR(image.getData()[y * 4 + x], 1 - (y * 100 + x * 30) * 1.5 / 255, 1e-15);
    }
  }
  // The white of grey 255 loads as 1 - w.
  const std::string white = writePng("white.png", 2, 2, 0, [](unsigned, unsigned, png_bytep p) {
    *p = 255;
  });
  reader.open(white, true);
  image.load(reader);
  EXPECT_DOUBLE_EQ(image.getData()[0], 1 - 1.5);
}

TEST_F(FFTImageLoad, RefusesOtherDepthsAndColourTypes) {
  const std::string fixtures = std::string(QUOR_SOURCE_DIR) + "/tests/data/png/";
  const std::string palette8 = writePng("palette8.png", 2, 2, 3, [](unsigned x, unsigned, png_bytep p) {
    *p = static_cast<unsigned char>(x);
  });
  struct Case {
    std::string file;
    bool expand;
    const char* text;
  } cases[] = {
      {fixtures + "grey16.png", true, "Unsupported bit depth 16."},
      {fixtures + "palette4.png", true, "Unsupported bit depth 4."},
      {palette8, false, "Unsupported color type 3."},
      // The header's type counts, even when the reader expands the palette.
      {palette8, true, "Unsupported color type 3."},
      {fixtures + "greyalpha.png", true, "Unsupported color type 4."},
      {fixtures + "rgba.png", true, "Unsupported color type 6."},
  };
  for (const Case& c : cases) {
    Quorvel::PngReader reader;
    reader.open(c.file, c.expand);
    FFTImage image;
    image.resize(4, 4);
    EXPECT_EQ(errorOf([&] { image.load(reader); }), c.text) << c.file;
  }
}

TEST_F(FFTImageLoad, LibraryImageWithPlacement) {
  vekt_image* picture = vekt_new_png_image(3, 5, 24, 0, 1);
  ASSERT_NE(picture, nullptr);
  unsigned char* pixels = nullptr;
  int stride = 0;
  ASSERT_EQ(vekt_image_get_data(picture, &pixels, &stride, nullptr), 0);
  // Row 1: black, red, white; the rest stays white.
  const unsigned char row1[9] = {0, 0, 0, 255, 0, 0, 255, 255, 255};
  std::memcpy(pixels + stride, row1, 9);
  FFTImage::setWhiteOverEstimation(2.0);
  FFTImage image;
  image.resize(4, 4);
  image.load(picture);
  vekt_image_destroy(picture);
  const double expected[16] = {-1, -1, -1, 0, 1, 1 - 0.34375 * 2, -1, 0,
                               -1, -1, -1, 0, -1, -1, -1, 0};
  for (unsigned i = 0; i < 16; ++i) EXPECT_NEAR(image.getData()[i], expected[i], 1e-15) << i;
}

}  // namespace
