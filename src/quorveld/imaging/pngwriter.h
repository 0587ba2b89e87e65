// Writes a PNG file in chunks of a fixed number of rows for the rendering daemon.
#ifndef QUORVELD_IMAGING_PNGWRITER_H
#define QUORVELD_IMAGING_PNGWRITER_H

#include <png.h>

#include <cstdio>
#include <string>

namespace Quorvel {

// One PNG file being written. Callers fill chunkBuffer (rowsPerChunk rows, rowBytes
// apart) and call writeChunk. An object belongs to one thread at a time. Every failure
// is a Quorvel::Exception or Quorvel::CException with facility quorvelpng.
class PngWriter {
 public:
  PngWriter();
  // Calls close().
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Creates the file, writes the header (compression and filter method 0) and the
  // palette when one is given, and allocates the chunk buffer. A resolution chunk is
  // written only when xResolution and yResolution were set before. Throws on failure.
  void open(const std::string& path, png_uint_32 width, png_uint_32 height, int bitDepth,
            int colorType, int interlaceType, png_colorp palette, int paletteCount,
            png_uint_32 rowsPerChunk);

  // Writes the rowsPerChunk rows held in chunkBuffer. Throws on failure.
  void writeChunk();

  // Finishes the file, releases the structures and the buffer, closes the file and
  // empties the file name; callable at any time. Failures here are only logged.
  void close();

  // Like close() for an open file, but a failure to end the image or to close the file
  // (a full disk) throws "Png-Error writing file %s: %s.": the file is incomplete.
  void finish();

  // ---- Used by callers ----------------------------------------------------------------
  png_structp png;   // libpng write structure (owned)
  png_infop info;    // libpng info structure (owned)
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  int interlaceType;
  png_uint_32 rowBytes;
  png_uint_32 rowsPerChunk;  // 1 after construction
  std::string fileName;
  FILE* file;               // owned
  png_bytep chunkBuffer;    // rowsPerChunk * rowBytes bytes (allocated through libpng)
  std::string errorText;    // libpng's text of the last failure
  int writeError = 0;       // errno of the write that failed under libpng, or 0
  // Dots per inch for a physical-pixel chunk (in pixels per metre, rounded), read by
  // open; 0.0 (after construction) writes none. Set by callers; kept across files.
  double xResolution;
  double yResolution;

  static void errorCallback(png_structp png, png_const_charp message);
  static void warningCallback(png_structp png, png_const_charp message);
  // Throws "<what> <name>: <errorText>.", as a CException with writeError when a write
  // failed.
  [[noreturn]] void throwWriteError(const char* what, const std::string& name) const;
};

}  // namespace Quorvel

#endif  // QUORVELD_IMAGING_PNGWRITER_H
