// A real image with power-of-two sides that is transformed in place by a two-dimensional
// real FFT, correlated with another image's spectrum and searched for its highest peak.
// The numeric heart of the pattern search.
#ifndef QUORVELD_IMAGING_FFTIMAGE_H
#define QUORVELD_IMAGING_FFTIMAGE_H

#include <cstddef>
#include <memory>

struct vekt_image;

namespace Quorvel {

class PngReader;

// Result of FFTImage::findMaximum.
struct FFTMaximum {
  double y;           // row of the peak, sub-pixel
  double x;           // column of the peak, sub-pixel
  double peak;        // peak height divided by width * height
  double separation;  // how clearly the peak stands out; 1000 with a single candidate
};

// width x height doubles, row 0 at the top. After transform() the rows hold the packed
// spectrum F(ky, kx) = sum f(y, x) * exp(+2 pi i (ky y / H + kx x / W)): row ky holds
// kx = 0 .. W/2 - 1 as (real, imaginary) pairs and the nyquist array holds F(ky, W/2) at
// 2 ky, 2 ky + 1. inverseTransform(transform(f)) = (H * W / 2) * f.
// An image belongs to one thread; every failure is a Quorvel::Exception with facility
// quorvelfft and priority 3.
class FFTImage {
 public:
  // An empty image: 0 x 0, no arrays, not transformed.
  FFTImage();
  ~FFTImage();
  FFTImage(const FFTImage&) = delete;
  FFTImage& operator=(const FFTImage&) = delete;

  // Throws unless n is a power of two of at least 2.
  static void checkDimension(unsigned n);

  // Sets the process-wide factor by which white is over-estimated when images are loaded
  // (1.0 until set) and logs it. Call at start-up, before any image is loaded.
  static void setWhiteOverEstimation(double factor);

  // Releases the arrays, checks both sides (width first) and allocates width x height
  // values, not transformed and undefined until loaded. On a throw the image is empty.
  void resize(unsigned width, unsigned height);

  // Releases both arrays; the image is empty again.
  void clear();

  // Fills the image from an open reader (8-bit grey or RGB only) as ink values; the
  // PNG's rows and columns beyond the image are ignored, the image's beyond the PNG are 0.
  void load(PngReader& reader);

  // The same from a rendering-library image (not owned), each value weighted by the
  // pixel's alpha.
  void load(const vekt_image* image);

  // The sum of |value| over all pixels. Throws when the image is transformed.
  double autoCorrelation() const;

  // Forward transform into the packed spectrum. Throws when already transformed.
  void transform();

  // Back from the spectrum to an image scaled by H * W / 2. Throws when not transformed.
  void inverseTransform();

  // Multiplies every stored spectrum value of this image by the conjugate of the value
  // at the same place in other (which may be this image). Both must be transformed
  // and of equal sides.
  void correlate(const FFTImage& other);

  // Finds the highest value of the (untransformed) image with its sub-pixel position,
  // its height divided by W * H and its separation. Throws on an empty image.
  void findMaximum(FFTMaximum& result) const;

  // ---- Access -------------------------------------------------------------------------
  unsigned getWidth() const { return width; }
  unsigned getHeight() const { return height; }
  bool isTransformed() const { return transformed; }
  // The width x height values, row after row (null when empty).
  double* getData() { return data.get(); }
  const double* getData() const { return data.get(); }
  // 2 x height values: F(ky, W/2) per row of the spectrum (null when empty).
  const double* getNyquist() const { return nyquist.get(); }

 private:
  // The real FFT of the image in place: sign +1 forward, -1 inverse.
  void realTransform(int sign);

  // Frees arrays taken with cache-line alignment.
  struct AlignedDelete {
    void operator()(double* p) const;
  };
  using Array = std::unique_ptr<double[], AlignedDelete>;
  static Array allocate(std::size_t count);

  unsigned width;
  unsigned height;
  Array data;     // width * height
  Array nyquist;  // 2 * height
  bool transformed;
};

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_FFTIMAGE_H
