// PNG writing over libpng: rows go out in chunks; libpng failures come back through a
// longjmp from the error callback and become product exceptions.
#include "pngwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quorexception.h"
#include "quorlog.h"
#include "quorveld/imaging/pngguard.h"
#include "vekt.h"

namespace Quorvel {

namespace {

// Pixels per metre of a resolution in dots per inch, rounded as Ghostscript rounds it.
png_uint_32 pixelsPerMetre(double dpi) {
  // The added 0.5 makes the truncating cast round to nearest: 72 dpi is 2834.65 per metre and
  // becomes 2835. Values too large for 32 bits are clamped, because casting them would be
  // undefined.
  const double ppm = dpi * (100.0 / 2.54) + 0.5;
  return ppm >= 4294967295.0 ? 0xffffffffu : static_cast<png_uint_32>(ppm);
}

}  // namespace

PngWriter::PngWriter()
    : png(nullptr),
      info(nullptr),
      width(0),
      height(0),
      bitDepth(0),
      colorType(0),
      interlaceType(0),
      rowBytes(0),
      rowsPerChunk(1),
      file(nullptr),
      chunkBuffer(nullptr),
      xResolution(0.0),
      yResolution(0.0) {}

PngWriter::~PngWriter() { close(); }

void PngWriter::errorCallback(png_structp p, png_const_charp message) {
  // libpng's own write function calls here right after fwrite failed
  PngWriter* self = static_cast<PngWriter*>(png_get_error_ptr(p));
  // The stream's error flag tells a failed write from an error libpng found itself. errno is taken
  // first, before a later call can change it.
  if (self->file != nullptr && ferror(self->file)) self->writeError = errno;
  pngStoreErrorAndJump<PngWriter>(p, message);
}

// Chooses among three forms. After a failed fclose, finish stores the system's own text in
// errorText, so the first form leaves that text out and passes the number alone. The second
// carries number and libpng text, the third is for failures without a number.
void PngWriter::throwWriteError(const char* what, const std::string& name) const {
  // a write's error number goes with it, so that a full disk is told by its number
  if (writeError != 0 && errorText == strerror(writeError))
    throw CException(quorvelpng, 3, writeError, "%s %s", what, name.c_str());
  if (writeError != 0) {
    throw CException(quorvelpng, 3, writeError, "%s %s: %s", what, name.c_str(),
                     errorText.c_str());
  }
  throw Exception(quorvelpng, 3, "%s %s: %s.", what, name.c_str(), errorText.c_str());
}

void PngWriter::warningCallback(png_structp p, png_const_charp message) {
  PngWriter* self = static_cast<PngWriter*>(png_get_error_ptr(p));
  zeltolog(quorvelpng, ZELTOLOG_WARN, "Png-Warning writing file %s: %s.\n", self->fileName.c_str(),
           message != nullptr ? message : "");
}

void PngWriter::open(const std::string& path, png_uint_32 w, png_uint_32 h, int depth,
                     int color, int interlace, png_colorp palette, int paletteCount,
                     png_uint_32 chunkRows) {
  // Ends a file that is still open, so one object can write several files in turn.
  close();
  // close leaves the old number in place; kept, it would be reported with an unrelated failure of
  // the new file.
  writeError = 0;
  const int fd = vekt_open_result_file(path.c_str());
  file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    // Until fdopen succeeds no stream owns the descriptor, so it is closed here; the `::` picks
    // the system call over the member function.
    if (fd >= 0) ::close(fd);
    throw CException(quorvelpng, 3, "Error opening PNG file %s for writing", path.c_str());
  }
  fileName = path;
  // `this` becomes the error pointer that both callbacks turn back into the writer.
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, errorCallback, warningCallback);
  if (png == nullptr) {
    fclose(file);
    file = nullptr;
    fileName.clear();
    throw Exception(quorvelpng, 3, "Out of memory creating Png write structure for file %s.",
                    path.c_str());
  }
  info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    png = nullptr;
    fclose(file);
    file = nullptr;
    fileName.clear();
    throw Exception(quorvelpng, 3, "Out of memory creating Png info structure for file %s.",
                    path.c_str());
  }
  width = w;
  height = h;
  bitDepth = depth;
  colorType = color;
  interlaceType = interlace;
  rowsPerChunk = chunkRows > 0 ? chunkRows : 1;
  size_t rb = 0;
  // A libpng error leaves this block by a jump, so it should create no C++ objects whose
  // destructors would be skipped. `rb` is declared outside to carry the row length out.
  bool ok = pngGuard(png, [&] {
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, depth, color, interlace, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (palette != nullptr && paletteCount > 0) png_set_PLTE(png, info, palette, paletteCount);
    if (xResolution > 0.0 && yResolution > 0.0) {
      png_set_pHYs(png, info, pixelsPerMetre(xResolution), pixelsPerMetre(yResolution),
                   PNG_RESOLUTION_METER);
    }
    // The palette and resolution must be set before this call, which writes them out with the
    // header.
    png_write_info(png, info);
    rb = png_get_rowbytes(png, info);
  });
  // A throw from here on leaves the file and the libpng structures held until close, the next open
  // or destruction.
  if (!ok) throwWriteError("Png-Error writing file", fileName);
  rowBytes = static_cast<png_uint_32>(rb);
  // Multiplied in 64 bits so that the limit below is tested on the true size, before any
  // narrowing.
  const unsigned long long bytes = static_cast<unsigned long long>(rb) * rowsPerChunk;
  // png_malloc_warn returns null on failure instead of calling the error callback, so it can run
  // outside pngGuard.
  chunkBuffer = bytes > 0 && bytes < (1ull << 31)
                    ? static_cast<png_bytep>(png_malloc_warn(png, static_cast<png_alloc_size_t>(bytes)))
                    : nullptr;
  if (chunkBuffer == nullptr) {
    errorText = "Out of memory allocating the chunk buffer";
    throw Exception(quorvelpng, 3, "Png-Error writing file %s: %s.", fileName.c_str(), errorText.c_str());
  }
  // Samples the caller leaves unset in the first chunk go out as zero. writeChunk does not clear
  // the buffer, so later chunks start with the previous rows.
  memset(chunkBuffer, 0, static_cast<size_t>(bytes));
}

void PngWriter::writeChunk() {
  if (png == nullptr || chunkBuffer == nullptr) {
    errorText = "File is not open";
    throw Exception(quorvelpng, 3, "Png-Error writing chunk to file %s: %s.", fileName.c_str(), errorText.c_str());
  }
  png_structp p = png;
  png_bytep buffer = chunkBuffer;
  const png_uint_32 n = rowsPerChunk, rb = rowBytes;
  // Sends the full rowsPerChunk rows each time; there is no shorter last chunk. With 4 rows of 300
  // bytes they start at offsets 0, 300, 600 and 900.
  bool ok = pngGuard(p, [&] {
    for (png_uint_32 i = 0; i < n; ++i) png_write_row(p, buffer + static_cast<size_t>(i) * rb);
  });
  if (!ok) throwWriteError("Png-Error writing chunk to file", fileName);
}

void PngWriter::close() {
  if (png != nullptr) {
    png_structp p = png;
    png_infop i = info;
    // The buffer came from libpng's allocator, so it has to be freed while the write structure
    // still exists.
    if (chunkBuffer != nullptr) png_free(p, chunkBuffer);
    chunkBuffer = nullptr;
    // Ending an image with no rows written fails in libpng too; the result is a warning, and the
    // release below goes on.
    if (file != nullptr && i != nullptr && !pngGuard(p, [&] { png_write_end(p, i); })) {
      zeltolog(quorvelpng, ZELTOLOG_WARN, "Png-Error cleaning up resources for file %s: %s.",
               fileName.c_str(), errorText.c_str());
    }
    png_destroy_write_struct(&p, i != nullptr ? &i : nullptr);
    png = nullptr;
    info = nullptr;
  }
  if (file != nullptr) {
    // A full disk shows only here; the file is then incomplete.
    if (fclose(file) != 0) {
      zeltolog(quorvelpng, ZELTOLOG_WARN, "Png-Error cleaning up resources for file %s: %s.",
               fileName.c_str(), strerror(errno));
    }
    file = nullptr;
  }
  // errorText, writeError and the resolutions are kept, so a caller can still read the last
  // failure after closing.
  rowBytes = 0;
  fileName.clear();
}

void PngWriter::finish() {
  if (png == nullptr || file == nullptr || info == nullptr) {
    errorText = "File is not open";
    throw Exception(quorvelpng, 3, "Png-Error writing file %s: %s.", fileName.c_str(),
                    errorText.c_str());
  }
  png_structp p = png;
  png_infop i = info;
  std::string failure;
  // The failure is only noted here and thrown at the very end, so everything is released first and
  // a later close or the destructor finds nothing left to do.
  if (!pngGuard(p, [&] { png_write_end(p, i); })) failure = errorText;
  if (chunkBuffer != nullptr) png_free(p, chunkBuffer);
  chunkBuffer = nullptr;
  png_destroy_write_struct(&p, &i);
  png = nullptr;
  info = nullptr;
  // fclose stands first in the condition so that it runs even after an earlier failure; its own
  // error is recorded only when there was none, so the first cause is the one reported.
  if (fclose(file) != 0 && failure.empty()) {
    writeError = errno;
    failure = strerror(writeError);
  }
  file = nullptr;
  // Copied because the member is cleared before the message that needs the name is built.
  const std::string name = fileName;
  rowBytes = 0;
  fileName.clear();
  if (!failure.empty()) {
    errorText = failure;
    throwWriteError("Png-Error writing file", name);
  }
}

}  // namespace Quorvel
