// One end of a stream connection: a TCP socket, or, for a local address, a Unix-domain
// socket standing for a named pipe.  Bind, listen, accept, connect, read, write, and a
// poll that the thread's own or the process-wide signal event can interrupt.
#ifndef ZELTOSOCK_ZELTODEVICE_H
#define ZELTOSOCK_ZELTODEVICE_H

#include <ostream>

#include "zeltoaddress.h"
#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

class DevicePrivate;

// A device is a pipe device when its address is a local one (domainLocal); the messages
// of its errors then speak of pipes.  Every wait (poll, a connect or accept that has to
// wait, a read or write the peer is not ready for) ends with a Zelto::Sock::CException
// of error 10004 when the calling thread's signal event or the global signal event is
// set.  A device is used by one thread at a time.
class ZELTOSOCK_EXPORT Device {
 public:
  // Poll event bits.
  enum : short { pollIn = 1, pollOut = 4, pollErr = 8, pollHup = 16 };

  // What accept_fd hands over: a connected descriptor and the peer's address.  Moving
  // takes both over and leaves the source empty; whatever is left is closed and freed on
  // destruction.
  class AcceptHandle {
   public:
    AcceptHandle();
    AcceptHandle(int handle, Address* peer);
    AcceptHandle(AcceptHandle&& other) noexcept;
    AcceptHandle& operator=(AcceptHandle&& other) noexcept;
    AcceptHandle(const AcceptHandle&) = delete;
    AcceptHandle& operator=(const AcceptHandle&) = delete;
    ~AcceptHandle();

    // The descriptor, leaving -1 in its place; the caller owns it.
    int takeHandle();
    // The peer address (still owned by the handle), null when none.
    const Address* peer() const { return peer_; }
    // The peer address, leaving null in its place; the caller owns it.
    Address* takeAddress();

   private:
    int handle_;
    Address* peer_;
  };

  // No handle, no address, not listening.
  Device();
  // Takes over the accept handle's descriptor and address (the handle is emptied).
  explicit Device(AcceptHandle& handle);
  // Closes the device.
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Binds a new socket to `address` (a copy is kept).  A local address's socket file is
  // made with mode 0660; a stale file (nobody accepts on it) is replaced, a live one
  // makes the bind fail.  Throws Exception "Cannot bind a busy socket to %s." when the
  // device has a handle, CException "connect: socket(2) failed" or "bind: bind(2) failed".
  void bind(const Address& address);
  // Connects a new socket to `address`, waiting at most `timeoutMs` (-1: no limit).
  // Throws Exception "Cannot connect a busy socket to %s.", CException "connect:
  // socket(2) failed", "connect: connect(2) failed" (a local address: "connect to Win32
  // pipe %s failed"), or the interruption.
  virtual void connect(const Address& address, int timeoutMs = -1);
  // Starts listening.  Throws CException "listen(2) failed".
  virtual void listen(int backlog);
  // accept_fd, then a new device over the connection; the caller owns it.
  virtual Device* accept();
  // Closes the handle (a listening local socket's file is removed), forgets the address.
  virtual void close();
  // One receive: the bytes read, 0 when the peer has closed.  Throws CException
  // "recv(2) failed" ("Read on Win32 pipe failed").
  virtual int read(void* buffer, int length);
  // One send: the bytes sent, possibly fewer than `length`.  Throws CException "send(2)
  // failed" ("Write on Win32 pipe failed").
  virtual int write(const void* buffer, int length);
  // "not connected.", or "listening: " / "connected: " and the address's text.
  virtual void statusInfo(std::ostream& os) const;

  // Waits at most `timeoutMs` (-1: no limit) for a connection on a listening device;
  // returns the accepted descriptor and the peer's address (a local device: a copy of
  // its own).  Throws Exception "Cannot acccept from a socket w/o address.", CException
  // "accept(2) failed" ("Accepting connection on Win32 pipe failed"; error ETIMEDOUT when
  // the time ran out), or the interruption.
  AcceptHandle accept_fd(int timeoutMs = -1);
  // Waits at most `timeoutMs` (-1: no limit) for what `*events` asks (pollIn, pollOut; a
  // pipe device always waits for input, a listening device for a connection).  Returns
  // 1 with the bits found in `*events` (pollErr added on an error), 0 when the time ran
  // out.  A peer's close shows as pollIn; the next read returns 0.
  int poll(short* events, int timeoutMs);
  // The device's address (owned by the device), null when none.
  const Address* getAddr() const;
  // The socket descriptor of a TCP device.  Throws Exception "Windows sockets do have an
  // integer handle." for a pipe device, "Try to fecth handle of an unconnected socket."
  // without an address.
  int getSockHandle() const;
  // Bytes that can be read without waiting.  Throws CException "ioctl(FIONREAD) failed".
  int bytesAvailable() const;

 private:
  DevicePrivate* d_;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTODEVICE_H
