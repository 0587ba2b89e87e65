// Plain POSIX file descriptors: an owner that closes one when it goes, and a write of a
// whole buffer.  For the places that use open(2) directly rather than Zelto::File.
#ifndef ZELTOBASE_ZELTOFD_H
#define ZELTOBASE_ZELTOFD_H

#include <cstddef>
#include <string>

#include "zeltobaseexport.h"

namespace Zelto {

// Owns one file descriptor (or none, -1) and closes it when destroyed.  Movable, not
// copyable.  One owner belongs to one thread at a time.
class ZELTOBASE_EXPORT UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd` (a negative value holds nothing).
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;

  // The held descriptor, or -1.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the owner then holds nothing.
  int release();
  // Closes the held descriptor, if any, ignoring errors, and takes over `fd`.
  void reset(int fd = -1);
  // Closes the held descriptor now and returns close(2)'s result (0, or -1 with errno
  // set; 0 when nothing is held), for callers to whom a failed close is a failed write.
  int close();

 private:
  int fd_ = -1;
};

// Writes all `n` bytes at `data` to `fd`, again after EINTR and short writes.  Returns
// true, or false with errno set; a write that makes no progress fails with ENOSPC.
ZELTOBASE_EXPORT bool writeAll(int fd, const void* data, size_t n);
inline bool writeAll(int fd, const std::string& text) {
  return writeAll(fd, text.data(), text.size());
}

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOFD_H
