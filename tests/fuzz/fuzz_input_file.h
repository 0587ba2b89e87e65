// The fuzz input as a file, for readers that take a path: an anonymous memory file that
// holds the bytes, reachable through /proc/self/fd while its owner lives.
#ifndef QUOR_TESTS_FUZZ_FUZZ_INPUT_FILE_H
#define QUOR_TESTS_FUZZ_FUZZ_INPUT_FILE_H

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace QuorFuzz {

class InputFile {
 public:
  // Creates the file named `name` (shown in /proc only) with as much of the bytes as
  // could be written.  ok() is false when no file could be made.
  InputFile(const char* name, const uint8_t* data, size_t size)
      : fd_(memfd_create(name, MFD_CLOEXEC)) {
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
      ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  // A path that opens the file afresh, from its first byte.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace QuorFuzz

#endif  // QUOR_TESTS_FUZZ_FUZZ_INPUT_FILE_H
