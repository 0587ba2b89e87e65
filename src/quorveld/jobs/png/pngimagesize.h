// How large a PNG of a page box becomes: the resolution (given, or fitted so that the
// longer side gets a pixel count) and the image's width and height, checked before any
// pixel is asked for.
#ifndef QUORVELD_JOBS_PNG_PNGIMAGESIZE_H
#define QUORVELD_JOBS_PNG_PNGIMAGESIZE_H

#include <cstdint>

namespace Quorvel {

struct PngImageSize {
  double resolution = 0.0;  // dots per inch
  int width = 0;
  int height = 0;
};

// Fits `box` (llx, lly, urx, ury in points): with `pixelSize` not 0 the resolution is
// 72 * min(pixelSize / width, pixelSize / height), else `resolution`; each side is its
// length at that resolution rounded to the nearest pixel, and with `pixelSize` at least
// one pixel.  Returns 0, or -1 with the
// vekt error set: "Bounding box is empty." for a box that is not finite or has no area,
// or for a side below `minSide` pixels; "Invalid resolution %g." when the resolution is
// not finite; "Image size %.0f x %.0f is too large." beyond the library's image limits.
// Pure; safe from any thread.
int fitPngImage(const double box[4], uint32_t pixelSize, double resolution, int minSide,
                PngImageSize* size);

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_PNG_PNGIMAGESIZE_H
