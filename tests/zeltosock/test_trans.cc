// Tests of the raw transport and the transport streams over a memory device.
#include <gtest/gtest.h>

#include <string>

#include "mem_device.h"
#include "sock_test_util.h"
#include "zeltotrans.h"

namespace {

using sock_test::MemDevice;
using sock_test::errorOf;
using Zelto::Sock::RawTransport;

// A raw transport over a memory device that the test keeps a pointer to.
struct Raw {
  // The size goes to the transport as its buffer size, so small values make a test cross buffer
  // boundaries.
  explicit Raw(const std::string& input = "", int size = 16)
      : dev(new MemDevice(input)), trans(dev, size) {}
  // Must stay declared before trans: members are initialised in declaration order, and trans is
  // built from this pointer.
  MemDevice* dev;
  RawTransport trans;
};

// Joins reads of up to `piece` bytes until one returns 0, the end of the document, or less.
// `piece` must not exceed the 64 bytes of buf.
std::string readDoc(RawTransport& t, int piece) {
  std::string doc;
  char buf[64];
  for (;;) {
    int n = t.read(buf, piece);
    if (n <= 0) break;
    doc.append(buf, static_cast<size_t>(n));
  }
  return doc;
}

TEST(RawTransport, WriteAndCloseSendsNul) {
  Raw r;
  EXPECT_EQ(r.trans.write("abc", 3), 3);
  EXPECT_TRUE(r.dev->out.empty());  // buffered until the document ends
  r.trans.closeWriteDoc();
  // The explicit length 4 keeps the NUL, which a plain literal would lose.
  EXPECT_EQ(r.dev->out, std::string("abc\0", 4));
  EXPECT_EQ(r.trans.write("x", 0), 0);
}

TEST(RawTransport, ReadsDocumentsInTurn) {
  Raw r(std::string("abc\0def\0", 8));
  EXPECT_EQ(r.trans.openReadDoc(), "text/xml");
  char buf[16];
  EXPECT_EQ(r.trans.read(buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // This 0 ends the first document and uses up its NUL, so the next read starts at "def".
  EXPECT_EQ(r.trans.read(buf, 16), 0);
  EXPECT_EQ(r.trans.read(buf, 16), 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  EXPECT_EQ(r.trans.read(buf, 16), 0);
  EXPECT_EQ(r.trans.read(buf, 16), 0);  // the peer has nothing more: end of connection
}

TEST(RawTransport, ShortReadsAndZeroLength) {
  Raw r(std::string("abc\0d\0", 6));
  char buf[4];
  EXPECT_EQ(r.trans.read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  EXPECT_EQ(r.trans.read(buf, 2), 1);
  EXPECT_EQ(buf[0], 'c');
  // Without this read the next one would return 0 for the end of "abc" instead of delivering 'd'.
  EXPECT_EQ(r.trans.read(buf, 0), 0);  // consumes the NUL
  EXPECT_EQ(r.trans.read(buf, 4), 1);
  EXPECT_EQ(buf[0], 'd');
}

TEST(RawTransport, ReadsAcrossDeviceReads) {
  Raw r(std::string("hello world\0", 12), 4);
  // The 12 bytes on the wire then need at least four device reads, none of which lines up with the
  // buffer of 4.
  r.dev->maxRead = 3;
  EXPECT_EQ(readDoc(r.trans, 64), "hello world");
}

TEST(RawTransport, FullBufferGoesOutInOneWrite) {
  Raw r("", 8);
  // Eight bytes exactly fill the buffer and go out at once, which leaves only the NUL for
  // closeWriteDoc.
  EXPECT_EQ(r.trans.write("12345678", 8), 8);
  ASSERT_EQ(r.dev->writeSizes.size(), 1u);
  EXPECT_EQ(r.dev->writeSizes[0], 8);
  r.trans.closeWriteDoc();
  ASSERT_EQ(r.dev->writeSizes.size(), 2u);
  EXPECT_EQ(r.dev->writeSizes[1], 1);
  EXPECT_EQ(r.dev->out, std::string("12345678\0", 9));
}

TEST(RawTransport, PartialDeviceWritesKeepOrder) {
  Raw r("", 8);
  // A full buffer of 8 now takes at least three device writes, so the transport has to carry on
  // from where each one stopped.
  r.dev->maxWrite = 3;
  std::string text = "the quick brown fox";
  EXPECT_EQ(r.trans.write(text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
  r.trans.closeWriteDoc();
  EXPECT_EQ(r.dev->out, text + std::string(1, '\0'));
}

TEST(RawTransport, DeviceTakingNothingFails) {
  Raw r("", 8);
  r.dev->maxWrite = 0;
  // Two bytes fit in the buffer, so the failure shows only when closing has to send them.
  EXPECT_EQ(r.trans.write("ab", 2), 2);
  EXPECT_NE(errorOf([&] { r.trans.closeWriteDoc(); }), "<no error>");
  EXPECT_NE(errorOf([&] { r.trans.write("12345678", 8); }), "<no error>");
}

TEST(TransStream, InputStreamReadsOneDocument) {
  std::string wire = std::string("first \xff line\nsecond\0next\0", 25);
  Raw r(wire, 8);
  std::string type;
  {
    Zelto::Sock::itransstream in(&r.trans, type);
    EXPECT_EQ(type, "text/xml");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "first \xff line\nsecond");
    // The iterators read the stream buffer directly and leave the stream state alone; peek is what
    // sets eofbit.
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
  }
  {
    // Works only if the first stream took its NUL and left whatever was read ahead in the
    // transport.
    Zelto::Sock::itransstream in(&r.trans, type);
    int c1 = in.get();
    EXPECT_EQ(c1, 'n');
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "ext");
  }
}

TEST(TransStream, ByteFFIsNotEndOfFile) {
  Raw r(std::string("\xff\xff\0", 3));
  std::string type;
  Zelto::Sock::itransstream in(&r.trans, type);
  // Where char is signed, 0xff converted directly to int is -1, the same as eof, so the byte has
  // to arrive as 255.
  EXPECT_EQ(in.get(), 0xff);
  EXPECT_EQ(in.get(), 0xff);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(TransStream, OutputStreamSendsDocumentOnDestruction) {
  Raw r("", 16);
  {
    Zelto::Sock::otransstream out(&r.trans, "text/xml");
    out << "value=" << 42;
    out.flush();
    EXPECT_TRUE(out.good());
    // A flush with nothing new to send must not fail, nor end the document: the result below has a
    // single NUL, at its end.
    out.flush();
    EXPECT_TRUE(out.good());
    out << std::string(5000, 'x');
  }
  EXPECT_EQ(r.dev->out, "value=42" + std::string(5000, 'x') + std::string(1, '\0'));
}

TEST(TransStream, FailuresSetTheStateAndDestructionDoesNotThrow) {
  Raw r("", 4);
  // The stream is destroyed as the lambda returns, still inside stderrOf, so the destructor's
  // message is captured too.
  std::string log = sock_test::stderrOf([&] {
    Zelto::Sock::otransstream out(&r.trans, "text/xml");
    r.dev->failWrites = true;
    out << "abcdefgh";
    out.flush();
    EXPECT_TRUE(out.bad());
  });  // the closing write fails too: logged, not thrown
  EXPECT_NE(log.find("memory device refuses to write"), std::string::npos) << log;
}

}  // namespace
