// A device over memory for transport tests: reads come from a string (in pieces of at
// most `maxRead` bytes), writes go to a string and each write's size is recorded.
#ifndef QUOR_TESTS_ZELTOSOCK_MEM_DEVICE_H
#define QUOR_TESTS_ZELTOSOCK_MEM_DEVICE_H

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "zeltodevice.h"
#include "zeltosockexception.h"

namespace sock_test {

class MemDevice : public Zelto::Sock::Device {
 public:
  explicit MemDevice(std::string input = "") : in(std::move(input)) {}

  int read(void* buffer, int length) override {
    size_t left = in.size() - pos;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > left) n = left;
    if (n > maxRead) n = maxRead;
    memcpy(buffer, in.data() + pos, n);
    pos += n;
    ++reads;
    return static_cast<int>(n);
  }

  int write(const void* buffer, int length) override {
    if (failWrites) throw Zelto::Sock::Exception(2, 3, "memory device refuses to write");
    int n = length < maxWrite ? length : maxWrite;
    out.append(static_cast<const char*>(buffer), static_cast<size_t>(n > 0 ? n : 0));
    writeSizes.push_back(n);
    return n;
  }

  std::string in;
  size_t pos = 0;
  size_t maxRead = SIZE_MAX;
  int reads = 0;
  std::string out;
  std::vector<int> writeSizes;
  int maxWrite = INT_MAX;
  bool failWrites = false;
};

}  // namespace sock_test

#endif  // QUOR_TESTS_ZELTOSOCK_MEM_DEVICE_H
