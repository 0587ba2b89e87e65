// SMTP client transport: the opening dialogue up to DATA, message data with CR LF line
// ends and doubled leading full stops, and the closing dialogue.
#include "zeltoemailtrans.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

namespace {
// A relay that talks without end must not fill the memory.
const size_t kMaxReply = 65536;
}  // namespace

// Starts without device and relay. A caller sets relay, sender and addressee, then uses
// openWriteDoc, any number of writes and closeWriteDoc for one message.
EmailClientTransport::EmailClientTransport() : Transport(nullptr), timeout_(60000), relay_(nullptr) {}

// The relay address belongs to this object; setRelay replaces it and nothing else frees it.
EmailClientTransport::~EmailClientTransport() { delete relay_; }

void EmailClientTransport::setRelay(const std::string& host) {
  if (host.empty()) {
    delete relay_;
    relay_ = nullptr;
    return;
  }
  // Resolving comes before the delete, because a failure throws and must leave the old relay
  // usable.
  Address* address = Address::resolve(host, 25);
  delete relay_;
  relay_ = address;
}

void EmailClientTransport::checkAddress(const std::string& address) const {
  // Anything that could end the command line or the angle brackets around the address
  // would let the address inject commands of its own.
  for (unsigned char c : address) {
    // The loop uses unsigned char, so bytes from 0x80 up are not negative and do not count as
    // control characters.
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>')
      throw Exception(facTrans, 3, "e-mail address contains control characters or angle brackets.");
  }
  size_t at = address.find('@');
  if (at == std::string::npos)
    throw Exception(facTrans, 3, "e-mail address <%s> contains no @ character.", address.c_str());
  // A position of 0 means there is nothing before the @, as in "@example.org".
  if (at == 0) throw Exception(facTrans, 3, "e-mail address <%s> contains only a domain.", address.c_str());
}

void EmailClientTransport::setSender(const std::string& address) {
  checkAddress(address);
  if (helo_.empty()) helo_ = address.substr(address.find('@') + 1);
  sender_ = address;
}

void EmailClientTransport::setAddressee(const std::string& address) {
  checkAddress(address);
  addressee_ = address;
}

std::string EmailClientTransport::server() const {
  const Device* device = getDevice();
  // Error texts call this in any state, so a missing device or address gives an empty name and not
  // a null access.
  if (device == nullptr || device->getAddr() == nullptr) return "";
  return device->getAddr()->toString();
}

// Sends the whole text, which must already carry its CR LF. One device write may take only a part,
// so the loop goes on from `sent`; every round has its own time-out, so a slow relay may take
// longer than timeout_ in total.
void EmailClientTransport::write_line(const std::string& line) {
  Device* device = getDevice();
  size_t sent = 0;
  while (sent < line.size()) {
    // poll overwrites this variable with the bits it found, so it must be set again in each round.
    short events = Device::pollOut;
    if (device->poll(&events, timeout_) == 0)
      throw Exception(facTrans, 3, "Timeout writing request to mailserver <%s>.", server().c_str());
    // An error adds pollErr to pollOut, so the comparison fails and the text shows c, the
    // hexadecimal form of 4 + 8.
    if (events != Device::pollOut)
      throw Exception(facTrans, 3, "Error event %x from poll writing request to mailserver <%s>.",
                      static_cast<unsigned>(events), server().c_str());
    int n = device->write(line.data() + sent, static_cast<int>(line.size() - sent));
    if (n <= 0) throw Exception(facTrans, 3, "Mailserver <%s> closed socket writing request.", server().c_str());
    sent += static_cast<size_t>(n);
  }
}

// Reads one reply, continued lines ("250-...") included; returns the code of its last
// line.  The reply text holds its lines joined by line feeds, without CR LF.
int EmailClientTransport::read_line(std::string& reply) {
  Device* device = getDevice();
  reply.clear();
  for (;;) {
    size_t lf;
    // Complete lines already in pending_ are used up before the device is asked again, since one
    // read may bring several lines or even the start of the next reply.
    while ((lf = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      // A line ended by a bare line feed is accepted too; the CR is removed only if it is there.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!reply.empty()) reply += '\n';
      reply += line;
      // Three digits and a hyphen announce another line. "250-first" and "250 last" therefore give
      // the text "250-first", a line feed, "250 last", and the code 250.
      if (line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
          isdigit(static_cast<unsigned char>(line[1])) && isdigit(static_cast<unsigned char>(line[2])) &&
          line[3] == '-')
        continue;
      const char* text = line.c_str();
      char* end = nullptr;
      long code = strtol(text, &end, 10);
      // The number must be followed by the end of the line or white space: "250" and "250 OK"
      // pass, "250x" and an empty line do not.
      if (end == text || (*end != '\0' && !isspace(static_cast<unsigned char>(*end))))
        throw Exception(facTrans, 3, "Response <%s> from mailserver <%s> contains no return code.",
                        reply.c_str(), server().c_str());
      return static_cast<int>(code);
    }
    // Checked before each device read on the finished lines plus the unfinished one, so neither
    // many continued lines nor one endless line can grow without limit.
    if (reply.size() + pending_.size() > kMaxReply)
      throw Exception(facTrans, 3, "Response from mailserver <%s> exceeds %zu bytes.", server().c_str(),
                      kMaxReply);
    short events = Device::pollIn;
    if (device->poll(&events, timeout_) == 0)
      throw Exception(facTrans, 3, "Timeout reading response from mailserver <%s>.", server().c_str());
    if (events != Device::pollIn)
      throw Exception(facTrans, 3, "Error event %x from poll reading response from mailserver <%s>.",
                      static_cast<unsigned>(events), server().c_str());
    char buffer[1024];
    int n = device->read(buffer, sizeof buffer);
    // A peer's close is reported by poll as readable and shows here as 0 bytes, so an incomplete
    // reply is never returned.
    if (n <= 0) throw Exception(facTrans, 3, "Mailserver <%s> closed socket reading response.", server().c_str());
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void EmailClientTransport::openWriteDoc(const std::string&) {
  if (getDevice() != nullptr)
    throw Exception(facTrans, 3, "EmailClientTransport::openWriteDoc called on a connected instance.");
  // Both checks come before any state is changed, so a refused call does not disturb a message in
  // progress.
  if (relay_ == nullptr) throw Exception(facTrans, 3, "E-Mail sending requires a relay under Win32.");
  // Leftovers of an earlier connection must not be read as this relay's greeting. A new message
  // starts at a line start, so a full stop as its very first byte is doubled as well.
  pending_.clear();
  atLineStart_ = true;
  afterCR_ = false;
  setDevice(new Device);
  try {
    getDevice()->connect(*relay_, timeout_);
    std::string reply;
    // The relay speaks first; HELO may be sent only after its 220 greeting has been read.
    if (read_line(reply) != 220)
      throw Exception(facTrans, 3, "Initial response <%s> from mailserver <%s> has not code 220.",
                      reply.c_str(), server().c_str());
    // Sends one command and waits for its answer, so the commands go out strictly one by one. The
    // answer lands in `reply`, which the error and log texts use.
    auto step = [&](const std::string& command) {
      write_line(command);
      return read_line(reply);
    };
    if (step("HELO " + helo_ + "\r\n") != 250)
      throw Exception(facTrans, 3, "Response <%s> to HELO from mailserver <%s> has not code 250.",
                      reply.c_str(), server().c_str());
    zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
    if (step("MAIL FROM: <" + sender_ + ">\r\n") != 250)
      throw Exception(facTrans, 3, "Response <%s> to MAIL FROM from mailserver <%s> has not code 250.",
                      reply.c_str(), server().c_str());
    zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
    if (step("RCPT TO: <" + addressee_ + ">\r\n") != 250)
      throw Exception(facTrans, 3, "Response <%s> to RCPT TO from mailserver <%s> has not code 250.",
                      reply.c_str(), server().c_str());
    zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
    // 354 invites the message text; from here on the relay takes lines as data until the closing
    // full stop.
    if (step("DATA\r\n") != 354)
      throw Exception(facTrans, 3, "Response <%s> to DATA from mailserver <%s> has not code 354.",
                      reply.c_str(), server().c_str());
    zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
  } catch (...) {
    // After any failure the instance is unconnected again, so openWriteDoc can be repeated without
    // running into its first check.
    setDevice(nullptr);
    throw;
  }
}

std::string EmailClientTransport::openReadDoc() {
  throw Exception(facTrans, 3, "Reading of e-mail is not implemented.");
}

int EmailClientTransport::read(char* buffer, int length) {
  if (getDevice() == nullptr)
    throw Exception(facTrans, 3, "EmailClientTransport::read called on an unconnected instance.");
  // Goes straight to the device and does not return bytes that read_line has already put into
  // pending_.
  return getDevice()->read(buffer, length);
}

// The same loop as in write_line, with texts that speak of data. Empty data sends nothing, which
// happens when a write holds only the line feed of an already converted CR LF.
void EmailClientTransport::sendData(const std::string& data) {
  Device* device = getDevice();
  size_t sent = 0;
  while (sent < data.size()) {
    short events = Device::pollOut;
    if (device->poll(&events, timeout_) == 0)
      throw Exception(facTrans, 3, "Timeout writing data to mailserver <%s>.", server().c_str());
    if (events != Device::pollOut)
      throw Exception(facTrans, 3, "Error event %x from poll writing data to mailserver <%s>.",
                      static_cast<unsigned>(events), server().c_str());
    int n = device->write(data.data() + sent, static_cast<int>(data.size() - sent));
    if (n <= 0) throw Exception(facTrans, 3, "Mailserver <%s> closed socket writing data.", server().c_str());
    sent += static_cast<size_t>(n);
  }
}

int EmailClientTransport::write(const char* bytes, int length) {
  if (getDevice() == nullptr)
    throw Exception(facTrans, 3, "EmailClientTransport::write called on an unconnected instance.");
  if (length <= 0) return 0;
  // The relay reads CR LF line ends and takes a line "." for the end of the message, so
  // every line end becomes CR LF and a leading full stop is doubled.
  std::string out;
  // Leaves room for some added characters to avoid repeated growth; it is no limit, since the
  // string grows when more are needed.
  out.reserve(static_cast<size_t>(length) + static_cast<size_t>(length) / 8 + 2);
  for (int i = 0; i < length; ++i) {
    char c = bytes[i];
    // A CR has already produced its CR LF, so a line feed right after it is dropped. The flag
    // lives in the object because the pair may be split between two calls: "a", CR in one and LF,
    // "b" in the next still give a single line end.
    if (afterCR_) {
      afterCR_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // Set only after a CR, so two line feeds in a row stay two line ends and keep the empty
      // line.
      afterCR_ = c == '\r';
      atLineStart_ = true;
      continue;
    }
    // A line ".x" goes out as "..x", while "a.x" is unchanged because the flag was cleared by the
    // "a".
    if (atLineStart_ && c == '.') out += '.';
    out += c;
    atLineStart_ = false;
  }
  sendData(out);
  // Returns the caller's length and not the larger number of bytes sent, so a caller comparing the
  // two sees a complete write.
  return length;
}

void EmailClientTransport::closeWriteDoc() {
  if (getDevice() == nullptr) return;
  std::string reply;
  // The full stop must stand alone on its line. If the message did not end with a line end, one is
  // sent first: "abc" is closed with CR LF, ".", CR LF.
  write_line(atLineStart_ ? ".\r\n" : "\r\n.\r\n");
  atLineStart_ = true;
  afterCR_ = false;
  // The relay takes over the message only with this 250. On any other code the exception leaves
  // the device connected and QUIT is not sent.
  if (read_line(reply) != 250)
    throw Exception(facTrans, 3, "Response <%s> to end of message from mailserver <%s> has not code 250.",
                    reply.c_str(), server().c_str());
  zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
  write_line("QUIT\r\n");
  if (read_line(reply) != 221)
    throw Exception(facTrans, 3, "Warning: Response <%s> to QUIT from mailserver <%s> has not code 221.",
                    reply.c_str(), server().c_str());
  zeltolog(facTrans, 7, "%s: %s.", server().c_str(), reply.c_str());
  // Drops the device only after the 221, which makes the instance ready for the next openWriteDoc.
  setDevice(nullptr);
}

}  // namespace Sock
}  // namespace Zelto
