// Reads a PNG file row by row for the rendering daemon: without alpha, with samples of
// fewer than 8 bits widened to whole bytes, together with its resolution.
#ifndef QUORVELD_IMAGING_PNGREADER_H
#define QUORVELD_IMAGING_PNGREADER_H

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Quorvel {

// One PNG file being read. Callers read the header fields, the resolutions, rowBytes
// and rowBuffer directly. An object belongs to one thread at a time; any number of
// objects work at once on different threads. Every failure is a Quorvel::Exception or
// Quorvel::CException with facility quorvelpng.
class PngReader {
 public:
  PngReader();
  // Calls close().
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Opens the file and reads its header; with expandPalette a palette file is delivered
  // as RGB. Interlaced files are decoded whole here, so that readRow hands out the final
  // rows. Throws on failure (see the class comment); after a libpng failure the object
  // still holds what it opened until close() or destruction.
  void open(const std::string& path, bool expandPalette);

  // True when both the libpng structure and the file exist.
  bool isOpen() const;

  // Reads the next row into rowBuffer. Throws on failure.
  void readRow();

  // Hands out the file's palette as libpng holds it (valid while open); a file without
  // one gives null and 0. Throws on a libpng failure.
  void readPalette(png_colorp* palette, int* count);

  // Releases everything and leaves the object as after construction; callable at any
  // time. A libpng failure here is only logged (as a warning).
  void close();

  // ---- Read by callers --------------------------------------------------------------
  png_structp png;   // libpng read structure (owned)
  png_infop info;    // libpng info structure (owned)
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;       // as the header states it
  int colorType;      // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA (header)
  int interlaceType;  // 0 none, 1 Adam7
  double xResolution;  // dots per inch; 0.0 without a physical-size chunk in metres
  double yResolution;
  png_uint_32 rowBytes;  // length of one delivered row
  std::string fileName;
  FILE* file;            // owned
  png_bytep rowBuffer;   // the last row read (allocated through libpng, owned)
  std::string errorText;  // libpng's text of the last failure

  // libpng's callbacks; the error callback stores the text and jumps back.
  static void errorCallback(png_structp png, png_const_charp message);
  static void warningCallback(png_structp png, png_const_charp message);

 private:
  enum Stage { kOpening, kReadingRow, kPalette };
  [[noreturn]] void throwPngError(Stage stage);

  std::vector<unsigned char> wholeImage_;  // decoded interlaced image
  png_uint_32 nextRow_;
  bool headerRead_;  // the end of the file is read at close only after a good header
};

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_PNGREADER_H
