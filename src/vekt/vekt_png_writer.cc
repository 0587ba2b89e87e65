// PNG writing: libpng writes the signature, the header, the physical-size chunk and every
// chunk's frame; the image data is filtered (up: repeated rows become zeros, which is most
// of a drawing) and deflated by ISA-L into one zlib stream split over IDAT chunks.
#include "vekt/vekt_png_writer.h"

#include <isa-l/igzip_lib.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vekt.h"
#include "vekt/vekt_internal.h"

namespace vekt {

namespace {

// Input gathered before each call of the deflater. Its output buffer holds more than the
// deflated input can take, so that every call ends its work: ISA-L 2.30 misreads memory
// when a level-1 stream is resumed after filling the output mid-block.
constexpr size_t kInputBytes = 512 * 1024;
constexpr size_t kOutputBytes = 2 * kInputBytes + 64 * 1024;

// Band surfaces are kept within this many bytes (two are always made, however wide the
// image), so that a render's memory does not grow with it.
constexpr size_t kBandMemory = 48u * 1024 * 1024;

png_uint_32 pixelsPerMetre(double dpi) {
  if (!(dpi > 0.0) || !std::isfinite(dpi)) return 0;
  double v = std::floor(dpi / 0.0254 + 0.5);
  return v > 2147483647.0 ? 2147483647u : static_cast<png_uint_32>(v);
}

// Four pixels at a time: one shuffle takes the colour bytes of four cairo pixels (blue,
// green, red, unused in memory) to twelve RGB samples. Each store writes four bytes past
// its samples, which the next store overwrites, so the last few pixels go one at a time.
__attribute__((target("ssse3"))) int packRgbVector(const uint32_t* src, int width,
                                                   unsigned char* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4, out += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, order));
  }
  return x;
}

// The sum of the two 64-bit lanes.
uint64_t sumLanes(__m128i v) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

bool haveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

}  // namespace

void packRow(const uint32_t* src, int width, int depth, unsigned char* out) {
  if (depth == 8) {
    for (int x = 0; x < width; ++x) {
      const uint32_t v = src[x];
      const uint32_t r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
      out[x] = static_cast<unsigned char>((r * 77 + g * 150 + b * 29 + 128) >> 8);
    }
  } else {
    int x = 0;
    if (haveSsse3()) {
      x = packRgbVector(src, width, out);
      out += 3 * static_cast<size_t>(x);
    }
    for (; x < width; ++x, out += 3) {
      const uint32_t v = src[x];
      out[0] = static_cast<unsigned char>(v >> 16);
      out[1] = static_cast<unsigned char>(v >> 8);
      out[2] = static_cast<unsigned char>(v);
    }
  }
}

// libpng's structures and the deflater's state. libpng reports errors by longjmp to
// `jump`, so every libpng call sits in a small function of its own below.
struct PngFileState {
  FILE* fp = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  jmp_buf jump;
  char message[256] = "";
  int writeError = 0;  // errno of the write that made libpng fail, or 0
  isal_zstream stream;
  std::vector<uint8_t> level;

  ~PngFileState() {
    if (png != nullptr) png_destroy_write_struct(&png, &info);
    if (fp != nullptr) fclose(fp);
  }
};

namespace {

void pngError(png_structp png, png_const_charp msg) {
  PngFileState* st = static_cast<PngFileState*>(png_get_error_ptr(png));
  // libpng's own write function calls here right after fwrite failed
  if (st->fp != nullptr && ferror(st->fp)) st->writeError = errno;
  snprintf(st->message, sizeof st->message, "%s", msg != nullptr ? msg : "unknown error");
  longjmp(st->jump, 1);
}

void pngWarning(png_structp, png_const_charp msg) {
  vekt_log("PNG warning: %s", msg != nullptr ? msg : "");
}

bool writeHeader(png_structp png, png_infop info, jmp_buf* jump, FILE* fp, int width, int height,
                 int depth, double xdpi, double ydpi) {
  if (setjmp(*jump)) return false;
  png_init_io(png, fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               depth == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, pixelsPerMetre(xdpi), pixelsPerMetre(ydpi), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  return true;
}

bool writeChunk(png_structp png, jmp_buf* jump, const char* name, const unsigned char* data,
                size_t size) {
  if (setjmp(*jump)) return false;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(name), data, size);
  return true;
}

bool flushPng(png_structp png, jmp_buf* jump) {
  if (setjmp(*jump)) return false;
  png_write_flush(png);
  return true;
}

}  // namespace

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() {
  const bool unfinished = png_ != nullptr;
  png_.reset();
  if (unfinished) removeUnfinished();
}

void PngWriter::removeUnfinished() const {
  struct stat st;
  if (fileRegular_ && lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_dev == fileDev_ && st.st_ino == fileIno_) {
    unlink(path_.c_str());
  }
}

int PngWriter::setError() const { return vekt_set_system_error(errorNumber_, "%s", error_.c_str()); }

int PngWriter::fail(const std::string& text, int error) {
  error_ = text;
  errorNumber_ = error;
  // the failing thread's text too: a caller passing error() on keeps the number
  setError();
  const bool opened = png_ != nullptr && png_->fp != nullptr;
  png_.reset();
  if (opened) removeUnfinished();
  return -1;
}

int PngWriter::open(const char* path, int width, int height, int depth, double xdpi,
                    double ydpi) {
  if (path == nullptr || *path == '\0') return fail("No PNG file name.");
  path_ = path;
  fileRegular_ = false;
  png_.reset(new PngFileState);
  const int fd = openOutputFile(path);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    fileDev_ = st.st_dev;
    fileIno_ = st.st_ino;
    fileRegular_ = true;
  }
  png_->fp = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (png_->fp == nullptr) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    png_.reset();
    return fail(std::string("Cannot open ") + path + " for writing: " + strerror(e), e);
  }
  png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, png_.get(), pngError, pngWarning);
  png_->info = png_->png != nullptr ? png_create_info_struct(png_->png) : nullptr;
  if (png_->png == nullptr || png_->info == nullptr) {
    return fail(std::string("Out of memory creating PNG structures for ") + path + ".");
  }
  if (!writeHeader(png_->png, png_->info, &png_->jump, png_->fp, width, height, depth, xdpi,
                   ydpi)) {
    return fail(std::string("PNG error writing ") + path + ": " + png_->message + ".",
                png_->writeError);
  }
  isal_deflate_init(&png_->stream);
  png_->level.resize(ISAL_DEF_LVL1_DEFAULT);
  png_->stream.level = 1;
  png_->stream.level_buf = png_->level.data();
  png_->stream.level_buf_size = static_cast<uint32_t>(png_->level.size());
  png_->stream.gzip_flag = IGZIP_ZLIB;
  png_->stream.flush = NO_FLUSH;
  rowBytes_ = static_cast<size_t>(width) * (depth / 8);
  previous_.assign(rowBytes_, 0);
  input_.clear();
  input_.reserve(kInputBytes + rowBytes_ + 1);
  // Left uninitialised: only what the deflater writes is ever touched.
  output_.reset(new unsigned char[kOutputBytes]);
  return 0;
}

void PngWriter::filterRow(const unsigned char* row, const unsigned char* up, size_t bytes,
                          unsigned char* out) {
  // The usual encoder's guess of which filter deflates best: the one whose bytes, read as
  // signed differences, are smallest in sum. Up suits flat areas and vertical edges, none
  // the dense antialiased strokes of a busy drawing (where up doubles every edge).
  const __m128i zero = _mm_setzero_si128();
  __m128i sumNone = zero, sumUp = zero;
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i d =
        _mm_sub_epi8(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
    // |v| of a signed byte v, as an unsigned byte: the smaller of v and -v
    sumNone = _mm_add_epi64(sumNone, _mm_sad_epu8(_mm_min_epu8(a, _mm_sub_epi8(zero, a)), zero));
    sumUp = _mm_add_epi64(sumUp, _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero));
  }
  uint64_t none = sumLanes(sumNone);
  uint64_t upped = sumLanes(sumUp);
  for (size_t j = i; j < bytes; ++j) {
    none += static_cast<uint64_t>(std::abs(static_cast<signed char>(row[j])));
    upped += static_cast<uint64_t>(std::abs(static_cast<signed char>(row[j] - up[j])));
  }
  if (upped >= none) {
    *out = 0;  // no filter
    memcpy(out + 1, row, bytes);
    return;
  }
  *out++ = 2;  // the up filter
  for (i = 0; i + 16 <= bytes; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
  for (; i < bytes; ++i) out[i] = static_cast<unsigned char>(row[i] - up[i]);
}

int PngWriter::addRow(const unsigned char* row) {
  if (png_ == nullptr) return -1;
  const size_t at = input_.size();
  input_.resize(at + 1 + rowBytes_);
  filterRow(row, previous_.data(), rowBytes_, input_.data() + at);
  memcpy(previous_.data(), row, rowBytes_);
  if (input_.size() >= kInputBytes) return deflateInput(false);
  return 0;
}

int PngWriter::addFilteredRows(unsigned char* rows, size_t stride, int count,
                               const unsigned char* first, const unsigned char* last) {
  if (png_ == nullptr) return -1;
  if (count <= 0) return 0;
  filterRow(first, previous_.data(), rowBytes_, rows);
  memcpy(previous_.data(), last, rowBytes_);
  for (int y = 0; y < count; ++y) {
    const unsigned char* row = rows + static_cast<size_t>(y) * stride;
    input_.insert(input_.end(), row, row + rowBytes_ + 1);
    if (input_.size() >= kInputBytes && deflateInput(false) != 0) return -1;
  }
  return 0;
}

// Deflates the gathered input (and, when last, ends the stream) into one IDAT chunk.
int PngWriter::deflateInput(bool last) {
  isal_zstream& s = png_->stream;
  s.next_in = input_.data();
  s.avail_in = static_cast<uint32_t>(input_.size());
  s.end_of_stream = last ? 1 : 0;
  s.next_out = output_.get();
  s.avail_out = static_cast<uint32_t>(kOutputBytes);
  if (isal_deflate(&s) != COMP_OK || s.avail_in != 0 ||
      (last && s.internal_state.state != ZSTATE_END)) {
    return fail("Deflate error writing " + path_ + ".");
  }
  const size_t held = kOutputBytes - s.avail_out;
  if (held > 0 && !writeChunk(png_->png, &png_->jump, "IDAT", output_.get(), held)) {
    return fail("PNG error writing " + path_ + ": " + png_->message + ".", png_->writeError);
  }
  input_.clear();
  // Write-back starts while later rows are drawn: whoever keeps the image makes it durable
  // next (the result cache syncs every file it stores), and that sync then has little left
  // to wait for. A failed flush shows at finish.
  if (held > 0 && fflush(png_->fp) == 0) {
    sync_file_range(fileno(png_->fp), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return 0;
}

int PngWriter::finish() {
  if (png_ == nullptr) return -1;
  if (deflateInput(true) != 0) return -1;
  if (!writeChunk(png_->png, &png_->jump, "IEND", nullptr, 0) ||
      !flushPng(png_->png, &png_->jump)) {
    return fail("PNG error writing " + path_ + ": " + png_->message + ".", png_->writeError);
  }
  FILE* fp = png_->fp;
  png_->fp = nullptr;
  png_destroy_write_struct(&png_->png, &png_->info);
  png_->png = nullptr;
  png_.reset();
  if (fflush(fp) != 0 || ferror(fp)) {
    const int e = errno;
    fclose(fp);
    removeUnfinished();
    error_ = "Error writing " + path_ + ": " + strerror(e);
    errorNumber_ = e;
    return setError();
  }
  if (fclose(fp) != 0) {
    const int e = errno;
    removeUnfinished();
    error_ = "Error closing " + path_ + ": " + strerror(e);
    errorNumber_ = e;
    return setError();
  }
  return 0;
}

// ---- Bands from the drawing threads ----------------------------------------------------------

// The band surfaces' pixels in one mapping, touched first by the threads that draw: fresh
// memory costs about as much to fault in as a band costs to draw, so a large one is asked
// for in huge pages, which fault in a five-hundredth as often.
int BandWriter::mapArena(size_t bytes) {
  constexpr size_t kHuge = 2u << 20;
  if (bytes < kHuge) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return -1;
    arena_ = static_cast<unsigned char*>(p);
    arenaBytes_ = bytes;
    return 0;
  }
  const size_t size = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) return -1;
  // Keep the huge-page-aligned part of the mapping and give the rest back.
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) munmap(p, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + size), start + kHuge - aligned);
  arena_ = reinterpret_cast<unsigned char*>(aligned);
  arenaBytes_ = size;
  madvise(arena_, arenaBytes_, MADV_HUGEPAGE);
  return 0;
}

BandWriter::BandWriter() = default;

BandWriter::~BandWriter() {
  for (cairo_surface_t* s : all_) cairo_surface_destroy(s);
  if (arena_ != nullptr) munmap(arena_, arenaBytes_);
}

int BandWriter::open(const char* path, int width, int height, int depth, double xdpi,
                     double ydpi, int surfaceRows, int bands, int surfaces) {
  if (writer_.open(path, width, height, depth, xdpi, ydpi) != 0) {
    return writer_.setError();
  }
  width_ = width;
  depth_ = depth;
  bands_ = bands;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  const size_t rowBytes = static_cast<size_t>(width) * (depth / 8);
  const size_t pixelBytes = static_cast<size_t>(stride) * static_cast<size_t>(surfaceRows);
  // A whole number of cache lines, so that every surface starts aligned.
  const size_t slotBytes = (pixelBytes + 63) / 64 * 64;
  const int count = static_cast<int>(std::max<size_t>(
      1,
      std::min({static_cast<size_t>(std::max(1, surfaces)), static_cast<size_t>(bands),
                kBandMemory / slotBytes})));
  if (mapArena(slotBytes * static_cast<size_t>(count)) != 0) {
    return vekt_set_error("Out of memory creating a %d x %d band.", width, surfaceRows);
  }
  for (int i = 0; i < count; ++i) {
    unsigned char* slot = arena_ + static_cast<size_t>(i) * slotBytes;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(slot, CAIRO_FORMAT_RGB24, width, surfaceRows, stride);
    all_.push_back(s);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      return vekt_set_error("Out of memory creating a %d x %d band.", width, surfaceRows);
    }
    free_.push_back(s);
    packed_.push_back(Packed{std::vector<unsigned char>(rowBytes),
                             std::vector<unsigned char>(rowBytes),
                             std::vector<unsigned char>(rowBytes)});
  }
  return 0;
}

cairo_surface_t* BandWriter::nextBand(int* index) {
  std::unique_lock<std::mutex> lock(mu_);
  // A band number goes out only with a surface, so the band the encoder waits for always
  // has one.
  cv_.wait(lock, [this] { return !free_.empty() || failed_ || handedOut_ >= bands_; });
  if (failed_ || handedOut_ >= bands_) return nullptr;
  cairo_surface_t* s = free_.back();
  free_.pop_back();
  *index = handedOut_++;
  return s;
}

void BandWriter::submit(cairo_surface_t* band, int index, int first, int rows) {
  // Packing and filtering happen on the drawing thread; the surface and its packed rows
  // are this thread's until they are queued.
  const size_t slot =
      static_cast<size_t>(std::find(all_.begin(), all_.end(), band) - all_.begin());
  const Band drawn{band, slot, index, first, rows};
  pack(drawn, &packed_[drawn.slot]);
  std::unique_lock<std::mutex> lock(mu_);
  queued_.push_back(drawn);
  // Whoever encodes already takes this band when its turn comes.
  if (encoding_) return;
  encoding_ = true;
  encodeQueued(&lock);
  encoding_ = false;
}

void BandWriter::abandon() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = true;
  }
  cv_.notify_all();
}

void BandWriter::pack(const Band& band, Packed* out) const {
  const size_t rowBytes = static_cast<size_t>(width_) * (depth_ / 8);
  unsigned char* data = cairo_image_surface_get_data(band.surface);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(band.surface));
  unsigned char* top = data + static_cast<size_t>(band.first) * stride;
  packRow(reinterpret_cast<const uint32_t*>(top), width_, depth_, out->first.data());
  const unsigned char* up = out->first.data();
  for (int y = 1; y < band.rows; ++y) {
    // Rows alternate between `last` and `row` so that `last` ends as the last row.
    unsigned char* cur = (band.rows - 1 - y) % 2 == 0 ? out->last.data() : out->row.data();
    unsigned char* pixels = top + static_cast<size_t>(y) * stride;
    packRow(reinterpret_cast<const uint32_t*>(pixels), width_, depth_, cur);
    // The row's pixels are read: its filtered bytes (fewer) take their place.
    PngWriter::filterRow(cur, up, rowBytes, pixels);
    up = cur;
  }
  if (band.rows == 1) out->last = out->first;
}

void BandWriter::encodeQueued(std::unique_lock<std::mutex>* lock) {
  for (;;) {
    // The band whose turn it is, once drawn.
    const auto it = std::find_if(queued_.begin(), queued_.end(),
                                 [this](const Band& b) { return b.index == encoded_; });
    if (failed_ || it == queued_.end()) return;
    const Band band = *it;
    queued_.erase(it);
    lock->unlock();
    const Packed& p = packed_[band.slot];
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(band.surface));
    unsigned char* rows =
        cairo_image_surface_get_data(band.surface) + static_cast<size_t>(band.first) * stride;
    const bool ok =
        writer_.addFilteredRows(rows, stride, band.rows, p.first.data(), p.last.data()) == 0;
    lock->lock();
    free_.push_back(band.surface);
    ++encoded_;
    if (!ok) failed_ = true;
    cv_.notify_all();
  }
}

int BandWriter::finish() {
  // Every drawer has returned: whatever was submitted is encoded.
  if (failed_ && !writer_.error().empty()) return writer_.setError();
  if (failed_ || encoded_ < bands_) return vekt_set_error("Image drawing was abandoned.");
  if (writer_.finish() != 0) return writer_.setError();
  return 0;
}

}  // namespace vekt
