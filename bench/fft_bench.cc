// Times FFTImage's forward plus inverse transform against FFTW's real transforms of the
// same size (r2c then c2r, one thread, FFTW_MEASURE, in place and out of place), and
// checks that both give the same spectrum (ours has the conjugate sign). The contenders
// take turns round by round, so that a busy machine slows them alike; each reports its
// best round.
//
// Usage: bench_fft [side ...]   (default 1024 4096)
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "fftimage.h"
#include "zeltoexception.h"

namespace {

using Clock = std::chrono::steady_clock;

// FFTW's r2c then c2r of an h x w image; in place the rows are padded to w + 2 doubles.
class FftwPair {
 public:
  FftwPair(unsigned w, unsigned h, bool inPlace)
      : w_(w), h_(h), stride_(inPlace ? 2 * (w / 2 + 1) : w), inPlace_(inPlace) {
    const std::size_t complexCount = std::size_t{h} * (w / 2 + 1);
    real_ = fftw_alloc_real(inPlace ? 2 * complexCount : std::size_t{w} * h);
    spectrum_ = inPlace ? reinterpret_cast<fftw_complex*>(real_) : fftw_alloc_complex(complexCount);
    forward_ = fftw_plan_dft_r2c_2d(int(h), int(w), real_, spectrum_, FFTW_MEASURE);
    inverse_ = fftw_plan_dft_c2r_2d(int(h), int(w), spectrum_, real_, FFTW_MEASURE);
  }
  ~FftwPair() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(inverse_);
    if (!inPlace_) fftw_free(spectrum_);
    fftw_free(real_);
  }
  FftwPair(const FftwPair&) = delete;
  FftwPair& operator=(const FftwPair&) = delete;

  void load(const std::vector<double>& image) {
    for (unsigned y = 0; y < h_; ++y) {
      std::memcpy(real_ + y * stride_, &image[std::size_t{y} * w_], w_ * sizeof(double));
    }
  }
  void forward() { fftw_execute(forward_); }
  void run() {
    fftw_execute(forward_);
    fftw_execute(inverse_);
  }

  // The largest difference between FFTW's forward spectrum (conjugated) and ours,
  // relative to the largest magnitude.
  double deviation(const Quorvel::FFTImage& ours) const {
    double worst = 0, largest = 0;
    for (unsigned ky = 0; ky < h_; ++ky) {
      for (unsigned kx = 0; kx <= w_ / 2; ++kx) {
        const double* theirs = spectrum_[std::size_t{ky} * (w_ / 2 + 1) + kx];
        const double* mine = kx < w_ / 2 ? ours.getData() + std::size_t{ky} * w_ + 2 * kx
                                         : ours.getNyquist() + 2 * ky;
        worst = std::max({worst, std::fabs(mine[0] - theirs[0]), std::fabs(mine[1] + theirs[1])});
        largest = std::max(largest, std::abs(std::complex<double>(theirs[0], theirs[1])));
      }
    }
    return worst / largest;
  }

 private:
  unsigned w_, h_;
  std::size_t stride_;
  bool inPlace_;
  double* real_;
  fftw_complex* spectrum_;
  fftw_plan forward_;
  fftw_plan inverse_;
};

int run(unsigned side) {
  const unsigned w = side, h = side;
  const int rounds = side <= 1024 ? 40 : 8;
  std::vector<double> image(std::size_t{w} * h);
  std::mt19937 random(side);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (double& v : image) v = value(random);

  const auto p0 = Clock::now();
  FftwPair outOfPlace(w, h, false);
  FftwPair inPlace(w, h, true);
  const double planning = std::chrono::duration<double>(Clock::now() - p0).count();

  Quorvel::FFTImage ours;
  ours.resize(w, h);
  std::memcpy(ours.getData(), image.data(), image.size() * sizeof(double));
  ours.transform();
  outOfPlace.load(image);
  outOfPlace.forward();
  inPlace.load(image);
  inPlace.forward();
  const double deviation = std::max(outOfPlace.deviation(ours), inPlace.deviation(ours));

  // Each contender: untimed reload, then the timed forward plus inverse transform.
  struct Contender {
    std::function<void()> reload, body;
    double best;
  } contenders[] = {
      {[&] {
         if (ours.isTransformed()) ours.inverseTransform();
         std::memcpy(ours.getData(), image.data(), image.size() * sizeof(double));
       },
       [&] {
         ours.transform();
         ours.inverseTransform();
       },
       1e30},
      {[&] { outOfPlace.load(image); }, [&] { outOfPlace.run(); }, 1e30},
      {[&] { inPlace.load(image); }, [&] { inPlace.run(); }, 1e30},
  };
  for (int r = 0; r < rounds; ++r) {
    for (Contender& c : contenders) {
      c.reload();
      const auto t0 = Clock::now();
      c.body();
      c.best = std::min(c.best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }
  const double fftw = std::min(contenders[1].best, contenders[2].best);
  printf("%5u x %-5u  FFTImage %8.2f ms   FFTW out of place %8.2f ms, in place %8.2f ms"
         "   ratio %.2f   (spectra differ by %.1e of the largest; FFTW planning %.1f s)\n",
         w, h, contenders[0].best * 1e3, contenders[1].best * 1e3, contenders[2].best * 1e3,
         contenders[0].best / fftw, deviation, planning);
  return deviation < 1e-10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> sides;
  for (int i = 1; i < argc; ++i) sides.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  if (sides.empty()) sides = {1024, 4096};
  printf("forward + inverse real 2-D transform, best round of several, one thread\n");
  int status = 0;
  for (unsigned side : sides) {
    try {
      Quorvel::FFTImage::checkDimension(side);
      status |= run(side);
    } catch (const Zelto::Exception& e) {
      fprintf(stderr, "bench_fft: %s\n", e.what());
      status = 1;
    }
  }
  return status;
}
