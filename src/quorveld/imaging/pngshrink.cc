// Block averaging of PNG images, row by row: one output row's sums are gathered over
// `factor` input rows and written, so memory stays at one row of each.
#include "pngshrink.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "pngreader.h"
#include "pngwriter.h"
#include "quorexception.h"
#include "quorlog.h"

namespace Quorvel {

// Drives a reader and a writer in step: the input is checked before the output is opened, so a
// refused image creates no file, then each output row takes `factor` readRow calls and one
// writeChunk.
void shrinkPng(const std::string& from, const std::string& to, unsigned factor, double xDpi,
               double yDpi) {
  PngReader in;
  in.open(from, true);
  // Taken from the delivered row, not from colorType, since palette expansion and dropped alpha
  // change the sample count: 300 bytes for 100 pixels give 3.
  const unsigned channels = in.width > 0 ? in.rowBytes / in.width : 0;
  // The zero test must stay first, as the remainders below divide by `factor`.
  if (factor == 0 || in.bitDepth != 8 || in.width % factor != 0 || in.height % factor != 0 ||
      in.width == 0 || in.height == 0 || (channels != 1 && channels != 3)) {
    throw Exception(quorvelpng, ZELTOLOG_ERROR, "Cannot shrink %s (%u x %u, depth %d) by %u.",
                    from.c_str(), static_cast<unsigned>(in.width),
                    static_cast<unsigned>(in.height), in.bitDepth, factor);
  }
  PngWriter out;
  out.xResolution = xDpi;
  out.yResolution = yDpi;
  out.open(to, in.width / factor, in.height / factor, 8, channels == 1 ? 0 : 2, 0, nullptr, 0,
           1);
  const uint64_t block = static_cast<uint64_t>(factor) * factor;
  const size_t columns = out.width;
  std::vector<uint64_t> sums(columns * channels);
  for (png_uint_32 y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (unsigned r = 0; r < factor; ++r) {
      in.readRow();
      const png_bytep row = in.rowBuffer;
      for (size_t x = 0; x < columns; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
          uint64_t sum = 0;
          // With factor 2, 3 channels, x = 1 and c = 2 this points at byte 8, and the loop adds
          // bytes 8 and 11.
          const png_bytep first = row + (x * factor) * channels + c;
          for (unsigned k = 0; k < factor; ++k) sum += first[k * channels];
          sums[x * channels + c] += sum;
        }
      }
    }
    // Half a block is added to round: for a block of 4, a sum of 10 gives 3 and 9 gives 2.
    for (size_t i = 0; i < sums.size(); ++i)
      out.chunkBuffer[i] = static_cast<png_byte>((sums[i] + block / 2) / block);
    out.writeChunk();
  }
  out.finish();
  in.close();
}

}  // namespace Quorvel
