// Addresses: text forms, resolution without the network (dotted quads, localhost, pipe
// names, absolute paths) and the length limit of local socket paths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "zeltoaddress.h"
#include "zeltopipedir.h"
#include "zeltosockexception.h"
#include "sock_test_util.h"

using Zelto::Sock::Address;
using Zelto::Sock::IP4Address;
using Zelto::Sock::LocalAddress;

namespace {

using sock_test::errorOf;
using sock_test::kPrefix;

// Fixes the pipe directory for each test, so that the socket paths and lengths expected below can
// be written down beforehand. The setting lives outside the fixture, which is why TearDown()
// replaces it again.
class AddressTest : public ::testing::Test {
 protected:
  void SetUp() override { Zelto::Sock::setPipeDirectory("/tmp/zsock-addr-test"); }
  void TearDown() override { Zelto::Sock::setPipeDirectory(""); }
};

TEST_F(AddressTest, ResolveDottedQuads) {
  struct Case {
    const char* text;
    int defaultPort;
    const char* expected;
  } cases[] = {
      {"10.1.2.3", 25, "10.1.2.3:25"},
      {"10.1.2.3:2525", 25, "10.1.2.3:2525"},
      {"10.1.2.3:abc", 25, "10.1.2.3:25"},  // only four fields convert
      {"10.1.2.3:0", 25, "10.1.2.3:0"},     // port 0 stays outside the host-name branch
      {"255.255.255.255:65535", 0, "255.255.255.255:65535"},
  };
  for (const Case& c : cases) {
    // resolve() hands over ownership of the address. A port in the text wins over the default:
    // 2525 beats 25 in the second case, while "abc" leaves the default 25 in force.
    std::unique_ptr<Address> a(Address::resolve(c.text, c.defaultPort));
    EXPECT_EQ(a->addrDomain(), Address::domainIP4) << c.text;
    EXPECT_EQ(a->toString(), c.expected) << c.text;
  }
}

TEST_F(AddressTest, ResolveHostNames) {
  std::unique_ptr<Address> a(Address::resolve("localhost:8080", 25));
  EXPECT_EQ(a->toString(), "127.0.0.1:8080");
  a.reset(Address::resolve("localhost", 25));
  EXPECT_EQ(a->toString(), "127.0.0.1:25");
  a.reset(Address::resolve("localhost:65535", 25));
  EXPECT_EQ(a->toString(), "127.0.0.1:65535");
}

TEST_F(AddressTest, HostNamePortsMustBeOneTo65535) {
  struct Case {
    const char* text;
    int defaultPort;
  } cases[] = {{"localhost:0", 25}, {"localhost:", 25},  {"localhost:x", 25},
               {"localhost:65536", 25}, {"localhost:-1", 25}, {"localhost", 0}};
  // A default port is checked like a written one, so "localhost" with default 0 fails too. The
  // delete frees the address should a call unexpectedly succeed.
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { delete Address::resolve(c.text, c.defaultPort); }),
              std::string("Invalid port number in IP4 hostname ") + c.text + ".")
        << c.text;
}

TEST_F(AddressTest, ResolvePipeNamesAndPaths) {
  std::unique_ptr<Address> a(Address::resolve(kPrefix + "status_pipe", 25));
  // The cast to LocalAddress below is valid only for this domain, so a mismatch has to end the
  // test here.
  ASSERT_EQ(a->addrDomain(), Address::domainLocal);
  EXPECT_EQ(a->toString(), kPrefix + "status_pipe");
  // The address keeps two forms: toString() gives back the pipe name, socketPath() the file it
  // maps to in the pipe directory.
  EXPECT_EQ(static_cast<LocalAddress*>(a.get())->socketPath(), "/tmp/zsock-addr-test/status_pipe");
  EXPECT_EQ(a->sockAddr()->sa_family, AF_UNIX);

  a.reset(Address::resolve("/run/some.sock", 25));
  ASSERT_EQ(a->addrDomain(), Address::domainLocal);
  EXPECT_EQ(a->toString(), "/run/some.sock");

  // The prefix alone is no pipe name: it is taken for a host name.
  EXPECT_EQ(errorOf([&] { delete Address::resolve(kPrefix, 0); }),
            "Invalid port number in IP4 hostname " + kPrefix + ".");
}

TEST_F(AddressTest, LocalPathLengthLimit) {
  // The socket path, not the pipe name, is what must fit in 107 bytes.
  const std::string dir = "/tmp/zsock-addr-test/";
  // The directory has 21 characters, so 86 times 'n' makes a socket path of exactly 107 and the
  // next line one of 108. The pipe prefix does not count.
  std::string name107 = kPrefix + std::string(107 - dir.size(), 'n');
  std::string name108 = kPrefix + std::string(108 - dir.size(), 'n');
  std::string path107 = "/" + std::string(106, 'p');
  std::string path108 = "/" + std::string(107, 'p');

  LocalAddress a;
  a.setString(name107);
  EXPECT_EQ(a.socketPath().size(), 107u);
  EXPECT_EQ(a.toString(), name107);
  a.setString(path107);
  EXPECT_EQ(a.toString(), path107);
  for (const std::string& t : {name108, path108}) {
    EXPECT_EQ(errorOf([&] { a.setString(t); }),
              "Path <" + t + "> exceeds maximum length for UNIX domain socket addresses.");
    // A refused text must leave the earlier address in place. The constructor on the next line
    // reports the same failure differently: it throws nothing and leaves a null address.
    EXPECT_EQ(a.toString(), path107);  // unchanged
    EXPECT_TRUE(LocalAddress(t).isNull());
  }
  EXPECT_FALSE(LocalAddress(path107).isNull());
  EXPECT_FALSE(LocalAddress(name107).isNull());
}

TEST_F(AddressTest, InvalidPipeNames) {
  // In turn: no prefix, nothing after the prefix, a relative path, a slash inside the name, a name
  // that would lead to the parent directory, and a misspelt prefix.
  for (const std::string& t : {std::string("pipe"), kPrefix, std::string("relative/x"),
                               kPrefix + "a/b", kPrefix + "..", std::string("\\\\.\\pipf\\abc")}) {
    LocalAddress a;
    EXPECT_EQ(errorOf([&] { a.setString(t); }), "Path <" + t + "> is not a valid Win32 pipe name.") << t;
    EXPECT_TRUE(a.isNull());
  }
}

TEST_F(AddressTest, CreateFromString) {
  std::unique_ptr<Address> a(Address::createFromString("127.0.0.1"));
  EXPECT_EQ(a->toString(), "127.0.0.1:0");
  a.reset(Address::createFromString("/tmp/x.sock"));
  EXPECT_EQ(a->addrDomain(), Address::domainLocal);
  EXPECT_EQ(a->toString(), "/tmp/x.sock");
  // Unlike resolve(), createFromString() does not recognise pipe names; such text is read as an
  // IP4 address and refused. Without a default port to use, the first case above gets port 0.
  EXPECT_EQ(errorOf([] { delete Address::createFromString(kPrefix + "x"); }),
            "Invalid IP4 Address " + kPrefix + "x specified.");
}

TEST_F(AddressTest, SetStringRangesAndUnchangedOnFailure) {
  // The port comes first, and the address is a number in host byte order: 0x7f000001 is 127.0.0.1.
  IP4Address a(25, 0x7f000001);
  EXPECT_EQ(a.toString(), "127.0.0.1:25");
  for (const char* bad : {"10.1.2.300", "10.1.2.3:65536", "256.1.1.1:80", "-1.0.0.0", "1.2.3", "x"}) {
    EXPECT_EQ(errorOf([&] { a.setString(bad); }), std::string("Invalid IP4 Address ") + bad + " specified.");
    EXPECT_EQ(a.toString(), "127.0.0.1:25");
  }
  a.setString("  1.2.3.4 trailing");
  // Leading blanks and trailing words are tolerated, and a text without a port keeps the port
  // already set, here 25.
  EXPECT_EQ(a.toString(), "1.2.3.4:25");
}

TEST_F(AddressTest, CreateFromRecords) {
  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons(80);
  // Socket records hold port and address in network byte order, hence htons() and htonl();
  // 0x0a000001 must come back as 10.0.0.1.
  in.sin_addr.s_addr = htonl(0x0a000001);
  std::unique_ptr<Address> a(Address::create(reinterpret_cast<sockaddr*>(&in), sizeof in));
  EXPECT_EQ(a->toString(), "10.0.0.1:80");
  EXPECT_EQ(a->sockLen(), 16);

  sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  strcpy(un.sun_path, "/tmp/sock");
  a.reset(Address::create(reinterpret_cast<sockaddr*>(&un), sizeof un));
  EXPECT_EQ(a->toString(), "/tmp/sock");
  // The length is that of the full record, 2 bytes of family and 108 of path, not just the part
  // "/tmp/sock" fills.
  EXPECT_EQ(a->sockLen(), 110);

  sockaddr_in other = in;
  other.sin_family = 23;
  EXPECT_EQ(errorOf([&] { delete Address::create(reinterpret_cast<sockaddr*>(&other), sizeof other); }),
            "Unsupported address family 23.");
  // 12 bytes are too few for a 16-byte sockaddr_in. The short record is refused with the same
  // message as an unknown family, although AF_INET itself is supported.
  EXPECT_EQ(errorOf([&] { delete Address::create(reinterpret_cast<sockaddr*>(&in), 12); }),
            "Unsupported address family 2.");
}

TEST_F(AddressTest, NullAndDup) {
  // An IP4 address is null only when port and address are both 0; either one alone makes it count
  // as set.
  EXPECT_TRUE(IP4Address(0, 0).isNull());
  EXPECT_FALSE(IP4Address(80, 0).isNull());
  EXPECT_FALSE(IP4Address(0, 1).isNull());
  EXPECT_TRUE(LocalAddress().isNull());
  LocalAddress l(kPrefix + "dup");
  std::unique_ptr<Address> d(l.dup());
  EXPECT_EQ(d->toString(), kPrefix + "dup");
  // The copy must carry the socket path as well as the pipe name.
  EXPECT_EQ(static_cast<LocalAddress*>(d.get())->socketPath(), l.socketPath());
}

}  // namespace
