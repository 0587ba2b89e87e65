// Addresses of connection ends: IPv4 address and port, or a local address (a pipe name
// "\\.\pipe\NAME" or an absolute path, both naming a Unix-domain socket file).
#ifndef ZELTOSOCK_ZELTOADDRESS_H
#define ZELTOSOCK_ZELTOADDRESS_H

#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// Abstract address.  Objects are handed out on the heap; whoever gets one from a factory
// or dup() owns it and deletes it through this class.  One object is used by one thread
// at a time; the factories are safe from any thread.
class ZELTOSOCK_EXPORT Address {
 public:
  // Values of addrDomain().
  enum : int { domainIP4 = 2, domainLocal = 99 };

  virtual ~Address();

  // The system address record inside the object and its length in bytes.
  virtual const sockaddr* sockAddr() const = 0;
  virtual int sockLen() const = 0;
  // domainIP4 or domainLocal.
  virtual int addrDomain() const = 0;
  // A heap copy of the same kind; the caller owns it.
  virtual Address* dup() const = 0;
  // The text form.
  virtual std::string toString() const = 0;
  // Sets the address from its text form; throws Zelto::Sock::Exception and leaves the
  // address unchanged when the text does not fit.
  virtual void setString(const std::string& text) = 0;
  // True for an unset address.
  virtual bool isNull() const = 0;

  // An address copied from a system record: 16 bytes of family AF_INET give an
  // IP4Address, family AF_UNIX a LocalAddress.  Throws Exception "Unsupported address
  // family %d." otherwise.  The caller owns the result.
  static Address* create(const sockaddr* addr, int length);
  // A pipe name or absolute path gives a LocalAddress; "a.b.c.d[:port]" an IP4Address
  // (without a port: `defaultPort`); anything else is looked up as "host[:port]" with
  // the system resolver (ports 1..65535 only).  The caller owns the result.
  static Address* resolve(const std::string& text, int defaultPort);
  // A text beginning with '/' gives a LocalAddress, any other an IP4Address (port 0
  // unless the text has one), through setString.  The caller owns the result.
  static Address* createFromString(const std::string& text);

 protected:
  Address() = default;
  Address(const Address&) = default;
  Address& operator=(const Address&) = default;
};

// IPv4 address and port.
class ZELTOSOCK_EXPORT IP4Address : public Address {
 public:
  // 0.0.0.0, port 0.
  IP4Address();
  // `address` in host order; its most significant byte is the first octet.
  IP4Address(int port, unsigned long address);
  explicit IP4Address(const sockaddr_in& addr);
  IP4Address(const IP4Address& other);
  IP4Address& operator=(const IP4Address& other);
  ~IP4Address() override;

  const sockaddr* sockAddr() const override;
  int sockLen() const override;
  int addrDomain() const override;
  Address* dup() const override;
  // "a.b.c.d:port".
  std::string toString() const override;
  // "a.b.c.d:port" (octets 0..255, port 0..65535) or "a.b.c.d" (port kept).  Throws
  // Exception "Invalid IP4 Address %s specified.".
  void setString(const std::string& text) override;
  // True when port and address are both zero.
  bool isNull() const override;

  // The port in host order.
  int port() const;

 private:
  sockaddr_in addr_;
};

// A local address: the Unix-domain socket file of a pipe name "\\.\pipe\NAME" (in the
// pipe directory) or of an absolute path, at most 107 bytes.  toString() gives the form
// it was made from.
class ZELTOSOCK_EXPORT LocalAddress : public Address {
 public:
  // Empty (null) address.
  LocalAddress();
  // From a pipe name or an absolute path; a text that is neither, or whose socket path
  // exceeds 107 bytes, gives an empty address without an error.
  explicit LocalAddress(const std::string& path);
  explicit LocalAddress(const sockaddr_un& addr);
  LocalAddress(const LocalAddress& other);
  LocalAddress& operator=(const LocalAddress& other);
  ~LocalAddress() override;

  const sockaddr* sockAddr() const override;
  int sockLen() const override;
  int addrDomain() const override;
  Address* dup() const override;
  std::string toString() const override;
  // Throws Exception "Path <%s> is not a valid Win32 pipe name." for a text that is
  // neither a pipe name nor an absolute path, "Path <%s> exceeds maximum length for UNIX
  // domain socket addresses." when its socket path exceeds 107 bytes.
  void setString(const std::string& text) override;
  bool isNull() const override;

  // The socket file's path ("" when null).
  std::string socketPath() const;
  // True when made from a pipe name (its file lies in the pipe directory).
  bool isPipeName() const;

 private:
  sockaddr_un addr_;
  std::string text_;  // the form it was made from
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOADDRESS_H
