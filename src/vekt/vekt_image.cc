// Images of the vekt library (8-bit grey and 24-bit RGB, packed rows) and their PNG
// writer, which always writes 8-bit grey or RGB with a physical-size chunk.
#include "vekt_internal.h"
#include "vekt_image_impl.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vekt {

ImageRec* imageRec(const vekt_image* image) {
  return reinterpret_cast<ImageRec*>(const_cast<vekt_image*>(image));
}

}  // namespace vekt

namespace {

using vekt::ImageRec;

int imageGetPixel(const vekt_image* image, int x, int y, unsigned char rgb[3], double* alpha) {
  ImageRec* im = vekt::imageRec(image);
  if (x < 0 || y < 0 || x >= im->width || y >= im->height) return -1;
  if (im->pull != nullptr) im->pull(im->painter);
  if (im->pristine) {
    rgb[0] = rgb[1] = rgb[2] = im->fill;
    if (alpha != nullptr) *alpha = 1.0;
    return 0;
  }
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

struct PngErrorState {
  jmp_buf jump;
  std::string message;
};

void pngError(png_structp png, png_const_charp msg) {
  PngErrorState* st = static_cast<PngErrorState*>(png_get_error_ptr(png));
  st->message = msg != nullptr ? msg : "unknown error";
  longjmp(st->jump, 1);
}

void pngWarning(png_structp, png_const_charp msg) {
  vekt_log("PNG warning: %s", msg != nullptr ? msg : "");
}

png_uint_32 pixelsPerMetre(double dpi) {
  if (!(dpi > 0.0) || !std::isfinite(dpi)) return 0;
  double v = std::floor(dpi / 0.0254 + 0.5);
  return v > 2147483647.0 ? 2147483647u : static_cast<png_uint_32>(v);
}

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
  im->pristine = 1;
  im->fill = clear ? 0xff : 0x00;
  return &im->base;
}

extern "C" int vekt_image_get_data(vekt_image* image, unsigned char** data, int* rowStride,
                                   int* depth) {
  if (image == nullptr || image->ops != &kImageOps) return vekt_set_error("Not a vekt image.");
  ImageRec* im = vekt::imageRec(image);
  vekt::realizeImage(im);  // the caller may read or write the bytes from here on
  if (data != nullptr) *data = im->data;
  if (rowStride != nullptr) *rowStride = im->stride;
  if (depth != nullptr) *depth = im->depth;
  return 0;
}

extern "C" int vekt_image_get_size(const vekt_image* image, int* width, int* height) {
  if (image == nullptr || image->ops != &kImageOps) return vekt_set_error("Not a vekt image.");
  const ImageRec* im = vekt::imageRec(image);
  if (width != nullptr) *width = im->width;
  if (height != nullptr) *height = im->height;
  return 0;
}

extern "C" void vekt_image_destroy(vekt_image* image) {
  if (image != nullptr) image->ops->destroy(image);
}

namespace vekt {

bool isOwnImage(const vekt_image* image) { return image != nullptr && image->ops == &kImageOps; }

void realizeImage(ImageRec* im) {
  if (im->pull != nullptr) im->pull(im->painter);
  if (!im->pristine) return;
  memset(im->data, im->fill, static_cast<size_t>(im->stride) * static_cast<size_t>(im->height));
  im->pristine = 0;
}

}  // namespace vekt

namespace vekt {

int writePngRows(const char* path, int width, int height, int depth, double xdpi, double ydpi,
                 void (*row)(void* ctx, int y, unsigned char* buffer), void* ctx) {
  if (path == nullptr || *path == '\0') return vekt_set_error("No PNG file name.");
  std::vector<unsigned char> buffer(static_cast<size_t>(width) * (depth / 8));
  FILE* fp = fopen(path, "wbe");
  if (fp == nullptr) return vekt_set_error("Cannot open %s for writing: %s", path, strerror(errno));

  PngErrorState st;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, pngError, pngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    if (png != nullptr) png_destroy_write_struct(&png, nullptr);
    fclose(fp);
    remove(path);
    return vekt_set_error("Out of memory creating PNG structures for %s.", path);
  }
  unsigned char* rowData = buffer.data();
  if (setjmp(st.jump)) {
    png_destroy_write_struct(&png, &info);
    fclose(fp);
    remove(path);
    return vekt_set_error("PNG error writing %s: %s.", path, st.message.c_str());
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               depth == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, pixelsPerMetre(xdpi), pixelsPerMetre(ydpi), PNG_RESOLUTION_METER);
  // Drawings are mostly blank rows and long runs: the up filter turns repeated rows into
  // zeros and run-length deflate packs them several times faster than the default search.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(ctx, y, rowData);
    png_write_row(png, rowData);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (fflush(fp) != 0 || ferror(fp)) {
    int e = errno;
    fclose(fp);
    remove(path);
    return vekt_set_error("Error writing %s: %s", path, strerror(e));
  }
  if (fclose(fp) != 0) {
    int e = errno;
    remove(path);
    return vekt_set_error("Error closing %s: %s", path, strerror(e));
  }
  return 0;
}

}  // namespace vekt

namespace {

void imageRow(void* ctx, int y, unsigned char* buffer) {
  const ImageRec* im = static_cast<const ImageRec*>(ctx);
  memcpy(buffer, im->data + static_cast<size_t>(y) * im->stride, static_cast<size_t>(im->stride));
}

}  // namespace

extern "C" int vekt_image_write_png(const vekt_image* image, const char* path, double xdpi,
                                    double ydpi) {
  if (!vekt::isOwnImage(image)) return vekt_set_error("Not a vekt image.");
  ImageRec* im = vekt::imageRec(image);
  vekt::realizeImage(im);
  return vekt::writePngRows(path, im->width, im->height, im->depth, xdpi, ydpi, imageRow, im);
}
