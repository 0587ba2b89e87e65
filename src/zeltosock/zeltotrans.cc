// Transports and transport streams: the base's device ownership, NUL-framed raw
// documents, and the stream buffers that put one document behind a standard stream.
#include "zeltotrans.h"

#include <cstring>
#include <exception>

#include "zeltosock/zeltosockutil.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {

// Size of the buffer in both stream buffers, and so the largest piece they pass to a transport's
// read or write at once.
const int kStreamBufferSize = 4096;

// Stream destructors must not throw: whatever the transport throws is logged instead.
void logCaught(const char* where) {
  // Valid only inside a catch block, because logCaughtException rethrows the current exception to
  // find its type.
  if (!logCaughtException()) zeltolog(facTrans, 3, "Unknown exception caught %s.", where);
}

}  // namespace

// ---- Transport --------------------------------------------------------------------

Transport::Transport(Device* device) : device_(device) {}

Transport::~Transport() { delete device_; }

void Transport::openWriteDoc(const std::string&) {}
void Transport::closeWriteDoc() {}
void Transport::closeReadDoc() {}

void Transport::setDevice(Device* device) {
  // Without this test, setting the present device again would delete it and keep a dangling
  // pointer.
  if (device == device_) return;
  delete device_;
  device_ = device;
}

// ---- RawTransport -----------------------------------------------------------------

RawTransport::RawTransport(Device* device, int bufferSize)
    : Transport(device), bufferSize_(bufferSize > 0 ? bufferSize : 1) {
  readBuf_ = new char[bufferSize_];
  writeBuf_ = new char[bufferSize_];
}

RawTransport::~RawTransport() {
  delete[] readBuf_;
  delete[] writeBuf_;
}

std::string RawTransport::openReadDoc() { return "text/xml"; }

int RawTransport::read(char* buffer, int length) {
  // Refills from the device only when all buffered bytes are used, since one device read may bring
  // the end of one document and the start of the next.
  if (readPos_ >= readEnd_) {
    int n = getDevice()->read(readBuf_, bufferSize_);
    // End and error pass through unchanged, and the empty buffer positions stay as they are, so a
    // later call asks the device again.
    if (n <= 0) return n;
    readPos_ = 0;
    readEnd_ = n;
  }
  // Consumes the terminator and reports the end of the document. From "ab\0cd", successive calls
  // with a large enough buffer return "ab", then 0, then "cd".
  if (readBuf_[readPos_] == '\0') {
    ++readPos_;
    return 0;
  }
  if (length <= 0) return 0;
  int n = 0;
  // Stops in front of the NUL without consuming it, so that the next call can report the end as 0.
  while (n < length && readPos_ < readEnd_ && readBuf_[readPos_] != '\0')
    buffer[n++] = readBuf_[readPos_++];
  return n;
}

// Sends the full write buffer once, keeping what the device did not take at the front.
void RawTransport::flushFull() {
  // The device may take fewer bytes than offered. If it takes 3 of 8, the other 5 move to the
  // front and writePos_ becomes 5, so their order is kept.
  int n = getDevice()->write(writeBuf_, writePos_);
  if (n < 0) throw Exception(facTrans, 3, "Device write failed on a raw document (%d).", n);
  if (n == 0) throw Exception(facTrans, 3, "Device accepted no byte of a raw document.");
  memmove(writeBuf_, writeBuf_ + n, static_cast<size_t>(writePos_ - n));
  writePos_ -= n;
}

int RawTransport::write(const char* bytes, int length) {
  if (length <= 0) return 0;
  int taken = 0;
  while (taken < length) {
    int room = bufferSize_ - writePos_;
    int piece = length - taken < room ? length - taken : room;
    memcpy(writeBuf_ + writePos_, bytes + taken, static_cast<size_t>(piece));
    writePos_ += piece;
    taken += piece;
    // Sending as soon as the buffer is full leaves room for at least one byte after every
    // successful write; closeWriteDoc needs that byte for the NUL.
    if (writePos_ == bufferSize_) {
      int n = getDevice()->write(writeBuf_, writePos_);
      // The unsent bytes stay in the buffer, which is then still full.
      if (n < 0) return n;
      if (n == 0) throw Exception(facTrans, 3, "Device accepted no byte of a raw document.");
      memmove(writeBuf_, writeBuf_ + n, static_cast<size_t>(writePos_ - n));
      writePos_ -= n;
    }
  }
  return length;
}

void RawTransport::closeWriteDoc() {
  // The buffer can be full here after a write that ended with a negative device result. Room must
  // be made first, or the NUL would land behind the buffer's end.
  if (writePos_ == bufferSize_) flushFull();
  writeBuf_[writePos_++] = '\0';
  while (writePos_ > 0) flushFull();
}

// ---- stream buffers ---------------------------------------------------------------

itransstreambuf::itransstreambuf(Transport* transport, std::string& contentType)
    : transport_(transport), buffer_(nullptr) {
  contentType = transport_->openReadDoc();
  buffer_ = new char[kStreamBufferSize];
  // An empty get area makes the first extraction call underflow, so constructing the buffer reads
  // no document content.
  setg(buffer_, buffer_, buffer_);
}

itransstreambuf::~itransstreambuf() {
  delete[] buffer_;
  try {
    transport_->closeReadDoc();
  } catch (...) {
    logCaught("closing an incoming document");
  }
}

itransstreambuf::int_type itransstreambuf::underflow() {
  // underflow returns the current character without consuming it, so unread buffered text is
  // served before the transport is asked.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // Once the document has ended, asking again must not read into the next one.
  if (atEnd_) return traits_type::eof();
  int n = transport_->read(buffer_, kStreamBufferSize);
  // A negative result counts as the end too; a stream reader sees both as end of file.
  if (n <= 0) {
    atEnd_ = true;
    return traits_type::eof();
  }
  setg(buffer_, buffer_, buffer_ + n);
  return traits_type::to_int_type(*gptr());
}

otransstreambuf::otransstreambuf(Transport* transport, const std::string& contentType)
    : transport_(transport), buffer_(nullptr) {
  transport_->openWriteDoc(contentType);
  buffer_ = new char[kStreamBufferSize];
  setp(buffer_, buffer_ + kStreamBufferSize);
}

otransstreambuf::~otransstreambuf() {
  try {
    // The buffered text must go out before closeWriteDoc, which for a raw document appends the
    // terminator.
    writeOut();
    transport_->closeWriteDoc();
  } catch (...) {
    logCaught("closing an outgoing document");
  }
  delete[] buffer_;
}

// Repeats until the transport has taken everything, as one write may take less than offered. The
// put area is reset only after full success.
int otransstreambuf::writeOut() {
  char* p = pbase();
  while (p < pptr()) {
    int n = transport_->write(p, static_cast<int>(pptr() - p));
    if (n <= 0) return -1;
    p += n;
  }
  setp(buffer_, buffer_ + kStreamBufferSize);
  return 0;
}

int otransstreambuf::sync() { return writeOut(); }

otransstreambuf::int_type otransstreambuf::overflow(int_type c) {
  // A successful writeOut leaves the put area empty, so there is room to store c below. With eof
  // as argument the call only flushes.
  if (writeOut() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

// ---- streams ----------------------------------------------------------------------

itransstream::itransstream(Transport* transport, std::string& contentType)
    : std::istream(nullptr), buf_(transport, contentType) {
  // buf_ is constructed after the istream base, so the base starts with a null buffer and gets the
  // real one here. rdbuf also clears the bad state that the null buffer caused.
  rdbuf(&buf_);
}

itransstream::~itransstream() = default;

otransstream::otransstream(Transport* transport, const std::string& contentType)
    : std::ostream(nullptr), buf_(transport, contentType) {
  rdbuf(&buf_);
}

otransstream::~otransstream() = default;

}  // namespace Sock
}  // namespace Zelto
