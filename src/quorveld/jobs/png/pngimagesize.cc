// The size of a page's PNG image.
#include "pngimagesize.h"

#include <algorithm>
#include <cmath>

#include "vekt.h"

namespace Quorvel {

int fitPngImage(const double box[4], uint32_t pixelSize, double resolution, int minSide,
                PngImageSize* size) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(box[i])) return vekt_set_error("Bounding box is empty.");
  const double width = box[2] - box[0];
  const double height = box[3] - box[1];
  if (!(width > 0.0 && height > 0.0)) return vekt_set_error("Bounding box is empty.");
  if (pixelSize != 0) {
    const double pixels = pixelSize;
    resolution = 72.0 * std::min(pixels / width, pixels / height);
  }
  if (!std::isfinite(resolution)) return vekt_set_error("Invalid resolution %g.", resolution);
  double columns = std::floor(width * resolution / 72.0 + 0.5);
  double rows = std::floor(height * resolution / 72.0 + 0.5);
  if (pixelSize != 0) {
    // A fitted page keeps its thin side: a 1 x 32767 point strip at 2 pixels is 1 x 2,
    // not an empty image.
    columns = std::max(columns, 1.0);
    rows = std::max(rows, 1.0);
  }
  if (!(columns >= minSide && rows >= minSide)) return vekt_set_error("Bounding box is empty.");
  if (columns > VEKT_IMAGE_MAX_SIDE || rows > VEKT_IMAGE_MAX_SIDE ||
      columns * rows > static_cast<double>(VEKT_IMAGE_MAX_PIXELS))
    return vekt_set_error("Image size %.0f x %.0f is too large.", columns, rows);
  size->resolution = resolution;
  size->width = static_cast<int>(columns);
  size->height = static_cast<int>(rows);
  return 0;
}

}  // namespace Quorvel
