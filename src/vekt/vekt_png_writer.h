// PNG output of the vekt library: 8-bit grey or RGB with a physical-size chunk, written by
// libpng with image data deflated by ISA-L (several times faster than zlib at the same
// format), either row by row or from bands of cairo pixels on a thread of its own.
#ifndef VEKT_PNG_WRITER_H
#define VEKT_PNG_WRITER_H

#include <cairo.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vekt {

// Packs one row of cairo RGB24 pixels as PNG samples: RGB, or grey as luminance (depth 8).
void packRow(const uint32_t* src, int width, int depth, unsigned char* out);

struct PngFileState;

// Writes one PNG file from packed rows, top to bottom. Not thread-safe; an unfinished
// file is removed when the writer dies.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Creates the file and writes its header. 0, or -1 with the error in error().
  int open(const char* path, int width, int height, int depth, double xdpi, double ydpi);
  // Adds the next row (width samples of depth/8 bytes). 0, or -1 with error().
  int addRow(const unsigned char* row);
  // Ends the image and closes the file once every row was added. 0, or -1 with error().
  int finish();
  const std::string& error() const { return error_; }

 private:
  int deflateInput(bool last);
  int fail(const std::string& text);

  std::unique_ptr<PngFileState> png_;
  std::string path_;
  std::string error_;
  size_t rowBytes_ = 0;
  std::vector<unsigned char> previous_;  // the row before, for the up filter
  std::vector<unsigned char> input_;     // filtered rows waiting for the deflater
  std::vector<unsigned char> output_;    // deflated bytes of one IDAT chunk
};

// A PNG written from bands of rows drawn into cairo RGB24 surfaces: while the caller
// draws one band, a thread of the writer packs and deflates the one before. Two band
// surfaces exist at most. One caller thread at a time.
class BandWriter {
 public:
  BandWriter();
  ~BandWriter();  // an unfinished file is abandoned and removed
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  // Opens the file; band surfaces are surfaceRows high (a band's rows and the rows drawn
  // around it). 0, or -1 with the error text set.
  int open(const char* path, int width, int height, int depth, double xdpi, double ydpi,
           int surfaceRows);
  // A surface of surfaceRows rows to draw the next band into, once one is free; NULL when
  // writing has failed (finish then tells why).
  cairo_surface_t* nextBand();
  // Hands the surface from nextBand over: its rows [first, first + rows) are the next rows
  // of the image.
  void submit(cairo_surface_t* band, int first, int rows);
  // Waits for the last band and finishes the file. 0, or -1 with the error text set.
  int finish();

 private:
  void encode();

  PngWriter writer_;
  int width_ = 0, depth_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_: surfaces free to draw, bands waiting to be encoded (with their rows),
  // the end of input, and the encoder's failure.
  std::vector<cairo_surface_t*> free_;
  struct Band {
    cairo_surface_t* surface;
    int first, rows;
  };
  std::vector<Band> queued_;
  std::vector<cairo_surface_t*> all_;
  bool closing_ = false;
  bool failed_ = false;
};

}  // namespace vekt

#endif  // VEKT_PNG_WRITER_H
