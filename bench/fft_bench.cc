// Times FFTImage's forward plus inverse transform against FFTW's real transforms of the
// same size (r2c then c2r, one thread, FFTW_MEASURE, in place and out of place), and
// checks that both give the same spectrum (ours has the conjugate sign).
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
#include <random>
#include <vector>

#include "fftimage.h"
#include "zeltoexception.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The best of `rounds` timings of `body`, each preceded by the untimed `reset`.
template <typename Reset, typename Body>
double best(int rounds, Reset reset, Body body) {
  double fastest = 1e30;
  for (int i = 0; i < rounds; ++i) {
    reset();
    const auto t0 = Clock::now();
    body();
    fastest = std::min(fastest, seconds(t0, Clock::now()));
  }
  return fastest;
}

// FFTW's r2c then c2r of an h x w image; in place the rows are padded to w + 2 doubles.
double timeFftw(unsigned w, unsigned h, const std::vector<double>& image, bool inPlace, int rounds,
                double* deviation, const Quorvel::FFTImage& ours) {
  const std::size_t complexCount = std::size_t{h} * (w / 2 + 1);
  double* real = fftw_alloc_real(inPlace ? 2 * complexCount : std::size_t{w} * h);
  fftw_complex* spectrum = inPlace ? reinterpret_cast<fftw_complex*>(real)
                                   : fftw_alloc_complex(complexCount);
  const std::size_t stride = inPlace ? 2 * (w / 2 + 1) : w;
  fftw_plan forward = fftw_plan_dft_r2c_2d(int(h), int(w), real, spectrum, FFTW_MEASURE);
  fftw_plan inverse = fftw_plan_dft_c2r_2d(int(h), int(w), spectrum, real, FFTW_MEASURE);
  auto load = [&] {
    for (unsigned y = 0; y < h; ++y) {
      std::memcpy(real + y * stride, &image[std::size_t{y} * w], w * sizeof(double));
    }
  };

  // Our spectrum is the conjugate of FFTW's; compare before timing.
  load();
  fftw_execute(forward);
  double worst = 0, largest = 0;
  for (unsigned ky = 0; ky < h; ++ky) {
    for (unsigned kx = 0; kx <= w / 2; ++kx) {
      const double* theirs = spectrum[std::size_t{ky} * (w / 2 + 1) + kx];
      const double* mine = kx < w / 2 ? ours.getData() + std::size_t{ky} * w + 2 * kx
                                      : ours.getNyquist() + 2 * ky;
      worst = std::max({worst, std::fabs(mine[0] - theirs[0]), std::fabs(mine[1] + theirs[1])});
      largest = std::max(largest, std::abs(std::complex<double>(theirs[0], theirs[1])));
    }
  }
  *deviation = worst / largest;

  const double t = best(rounds, load, [&] {
    fftw_execute(forward);
    fftw_execute(inverse);
  });
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  if (!inPlace) fftw_free(spectrum);
  fftw_free(real);
  return t;
}

int run(unsigned side) {
  const unsigned w = side, h = side;
  const int rounds = side <= 1024 ? 20 : 5;
  std::vector<double> image(std::size_t{w} * h);
  std::mt19937 random(side);
  std::uniform_real_distribution<double> value(0.0, 1.0);
  for (double& v : image) v = value(random);

  Quorvel::FFTImage ours;
  ours.resize(w, h);
  auto reload = [&] {
    std::memcpy(ours.getData(), image.data(), image.size() * sizeof(double));
  };
  const double mine = best(rounds, reload, [&] {
    ours.transform();
    ours.inverseTransform();
  });
  reload();
  ours.transform();

  double devOut = 0, devIn = 0;
  const auto p0 = Clock::now();
  const double outOfPlace = timeFftw(w, h, image, false, rounds, &devOut, ours);
  const double inPlace = timeFftw(w, h, image, true, rounds, &devIn, ours);
  const double planning = seconds(p0, Clock::now());
  const double fftw = std::min(outOfPlace, inPlace);

  printf("%5u x %-5u  FFTImage %8.2f ms   FFTW out of place %8.2f ms, in place %8.2f ms"
         "   ratio %.2f   (spectra differ by %.1e of the largest; FFTW planning and runs %.1f s)\n",
         w, h, mine * 1e3, outOfPlace * 1e3, inPlace * 1e3, mine / fftw,
         std::max(devOut, devIn), planning);
  return std::max(devOut, devIn) < 1e-10 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> sides;
  for (int i = 1; i < argc; ++i) sides.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  if (sides.empty()) sides = {1024, 4096};
  printf("forward + inverse real 2-D transform, best of several runs, one thread\n");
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
