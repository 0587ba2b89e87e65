// The server side of HTTP/1.0 and HTTP/1.1 as a document transport: one request (line,
// headers, body) is a read document, one response (status line, headers, body, chunked
// for HTTP/1.1 clients) a write document; HttpException carries a status code.
#ifndef ZELTOSOCK_ZELTOHTTPTRANS_H
#define ZELTOSOCK_ZELTOHTTPTRANS_H

#include <string>

#include "zeltosockexception.h"
#include "zeltosockexport.h"
#include "zeltotrans.h"

namespace Zelto {
namespace Sock {

// An error with an HTTP status code; the message begins with "HTTP error <code>: ".
class ZELTOSOCK_EXPORT HttpException : public Exception {
 public:
  // Logs through the socket library's service "zeltosock".
  HttpException(int facility, int priority, int code, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  HttpException(zeltolog_service_st* service, int facility, int priority, int code,
                const char* format, ...) __attribute__((format(printf, 6, 7)));

  // The status code.
  int getReason() const { return code_; }

 private:
  int code_;
};

// The reason phrase of a status code; "Unknown Reason Code" for codes not known.
ZELTOSOCK_EXPORT const char* httpReasonPhrase(int code);

// One server connection.  For a keep-alive connection call, per request: openReadDoc,
// read until 0, closeReadDoc, openWriteDoc, write..., closeWriteDoc.  Used by one
// thread at a time.
class ZELTOSOCK_EXPORT HttpServerTransport : public Transport {
 public:
  // Longest request or header line, and most header lines, of one request.
  enum : int { maxLineLength = 8192, maxHeaderLines = 100 };

  // Takes ownership of `device`.  `bufferSize` is kept between 64 and 65548 bytes so
  // that a chunk's size fits its four hexadecimal digits.
  HttpServerTransport(Device* device, int bufferSize);
  ~HttpServerTransport() override;

  // Reads the request line and headers; returns the body's content type.  Throws
  // Exception for malformed requests, HttpException 501 for methods other than GET and
  // POST, 414 for a request line and 400 for a header line longer than maxLineLength,
  // 400 for more than maxHeaderLines header lines, or a time-out (see setIdleTimeout).
  std::string openReadDoc() override;
  // Body bytes: at most `size`; 0 at the end of the body, or the device's result when it
  // is 0 or less.  Throws Exception for a malformed chunked body.
  int read(char* buffer, int size) override;
  // Drops whatever of the body was not read, and a chunked body's trailer.
  void closeReadDoc() override;
  // Sends the status line and headers for the status code and time-to-live set (both
  // then start afresh).  Throws Exception "EOF writing HTTP header lines.".
  void openWriteDoc(const std::string& type) override;
  // Buffers body bytes, sending full chunks; returns `size`, 0 for a size of 0 or less,
  // or the device's result when it is 0 or less.
  int write(const char* data, int size) override;
  // Sends what is buffered and ends the body.
  void closeWriteDoc() override;

  // A complete plain-text error response with `code` and `text`.
  void writeError(int code, const std::string& text);
  void writeError(const HttpException& e);

  // One line without its CR LF: its length, 0 for an empty line, -1 at the end of data
  // or an error, -2 when it grows beyond maxLineLength (the rest stays unread).
  int read_line(std::string& line);
  // The whole string to the device: its length, or the device's result when 0 or less.
  int write_line(const std::string& line);

  // Every wait for request data lasts at most `ms` milliseconds (negative: no limit and
  // no waiting of our own, the device's read waits); it is made of slices of
  // `sliceMs` after each of which the process-wide stop flag is looked at.  Defaults
  // 60000 and 500.  A wait that runs out, or sees the stop flag, throws Exception.
  void setIdleTimeout(int ms, int sliceMs = 500);

  bool haveV10Client() const { return v10Client; }
  const std::string& getRequestMethod() const { return method_; }
  const std::string& getRequestUri() const { return path_; }
  const std::string& getRequestQuery() const { return query_; }
  const std::string& getContentEncoding() const { return charset_; }
  int getResponseReason() const { return status_; }
  void setResponseReason(int code) { status_ = code; }
  int getResponseTTL() const { return ttl_; }
  void setResponseTTL(int seconds) { ttl_ = seconds; }

 private:
  int fillRead();
  int nextByte(int* deviceResult);
  int sendAll(const char* data, int length);
  int sendChunk(bool last);

  int bufferSize_;
  char* readBuf_;
  int readStart_ = 0;
  int readEnd_ = 0;
  char* writeBuf_;
  int writePos_ = 0;
  bool chunked = false;
  bool v10Client = false;
  int remaining = 0;
  std::string method_;
  std::string path_;
  std::string query_;
  std::string charset_;
  int status_ = 200;
  int ttl_ = -1;

  // request body bookkeeping
  bool firstChunk_ = true;
  bool bodyEnded_ = false;
  int idleTimeoutMs_ = 60000;
  int sliceMs_ = 500;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOHTTPTRANS_H
