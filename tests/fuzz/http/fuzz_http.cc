// Feeds arbitrary bytes as one connection's requests to the HTTP server transport: each
// request is parsed, its body read and dropped, and answered; any input must end in a
// Zelto::Exception or the end of data, never a crash or a hang.
#include <stdint.h>

#include <climits>
#include <cstring>
#include <string>

#include "zeltohttptrans.h"

namespace {

// Reads come from the fuzz input in pieces of a size the input chooses; writes vanish.
class InputDevice : public Zelto::Sock::Device {
 public:
  InputDevice(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  int read(void* buffer, int length) override {
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > size_ - pos_) n = size_ - pos_;
    if (n > piece_) n = piece_;
    memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int write(const void*, int length) override { return length; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 64;  // small pieces split lines and CR LF pairs
  int bufferSize = 64 + (data[0] >> 6) * 200;
  Zelto::Sock::HttpServerTransport t(new InputDevice(data + 1, size - 1, piece), bufferSize);
  t.setIdleTimeout(-1);
  for (int request = 0; request < 16; ++request) {
    try {
      t.openReadDoc();
      char buf[97];
      while (t.read(buf, sizeof buf) > 0) {
      }
      t.closeReadDoc();
      t.setResponseTTL(request % 2 == 0 ? -1 : 60);
      t.openWriteDoc("text/plain");
      t.write(t.getRequestUri().data(), static_cast<int>(t.getRequestUri().size()));
      t.closeWriteDoc();
    } catch (const Zelto::Sock::HttpException& e) {
      t.writeError(e);
      break;
    } catch (const Zelto::Exception&) {
      break;
    }
  }
  return 0;
}
