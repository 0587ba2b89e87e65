// Character-set conversion on iconv: a shared, counted conversion handle and conversion
// in passes of a fixed output buffer.
#include "zeltocharset.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

#include "zeltoexception.h"

namespace Zelto {

// Converts strings between character sets with iconv and shares one open handle among copies of a
// converter. The constructor opens the handle with a count of one, copying and assignment raise
// that count, and release() lowers it and closes the handle at zero. The single ref_mutex guards
// every count but not the conversion itself. convert() resets the handle, feeds it the whole input
// through a fixed buffer, then flushes the closing shift sequence.
Mutex ref_mutex;

namespace {
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);
const size_t kPassSize = 4096;
}  // namespace

class CharSetConverterPrivate {
 public:
  iconv_t handle;
  int32_t users GUARDED_BY(ref_mutex);
};

CharSetConverter::CharSetConverter(const char* to, const char* from) : d_(nullptr) {
  iconv_t handle = iconv_open(to, from);
  if (handle == kNoHandle)
    throw CException(facStdCxx, 3, "Cannot open charset convertor from %s to %s", from, to);
  d_ = new CharSetConverterPrivate{handle, 1};
}

CharSetConverter::CharSetConverter(const CharSetConverter& other) : d_(other.d_) {
  if (d_ != nullptr) {
    MutexLocker hold(&ref_mutex);
    ++d_->users;
  }
}

CharSetConverter& CharSetConverter::operator=(const CharSetConverter& other) {
  // Without this test, self-assignment would go through release(), which nulls d_, and leave the
  // converter uninitialized.
  if (this == &other || d_ == other.d_) return *this;
  release();
  d_ = other.d_;
  if (d_ != nullptr) {
    MutexLocker hold(&ref_mutex);
    ++d_->users;
  }
  return *this;
}

CharSetConverter::~CharSetConverter() { release(); }

void CharSetConverter::release() {
  if (d_ == nullptr) return;
  bool last;
  {
    MutexLocker hold(&ref_mutex);
    // Decrement and test share one lock, so just one of several threads releasing together sees
    // zero and frees the record.
    last = --d_->users == 0;
  }
  if (last) {
    if (d_->handle != kNoHandle) iconv_close(d_->handle);
    delete d_;
  }
  d_ = nullptr;
}

std::string CharSetConverter::convert(const std::string& input) const {
  if (d_ == nullptr)
    throw CException(facStdCxx, 3, "Trying to convert charset on uninitialized converter.");
  // A failed call may have left the handle inside a shift state; start clean.
  iconv(d_->handle, nullptr, nullptr, nullptr, nullptr);

  std::string result;
  char out[kPassSize];
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  for (;;) {
    char* outPtr = out;
    size_t outLeft = kPassSize;
    // iconv moves in and inLeft past what it consumed, so an E2BIG pass resumes at the right byte.
    // 10000 ASCII bytes converted to UTF-8 take passes of 4096, 4096 and 1808.
    size_t rc = iconv(d_->handle, &in, &inLeft, &outPtr, &outLeft);
    // Saved at once, since the append below may allocate and change errno.
    int error = errno;
    result.append(out, kPassSize - outLeft);
    if (rc != static_cast<size_t>(-1) && inLeft == 0) break;
    if (rc == static_cast<size_t>(-1) && error == E2BIG) continue;
    iconv(d_->handle, nullptr, nullptr, nullptr, nullptr);
    throw CException(facStdCxx, 3, error, "Cannot convert charset");
  }
  // Stateful output sets need their closing shift sequence.
  for (;;) {
    char* outPtr = out;
    size_t outLeft = kPassSize;
    size_t rc = iconv(d_->handle, nullptr, nullptr, &outPtr, &outLeft);
    int error = errno;
    result.append(out, kPassSize - outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    throw CException(facStdCxx, 3, error, "Cannot convert charset");
  }
  return result;
}

}  // namespace Zelto
