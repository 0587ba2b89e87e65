// Document transports over one device: the abstract Transport, the raw kind that ends
// each document with a NUL byte, and standard streams that carry one document of a
// transport.
#ifndef ZELTOSOCK_ZELTOTRANS_H
#define ZELTOSOCK_ZELTOTRANS_H

#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "zeltodevice.h"
#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// A document channel over one device, which the transport owns.  An outgoing document
// is openWriteDoc, write..., closeWriteDoc; an incoming one openReadDoc, read... until 0,
// closeReadDoc.  Used by one thread at a time.
class ZELTOSOCK_EXPORT Transport {
 public:
  // Takes ownership of `device` (may be null).
  explicit Transport(Device* device);
  // Deletes the device.
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts an outgoing document of the given content type.  Nothing here.
  virtual void openWriteDoc(const std::string& contentType);
  // Starts an incoming document; returns its content type.
  virtual std::string openReadDoc() = 0;
  // Writes `length` bytes of the document; returns how many were taken, or the device's
  // result when it is 0 or less.
  virtual int write(const char* bytes, int length) = 0;
  // Reads up to `length` bytes of the document; 0 at its end.
  virtual int read(char* buffer, int length) = 0;
  // Ends the outgoing document.  Nothing here.
  virtual void closeWriteDoc();
  // Ends the incoming document.  Nothing here.
  virtual void closeReadDoc();

  // The device (still owned by the transport), null when none.
  Device* getDevice() const { return device_; }
  // Deletes the present device and takes `device` (may be null).
  void setDevice(Device* device);

 private:
  Device* device_;
};

// Documents framed by one NUL byte each; the content type is always "text/xml".
class ZELTOSOCK_EXPORT RawTransport : public Transport {
 public:
  // Takes ownership of `device`; both buffers have `bufferSize` bytes (at least 1).
  RawTransport(Device* device, int bufferSize);
  // Bytes still in the write buffer are not sent.
  ~RawTransport() override;

  // "text/xml"; reads nothing.
  std::string openReadDoc() override;
  // Buffers the bytes, sending the buffer whenever it is full.  Returns `length`, 0 for
  // a length of 0, or a negative device result.  Throws Exception when the device takes
  // no byte.
  int write(const char* bytes, int length) override;
  // Bytes of the current document up to its NUL; 0 at the NUL (consumed) or when the
  // peer closed (or the device's negative result).
  int read(char* buffer, int length) override;
  // Appends the NUL and sends everything buffered.  Throws Exception when the device
  // takes no byte.
  void closeWriteDoc() override;

 private:
  void flushFull();

  int bufferSize_;
  char* readBuf_;
  int readPos_ = 0;
  int readEnd_ = 0;
  char* writeBuf_;
  int writePos_ = 0;
};

// Get area of 4096 bytes over one incoming document of a transport (not owned).  The
// document is opened by the constructor and closed by the destructor.
class ZELTOSOCK_EXPORT itransstreambuf : public std::streambuf {
 public:
  // Calls transport->openReadDoc() and stores its content type in `contentType`.
  itransstreambuf(Transport* transport, std::string& contentType);
  // Calls closeReadDoc; never throws (a failure is logged).
  ~itransstreambuf() override;
  itransstreambuf(const itransstreambuf&) = delete;
  itransstreambuf& operator=(const itransstreambuf&) = delete;

 protected:
  int_type underflow() override;

 private:
  Transport* transport_;
  char* buffer_;
  bool atEnd_ = false;
};

// Put area of 4096 bytes over one outgoing document of a transport (not owned).
class ZELTOSOCK_EXPORT otransstreambuf : public std::streambuf {
 public:
  // Calls transport->openWriteDoc(contentType).
  otransstreambuf(Transport* transport, const std::string& contentType);
  // Sends what is buffered and calls closeWriteDoc; never throws (a failure is logged).
  ~otransstreambuf() override;
  otransstreambuf(const otransstreambuf&) = delete;
  otransstreambuf& operator=(const otransstreambuf&) = delete;

 protected:
  int sync() override;
  int_type overflow(int_type c) override;

 private:
  int writeOut();

  Transport* transport_;
  char* buffer_;
};

// An input stream over one incoming document.
class ZELTOSOCK_EXPORT itransstream : public std::istream {
 public:
  itransstream(Transport* transport, std::string& contentType);
  ~itransstream() override;

 private:
  itransstreambuf buf_;
};

// An output stream over one outgoing document.
class ZELTOSOCK_EXPORT otransstream : public std::ostream {
 public:
  otransstream(Transport* transport, const std::string& contentType);
  ~otransstream() override;

 private:
  otransstreambuf buf_;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOTRANS_H
