// IPv4 and local addresses, their text forms, and host-name resolution.
#include "zeltoaddress.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>

#include "zeltopipedir.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {

// Turns address texts and system records into address objects and back. Local texts go through
// socketPathOf, which yields a socket file or an empty string, so the constructor and setString
// judge them by one rule. resolve() tries a local address, then numeric IPv4, then the system
// resolver, while createFromString() does no lookup. The IPv4 record holds network byte order;
// port() and the numeric constructor use host order.
const size_t maxSocketPath = sizeof(sockaddr_un::sun_path) - 1;  // 107

// The text must be longer than the prefix, so the bare prefix without a name does not count as a
// pipe name.
bool hasPipePrefix(const std::string& text) {
  return text.size() > pipe_prefix_len && text.compare(0, pipe_prefix_len, pipe_prefix) == 0;
}

// The socket file a local address text names, or "" when the text is no pipe name or
// absolute path.
std::string socketPathOf(const std::string& text) {
  // The path is later copied as a C string, which would end at an embedded null byte and name a
  // different file than the text.
  if (text.find('\0') != std::string::npos) return std::string();
  if (hasPipePrefix(text)) {
    std::string name = text.substr(pipe_prefix_len);
    // The name must be one plain directory entry; a slash or a dot name would lead to some other
    // place.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return std::string();
    return pipeNameToPath(name);
  }
  if (!text.empty() && text[0] == '/') return text;
  return std::string();
}

}  // namespace

Address::~Address() = default;

// ---- IP4Address ----

IP4Address::IP4Address() : IP4Address(0, 0) {}

// The port is cut to its low 16 bits, so 65536 becomes 0. An address of 0x7F000001 gives
// 127.0.0.1.
IP4Address::IP4Address(int port, unsigned long address) {
  memset(&addr_, 0, sizeof addr_);
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(static_cast<uint16_t>(port));
  addr_.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
}

IP4Address::IP4Address(const sockaddr_in& addr) : addr_(addr) {}
IP4Address::IP4Address(const IP4Address& other) : Address(other), addr_(other.addr_) {}
IP4Address& IP4Address::operator=(const IP4Address& other) {
  addr_ = other.addr_;
  return *this;
}
IP4Address::~IP4Address() = default;

const sockaddr* IP4Address::sockAddr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
int IP4Address::sockLen() const { return sizeof addr_; }
int IP4Address::addrDomain() const { return domainIP4; }
Address* IP4Address::dup() const { return new IP4Address(*this); }
int IP4Address::port() const { return ntohs(addr_.sin_port); }

std::string IP4Address::toString() const {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr_.sin_addr.s_addr);
  char text[32];
  snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3],
           static_cast<unsigned>(ntohs(addr_.sin_port)));
  return text;
}

void IP4Address::setString(const std::string& text) {
  int a, b, c, d, port;
  auto octet = [](int v) { return v >= 0 && v <= 255; };
  int n = sscanf(text.c_str(), "%d.%d.%d.%d:%d", &a, &b, &c, &d, &port);
  if (n == 5) {
    // All ranges are checked before the first write to the record, which keeps the old address
    // intact when this throws.
    if (!octet(a) || !octet(b) || !octet(c) || !octet(d) || port < 0 || port > 65535)
      throw Exception(facSock, 3, "Invalid IP4 Address %s specified.", text.c_str());
    unsigned long v = (static_cast<unsigned long>(a) << 24) | (b << 16) | (c << 8) | d;
    addr_.sin_port = htons(static_cast<uint16_t>(port));
    addr_.sin_addr.s_addr = htonl(static_cast<uint32_t>(v));
    return;
  }
  n = sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
  // The port field is left alone here; resolve() relies on this to keep the default port it put in
  // beforehand.
  if (n == 4 && octet(a) && octet(b) && octet(c) && octet(d)) {
    unsigned long v = (static_cast<unsigned long>(a) << 24) | (b << 16) | (c << 8) | d;
    addr_.sin_addr.s_addr = htonl(static_cast<uint32_t>(v));
    return;
  }
  throw Exception(facSock, 3, "Invalid IP4 Address %s specified.", text.c_str());
}

bool IP4Address::isNull() const { return addr_.sin_port == 0 && addr_.sin_addr.s_addr == 0; }

// ---- LocalAddress ----

LocalAddress::LocalAddress() {
  memset(&addr_, 0, sizeof addr_);
  addr_.sun_family = AF_UNIX;
}

LocalAddress::LocalAddress(const std::string& path) : LocalAddress() {
  std::string file = socketPathOf(path);
  // Returning early leaves both the record and the text empty, so callers detect a refused path
  // through isNull().
  if (file.empty() || file.size() > maxSocketPath) return;
  memcpy(addr_.sun_path, file.c_str(), file.size() + 1);
  text_ = path;
}

LocalAddress::LocalAddress(const sockaddr_un& addr) : addr_(addr) {
  // A record may fill all 108 bytes without a terminator; ending it at index 107 keeps the string
  // reads below inside the array.
  addr_.sun_path[maxSocketPath] = '\0';
  text_ = addr_.sun_path;
}

LocalAddress::LocalAddress(const LocalAddress& other)
    : Address(other), addr_(other.addr_), text_(other.text_) {}
LocalAddress& LocalAddress::operator=(const LocalAddress& other) {
  addr_ = other.addr_;
  text_ = other.text_;
  return *this;
}
LocalAddress::~LocalAddress() = default;

const sockaddr* LocalAddress::sockAddr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
int LocalAddress::sockLen() const { return sizeof addr_; }
int LocalAddress::addrDomain() const { return domainLocal; }
Address* LocalAddress::dup() const { return new LocalAddress(*this); }
std::string LocalAddress::toString() const { return text_; }
bool LocalAddress::isNull() const { return addr_.sun_path[0] == '\0'; }
std::string LocalAddress::socketPath() const { return addr_.sun_path; }
bool LocalAddress::isPipeName() const { return hasPipePrefix(text_); }

// Both checks come before the copy, so a throw changes nothing. The copy includes the terminator,
// which hides any bytes left from a longer earlier path.
void LocalAddress::setString(const std::string& text) {
  std::string file = socketPathOf(text);
  if (file.empty())
    throw Exception(facSock, 3, "Path <%s> is not a valid Win32 pipe name.", text.c_str());
  if (file.size() > maxSocketPath)
    throw Exception(facSock, 3, "Path <%s> exceeds maximum length for UNIX domain socket addresses.",
                    text.c_str());
  memcpy(addr_.sun_path, file.c_str(), file.size() + 1);
  text_ = text;
}

// ---- factories ----

Address* Address::create(const sockaddr* addr, int length) {
  if (length == static_cast<int>(sizeof(sockaddr_in)) && addr->sa_family == AF_INET)
    return new IP4Address(*reinterpret_cast<const sockaddr_in*>(addr));
  if (addr->sa_family == AF_UNIX) {
    sockaddr_un un;
    // The system may report fewer bytes than the full structure, just the family for an unnamed
    // socket. Zeroing first makes the missing path read as empty, and the copy is capped at the
    // structure's size.
    memset(&un, 0, sizeof un);
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    memcpy(&un, addr, n < sizeof un ? n : sizeof un);
    return new LocalAddress(un);
  }
  throw Exception(facSock, 3, "Unsupported address family %d.", addr->sa_family);
}

// Sets `a` from `text`; a failure deletes `a` and is passed on.
static Address* setOrDelete(Address* a, const std::string& text) {
  try {
    a->setString(text);
  } catch (...) {
    delete a;
    throw;
  }
  return a;
}

Address* Address::createFromString(const std::string& text) {
  // A pipe name takes the IPv4 branch here and is refused by its setString; resolve() is the
  // factory that accepts one.
  if (!text.empty() && text[0] == '/') return setOrDelete(new LocalAddress(), text);
  return setOrDelete(new IP4Address(), text);
}

static Address* resolveHostName(const std::string& text, int defaultPort) {
  std::string host = text;
  int port = defaultPort;
  // The last colon splits host and port: "db:5432" gives host "db" and port 5432. A port text
  // without leading digits becomes 0 and fails the range check below.
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    port = atoi(text.c_str() + colon + 1);
  }
  if (port < 1 || port > 65535)
    throw Exception(facSock, 3, "Invalid port number in IP4 hostname %s.", text.c_str());

  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  char service[16];
  // Passing the port as a numeric service makes the resolver put it into each record, so a result
  // can be copied whole.
  snprintf(service, sizeof service, "%d", port);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), service, &hints, &list);
  if (rc != 0)
    throw CException(facSock, 3, rc, CException::SystemText{gai_strerror(rc)},
                     "Cannot resolve address %s", text.c_str());
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr && ai->ai_addr->sa_family == AF_INET &&
        ai->ai_addrlen == sizeof(sockaddr_in)) {
      // The first fitting record wins. It is copied into the new object before the list that holds
      // it is freed.
      Address* a = new IP4Address(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
      freeaddrinfo(list);
      return a;
    }
  }
  freeaddrinfo(list);
  throw Exception(facSock, 3, "No A record for address %s reported.", text.c_str());
}

Address* Address::resolve(const std::string& text, int defaultPort) {
  if (hasPipePrefix(text) || (!text.empty() && text[0] == '/')) return setOrDelete(new LocalAddress(), text);
  IP4Address* a = new IP4Address(defaultPort, 0);
  try {
    a->setString(text);
    return a;
  } catch (const Zelto::Exception&) {
    delete a;
  } catch (...) {
    delete a;
    throw;
  }
  return resolveHostName(text, defaultPort);
}

}  // namespace Sock
}  // namespace Zelto
