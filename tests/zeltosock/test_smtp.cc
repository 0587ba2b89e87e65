// Tests of the SMTP client transport and the daemon's status mail against a small SMTP
// sink on a free loopback port that answers each command as a test scripts it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sock_test_util.h"
#include "zeltodaemon.h"
#include "zeltoemailtrans.h"
#include "zeltoevent.h"
#include "zeltosocklog.h"

namespace {

using sock_test::errorOf;
using Zelto::Sock::EmailClientTransport;

// Serves one SMTP session on a thread.  Replies are keyed by the command's verb
// ("HELO", "MAIL", "RCPT", "DATA", "QUIT") and "END" for the end of the message; every
// reply is sent as given.  Records the command lines and the raw message data.
class SmtpSink {
 public:
  SmtpSink() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
    EXPECT_EQ(listen(listenFd_, 4), 0);
    replies = {{"HELO", "250 hello\r\n"}, {"MAIL", "250 sender ok\r\n"}, {"RCPT", "250 rcpt ok\r\n"},
               {"DATA", "354 go ahead\r\n"}, {"END", "250 queued\r\n"}, {"QUIT", "221 bye\r\n"}};
  }
  ~SmtpSink() {
    if (thread_.joinable()) thread_.join();
    close(listenFd_);
  }

  void start() { thread_ = std::thread([this] { serve(); }); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string relay() const { return "127.0.0.1:" + std::to_string(port); }
  // Sets the reply keyed `key`, the greeting for "GREETING".
  void answer(const std::string& key, const std::string& reply) {
    if (key == "GREETING")
      greeting = reply;
    else
      replies[key] = reply;
  }

  // The message as the sink's user sees it: the dot-stuffing undone, CR LF kept.
  std::string message() const {
    std::string out;
    size_t pos = 0;
    while (pos < data.size()) {
      size_t eol = data.find("\r\n", pos);
      size_t end = eol == std::string::npos ? data.size() : eol + 2;
      std::string line = data.substr(pos, end - pos);
      if (line.compare(0, 1, ".") == 0) line.erase(0, 1);
      out += line;
      pos = end;
    }
    return out;
  }

  int port = 0;
  std::string greeting = "220 sink ready\r\n";
  bool greetingInPieces = false;
  bool silent = false;        // accepts and says nothing
  bool closeAtOnce = false;   // accepts and closes
  std::map<std::string, std::string> replies;
  // After the reply keyed so ("GREETING" for the greeting), `floodUnit` is sent again
  // and again (up to kFloodBytes, then the session ends), as a relay that never stops.
  std::string floodKey;
  std::string floodUnit;
  static constexpr size_t kFloodBytes = 8u << 20;
  std::vector<std::string> commands;
  std::string data;  // raw bytes between the DATA reply and the end line
  int sessions = 0;

 private:
  void sendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Sends floodUnit until kFloodBytes are out or the client is gone, then closes.
  void flood(int fd) {
    std::string block;
    while (block.size() < 65536) block += floodUnit;
    for (size_t sent = 0; sent < kFloodBytes;) {
      size_t at = sent % block.size();
      ssize_t n = send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }

  void serve() {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++sessions;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (closeAtOnce) {
      close(fd);
      return;
    }
    if (silent) {
      char c;
      while (recv(fd, &c, 1, 0) > 0) {
      }
      close(fd);
      return;
    }
    if (greetingInPieces) {
      sendText(fd, greeting.substr(0, 5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      sendText(fd, greeting.substr(5));
    } else {
      sendText(fd, greeting);
    }
    if (floodKey == "GREETING") {
      flood(fd);
      return;
    }
    std::string buffer;
    bool inData = false;
    char chunk[4096];
    for (;;) {
      size_t eol = buffer.find("\r\n");
      if (eol == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      if (inData) {
        if (line == ".") {
          inData = false;
          sendText(fd, replies["END"]);
        } else {
          data += line + "\r\n";
        }
        continue;
      }
      commands.push_back(line);
      std::string verb = line.substr(0, 4);
      sendText(fd, replies[verb]);
      if (verb == floodKey) {
        flood(fd);
        return;
      }
      if (verb == "DATA" && replies[verb].compare(0, 3, "354") == 0) inData = true;
      if (verb == "QUIT") break;
    }
    close(fd);
  }

  int listenFd_;
  std::thread thread_;
};

// A transport of its own to `sink`, with sender and addressee set.
void pointAt(EmailClientTransport* t, const SmtpSink& sink) {
  t->setTimeout(10000);
  t->setSender("a@example.org");
  t->setAddressee("b@example.org");
  t->setRelay(sink.relay());
}

class SmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail.setTimeout(10000);
    mail.setSender("daemon@example.org");
    mail.setAddressee("ops@example.net");
  }
  void TearDown() override {
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
  }
  // Sends `body` as one document.
  void send(const std::string& body) {
    mail.openWriteDoc("text/plain");
    EXPECT_EQ(mail.write(body.data(), static_cast<int>(body.size())), static_cast<int>(body.size()));
    mail.closeWriteDoc();
  }

  EmailClientTransport mail;
};

TEST_F(SmtpTest, Defaults) {
  EmailClientTransport fresh;
  EXPECT_EQ(fresh.getTimeout(), 60000);
  EXPECT_EQ(fresh.getHelo(), "");
  EXPECT_EQ(fresh.getSender(), "");
  EXPECT_EQ(fresh.getDevice(), nullptr);
  EXPECT_EQ(errorOf([&] { fresh.openWriteDoc("text/plain"); }), "E-Mail sending requires a relay under Win32.");
  EXPECT_EQ(fresh.getDevice(), nullptr);
  EXPECT_EQ(errorOf([&] { fresh.openReadDoc(); }), "Reading of e-mail is not implemented.");
  char buf[4];
  EXPECT_EQ(errorOf([&] { fresh.read(buf, 4); }), "EmailClientTransport::read called on an unconnected instance.");
  EXPECT_EQ(errorOf([&] { fresh.write("x", 1); }), "EmailClientTransport::write called on an unconnected instance.");
  fresh.closeWriteDoc();  // nothing when unconnected
}

TEST_F(SmtpTest, AddressChecks) {
  EmailClientTransport t;
  EXPECT_EQ(errorOf([&] { t.setSender("nobody"); }), "e-mail address <nobody> contains no @ character.");
  EXPECT_EQ(errorOf([&] { t.setAddressee("@example.org"); }), "e-mail address <@example.org> contains only a domain.");
  for (const char* bad : {"a@b.org>\r\nRCPT TO: <x@y.org", "a@b.org\nDATA", "<a@b.org>", "a\t@b.org"}) {
    EXPECT_NE(errorOf([&] { t.setSender(bad); }), "<no error>") << bad;
    EXPECT_NE(errorOf([&] { t.setAddressee(bad); }), "<no error>") << bad;
  }
  EXPECT_EQ(t.getSender(), "");
  EXPECT_EQ(t.getHelo(), "");
  t.setSender("me@example.org");
  EXPECT_EQ(t.getHelo(), "example.org");
  t.setSender("other@example.com");
  EXPECT_EQ(t.getHelo(), "example.org");
  EmailClientTransport named;
  named.setHelo("mailer.local");
  named.setSender("me@example.org");
  EXPECT_EQ(named.getHelo(), "mailer.local");
}

TEST_F(SmtpTest, DeliversByteExactly) {
  SmtpSink sink;
  sink.start();
  mail.setRelay(sink.relay());
  std::string body = "Subject: test\n\nline one\n.single dot\n..two dots\n.\nend \xe4\r\nno newline";
  send(body);
  sink.join();
  ASSERT_EQ(sink.commands.size(), 5u);
  EXPECT_EQ(sink.commands[0], "HELO example.org");
  EXPECT_EQ(sink.commands[1], "MAIL FROM: <daemon@example.org>");
  EXPECT_EQ(sink.commands[2], "RCPT TO: <ops@example.net>");
  EXPECT_EQ(sink.commands[3], "DATA");
  EXPECT_EQ(sink.commands[4], "QUIT");
  EXPECT_EQ(sink.message(),
            "Subject: test\r\n\r\nline one\r\n.single dot\r\n..two dots\r\n.\r\nend \xe4\r\nno newline\r\n");
  EXPECT_NE(sink.data.find("\r\n..single dot\r\n...two dots\r\n..\r\n"), std::string::npos) << sink.data;
  EXPECT_EQ(mail.getDevice(), nullptr);  // QUIT answered: unconnected, ready for the next
}

TEST_F(SmtpTest, PiecesAcrossWritesAndContinuedReplies) {
  SmtpSink sink;
  sink.greeting = "220-first greeting line\r\n220 second\r\n";
  sink.greetingInPieces = true;
  sink.replies["HELO"] = "250-sink.example greets you\r\n250-SIZE 1000\r\n250 HELP\r\n";
  sink.replies["END"] = "250-queued\r\n250 as 12345\r\n";
  sink.start();
  mail.setRelay(sink.relay());
  mail.openWriteDoc("text/plain");
  for (const char* piece : {"a\r", "\n.b", "\n", ".", "c\rd"}) mail.write(piece, static_cast<int>(strlen(piece)));
  mail.closeWriteDoc();
  sink.join();
  EXPECT_EQ(sink.message(), "a\r\n.b\r\n.c\r\nd\r\n");
}

// Accepted replies are logged at DEBUG without their CR LF, continued ones whole.
TEST_F(SmtpTest, AcceptedRepliesAreLogged) {
  SmtpSink sink;
  sink.replies["MAIL"] = "250-first\r\n250 second\r\n";
  sink.start();
  mail.setRelay(sink.relay());
  uint32_t saved = Zelto::Sock::log_service->facility_mask;
  Zelto::Sock::log_service->facility_mask |= Zelto::Sock::facTrans;
  std::string log = sock_test::stderrOf([&] { send("x\n"); });
  Zelto::Sock::log_service->facility_mask = saved;
  sink.join();
  std::string server = sink.relay();
  for (const std::string& line : {server + ": 250 hello.\n", server + ": 250-first\n250 second.\n",
                                  server + ": 354 go ahead.\n", server + ": 250 queued.\n",
                                  server + ": 221 bye.\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  EXPECT_EQ(log.find("sink ready"), std::string::npos);  // the greeting is not logged
}

TEST_F(SmtpTest, DataEndingWithLineEndGetsNoExtraLine) {
  SmtpSink sink;
  sink.start();
  mail.setRelay(sink.relay());
  send("one\ntwo\n");
  sink.join();
  EXPECT_EQ(sink.data, "one\r\ntwo\r\n");
}

TEST_F(SmtpTest, RefusedStepsAndTheirMessages) {
  struct Case {
    const char* key;
    const char* reply;
    const char* message;  // "@" stands for the server
  } cases[] = {
      {"GREETING", "554 go away\r\n", "Initial response <554 go away> from mailserver <@> has not code 220."},
      {"HELO", "500 what\r\n", "Response <500 what> to HELO from mailserver <@> has not code 250."},
      {"MAIL", "550 no\r\n", "Response <550 no> to MAIL FROM from mailserver <@> has not code 250."},
      {"RCPT", "550 unknown\r\n", "Response <550 unknown> to RCPT TO from mailserver <@> has not code 250."},
      {"DATA", "451 later\r\n", "Response <451 later> to DATA from mailserver <@> has not code 354."},
      {"HELO", "hello there\r\n", "Response <hello there> from mailserver <@> contains no return code."},
      {"HELO", "250-one\r\n250x\r\n", "Response <250-one\n250x> from mailserver <@> contains no return code."},
  };
  for (const Case& c : cases) {
    SmtpSink sink;
    sink.answer(c.key, c.reply);
    sink.start();
    EmailClientTransport t;
    pointAt(&t, sink);
    std::string expected = c.message;
    expected.replace(expected.find('@'), 1, sink.relay());
    EXPECT_EQ(errorOf([&] { t.openWriteDoc("text/plain"); }), expected) << c.key;
    EXPECT_EQ(t.getDevice(), nullptr) << c.key;  // the connection is closed again
  }
}

TEST_F(SmtpTest, RefusedEndAndQuit) {
  {
    SmtpSink sink;
    sink.replies["END"] = "554 rejected\r\n";
    sink.start();
    mail.setRelay(sink.relay());
    mail.openWriteDoc("text/plain");
    mail.write("x", 1);
    EXPECT_EQ(errorOf([&] { mail.closeWriteDoc(); }),
              "Response <554 rejected> to end of message from mailserver <" + sink.relay() +
                  "> has not code 250.");
    EXPECT_NE(mail.getDevice(), nullptr);
    mail.setDevice(nullptr);
  }
  {
    SmtpSink sink;
    sink.replies["QUIT"] = "250 fine\r\n";
    sink.start();
    mail.setRelay(sink.relay());
    mail.openWriteDoc("text/plain");
    EXPECT_EQ(errorOf([&] { mail.closeWriteDoc(); }),
              "Warning: Response <250 fine> to QUIT from mailserver <" + sink.relay() + "> has not code 221.");
    EXPECT_NE(mail.getDevice(), nullptr);
    EXPECT_EQ(errorOf([&] { mail.openWriteDoc("text/plain"); }),
              "EmailClientTransport::openWriteDoc called on a connected instance.");
    mail.setDevice(nullptr);
  }
}

TEST_F(SmtpTest, SilentAndClosingServers) {
  {
    SmtpSink sink;
    sink.silent = true;
    sink.start();
    mail.setTimeout(200);
    mail.setRelay(sink.relay());
    EXPECT_EQ(errorOf([&] { mail.openWriteDoc("text/plain"); }),
              "Timeout reading response from mailserver <" + sink.relay() + ">.");
  }
  {
    SmtpSink sink;
    sink.closeAtOnce = true;
    sink.start();
    mail.setRelay(sink.relay());
    EXPECT_EQ(errorOf([&] { mail.openWriteDoc("text/plain"); }),
              "Mailserver <" + sink.relay() + "> closed socket reading response.");
  }
}

// A relay's reply is read whole up to 64 KiB; one that goes on beyond that, as a single
// line or as continued lines, fails clearly instead of filling the memory.
TEST_F(SmtpTest, RepliesAreCappedAt64KiB) {
  // A continued HELO reply of exactly 65536 bytes, CR LF included, is still taken.
  std::string full;
  const std::string piece = "250-" + std::string(58, 'w') + "\r\n";  // 64 bytes
  while (full.size() + piece.size() < 65536 - 64) full += piece;
  full += "250 " + std::string(65536 - full.size() - 6, 'z') + "\r\n";
  ASSERT_EQ(full.size(), 65536u);
  {
    SmtpSink sink;
    sink.replies["HELO"] = full;
    sink.start();
    mail.setRelay(sink.relay());
    send("fits\n");
    sink.join();
    EXPECT_EQ(sink.data, "fits\r\n");
  }

  struct Case {
    const char* key;
    const char* reply;  // sent before the flood
    std::string unit;
  } cases[] = {
      {"GREETING", "", std::string(1000, 'g')},  // one line without end
      {"GREETING", "220-", "x"},                 // the same after a code
      {"HELO", "", "250-" + std::string(40, 'h') + "\r\n"},  // continued lines without end
      {"RCPT", "250-ok\r\n", "250-more\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(" ") + c.unit.substr(0, 8));
    SmtpSink sink;
    sink.answer(c.key, c.reply);
    sink.floodKey = c.key;
    sink.floodUnit = c.unit;
    sink.start();
    EmailClientTransport t;
    pointAt(&t, sink);
    EXPECT_EQ(errorOf([&] { t.openWriteDoc("text/plain"); }),
              "Response from mailserver <" + sink.relay() + "> exceeds 65536 bytes.");
    EXPECT_EQ(t.getDevice(), nullptr);  // the connection is closed, so the sink stops
    sink.join();
  }
}

TEST_F(SmtpTest, RelayChanges) {
  mail.setRelay("127.0.0.1:2525");
  EXPECT_NE(errorOf([&] { mail.setRelay("no.such.host.invalid"); }), "<no error>");
  mail.setRelay("");
  EXPECT_EQ(errorOf([&] { mail.openWriteDoc("text/plain"); }), "E-Mail sending requires a relay under Win32.");
}

// The status mail: headers, a blank line, the text and the daemon's status (which lists
// the servers), kept in the private fallback file and delivered as it is there.
TEST_F(SmtpTest, DaemonStatusMail) {
  char dir[] = "/tmp/zsock-mail-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("ZELTO_PIPE_DIR", dir, 1);
  SmtpSink sink;
  sink.start();
  mail.setRelay(sink.relay());
  {
    Zelto::Sock::Daemon daemon("mailtest");
    std::string dump = daemon.getDumpPath();
    EXPECT_EQ(dump, std::string(dir) + "/mailtest.dump");
    daemon.mailStatus("Something happened.\n.dot line\n", mail);
    sink.join();

    int fd = open(dump.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) file.append(buf, static_cast<size_t>(n));
    close(fd);

    EXPECT_EQ(file.rfind("From: daemon@example.org\nTo: ops@example.net\nSubject: Host ", 0), 0u) << file;
    EXPECT_NE(file.find(" " + dump + "\nDate: "), std::string::npos) << file;
    EXPECT_NE(file.find("\nContent-Type: text/plain;\n charset=ISO-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
                        "Something happened.\n.dot line\nmailtest is down.\n"),
              std::string::npos)
        << file;
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(sink.message(), crlf);

    // A link planted at the fallback path is not followed.
    unlink(dump.c_str());
    std::string target = std::string(dir) + "/target";
    ASSERT_EQ(symlink(target.c_str(), dump.c_str()), 0);
    SmtpSink second;
    second.start();
    mail.setRelay(second.relay());
    std::string log = sock_test::stderrOf([&] { daemon.mailStatus("again\n", mail); });
    second.join();
    EXPECT_NE(log.find("Exception caught writing fallback log <" + dump + ">."), std::string::npos) << log;
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_NE(second.message().find("again\r\nmailtest is down.\r\n"), std::string::npos);
    unlink(dump.c_str());
  }
  unsetenv("ZELTO_PIPE_DIR");
  rmdir(dir);
}

}  // namespace
