// Images of the vekt library (8-bit grey and 24-bit RGB, packed rows), written as 8-bit
// grey or RGB PNG with a physical-size chunk.
#include "vekt/vekt_image_impl.h"
#include "vekt/vekt_internal.h"
#include "vekt/vekt_png_writer.h"

#include <cstdlib>
#include <cstring>

namespace vekt {

// Creates, reads, hands out and saves packed 8-bit grey or 24-bit RGB images. A new image only
// notes its fill value and leaves its buffer unwritten; realizeImage settles that debt, first
// letting an attached painter deliver its pixels, before the bytes are handed out or saved.
// Single-pixel reads skip the fill and answer from the noted value. The address of kImageOps marks
// the images made here, and the entry points that look into the record compare it before casting.
ImageRec* imageRec(const vekt_image* image) {
  return reinterpret_cast<ImageRec*>(const_cast<vekt_image*>(image));
}

}  // namespace vekt

namespace {

using vekt::ImageRec;

// Returns -1 with rgb and alpha untouched when the point is outside the image. There is no alpha
// channel, so alpha is 1.0 for each pixel read.
int imageGetPixel(const vekt_image* image, int x, int y, unsigned char rgb[3], double* alpha) {
  ImageRec* im = vekt::imageRec(image);
  if (x < 0 || y < 0 || x >= im->width || y >= im->height) return -1;
  // The pull comes before the pristine test, because the painter may hold pixels that the fill
  // value does not show.
  if (im->pull != nullptr) im->pull(im->painter);
  if (im->pristine) {
    rgb[0] = rgb[1] = rgb[2] = im->fill;
    if (alpha != nullptr) *alpha = 1.0;
    return 0;
  }
  // Rows are packed: in a 24-bit image 10 pixels wide the stride is 30, so pixel (2, 1) starts at
  // byte 30 + 6 = 36.
  const unsigned char* p = im->data + static_cast<size_t>(y) * im->stride;
  if (im->depth == 8) {
    rgb[0] = rgb[1] = rgb[2] = p[x];
  } else {
    p += static_cast<size_t>(x) * 3;
    rgb[0] = p[0];
    rgb[1] = p[1];
    rgb[2] = p[2];
  }
  if (alpha != nullptr) *alpha = 1.0;
  return 0;
}

void imageDestroy(vekt_image* image) {
  ImageRec* im = vekt::imageRec(image);
  free(im->data);
  free(im);
}

const vekt_image_ops kImageOps = {imageGetPixel, imageDestroy};

}  // namespace

extern "C" vekt_image* vekt_new_png_image(int width, int height, int depth, int reserved,
                                          int clear) {
  (void)reserved;
  if (depth != 8 && depth != 24) {
    vekt_set_error("Unsupported image depth %d.", depth);
    return nullptr;
  }
  if (width < 1 || height < 1 || width > VEKT_IMAGE_MAX_SIDE || height > VEKT_IMAGE_MAX_SIDE ||
      static_cast<long long>(width) * height > VEKT_IMAGE_MAX_PIXELS) {
    vekt_set_error("Image size %d x %d is out of range (at most %d pixels a side and %lld pixels).",
                   width, height, VEKT_IMAGE_MAX_SIDE, static_cast<long long>(VEKT_IMAGE_MAX_PIXELS));
    return nullptr;
  }
  const int bpp = depth / 8;
  const size_t stride = static_cast<size_t>(width) * bpp;
  const size_t bytes = stride * static_cast<size_t>(height);
  ImageRec* im = static_cast<ImageRec*>(calloc(1, sizeof(ImageRec)));
  unsigned char* data = static_cast<unsigned char*>(malloc(bytes));
  if (im == nullptr || data == nullptr) {
    // One of the two allocations may have succeeded; free ignores the null one.
    free(im);
    free(data);
    vekt_set_error("Out of memory creating a %d x %d image.", width, height);
    return nullptr;
  }
  im->base.ops = &kImageOps;
  im->width = width;
  im->height = height;
  im->depth = depth;
  im->stride = static_cast<int>(stride);
  im->data = data;
  // malloc leaves the bytes undefined, so this flag must stand until they are written. The calloc
  // above already left pull and painter null.
  im->pristine = 1;
  im->fill = clear ? 0xff : 0x00;
  return &im->base;
}

extern "C" int vekt_image_get_data(vekt_image* image, unsigned char** data, int* rowStride,
                                   int* depth) {
  return vekt::guarded("vekt_image_get_data", [&] {
    if (image == nullptr || image->ops != &kImageOps) return vekt_set_error("Not a vekt image.");
    ImageRec* im = vekt::imageRec(image);
    vekt::realizeImage(im);  // the caller may read or write the bytes from here on
    if (data != nullptr) *data = im->data;
    if (rowStride != nullptr) *rowStride = im->stride;
    if (depth != nullptr) *depth = im->depth;
    return 0;
  });
}

extern "C" int vekt_image_get_size(const vekt_image* image, int* width, int* height) {
  if (image == nullptr || image->ops != &kImageOps) return vekt_set_error("Not a vekt image.");
  const ImageRec* im = vekt::imageRec(image);
  if (width != nullptr) *width = im->width;
  if (height != nullptr) *height = im->height;
  return 0;
}

extern "C" void vekt_image_destroy(vekt_image* image) {
  // Goes through the image's own table, so it also serves images of another kind.
  if (image != nullptr) image->ops->destroy(image);
}

namespace vekt {

bool isOwnImage(const vekt_image* image) { return image != nullptr && image->ops == &kImageOps; }

void realizeImage(ImageRec* im) {
  if (im->pull != nullptr) im->pull(im->painter);
  if (!im->pristine) return;
  memset(im->data, im->fill, static_cast<size_t>(im->stride) * static_cast<size_t>(im->height));
  // Cleared so that a later call does not fill over pixels written since.
  im->pristine = 0;
}

}  // namespace vekt

extern "C" int vekt_image_write_png(const vekt_image* image, const char* path, double xdpi,
                                    double ydpi) {
  return vekt::guarded("vekt_image_write_png", [&] {
    if (!vekt::isOwnImage(image)) return vekt_set_error("Not a vekt image.");
    ImageRec* im = vekt::imageRec(image);
    vekt::realizeImage(im);
    vekt::PngWriter writer;
    bool ok = writer.open(path, im->width, im->height, im->depth, xdpi, ydpi) == 0;
    for (int y = 0; ok && y < im->height; ++y) {
      ok = writer.addRow(im->data + static_cast<size_t>(y) * im->stride) == 0;
    }
    // After a failed open or row, finish is skipped and the writer's error is passed on.
    if (!ok || writer.finish() != 0) return vekt_set_error("%s", writer.error().c_str());
    return 0;
  });
}
