// PNG output of the vekt library: 8-bit grey or RGB with a physical-size chunk, written by
// libpng with image data deflated by ISA-L (several times faster than zlib at the same
// format), either row by row or from bands of cairo pixels drawn by the caller's threads.
#ifndef VEKT_VEKT_PNG_WRITER_H
#define VEKT_VEKT_PNG_WRITER_H

#include <cairo.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
  // Adds the next `count` rows at once, `stride` bytes apart from `rows` on, each as the
  // file holds it (a filter byte, then the samples) and filtered, but for the first,
  // whose place is filled here from `first`, that row unfiltered; `last` is the last row
  // unfiltered. 0, or -1 with error().
  int addFilteredRows(unsigned char* rows, size_t stride, int count, const unsigned char* first,
                      const unsigned char* last);
  // Filters row into out (the filter byte, then the samples): up-filtered against the row
  // above it, or left as it is, whichever promises the smaller output.
  static void filterRow(const unsigned char* row, const unsigned char* up, size_t bytes,
                       unsigned char* out);
  // Ends the image and closes the file once every row was added. 0, or -1 with error().
  int finish();
  const std::string& error() const { return error_; }
  // Makes error() the thread's failure text, with the system error number behind it
  // (vekt_get_error_number); returns -1.
  int setError() const;

 private:
  int deflateInput(bool last);
  int fail(const std::string& text, int error = 0);
  // Removes the unfinished file, only while the path still names the regular file this
  // writer made (never a device such as /dev/full, nor what replaced the file since).
  void removeUnfinished() const;

  std::unique_ptr<PngFileState> png_;
  std::string path_;
  dev_t fileDev_ = 0;  // the file opened at path_, if it is a regular one
  ino_t fileIno_ = 0;
  bool fileRegular_ = false;
  std::string error_;
  int errorNumber_ = 0;  // errno behind error_, 0 when no system call failed
  size_t rowBytes_ = 0;
  std::vector<unsigned char> previous_;  // the row before, for the filter
  std::vector<unsigned char> input_;     // filtered rows waiting for the deflater
  std::unique_ptr<unsigned char[]> output_;  // deflated bytes of one IDAT chunk
};

// A PNG written from bands of rows drawn into cairo RGB24 surfaces: the threads that draw
// bands pack them, and whichever submits the band whose turn it is deflates it and every
// band ready after it, in image order; the writer starts no thread of its own. The band
// surfaces are made once and handed round. nextBand, submit and abandon are safe from
// several threads; open and finish belong to one, and finish runs once no other thread
// draws.
class BandWriter {
 public:
  BandWriter();
  ~BandWriter();  // an unfinished file is abandoned and removed
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  // Opens the file for an image of `bands` bands and makes up to `surfaces` band surfaces
  // of surfaceRows rows (a band's rows and the rows drawn around it), as many as its memory
  // bound allows. 0, or -1 with the error text set.
  int open(const char* path, int width, int height, int depth, double xdpi, double ydpi,
           int surfaceRows, int bands, int surfaces);
  // Band surfaces made by open.
  int surfaces() const { return static_cast<int>(all_.size()); }
  // A surface to draw the next band into, once one is free, with the band's number in
  // *index (0 for the top band); NULL when every band has been handed out or writing has
  // failed or was abandoned.
  cairo_surface_t* nextBand(int* index);
  // Hands the surface from nextBand over, drawn: its rows [first, first + rows) are the
  // rows of band `index`. Encodes the bands whose turn has come unless another thread
  // already does.
  void submit(cairo_surface_t* band, int index, int first, int rows);
  // Gives up: no band is handed out or encoded any more; finish fails.
  void abandon();
  // Finishes the file once every band was submitted. 0, or -1 with the error text set.
  int finish();

 private:
  struct Band {
    cairo_surface_t* surface;
    size_t slot;  // its position in all_ and packed_
    int index, first, rows;
  };
  // A drawn band's rows become what the file takes on the thread that drew it, in place
  // of its pixels, so that encoding only deflates: every row filtered but
  // the first, which is kept here unfiltered with the last (the rows around a band are
  // only known in order). `row` is room for packing.
  struct Packed {
    std::vector<unsigned char> first, last, row;
  };
  int mapArena(size_t bytes);
  void pack(const Band& band, Packed* out) const;
  // Deflates queued bands in order while the next one is there; called with mu_ held
  // (released while deflating) by the one thread that encodes.
  void encodeQueued(std::unique_lock<std::mutex>* lock);

  PngWriter writer_;
  int width_ = 0, depth_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_: surfaces free to draw, the next band to hand out and to encode, bands
  // drawn and waiting for their turn, whether a thread encodes, and failure.
  std::vector<cairo_surface_t*> free_;
  int bands_ = 0;
  int handedOut_ = 0;
  int encoded_ = 0;
  std::vector<Band> queued_;
  bool encoding_ = false;
  bool failed_ = false;
  // The surfaces (their pixels in one mapping of ours) and their packed rows' ends, at
  // the same positions.
  std::vector<cairo_surface_t*> all_;
  std::vector<Packed> packed_;
  unsigned char* arena_ = nullptr;  // every surface's pixels
  size_t arenaBytes_ = 0;
};

}  // namespace vekt

#endif  // VEKT_VEKT_PNG_WRITER_H
