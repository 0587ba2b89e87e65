// Streams of the vekt library in memory, built on vekt.h alone: the tests and fuzz targets
// that drive vekt through its public interface feed it drawings from a copy of some bytes
// and collect what a filter writes in a string, as any caller may define its own streams.
#ifndef QUOR_TESTS_SUPPORT_VEKTMEMORYSTREAMS_H
#define QUOR_TESTS_SUPPORT_VEKTMEMORYSTREAMS_H

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "vekt.h"

namespace QuorTest {

namespace vektmemory {

// The stream's record: vekt_istream first, as vekt.h asks of a caller's own stream.
struct Stream {
  vekt_istream base;
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  std::vector<unsigned char> pushed;  // put back, last one on top
};

inline Stream* self(vekt_istream* is) { return reinterpret_cast<Stream*>(is); }

inline int getcOp(vekt_istream* is) {
  Stream* s = self(is);
  if (!s->pushed.empty()) {
    const int c = s->pushed.back();
    s->pushed.pop_back();
    return c;
  }
  return s->pos < s->bytes.size() ? s->bytes[s->pos++] : -1;
}

inline int ungetcOp(vekt_istream* is, int c) {
  if (c < 0) return -1;
  self(is)->pushed.push_back(static_cast<unsigned char>(c));
  return c & 0xff;
}

inline int closeOp(vekt_istream* is) {
  delete self(is);
  return 0;
}

inline long long tellOp(vekt_istream* is) {
  Stream* s = self(is);
  const long long at =
      static_cast<long long>(s->pos) - static_cast<long long>(s->pushed.size());
  return at < 0 ? 0 : at;
}

inline int eofOp(vekt_istream* is) {
  Stream* s = self(is);
  return s->pushed.empty() && s->pos >= s->bytes.size();
}

inline int seekOp(vekt_istream* is, long long pos) {
  Stream* s = self(is);
  if (pos < 0 || static_cast<unsigned long long>(pos) > s->bytes.size()) {
    return vekt_set_error("Invalid stream position %lld.", pos);
  }
  s->pushed.clear();
  s->pos = static_cast<size_t>(pos);
  return 0;
}

inline int errorOp(vekt_istream*) { return 0; }

// Whole elements only, like fread; the bytes of a partial element stay unread.
inline size_t readOp(vekt_istream* is, void* buf, size_t size, size_t count) {
  if (size == 0 || count == 0 || count > static_cast<size_t>(-1) / size) return 0;
  Stream* s = self(is);
  const size_t available = s->pushed.size() + (s->bytes.size() - s->pos);
  const size_t whole = std::min(count, available / size);
  unsigned char* out = static_cast<unsigned char*>(buf);
  for (size_t i = 0; i < whole * size; ++i) out[i] = static_cast<unsigned char>(getcOp(is));
  return whole;
}

inline const vekt_istream_ops kOps = {getcOp, ungetcOp, closeOp, tellOp,
                                      eofOp, seekOp, errorOp, readOp};

// The string output stream's record: vekt_ostream first.
struct StringOut {
  vekt_ostream base;
  std::string* text;
};

inline StringOut* out(vekt_ostream* os) { return reinterpret_cast<StringOut*>(os); }

inline const vekt_ostream_ops kOutOps = {
    [](vekt_ostream* os, int c) -> int {
      out(os)->text->push_back(static_cast<char>(c));
      return c & 0xff;
    },
    [](vekt_ostream* os, const void* buf, size_t n) -> long {
      out(os)->text->append(static_cast<const char*>(buf), n);
      return static_cast<long>(n);
    },
    [](vekt_ostream* os) -> int {
      delete out(os);
      return 0;
    },
    [](vekt_ostream*) -> int { return 0; },
    [](vekt_ostream* os) -> long long { return static_cast<long long>(out(os)->text->size()); },
};

}  // namespace vektmemory

// A stream over a copy of size bytes at data, owned by the caller (its close slot releases
// it); NULL with vekt's error text set when there is no memory for it.
inline vekt_istream* newVektMemoryIStream(const void* data, size_t size) {
  vektmemory::Stream* s = new (std::nothrow) vektmemory::Stream;
  if (s == nullptr) {
    vekt_set_error("Out of memory.");
    return nullptr;
  }
  s->base.ops = &vektmemory::kOps;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (size > 0) s->bytes.assign(p, p + size);
  return &s->base;
}

// A stream appending what is written to *text, which the caller keeps and may write into
// as well; the stream is owned by the caller (its close slot releases it, not the text).
inline vekt_ostream* newVektStringOStream(std::string* text) {
  return &(new vektmemory::StringOut{{&vektmemory::kOutOps}, text})->base;
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_VEKTMEMORYSTREAMS_H
