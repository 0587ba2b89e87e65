// SMTP client transport: each outgoing document is one e-mail sent through a relay
// (connect, HELO, MAIL FROM, RCPT TO, DATA, the message, the end line, QUIT).
#ifndef ZELTOSOCK_ZELTOEMAILTRANS_H
#define ZELTOSOCK_ZELTOEMAILTRANS_H

#include <string>

#include "zeltoaddress.h"
#include "zeltosockexport.h"
#include "zeltotrans.h"

namespace Zelto {
namespace Sock {

// Sends mail only.  Every failure is an Exception (facility 2, priority 3) naming the
// step and the server; device failures and interruptions of its waits pass through.
// Used by one thread at a time; its waits end on that thread's or the process-wide
// signal.
class ZELTOSOCK_EXPORT EmailClientTransport : public Transport {
 public:
  // Unconnected, time-out 60000 ms, no sender, addressee, HELO name or relay.
  EmailClientTransport();
  // Closes a connection still open without QUIT.
  ~EmailClientTransport() override;

  // Time-out of every single wait for the connection, in milliseconds.
  void setTimeout(int ms) { timeout_ = ms; }
  int getTimeout() const { return timeout_; }
  // The relay "host[:port]" or "a.b.c.d[:port]" (port 25 by default), resolved at once;
  // resolver failures pass on and keep the old relay.  An empty text removes the relay.
  void setRelay(const std::string& host);
  // The envelope sender; also the HELO name's source (its domain) while that is empty.
  // Throws Exception for an address without "@", one beginning with it, or one holding
  // control characters or angle brackets.
  void setSender(const std::string& address);
  // The envelope addressee, checked as the sender.
  void setAddressee(const std::string& address);
  void setHelo(const std::string& name) { helo_ = name; }
  const std::string& getHelo() const { return helo_; }
  const std::string& getSender() const { return sender_; }
  const std::string& getAddressee() const { return addressee_; }

  // Connects to the relay and runs the dialogue up to DATA (the type is not used).
  void openWriteDoc(const std::string& contentType) override;
  // Always fails: "Reading of e-mail is not implemented.".
  std::string openReadDoc() override;
  // Sends message bytes with line ends made CR LF and a full stop at the start of a line
  // doubled; returns `length`.
  int write(const char* bytes, int length) override;
  // One device read (diagnostics only).
  int read(char* buffer, int length) override;
  // Ends the message and quits; the transport is then unconnected.  A QUIT reply other
  // than 221 fails and leaves the connection open.  Nothing when not connected.
  void closeWriteDoc() override;

 private:
  std::string server() const;
  void write_line(const std::string& line);
  int read_line(std::string& reply);
  void sendData(const std::string& data);
  void checkAddress(const std::string& address) const;

  int timeout_;
  std::string sender_;
  std::string addressee_;
  std::string helo_;
  Address* relay_;

  // message state while connected
  bool atLineStart_ = true;
  bool afterCR_ = false;
  std::string pending_;  // reply bytes read beyond the last reply
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOEMAILTRANS_H
