// Tests of the HTTP server transport over a memory device: request lines, headers,
// bodies with a length or in chunks, responses, error replies and the limits on input.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mem_device.h"
#include "sock_test_util.h"
#include "zeltohttptrans.h"

namespace {

using sock_test::MemDevice;
using sock_test::errorOf;
using Zelto::Sock::HttpException;
using Zelto::Sock::HttpServerTransport;

// The members are initialised in the order they are declared, so dev must stay before t, which is
// built from it. Tests use dev to limit the size of reads through maxRead and to look at what was
// consumed (pos) and sent (out).
struct Http {
  explicit Http(const std::string& input, int size = 256) : dev(new MemDevice(input)), t(dev, size) {
    t.setIdleTimeout(-1);
  }
  MemDevice* dev;
  HttpServerTransport t;
};

// Collects the body until read gives 0 or less. The piece must not exceed the 64 bytes of buf. The
// small default makes bodies span several calls: the 29 bytes of ChunkedBody need at least five.
std::string readBody(HttpServerTransport& t, int piece = 7) {
  std::string body;
  char buf[64];
  for (;;) {
    int n = t.read(buf, piece);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

// The code of the HttpException `f` throws, 0 when it throws none, -1 for another error.
int httpCodeOf(const std::function<void()>& f) {
  // Errors outside these two types are not turned into a code; they pass through and fail the
  // test.
  try {
    f();
  } catch (const HttpException& e) {
    return e.getReason();
  } catch (const Zelto::Exception&) {
    return -1;
  }
  return 0;
}

TEST(HttpRequest, GetLineSplitsTarget) {
  Http h("GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(h.t.openReadDoc(), "application/x-www-form-urlencoded");
  EXPECT_EQ(h.t.getRequestMethod(), "GET");
  EXPECT_EQ(h.t.getRequestUri(), "/a/b");
  EXPECT_EQ(h.t.getRequestQuery(), "x=1&y=2");
  // This is the character set reported when the request has no Content-Type header.
  EXPECT_EQ(h.t.getContentEncoding(), "iso8859-1");
  EXPECT_FALSE(h.t.haveV10Client());
  EXPECT_EQ(readBody(h.t), "");

  // Only the first question mark separates path and query; the second stays in the query, giving
  // "/p" and "a=1?b=2".
  Http two("GET /p?a=1?b=2 HTTP/1.0\r\n\r\n");
  two.t.openReadDoc();
  EXPECT_EQ(two.t.getRequestUri(), "/p");
  EXPECT_EQ(two.t.getRequestQuery(), "a=1?b=2");
  EXPECT_TRUE(two.t.haveV10Client());
}

TEST(HttpRequest, MalformedRequestsAndTheirMessages) {
  // The rows follow the order of parsing: request line, header lines, then the length that a POST
  // must give. A missing Content-Length is reported as an empty value, and 99999999999 is refused
  // although it is all digits, being above the largest 32-bit int.
  struct Case { const char* input; const char* message; } cases[] = {
      {"", "EOF in HTTP request line."},
      {"GET\r\n\r\n", "missing blank 1 in HTTP request line."},
      {"GET /x\r\n\r\n", "missing blank 2 in HTTP request line."},
      {"GET /x HTTP/2.0\r\n\r\n", "unknown transport <HTTP/2.0> in HTTP request line."},
      {"GET /x HTTP/1.1\r\nHost: a\r\n", "read error during interpretation of HTTP header lines."},
      {"GET /x HTTP/1.1\r\nNoColon\r\n\r\n", "missing colon in http-request header line <NoColon>."},
      {"POST /x HTTP/1.1\r\n\r\n", "invalid content-length ."},
      {"POST /x HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "invalid content-length abc."},
      {"POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "invalid content-length -5."},
      {"POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "invalid content-length 99999999999."},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "unsupported transfer-encoding gzip."},
      {"PUT /x HTTP/1.1\r\n\r\n", "HTTP error 501: Unsupported request method PUT in HTTP protocol."},
  };
  for (const Case& c : cases) {
    Http h(c.input);
    EXPECT_EQ(errorOf([&] { h.t.openReadDoc(); }), c.message) << c.input;
  }
  Http put("DELETE /x HTTP/1.1\r\n\r\n");
  // The unsupported method carries a status code for the reply.
  EXPECT_EQ(httpCodeOf([&] { put.t.openReadDoc(); }), 501);
}

TEST(HttpRequest, CharacterSets) {
  // A stated charset wins, except for form data, which stays iso8859-1 even if the header says
  // utf-8. Without one, text/xml gets utf-8. The header name may be in any case, but the parameter
  // name must be lower case: "Charset=x" gives an empty result.
  struct Case { const char* headers; const char* type; const char* charset; } cases[] = {
      {"Content-Type: text/xml; charset=ISO-8859-1\r\n", "text/xml", "ISO-8859-1"},
      {"Content-Type: text/xml\r\n", "text/xml", "utf-8"},
      {"Content-Type: application/x-www-form-urlencoded; charset=utf-8\r\n",
       "application/x-www-form-urlencoded", "iso8859-1"},
      {"content-type:text/plain;charset=koi8-r\r\n", "text/plain", "koi8-r"},
      {"Content-Type: text/plain; Charset=x\r\n", "text/plain", ""},
  };
  for (const Case& c : cases) {
    // The zero length is needed because a POST without a length or chunked encoding is refused
    // before its type could be checked.
    Http h(std::string("POST /x HTTP/1.1\r\nContent-Length: 0\r\n") + c.headers + "\r\n");
    EXPECT_EQ(h.t.openReadDoc(), c.type) << c.headers;
    EXPECT_EQ(h.t.getContentEncoding(), c.charset) << c.headers;
  }
}

TEST(HttpRequest, BodyWithLength) {
  // The length covers just "hello world". The three bytes after it are already available but must
  // not be handed out as body.
  Http h("POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello worldGET");
  h.dev->maxRead = 5;
  h.t.openReadDoc();
  EXPECT_EQ(readBody(h.t, 4), "hello world");
}

TEST(HttpRequest, ChunkedBody) {
  std::string chunk(26, 'z');
  // Chunk sizes are hexadecimal: 1A announces the 26 bytes of chunk. The encoding name is accepted
  // with a capital letter, and a trailer line stands between the last chunk and the next request.
  Http h("POST /x HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n1A\r\n" + chunk +
         "\r\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  // Reads of three bytes let size lines, data and line ends fall across refills of the buffer.
  h.dev->maxRead = 3;
  h.t.openReadDoc();
  EXPECT_EQ(readBody(h.t), chunk + "abc");
  // Takes the trailer and its blank line off the connection; without that, the next openReadDoc
  // would find "X-Trailer: 1" where it expects a request line.
  h.t.closeReadDoc();
  h.t.openReadDoc();
  EXPECT_EQ(h.t.getRequestUri(), "/next");
}

TEST(HttpRequest, MalformedChunks) {
  // Chunk extensions are refused, a CR must be followed by LF, and the data must end exactly where
  // its size says: "3" with "abcXY" fails at the X. Nine hex digits need 36 bits, more than a
  // 32-bit size can hold.
  struct Case { const char* body; const char* message; } cases[] = {
      {"\r\n", "Empty HTTP chunk size."},
      {"3;ext=1\r\nabc\r\n0\r\n\r\n", "Illegal character in HTTP chunk size."},
      {"3\rxabc", "Illegal character after CR in HTTP chunk size."},
      {"3\r\nabcXY0\r\n\r\n", "No CR/LF after HTTP chunk."},
      {"FFFFFFFFF\r\n", "HTTP error 400: HTTP chunk size too large."},
  };
  for (const Case& c : cases) {
    Http h(std::string("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") + c.body);
    // The headers are valid, so this call must pass; the bad chunk is noticed only when the body
    // is read.
    h.t.openReadDoc();
    EXPECT_EQ(errorOf([&] { readBody(h.t); }), c.message) << c.body;
  }
}

TEST(HttpRequest, UnreadBodiesAreDrained) {
  Http h("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"
         "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"
         "GET /c HTTP/1.1\r\n\r\n");
  h.dev->maxRead = 7;
  h.t.openReadDoc();
  char two[2];
  EXPECT_EQ(h.t.read(two, 2), 2);
  // Discards the eight bytes not read. If any were left, the next request line would begin with
  // "23456789POST". The second request's chunked body is dropped in the same way without a single
  // read.
  h.t.closeReadDoc();
  h.t.openReadDoc();
  EXPECT_EQ(h.t.getRequestUri(), "/b");
  h.t.closeReadDoc();
  h.t.openReadDoc();
  EXPECT_EQ(h.t.getRequestUri(), "/c");
}

TEST(HttpRequest, LongLinesAreRefusedEarly) {
  std::string longTarget(20000, 'a');
  Http line("GET /" + longTarget + " HTTP/1.1\r\n\r\n", 512);
  EXPECT_EQ(httpCodeOf([&] { line.t.openReadDoc(); }), 414);
  // Only about one line's worth was taken from the connection.
  EXPECT_LE(line.dev->pos, static_cast<size_t>(HttpServerTransport::maxLineLength + 512));

  Http header("GET / HTTP/1.1\r\nX-Big: " + longTarget + "\r\n\r\n", 512);
  // A header line that is too long is a plain 400, whereas the request line above has its own
  // code, 414.
  EXPECT_EQ(httpCodeOf([&] { header.t.openReadDoc(); }), 400);
  EXPECT_LE(header.dev->pos, static_cast<size_t>(2 * HttpServerTransport::maxLineLength + 512));

  // With "X: " before it, this makes a header line of exactly maxLineLength bytes. In the request
  // line, "GET /" and " HTTP/1.1" add 14 bytes, which substr(14) takes off again, so that line
  // ends 3 bytes below the limit.
  std::string exact(HttpServerTransport::maxLineLength - 3, 'h');
  Http fits("GET /" + exact.substr(14) + " HTTP/1.1\r\nX: " + exact + "\r\n\r\n");
  EXPECT_EQ(httpCodeOf([&] { fits.t.openReadDoc(); }), 0);
}

TEST(HttpRequest, HeaderCountIsLimited) {
  std::string headers;
  // Lines with the same name count one by one, so this reaches the limit exactly and a single
  // further line breaks it.
  for (int i = 0; i < HttpServerTransport::maxHeaderLines; ++i) headers += "X-H: v\r\n";
  Http ok("GET / HTTP/1.1\r\n" + headers + "\r\n");
  EXPECT_EQ(httpCodeOf([&] { ok.t.openReadDoc(); }), 0);
  Http tooMany("GET / HTTP/1.1\r\n" + headers + "X-H: v\r\n\r\n");
  EXPECT_EQ(httpCodeOf([&] { tooMany.t.openReadDoc(); }), 400);
}

// A peer that sends `head` and then `unit` again and again: up to `limit` bytes in all,
// after which it reads as closed.
class EndlessDevice : public MemDevice {
 public:
  EndlessDevice(const std::string& head, const std::string& unit, size_t limit)
      : MemDevice(head), unit_(unit), limit_(limit) {}

  int read(void* buffer, int length) override {
    // The head comes from the base class, so its read rules hold for that part; pos counts on
    // through both parts.
    if (pos < in.size()) return MemDevice::read(buffer, length);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    // The unsigned subtraction needs pos to stay at or below limit_. It does as long as the head
    // is shorter than the limit, because n is cut here before it is added. At the limit n becomes
    // 0, which reads as the end.
    if (n > limit_ - pos) n = limit_ - pos;
    char* bytes = static_cast<char*>(buffer);
    // Continues the unit where the last read stopped: after 5 bytes of "X-T: v" and its line end,
    // the next read starts at index 5, the "v".
    for (size_t i = 0; i < n; ++i) bytes[i] = unit_[(pos - in.size() + i) % unit_.size()];
    pos += n;
    return static_cast<int>(n);
  }

 private:
  std::string unit_;
  size_t limit_;
};

// The trailer after a chunked body is bounded like the headers: at most maxHeaderLines
// lines of at most maxLineLength bytes.  A peer that sends more gets a 400 once the bound
// is passed, not after all it has sent has been read.
TEST(HttpRequest, ChunkTrailerIsLimited) {
  // Ends right after the line of the zero chunk, so whatever a case appends is the trailer.
  const std::string head = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  const int kMaxLine = HttpServerTransport::maxLineLength;
  std::string lines;
  for (int i = 0; i < HttpServerTransport::maxHeaderLines; ++i) lines += "X-T: " + std::to_string(i) + "\r\n";

  struct Case {
    const char* name;
    std::string trailer;
    int code;  // of closeReadDoc's HttpException, 0 when it passes
  } cases[] = {
      {"as many lines as headers may have", lines + "\r\n", 0},
      {"one line more", lines + "X-T: over\r\n\r\n", 400},
      {"a line of the longest length", "X: " + std::string(kMaxLine - 3, 't') + "\r\n\r\n", 0},
      {"a line one byte longer", "X: " + std::string(kMaxLine - 2, 't') + "\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http h(head + c.trailer + next, 512);
    h.dev->maxRead = 100;
    h.t.openReadDoc();
    // The body arrives whole even when the trailer is too long; the refusal comes from
    // closeReadDoc, which reads the trailer.
    EXPECT_EQ(readBody(h.t), "abc");
    EXPECT_EQ(httpCodeOf([&] { h.t.closeReadDoc(); }), c.code);
    if (c.code == 0) {
      h.t.openReadDoc();  // the trailer was taken whole, and no more
      EXPECT_EQ(h.t.getRequestUri(), "/next");
    }
  }

  // Peers that never end the trailer.
  struct Endless {
    const char* name;
    std::string unit;
  } endless[] = {
      {"endless trailer lines", "X-T: v\r\n"},
      {"one endless trailer line", "t"},
  };
  // 64 MiB is far beyond the bound checked below, yet finite, so a reader without a limit would
  // end with a failed check instead of running forever.
  const size_t kLimit = 64u << 20;
  for (const Endless& e : endless) {
    SCOPED_TRACE(e.name);
    EndlessDevice* dev = new EndlessDevice(head, e.unit, kLimit);
    HttpServerTransport t(dev, 512);
    t.setIdleTimeout(-1);
    t.openReadDoc();
    EXPECT_EQ(readBody(t), "abc");
    // Too many lines and one line without an end give the same message.
    EXPECT_EQ(errorOf([&] { t.closeReadDoc(); }), "HTTP error 400: HTTP chunk trailer too long.");
    // About one header block's worth was taken from the connection.
    EXPECT_LE(dev->pos, head.size() + static_cast<size_t>(2 * kMaxLine + 512));
  }
}

TEST(HttpRequest, ReadLineKeepsSplitCrLf) {
  Http h("abc\r\n\r\nlast\r");
  h.dev->maxRead = 4;  // "abc\r" then "\n\r\nl" ...
  std::string line;
  EXPECT_EQ(h.t.read_line(line), 3);
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(h.t.read_line(line), 0);
  // The input ends after "last" and a CR. A line whose LF never comes counts as the end of input
  // and not as text.
  EXPECT_EQ(h.t.read_line(line), -1);
}

// Runs one whole exchange and returns every byte sent. The request must be read first, because its
// HTTP version decides the form of the response.
std::string responseOf(bool v10, int status, int ttl, const std::string& body, int size = 256) {
  Http h(v10 ? "GET / HTTP/1.0\r\n\r\n" : "GET / HTTP/1.1\r\n\r\n", size);
  h.t.openReadDoc();
  h.t.closeReadDoc();
  h.t.setResponseReason(status);
  h.t.setResponseTTL(ttl);
  h.t.openWriteDoc("text/plain");
  // An empty body makes no write call at all, so the output shows what opening and closing alone
  // produce.
  if (!body.empty()) {
    EXPECT_EQ(h.t.write(body.data(), static_cast<int>(body.size())), static_cast<int>(body.size()));
  }
  // For HTTP/1.1 this sends the closing zero chunk, so the output is complete only afterwards.
  h.t.closeWriteDoc();
  return h.dev->out;
}

TEST(HttpResponse, ChunkedForHttp11) {
  // 0x12 is 18 bytes, and the size line must read "12" in hexadecimal, not "18".
  std::string data(0x12, 'd');
  EXPECT_EQ(responseOf(false, 200, -1, data),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n"
            "Connection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n12\r\n" + data + "\r\n0\r\n\r\n");
  // With a time to live of -1 the 200 response says no-cache, while this 404 has no Cache-Control
  // line.
  EXPECT_EQ(responseOf(false, 404, -1, ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
            "Connection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
}

TEST(HttpResponse, PlainForHttp10) {
  // There is neither a length nor chunks, so the end of the body is marked by closing the
  // connection.
  EXPECT_EQ(responseOf(true, 200, 300, "hello"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nCache-Control: max-age=300\r\n"
            "Connection: close\r\n\r\nhello");
  EXPECT_EQ(responseOf(true, 299, -1, "x"),
            "HTTP/1.0 299 Unknown Reason Code\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nx");
}

TEST(HttpResponse, LongBodiesSplitIntoChunks) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
  std::string wire = responseOf(false, 200, -1, body, 64);
  size_t pos = wire.find("\r\n\r\n") + 4;
  std::string joined;
  int chunks = 0;
  // Takes the response apart chunk by chunk: size line, data, line end, until the zero size. pos
  // always stands at the start of a size line here.
  for (;;) {
    size_t eol = wire.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos);
    unsigned long size = std::stoul(wire.substr(pos, eol - pos), nullptr, 16);
    pos = eol + 2;
    if (size == 0) break;
    // A chunk's data stays at least 8 bytes below the buffer size of 64.
    EXPECT_LE(size, 64u - 8u);
    joined += wire.substr(pos, size);
    pos += size;
    ASSERT_EQ(wire.substr(pos, 2), "\r\n");
    pos += 2;
    ++chunks;
  }
  EXPECT_EQ(joined, body);
  // 1000 bytes in chunks of at most 56 need at least 18 of them, so this holds with room to spare.
  EXPECT_GT(chunks, 10);
  EXPECT_EQ(wire.substr(pos), "\r\n");
}

TEST(HttpResponse, TimeToLiveHoldsForOneResponse) {
  Http h("GET / HTTP/1.0\r\n\r\n");
  h.t.openReadDoc();
  h.t.setResponseTTL(300);
  h.t.openWriteDoc("a/b");
  h.t.closeWriteDoc();
  EXPECT_NE(h.dev->out.find("Cache-Control: max-age=300\r\n"), std::string::npos);
  // The time to live was used up by the response just sent and is back at -1, so the next response
  // says no-cache unless it is set again.
  EXPECT_EQ(h.t.getResponseTTL(), -1);
  EXPECT_EQ(h.t.getResponseReason(), 200);
  // Emptied so that the search below can find only the second response's headers. They are there
  // right after openWriteDoc, before anything is written or closed.
  h.dev->out.clear();
  h.t.openWriteDoc("a/b");
  EXPECT_NE(h.dev->out.find("Cache-Control: no-cache\r\n"), std::string::npos);
}

TEST(HttpResponse, ErrorReplies) {
  Http h("GET / HTTP/1.0\r\n\r\n");
  h.t.openReadDoc();
  HttpException e(2, 3, 414, "too long %d", 7);
  EXPECT_STREQ(e.what(), "HTTP error 414: too long 7");
  EXPECT_EQ(e.getReason(), 414);
  // One call sends the complete response: the status comes from the exception's code and the body
  // is its text, with no need to open or close a document around it.
  h.t.writeError(e);
  EXPECT_EQ(h.dev->out,
            "HTTP/1.0 414 Request-URI Too Large\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
            "HTTP error 414: too long 7");
}

TEST(HttpResponse, ReasonPhrases) {
  // Codes without an entry, including 0 and 999 outside the usual range, get the fallback text and
  // not a null pointer.
  struct Case { int code; const char* phrase; } cases[] = {
      {100, "Continue"}, {200, "OK"}, {307, "Temporary Redirect"}, {404, "Not Found"},
      {416, "Requested range not satisfiable"}, {505, "HTTP Version not supported"},
      {299, "Unknown Reason Code"}, {0, "Unknown Reason Code"}, {999, "Unknown Reason Code"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Zelto::Sock::httpReasonPhrase(c.code), c.phrase) << c.code;
}

}  // namespace
