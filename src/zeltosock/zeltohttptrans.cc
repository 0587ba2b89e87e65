// HTTP server transport: request parsing (line, headers, length or chunked bodies),
// responses with their status line, cache header and chunked coding, and error replies.
#include "zeltohttptrans.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zeltoevent.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {

// Serves HTTP/1.0 and 1.1 requests over a stream device, with one buffer for reading and one for
// writing. A request goes through openReadDoc, read until 0 and closeReadDoc; its response through
// openWriteDoc, write and closeWriteDoc. openReadDoc decides how the body is delimited, which read
// then follows through `chunked` and `remaining`, and it sets v10Client, which decides how the
// response is framed. Bytes beyond the current request stay in the read buffer for the next one,
// so closeReadDoc has to consume the rest of a body first. Status and cache time hold for one
// response and are then reset.
struct ReasonCode {
  int code;
  const char* phrase;
};

// Sorted by code: searched by bisection.
const ReasonCode reason_codes[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

const int kHeadRoom = 6;  // "XXXX" CR LF in front of each HTTP/1.1 chunk
// The smallest HTTP/1.1 buffer still holds 64 - 13 = 51 data bytes beside its framing.
const int kMinBuffer = 64;
// The 13 bytes are 6 in front of the chunk, 2 for the CR LF after it and 5 for the last chunk.
// That leaves at most 0xFFFF data bytes, the largest size that fits the four hexadecimal digits of
// the head room.
const int kMaxBuffer = 0xFFFF + 13;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Bisects the half-open range from lo to hi, so the table must stay sorted. With its 40 entries
// the first probe is index 20, which is 404. An unlisted code such as 306 narrows the range until
// it is empty and gets the fallback text, never null.
const char* httpReasonPhrase(int code) {
  size_t lo = 0, hi = sizeof reason_codes / sizeof reason_codes[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (reason_codes[mid].code == code) return reason_codes[mid].phrase;
    if (reason_codes[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return "Unknown Reason Code";
}

// ---- HttpException ----------------------------------------------------------------

HttpException::HttpException(int facility, int priority, int code, const char* format, ...)
    : Exception(Sock::log_service, facility, priority), code_(code) {
  // The code is put before the caller's text, so a message for code 414 contains "HTTP error 414:
  // " followed by the formatted reason.
  appendMessage("HTTP error %d: ", code);
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

// Does the same for a caller that brings its own log service instead of Sock::log_service.
HttpException::HttpException(zeltolog_service_st* service, int facility, int priority, int code,
                             const char* format, ...)
    : Exception(service, facility, priority), code_(code) {
  appendMessage("HTTP error %d: ", code);
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

// ---- construction -----------------------------------------------------------------

HttpServerTransport::HttpServerTransport(Device* device, int bufferSize)
    : Transport(device),
      bufferSize_(bufferSize < kMinBuffer ? kMinBuffer : bufferSize > kMaxBuffer ? kMaxBuffer : bufferSize) {
  // Allocated with the size already forced into its range: 10 becomes 64 and 100000 becomes 65548.
  // sendChunk relies on these limits.
  readBuf_ = new char[bufferSize_];
  writeBuf_ = new char[bufferSize_];
}

HttpServerTransport::~HttpServerTransport() {
  delete[] readBuf_;
  delete[] writeBuf_;
}

void HttpServerTransport::setIdleTimeout(int ms, int sliceMs) {
  idleTimeoutMs_ = ms;
  // A slice of 0 would never add to the waited time in fillRead, so the loop there could not end;
  // 1 ms is the least. A negative `ms` switches the time limit off.
  sliceMs_ = sliceMs > 0 ? sliceMs : 1;
}

// ---- reading ----------------------------------------------------------------------

// Reads from the device into the free end of the read buffer, waiting at most the idle
// time-out.  Returns the device's result.
int HttpServerTransport::fillRead() {
  // An empty buffer starts again at the front, which gives the read below the full size.
  if (readStart_ == readEnd_) readStart_ = readEnd_ = 0;
  // Moves the unread bytes to the front once the end is reached: in a buffer of 64 with only the
  // last byte unread, that byte goes to index 0 and 63 are free. Callers must have used at least
  // one byte of a full buffer, as a read with no room would return 0 and look like a close.
  if (readEnd_ == bufferSize_ && readStart_ > 0) {
    memmove(readBuf_, readBuf_ + readStart_, static_cast<size_t>(readEnd_ - readStart_));
    readEnd_ -= readStart_;
    readStart_ = 0;
  }
  Device* device = getDevice();
  if (idleTimeoutMs_ >= 0) {
    int waited = 0;
    for (;;) {
      // Waits in slices so that a stop request is noticed early. A limit of 2500 ms with slices of
      // 1000 waits 1000, 1000 and 500.
      int slice = idleTimeoutMs_ - waited < sliceMs_ ? idleTimeoutMs_ - waited : sliceMs_;
      short events = Device::pollIn;
      if (device->poll(&events, slice) == 1) break;
      // Looked at only after a slice without data, so data that is already there is still read.
      if (getHupSignalCatched() != 0)
        throw Exception(facTrans, 3, "Stop requested while waiting for HTTP request data.");
      waited += slice;
      if (waited >= idleTimeoutMs_)
        throw Exception(facTrans, 3, "No HTTP request data for %d ms.", idleTimeoutMs_);
    }
  }
  // Without an idle limit the code comes straight here, and the device's own read does the
  // waiting.
  int n = device->read(readBuf_ + readEnd_, bufferSize_ - readEnd_);
  if (n > 0) readEnd_ += n;
  return n;
}

// Returns the length of the line without its CR LF, 0 for an empty line, -1 when the device ends
// or fails, and -2 when the line exceeds maxLineLength. A line may be longer than the buffer,
// because its parts are collected in `line`.
int HttpServerTransport::read_line(std::string& line) {
  line.clear();
  for (;;) {
    int crlf = -1;
    // Both characters must be in the buffer. A CR or LF on its own does not end the line and stays
    // part of it.
    for (int i = readStart_; i + 1 < readEnd_; ++i) {
      if (readBuf_[i] == '\r' && readBuf_[i + 1] == '\n') {
        crlf = i;
        break;
      }
    }
    if (crlf >= 0) {
      // `line` may hold parts from earlier rounds, so the sum is checked before anything is
      // appended.
      if (line.size() + static_cast<size_t>(crlf - readStart_) > static_cast<size_t>(maxLineLength)) {
        readStart_ = crlf;  // leave the rest unread
        return -2;
      }
      line.append(readBuf_ + readStart_, static_cast<size_t>(crlf - readStart_));
      readStart_ = crlf + 2;
      return static_cast<int>(line.size());
    }
    int n = readEnd_ - readStart_;
    // A CR as the last byte may be the first half of a line end. It stays in the buffer, so that
    // after "ab", CR and then LF the next search finds the pair together and the line is "ab".
    int keep = n > 0 && readBuf_[readEnd_ - 1] == '\r' ? 1 : 0;
    line.append(readBuf_ + readStart_, static_cast<size_t>(n - keep));
    readStart_ = readEnd_ - keep;
    if (line.size() > static_cast<size_t>(maxLineLength)) return -2;
    if (fillRead() <= 0) return -1;
  }
}

std::string HttpServerTransport::openReadDoc() {
  // Clears what the previous request on this connection left behind, as the parsing below sets
  // several of these only in some cases.
  method_.clear();
  path_.clear();
  query_.clear();
  charset_.clear();
  chunked = false;
  remaining = 0;
  firstChunk_ = true;
  bodyEnded_ = false;

  std::string line;
  int n = read_line(line);
  if (n == -2)
    throw HttpException(facTrans, 3, 414, "HTTP request line longer than %d bytes.", maxLineLength);
  // An empty line is treated like a closed connection here, though the same result 0 ends the
  // headers further down.
  if (n <= 0) throw Exception(facTrans, 3, "EOF in HTTP request line.");
  size_t blank1 = line.find(' ');
  if (blank1 == std::string::npos) throw Exception(facTrans, 3, "missing blank 1 in HTTP request line.");
  size_t blank2 = line.find(' ', blank1 + 1);
  if (blank2 == std::string::npos) throw Exception(facTrans, 3, "missing blank 2 in HTTP request line.");
  // For "GET /a?b=1 HTTP/1.1" the method is "GET", the path "/a" and the query "b=1".
  method_ = line.substr(0, blank1);
  std::string target = line.substr(blank1 + 1, blank2 - blank1 - 1);
  // Only the first question mark divides; later ones belong to the query. Nothing is decoded here.
  size_t question = target.find('?');
  if (question == std::string::npos) {
    path_ = target;
  } else {
    path_ = target.substr(0, question);
    query_ = target.substr(question + 1);
  }
  // All that follows the second blank must match exactly, so an extra blank or a lower-case name
  // is refused. Exceptions thrown before this point leave v10Client as it was.
  std::string protocol = line.substr(blank2 + 1);
  if (protocol == "HTTP/1.0")
    v10Client = true;
  else if (protocol == "HTTP/1.1")
    v10Client = false;
  else
    throw Exception(facTrans, 3, "unknown transport <%s> in HTTP request line.", protocol.c_str());
  zeltolog(facTrans, 7, "method = <%s>.", method_.c_str());
  zeltolog(facTrans, 7, "uri    = <%s>.", path_.c_str());
  zeltolog(facTrans, 7, "query  = <%s>.", query_.c_str());

  std::string transferEncoding, contentLength, contentType;
  bool haveTransferEncoding = false;
  int headerLines = 0;
  for (;;) {
    n = read_line(line);
    if (n == -2)
      throw HttpException(facTrans, 3, 400, "HTTP header line longer than %d bytes.", maxLineLength);
    if (n < 0) throw Exception(facTrans, 3, "read error during interpretation of HTTP header lines.");
    // The empty line ends the headers; what follows in the buffer is the body.
    if (n == 0) break;
    // Together with the limit on the length of a line this bounds how much header text one request
    // can make the server handle.
    if (++headerLines > maxHeaderLines)
      throw HttpException(facTrans, 3, 400, "More than %d HTTP header lines.", maxHeaderLines);
    size_t colon = line.find(':');
    if (colon == std::string::npos)
      throw Exception(facTrans, 3, "missing colon in http-request header line <%s>.", line.c_str());
    std::string name = line.substr(0, colon);
    size_t valueStart = colon + 1;
    while (valueStart < line.size() && isBlank(line[valueStart])) ++valueStart;
    // The value of every header is cut at its first semicolon: "text/xml; charset=utf-8" gives the
    // value "text/xml" and the extension "charset=utf-8".
    size_t semicolon = line.find(';', valueStart);
    std::string value, extension;
    if (semicolon == std::string::npos) {
      value = line.substr(valueStart);
    } else {
      value = line.substr(valueStart, semicolon - valueStart);
      size_t extStart = semicolon + 1;
      while (extStart < line.size() && isBlank(line[extStart])) ++extStart;
      extension = line.substr(extStart);
    }
    zeltolog(facTrans, 7, "line      = %s.\n", line.c_str());
    zeltolog(facTrans, 7, "header    = %s.\n", name.c_str());
    zeltolog(facTrans, 7, "value     = %s.\n", value.c_str());
    zeltolog(facTrans, 7, "extension = %s.\n", extension.c_str());
    // Header names are compared without regard to case; the other headers are only logged.
    if (strcasecmp(name.c_str(), "transfer-encoding") == 0) {
      transferEncoding = value;
      haveTransferEncoding = true;
    } else if (strcasecmp(name.c_str(), "content-length") == 0) {
      contentLength = value;
    } else if (strcasecmp(name.c_str(), "content-type") == 0) {
      contentType = value;
      // The extension must begin with exactly these 8 characters; the rest is taken over as it
      // stands.
      if (extension.compare(0, 8, "charset=") == 0) charset_ = extension.substr(8);
    }
  }

  // The parameters of a GET are in the query, so the type returned is that of form data.
  // `remaining` stays 0 and read() reports the end at once.
  if (method_ == "GET") {
    charset_ = "iso8859-1";
    return "application/x-www-form-urlencoded";
  }
  if (method_ == "POST") {
    // A transfer coding takes precedence: if the header is present, content-length is not looked
    // at, and any coding but "chunked" is refused.
    if (haveTransferEncoding && strcasecmp(transferEncoding.c_str(), "chunked") == 0) {
      chunked = true;
    } else if (!haveTransferEncoding) {
      // Read as "%d" would, but a length must fit and cannot be negative.
      const char* text = contentLength.c_str();
      char* end = nullptr;
      errno = 0;
      long long length = strtoll(text, &end, 10);
      // Without a content-length the text is empty, `end` equals `text` and the request fails, so
      // a POST must state how its body ends. A value such as 3000000000 is refused because
      // `remaining` is an int.
      if (end == text || errno == ERANGE || length < 0 || length > INT_MAX)
        throw Exception(facTrans, 3, "invalid content-length %s.", contentLength.c_str());
      remaining = static_cast<int>(length);
    } else {
      throw Exception(facTrans, 3, "unsupported transfer-encoding %s.", transferEncoding.c_str());
    }
    // XML gets utf-8 only if the client named no character set, while form data always gets
    // iso8859-1, whatever the header said.
    if (contentType == "text/xml" && charset_.empty()) charset_ = "utf-8";
    if (contentType == "application/x-www-form-urlencoded") charset_ = "iso8859-1";
    return contentType;
  }
  throw HttpException(facTrans, 3, 501, "Unsupported request method %s in HTTP protocol.",
                      method_.c_str());
}

// The next unread byte (consumed), or -1 with the device's result in *deviceResult.
int HttpServerTransport::nextByte(int* deviceResult) {
  if (readStart_ == readEnd_) {
    int n = fillRead();
    if (n <= 0) {
      *deviceResult = n;
      return -1;
    }
  }
  // The cast keeps a byte 0xFF at 255, so it cannot be mistaken for the -1 of a failure.
  return static_cast<unsigned char>(readBuf_[readStart_++]);
}

int HttpServerTransport::read(char* buffer, int size) {
  if (size <= 0) return 0;
  // With chunked coding, 0 left means standing between two chunks, so the next size line has to be
  // read before any data.
  if (chunked && remaining == 0) {
    if (bodyEnded_) return 0;
    int result = 0;
    // Each chunk's data is followed by a CR LF that is not part of the body. Before the first
    // chunk there is none, which is why firstChunk_ is needed.
    if (!firstChunk_) {
      int cr = nextByte(&result);
      // Passes on the device's result. A 0 looks like the end of the body to the caller, but
      // bodyEnded_ stays false, and closeReadDoc tells the two apart by it.
      if (cr < 0) return result;
      int lf = nextByte(&result);
      if (lf < 0) return result;
      if (cr != '\r' || lf != '\n') throw Exception(facTrans, 3, "No CR/LF after HTTP chunk.");
    }
    firstChunk_ = false;
    long long chunkSize = 0;
    int digits = 0;
    for (;;) {
      int c = nextByte(&result);
      if (c < 0) return result;
      if (c == '\r') {
        if (digits == 0) throw Exception(facTrans, 3, "Empty HTTP chunk size.");
        int lf = nextByte(&result);
        if (lf < 0) return result;
        if (lf != '\n') throw Exception(facTrans, 3, "Illegal character after CR in HTTP chunk size.");
        break;
      }
      int v;
      if (c >= '0' && c <= '9')
        v = c - '0';
      else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
      else
        throw Exception(facTrans, 3, "Illegal character in HTTP chunk size.");
      // Builds the size digit by digit: "1A" gives 1, then 1 * 16 + 10 = 26. Both letter cases are
      // accepted.
      chunkSize = chunkSize * 16 + v;
      // Testing after every digit keeps chunkSize far below the limit of long long, however many
      // digits arrive.
      if (chunkSize > INT_MAX) throw HttpException(facTrans, 3, 400, "HTTP chunk size too large.");
      ++digits;
    }
    if (chunkSize == 0) {
      // The chunk of size 0 ends the body. The flag makes further reads return 0 without touching
      // the trailer lines, which closeReadDoc consumes.
      bodyEnded_ = true;
      return 0;
    }
    remaining = static_cast<int>(chunkSize);
  }
  if (remaining == 0) return 0;
  if (readStart_ == readEnd_) {
    int n = fillRead();
    if (n <= 0) return n;
  }
  // Hands out the least of what is buffered, what fits and what is left of this body or chunk.
  // Bytes beyond `remaining` stay in the buffer, as they belong to the framing or the next
  // request.
  int n = readEnd_ - readStart_;
  if (n > size) n = size;
  if (n > remaining) n = remaining;
  memcpy(buffer, readBuf_ + readStart_, static_cast<size_t>(n));
  readStart_ += n;
  remaining -= n;
  return n;
}

void HttpServerTransport::closeReadDoc() {
  // Whatever the server did not read of the body must not be taken for the next request.
  char sink[1024];
  for (;;) {
    // Goes through read(), so both kinds of body are skipped by the same rules that apply to a
    // reader.
    int n = read(sink, sizeof sink);
    if (n == 0) break;
    if (n < 0) return;
  }
  // A body with a length has no trailer; reading a line here would take it from the next request.
  if (!chunked) return;
  if (!bodyEnded_) return;  // the peer closed inside the body
  std::string line;
  for (int lines = 0;; ++lines) {
    int n = read_line(line);
    // After the last chunk's size line an empty line normally follows at once and ends the loop in
    // its first round. A closed connection ends it as well.
    if (n == 0 || n == -1) break;
    if (n == -2 || lines >= maxHeaderLines)
      throw HttpException(facTrans, 3, 400, "HTTP chunk trailer too long.");
  }
}

// ---- writing ----------------------------------------------------------------------

int HttpServerTransport::sendAll(const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    int n = getDevice()->write(data + sent, length - sent);
    if (n <= 0) return n;
    sent += n;
  }
  return length;
}

int HttpServerTransport::write_line(const std::string& line) {
  return sendAll(line.data(), static_cast<int>(line.size()));
}

void HttpServerTransport::openWriteDoc(const std::string& type) {
  const char* phrase = httpReasonPhrase(status_);
  std::string cacheLine;
  // Only a 200 response carries a cache header: a negative ttl_ gives "no-cache", while 60 gives
  // "max-age=60".
  if (status_ == 200) {
    if (ttl_ < 0) {
      cacheLine = "Cache-Control: no-cache\r\n";
    } else {
      char text[64];
      snprintf(text, sizeof text, "Cache-Control: max-age=%d\r\n", ttl_);
      cacheLine = text;
    }
  }
  std::string header = v10Client ? "HTTP/1.0 " : "HTTP/1.1 ";
  header += std::to_string(status_);
  header += " ";
  header += phrase;
  header += "\r\nContent-Type: ";
  header += type;
  header += "\r\n";
  header += cacheLine;
  // An HTTP/1.0 client does not know chunks and finds the end of the body when the connection
  // closes. An HTTP/1.1 client gets chunks and can keep the connection for its next request.
  if (v10Client) {
    header += "Connection: close\r\n\r\n";
    writePos_ = 0;
  } else {
    header += "Connection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Data starts behind the space for the chunk's size line, so sendChunk can add it without
    // moving the data.
    writePos_ = kHeadRoom;
  }
  // Back to the defaults, so that an error status or a cache time set for this response does not
  // leak into the next one.
  status_ = 200;
  ttl_ = -1;
  if (write_line(header) <= 0) throw Exception(facTrans, 3, "EOF writing HTTP header lines.");
}

// Sends the buffered data as one chunk (HTTP/1.1, followed by the last chunk when
// `last`) or unchanged (HTTP/1.0); the buffer then starts afresh.  The device's result
// when it is 0 or less, else 1.
int HttpServerTransport::sendChunk(bool last) {
  int start = 0;
  int end = writePos_;
  if (!v10Client) {
    int size = writePos_ - kHeadRoom;
    end = kHeadRoom;
    if (size > 0) {
      static const char hex[] = "0123456789ABCDEF";
      // Always writes four digits and then skips leading zeros. 26 data bytes give "001A", start
      // becomes 2 and the chunk goes out as "1A", CR LF, the data, CR LF.
      for (int i = 0; i < 4; ++i) writeBuf_[i] = hex[(size >> (12 - 4 * i)) & 0xF];
      writeBuf_[4] = '\r';
      writeBuf_[5] = '\n';
      while (start < 3 && writeBuf_[start] == '0') ++start;
      writeBuf_[writePos_] = '\r';
      writeBuf_[writePos_ + 1] = '\n';
      end = writePos_ + 2;
    } else {
      // Nothing is buffered, so no chunk is written here; one of size 0 would end the body too
      // early.
      start = kHeadRoom;
    }
    if (last) {
      // Always fits: write() keeps writePos_ at or below bufferSize_ - 7, and the 2 bytes of CR LF
      // and these 5 just fill the rest.
      memcpy(writeBuf_ + end, "0\r\n\r\n", 5);
      end += 5;
    }
  }
  // With nothing to send the result is 1 directly, because sendAll would return 0 and that would
  // be taken for a closed connection.
  int result = end > start ? sendAll(writeBuf_ + start, end - start) : 1;
  writePos_ = v10Client ? 0 : kHeadRoom;
  return result <= 0 ? result : 1;
}

int HttpServerTransport::write(const char* data, int size) {
  if (size <= 0) return 0;
  // Keeps 7 bytes free for what sendChunk appends. In a buffer of 64 the limit is 57, which is 51
  // data bytes after the head room.
  const int limit = v10Client ? bufferSize_ : bufferSize_ - 7;
  int taken = 0;
  while (taken < size) {
    int room = limit - writePos_;
    int piece = size - taken < room ? size - taken : room;
    memcpy(writeBuf_ + writePos_, data + taken, static_cast<size_t>(piece));
    writePos_ += piece;
    taken += piece;
    // The buffer is sent as soon as it is full, so there is room again at the start of each round
    // and the loop moves on.
    if (writePos_ >= limit) {
      int r = sendChunk(false);
      if (r <= 0) return r;
    }
  }
  // All bytes have been taken over, though the last ones may still wait in the buffer until
  // closeWriteDoc sends them.
  return size;
}

void HttpServerTransport::closeWriteDoc() {
  // Sends what is still buffered and, for HTTP/1.1, the last chunk that tells the client the body
  // is complete.
  sendChunk(true);
  writePos_ = v10Client ? 0 : kHeadRoom;
}

void HttpServerTransport::writeError(int code, const std::string& text) {
  // Must be set before openWriteDoc, which builds the status line from it and then resets it to
  // 200.
  status_ = code;
  openWriteDoc("text/plain");
  write(text.data(), static_cast<int>(text.size()));
  closeWriteDoc();
}

void HttpServerTransport::writeError(const HttpException& e) {
  // The body is the whole message of the exception, including its "HTTP error" prefix and code.
  writeError(e.getReason(), e.what());
}

}  // namespace Sock
}  // namespace Zelto
