// PNG reading over libpng: libpng failures come back through a longjmp from the error
// callback and are turned into product exceptions by the operation that was running.
#include "pngreader.h"

#include <cstring>

#include "quorexception.h"
#include "quorlog.h"
#include "quorveld/imaging/pngguard.h"

namespace Quorvel {
namespace {

// Interlaced images are decoded whole; this bounds the memory one file may take.
constexpr unsigned long long kMaxWholeImageBytes = 256ull << 20;

}  // namespace

// Null pointers and a false headerRead_ let close() run on a reader that was never opened, as the
// destructor and the first open() both do.
PngReader::PngReader()
    : png(nullptr),
      info(nullptr),
      width(0),
      height(0),
      bitDepth(0),
      colorType(0),
      interlaceType(0),
      xResolution(0.0),
      yResolution(0.0),
      rowBytes(0),
      file(nullptr),
      rowBuffer(nullptr),
      nextRow_(0),
      headerRead_(false) {}

PngReader::~PngReader() { close(); }

// Never returns: the jump lands in whichever pngGuard was set last, so libpng calls that can fail
// have to run inside one.
void PngReader::errorCallback(png_structp p, png_const_charp message) {
  pngStoreErrorAndJump<PngReader>(p, message);
}

// Unlike the error callback this one returns, so libpng carries on decoding after a warning.
void PngReader::warningCallback(png_structp p, png_const_charp message) {
  PngReader* self = static_cast<PngReader*>(png_get_error_ptr(p));
  zeltolog(quorvelpng, ZELTOLOG_WARN, "Png-Warning reading file %s: %s.", self->fileName.c_str(),
           message != nullptr ? message : "");
}

// Throws on every path and closes nothing, so whatever open() has acquired stays held until the
// next open() or close(), or the destructor.
void PngReader::throwPngError(Stage stage) {
  const char* name = fileName.c_str();
  const char* text = errorText.c_str();
  switch (stage) {
    case kReadingRow:
      throw Exception(quorvelpng, 3, "Png-Error reading row data from file %s: %s.", name, text);
    case kPalette:
      throw Exception(quorvelpng, 3, "Png-Error palette from file %s: %s.", name, text);
    case kOpening:
      break;
  }
  throw Exception(quorvelpng, 3, "Png-Error reading file %s: %s.", name, text);
}

bool PngReader::isOpen() const { return png != nullptr && file != nullptr; }

// Libpng keeps this object's address as its error pointer, so the reader must stay at the same
// address while open.
void PngReader::open(const std::string& path, bool expandPalette) {
  close();
  file = fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    throw CException(quorvelpng, 3, "Error opening file %s for reading", path.c_str());
  }
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, errorCallback, warningCallback);
  if (png == nullptr) {
    fclose(file);
    file = nullptr;
    throw Exception(quorvelpng, 3, "Out of memory creating Png read structure for file %s.",
                    path.c_str());
  }
  info = png_create_info_struct(png);
  if (info == nullptr) {
    fclose(file);
    file = nullptr;
    png_destroy_read_struct(&png, nullptr, nullptr);
    png = nullptr;
    throw Exception(quorvelpng, 3, "Out of memory creating Png info structure for file %s.",
                    path.c_str());
  }
  // Set before the first guarded call, so that errors and warnings from here on can name the file.
  fileName = path;

  png_uint_32 w = 0, h = 0, xppm = 0, yppm = 0;
  int depth = 0, color = 0, interlace = 0, unit = -1, passes = 1;
  png_uint_32 phys = 0;
  bool ok = pngGuard(png, [&] {
    png_init_io(png, file);
    png_read_info(png, info);
    // Tells close() that the header was read, without which it must not try to read the end of the
    // file.
    headerRead_ = true;
    png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
    phys = png_get_pHYs(png, info, &xppm, &yppm, &unit);
    // These transforms change the rows but not the recorded bitDepth and colorType, which stay as
    // in the header: an 8-bit RGBA file 100 pixels wide still reports RGBA, yet its rowBytes is
    // 300.
    if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (depth < 8) png_set_packing(png);
    if (expandPalette && color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Expansion also scales the samples, so a 1-bit gray value of 1 becomes 255.
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    passes = png_set_interlace_handling(png);
    // Has to follow the transforms and the interlace setup, because the row size queried below is
    // computed here.
    png_read_update_info(png, info);
  });
  if (!ok) throwPngError(kOpening);
  width = w;
  height = h;
  bitDepth = depth;
  colorType = color;
  interlaceType = interlace;
  if (phys != 0 && unit == PNG_RESOLUTION_METER) {
    // The file stores pixels per metre; 0.0254 metres to the inch turns 11811 into about 300 dpi.
    xResolution = xppm * 0.0254;
    yResolution = yppm * 0.0254;
  } else {
    xResolution = yResolution = 0.0;
  }
  const size_t rb = png_get_rowbytes(png, info);
  // The warn variant returns null instead of jumping, which matters because no guard is running
  // here.
  rowBuffer = static_cast<png_bytep>(png_malloc_warn(png, rb > 0 ? rb : 1));
  if (rowBuffer == nullptr) {
    errorText = "Out of memory allocating the row buffer";
    throwPngError(kOpening);
  }
  rowBytes = static_cast<png_uint_32>(rb);
  nextRow_ = 0;

  if (passes > 1) {
    // Every pass refines the whole image; only a whole-image buffer gets the rows right.
    const unsigned long long bytes = static_cast<unsigned long long>(rb) * h;
    // For 8-bit RGB, 8000 x 8000 pixels (192,000,000 bytes) passes, while 10000 x 10000
    // (300,000,000) exceeds 268,435,456 and is refused.
    if (bytes > kMaxWholeImageBytes) {
      errorText = "Interlaced image too large";
      throwPngError(kOpening);
    }
    wholeImage_.assign(static_cast<size_t>(bytes), 0);
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = wholeImage_.data() + static_cast<size_t>(y) * rb;
    png_bytepp rowPointers = rows.data();
    if (!pngGuard(png, [&] { png_read_image(png, rowPointers); })) {
      wholeImage_.clear();
      throwPngError(kOpening);
    }
  }
}

void PngReader::readRow() {
  if (!isOpen() || rowBuffer == nullptr) {
    errorText = "File is not open";
    throwPngError(kReadingRow);
  }
  if (nextRow_ >= height) {
    errorText = "No more rows";
    throwPngError(kReadingRow);
  }
  // A filled wholeImage_ means open() has already decoded everything, so the row is only copied
  // out.
  if (!wholeImage_.empty()) {
    memcpy(rowBuffer, wholeImage_.data() + static_cast<size_t>(nextRow_) * rowBytes, rowBytes);
    ++nextRow_;
    return;
  }
  png_bytep row = rowBuffer;
  if (!pngGuard(png, [&] { png_read_row(png, row, nullptr); })) {
    throwPngError(kReadingRow);
  }
  // Reached only after a successful read; a failed one leaves the row position unchanged.
  ++nextRow_;
}

// The palette belongs to libpng's info structure and is valid only until close(); a file without
// one yields null and 0, not an error.
void PngReader::readPalette(png_colorp* palette, int* count) {
  *palette = nullptr;
  *count = 0;
  if (png == nullptr) {
    errorText = "File is not open";
    throwPngError(kPalette);
  }
  png_colorp p = nullptr;
  int n = 0;
  if (!pngGuard(png, [&] {
        if (png_get_PLTE(png, info, &p, &n) == 0) {
          p = nullptr;
          n = 0;
        }
      })) {
    throwPngError(kPalette);
  }
  *palette = p;
  *count = n;
}

// Can be called repeatedly. The row buffer is freed while png still exists, and the file is closed
// last because png_read_end still reads from it.
void PngReader::close() {
  if (png != nullptr && rowBuffer != nullptr) png_free(png, rowBuffer);
  rowBuffer = nullptr;
  rowBytes = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<unsigned char>().swap(wholeImage_);
  if (png != nullptr) {
    png_structp p = png;
    png_infop i = info;
    // Reading the end of a file that was not read through may fail; that is no error of
    // the caller's, so it is only a warning.
    if (headerRead_ && file != nullptr && i != nullptr &&
        !pngGuard(p, [&] { png_read_end(p, nullptr); })) {
      zeltolog(quorvelpng, ZELTOLOG_WARN, "Png-Error cleaning up resources for file %s: %s.",
               fileName.c_str(), errorText.c_str());
    }
    png_destroy_read_struct(&p, i != nullptr ? &i : nullptr, nullptr);
    png = nullptr;
    info = nullptr;
  }
  width = height = 0;
  bitDepth = colorType = interlaceType = 0;
  xResolution = yResolution = 0.0;
  nextRow_ = 0;
  headerRead_ = false;
  fileName.clear();
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
}

}  // namespace Quorvel
