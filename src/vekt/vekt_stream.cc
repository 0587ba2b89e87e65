// File and memory streams of the vekt library: buffered, with put-back, seek and block
// reads for the reader, and a buffered file output stream with printf.
#include "vekt/vekt_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// ---- Input: common buffered core over a byte source ---------------------------------

struct BufferedIn {
  // The stream functions get a vekt_istream pointer and cast it back to the whole object, so this
  // must stay the first member.
  vekt_istream base;
  int fd = -1;                     // file source, or -1 for memory
  std::vector<unsigned char> mem;  // memory source
  std::vector<unsigned char> buf;  // file buffer
  // The unread bytes are [pos, len). For a memory source len is the whole size and never changes;
  // for a file refill sets it anew.
  size_t pos = 0, len = 0;         // read position and fill of buf (or of mem)
  long long bufStart = 0;          // file offset of buf[0]
  // Put-back bytes form a stack: the back is the next byte read, ahead of anything in the buffer.
  std::vector<unsigned char> pushed;
  bool atEof = false, failed = false;
};

BufferedIn* self(vekt_istream* is) { return reinterpret_cast<BufferedIn*>(is); }

// The bytes read from: the memory source, or the file buffer.
const unsigned char* bytes(const BufferedIn* s) {
  return s->fd < 0 ? s->mem.data() : s->buf.data();
}

// Refills the file buffer; false at the end or on error.
bool refill(BufferedIn* s) {
  if (s->fd < 0) {
    s->atEof = true;
    return false;
  }
  // The old fill is added before len is cleared, so bufStart stays the file offset of the next
  // read: after a first fill of 65536 bytes it goes from 0 to 65536.
  s->bufStart += static_cast<long long>(s->len);
  s->pos = s->len = 0;
  for (;;) {
    ssize_t n = ::read(s->fd, s->buf.data(), s->buf.size());
    if (n > 0) {
      s->len = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      s->atEof = true;
      return false;
    }
    // A signal that interrupts the read is neither end nor error, so the read is tried again.
    if (errno == EINTR) continue;
    vekt_set_error("Error reading input: %s", strerror(errno));
    s->failed = true;
    return false;
  }
}

int inGetc(vekt_istream* is) {
  BufferedIn* s = self(is);
  if (!s->pushed.empty()) {
    int c = s->pushed.back();
    s->pushed.pop_back();
    return c;
  }
  // -1 stands for both the end and a read error; inError tells them apart. Data bytes are
  // unsigned, so a 0xff byte comes back as 255 and can't be mistaken for it.
  if (s->pos >= s->len && !refill(s)) return -1;
  return bytes(s)[s->pos++];
}

int inUngetc(vekt_istream* is, int c) {
  if (c < 0) return -1;
  BufferedIn* s = self(is);
  if (s->pushed.size() >= 4096) return vekt_set_error("Too many characters put back.");
  s->pushed.push_back(static_cast<unsigned char>(c));
  // There is a byte to read again, so an end seen earlier no longer holds.
  s->atEof = false;
  return c & 0xff;
}

int inClose(vekt_istream* is) {
  BufferedIn* s = self(is);
  int r = 0;
  if (s->fd >= 0 && ::close(s->fd) != 0) r = vekt_set_error("Error closing input: %s", strerror(errno));
  // The object goes even when close reports an error, so the stream can't be used or closed again
  // after either result.
  delete s;
  return r;
}

long long inTell(vekt_istream* is) {
  BufferedIn* s = self(is);
  // pos counts bytes taken from the buffer, and each put-back byte moves the position back by one:
  // bufStart 65536, pos 10 and 2 bytes put back give 65544. Putting back more than was read would
  // go below 0, hence the floor.
  long long p = s->bufStart + static_cast<long long>(s->pos) - static_cast<long long>(s->pushed.size());
  return p < 0 ? 0 : p;
}

int inEof(vekt_istream* is) {
  BufferedIn* s = self(is);
  return s->pushed.empty() && s->pos >= s->len && s->atEof;
}

int inSeek(vekt_istream* is, long long pos) {
  BufferedIn* s = self(is);
  if (pos < 0) return vekt_set_error("Invalid stream position %lld.", pos);
  // Put-back bytes belong to the old position; left here, they would be returned before the data
  // at the new one.
  s->pushed.clear();
  s->atEof = false;
  if (s->fd < 0) {
    if (static_cast<unsigned long long>(pos) > s->mem.size()) {
      return vekt_set_error("Invalid stream position %lld.", pos);
    }
    s->pos = static_cast<size_t>(pos);
    return 0;
  }
  // Inside the current buffer: just move.
  if (pos >= s->bufStart && pos <= s->bufStart + static_cast<long long>(s->len)) {
    // The end of the buffer itself counts as inside: pos then equals len, and the next read
    // refills from the descriptor, which already stands at that offset.
    s->pos = static_cast<size_t>(pos - s->bufStart);
    return 0;
  }
  if (lseek(s->fd, pos, SEEK_SET) < 0) return vekt_set_error("Error seeking input: %s", strerror(errno));
  // With the buffer emptied, refill adds a len of 0 and bufStart stays at the offset lseek has
  // just set. A file position past the end is accepted here and shows as end of input on the next
  // read, while a memory source refuses it above.
  s->bufStart = pos;
  s->pos = s->len = 0;
  return 0;
}

int inError(vekt_istream* is) { return self(is)->failed ? 1 : 0; }

size_t inRead(vekt_istream* is, void* buffer, size_t size, size_t count) {
  BufferedIn* s = self(is);
  if (size == 0 || count == 0) return 0;
  // size * count would overflow size_t, so nothing is read.
  if (count > static_cast<size_t>(-1) / size) return 0;
  const size_t want = size * count;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < want && !s->pushed.empty()) {
    out[got++] = s->pushed.back();
    s->pushed.pop_back();
  }
  while (got < want) {
    if (s->pos >= s->len && !refill(s)) break;
    const unsigned char* data = bytes(s);
    size_t n = std::min(want - got, s->len - s->pos);
    memcpy(out + got, data + s->pos, n);
    s->pos += n;
    got += n;
  }
  // Whole elements only; a partial element's bytes go back to the stream.
  size_t whole = got / size;
  // The bytes are pushed last first so that they come off in their old order. With size 4 and 10
  // bytes read, whole is 2, out[9] then out[8] are pushed, and out[8] is the next byte read.
  for (size_t k = got; k > whole * size; --k) s->pushed.push_back(out[k - 1]);
  return whole;
}

// The initialisers go by position and must follow the member order of vekt_istream_ops. The
// table's address also marks a stream as a BufferedIn, which bufferedView relies on.
const vekt_istream_ops kInOps = {inGetc, inUngetc, inClose, inTell, inEof, inSeek, inError, inRead};

// ---- Output -------------------------------------------------------------------------

struct FileOut {
  // Must stay first, for the cast in oself.
  vekt_ostream base;
  int fd = -1;
  std::vector<unsigned char> buf;
  // Bytes accepted so far, including those still in buf; outTell reports this, not the size of the
  // file on disk.
  long long written = 0;
  bool failed = false;
};

FileOut* oself(vekt_ostream* os) { return reinterpret_cast<FileOut*>(os); }

int outFlush(vekt_ostream* os) {
  FileOut* s = oself(os);
  size_t off = 0;
  // write may take fewer bytes than asked, so off moves on until the buffer is through.
  while (off < s->buf.size()) {
    ssize_t n = ::write(s->fd, s->buf.data() + off, s->buf.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->failed = true;
      // Drops what did reach the file, so buf holds just the unwritten rest: if 60 of 100 bytes
      // went out before the error, 40 remain.
      s->buf.erase(s->buf.begin(), s->buf.begin() + static_cast<long>(off));
      const int e = errno;
      return vekt_set_system_error(e, "Error writing output: %s", strerror(e));
    }
    off += static_cast<size_t>(n);
  }
  s->buf.clear();
  return 0;
}

long outWrite(vekt_ostream* os, const void* data, size_t n) {
  FileOut* s = oself(os);
  // A failure is final for the stream: bytes written after a gap would give a damaged file, so
  // writes are refused from then on.
  if (s->failed) return vekt_set_error("Output stream has failed before.");
  const unsigned char* p = static_cast<const unsigned char*>(data);
  s->buf.insert(s->buf.end(), p, p + n);
  s->written += static_cast<long long>(n);
  // The data is appended whole before this test, so a large write grows buf past kBufferSize and
  // goes out in one flush.
  if (s->buf.size() >= kBufferSize && outFlush(os) != 0) return -1;
  return static_cast<long>(n);
}

int outPutc(vekt_ostream* os, int c) {
  unsigned char b = static_cast<unsigned char>(c);
  FileOut* s = oself(os);
  // Takes the byte only while buf stays below the flush threshold. At 65535 bytes the test fails
  // and outWrite adds the last one and flushes.
  if (!s->failed && s->buf.size() + 1 < kBufferSize) {  // fast path
    s->buf.push_back(b);
    ++s->written;
    return b;
  }
  return outWrite(os, &b, 1) == 1 ? b : -1;
}

int outClose(vekt_ostream* os) {
  FileOut* s = oself(os);
  // After an earlier failure nothing more is flushed and the result is -1. The descriptor is
  // closed and the object freed in each case, and an error from the flush is not replaced by one
  // from close.
  int r = s->failed ? -1 : outFlush(os);
  if (::close(s->fd) != 0 && r == 0) {
    const int e = errno;
    r = vekt_set_system_error(e, "Error closing output: %s", strerror(e));
  }
  delete s;
  return r;
}

long long outTell(vekt_ostream* os) { return oself(os)->written; }

const vekt_ostream_ops kOutOps = {outPutc, outWrite, outClose, outFlush, outTell};

}  // namespace

extern "C" vekt_istream* vekt_new_file_istream(const char* path) {
  return vekt::guarded("vekt_new_file_istream", static_cast<vekt_istream*>(nullptr), [&]() -> vekt_istream* {
    if (path == nullptr) {
      vekt_set_error("No input file name.");
      return nullptr;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      vekt_set_error("Cannot open %s for reading: %s", path, strerror(errno));
      return nullptr;
    }
    BufferedIn* s = new (std::nothrow) BufferedIn;
    if (s == nullptr) {
      ::close(fd);
      vekt_set_error("Out of memory.");
      return nullptr;
    }
    s->base.ops = &kInOps;
    s->fd = fd;
    // resize, not reserve: refill reads straight into the vector and passes its size to read.
    s->buf.resize(kBufferSize);
    return &s->base;
  });
}

namespace vekt {

// Lends the unread part of the buffer without copying, refilling it first if it is used up. False
// need not mean the end: the stream may be of another kind or hold put-back bytes, which lie
// outside the buffer. The pointers hold until the stream refills or closes.
bool bufferedView(vekt_istream* is, const unsigned char** begin, const unsigned char** end) {
  if (is == nullptr || is->ops != &kInOps) return false;
  BufferedIn* s = self(is);
  if (!s->pushed.empty()) return false;
  if (s->pos >= s->len && !refill(s)) return false;
  *begin = bytes(s) + s->pos;
  *end = bytes(s) + s->len;
  return true;
}

// Goes with bufferedView: is must be a stream it accepted, and n at most end - begin, as neither
// is checked.
void consumeBuffered(vekt_istream* is, size_t n) { self(is)->pos += n; }

int openOutputFile(const char* path) { return vekt_open_result_file(path); }

}  // namespace vekt

extern "C" int vekt_open_result_file(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Results land in directories where a link could be planted: never follow the last
  // component, and keep the result from others.
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
}

extern "C" vekt_ostream* vekt_new_file_ostream(const char* path) {
  return vekt::guarded("vekt_new_file_ostream", static_cast<vekt_ostream*>(nullptr), [&]() -> vekt_ostream* {
    if (path == nullptr) {
      vekt_set_error("No output file name.");
      return nullptr;
    }
    int fd = vekt::openOutputFile(path);
    if (fd < 0) {
      // Kept at once, because later calls may change errno.
      const int e = errno;
      vekt_set_system_error(e, "Cannot open %s for writing: %s", path, strerror(e));
      return nullptr;
    }
    FileOut* s = new (std::nothrow) FileOut;
    if (s == nullptr) {
      ::close(fd);
      vekt_set_error("Out of memory.");
      return nullptr;
    }
    s->base.ops = &kOutOps;
    s->fd = fd;
    s->buf.reserve(kBufferSize);
    return &s->base;
  });
}

extern "C" int vekt_istream_close(vekt_istream* is) {
  if (is == nullptr) return 0;
  return vekt::guarded("vekt_istream_close", [&] { return is->ops->close(is); });
}

extern "C" int vekt_ostream_close(vekt_ostream* os) {
  if (os == nullptr) return 0;
  return vekt::guarded("vekt_ostream_close", [&] { return os->ops->close(os); });
}

namespace {

VEKT_PRINTF(2, 0) int writeFormatted(vekt_ostream* os, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return vekt_set_error("vekt_ostream_printf: bad format.");
  // vsnprintf returns the length without the terminating zero, so 511 characters still fit in
  // small and 512 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    return os->ops->write(os, small, static_cast<size_t>(n)) < 0 ? -1 : n;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up its copy of the arguments, so the second pass needs a fresh one.
  va_copy(copy, args);
  vsnprintf(&text[0], text.size(), format, copy);
  va_end(copy);
  return os->ops->write(os, text.data(), static_cast<size_t>(n)) < 0 ? -1 : n;
}

}  // namespace

extern "C" int vekt_ostream_printf(vekt_ostream* os, const char* format, ...) {
  if (os == nullptr || format == nullptr) return vekt_set_error("vekt_ostream_printf: no stream.");
  va_list args;
  va_start(args, format);
  const int n =
      vekt::guarded("vekt_ostream_printf", [&] { return writeFormatted(os, format, args); });
  va_end(args);
  return n;
}

namespace vekt {

vekt_istream* newMemoryIStream(const void* data, size_t size) {
  BufferedIn* s = new (std::nothrow) BufferedIn;
  if (s == nullptr) {
    vekt_set_error("Out of memory.");
    return nullptr;
  }
  s->base.ops = &kInOps;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The stream keeps its own copy, so the caller may free data afterwards. With size 0, data isn't
  // read and may be null.
  if (size > 0) s->mem.assign(p, p + size);
  s->len = size;
  s->atEof = true;  // nothing to refill
  return &s->base;
}

}  // namespace vekt
