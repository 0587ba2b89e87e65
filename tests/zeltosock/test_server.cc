// Tests of the threaded server through a small HTTP server built on it and on the HTTP
// server transport, driven by curl and by raw socket clients: keep-alive, chunked
// bodies both ways, refused methods and oversized lines, busy handlers, idle
// connections, the stop, and the status lines in the daemon's status text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sock_test_util.h"
#include "zeltodaemon.h"
#include "zeltoevent.h"
#include "zeltohttptrans.h"
#include "zeltoserverlist.h"
#include "zeltosockserver.h"

namespace {

using namespace Zelto::Sock;

std::atomic<int> g_connections{0};

// Answers every request with a text that tells what it received; /big?n=N answers N
// bytes of a pattern, /missing 404, /ttl with a time-to-live, /skip leaves the body
// unread.
class EchoHandler : public ClientHandler {
 public:
  EchoHandler(Server* server, int idleMs) : ClientHandler(server), idleMs_(idleMs) {}

 protected:
  void handleConnection(Device* device) override {
    int id = ++g_connections;
    HttpServerTransport t(device, 512);
    t.setIdleTimeout(idleMs_, 50);
    for (int request = 1;; ++request) {
      std::string type;
      try {
        type = t.openReadDoc();
      } catch (const HttpException& e) {
        t.writeError(e);
        lingerClose(t);
        return;
      } catch (const Zelto::Exception&) {
        return;  // the client has gone, stayed idle, or sent something unusable
      }
      std::string body;
      try {
        if (t.getRequestUri() != "/skip") {
          char buf[300];
          int n;
          while ((n = t.read(buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
        }
        t.closeReadDoc();
      } catch (const HttpException& e) {
        t.writeError(e);
        lingerClose(t);
        return;
      } catch (const Zelto::Exception& e) {
        t.writeError(400, e.what());
        lingerClose(t);
        return;
      }
      std::string reply;
      if (t.getRequestUri() == "/big") {
        long n = std::stol(t.getRequestQuery().substr(2));
        for (long i = 0; i < n; ++i) reply += static_cast<char>('A' + i % 23);
      } else {
        if (t.getRequestUri() == "/missing") t.setResponseReason(404);
        if (t.getRequestUri() == "/ttl") t.setResponseTTL(300);
        std::ostringstream os;
        os << "conn=" << id << " req=" << request << " method=" << t.getRequestMethod()
           << " path=" << t.getRequestUri() << " query=" << t.getRequestQuery() << " type=" << type
           << " charset=" << t.getContentEncoding() << " length=" << body.size() << "\n"
           << body;
        reply = os.str();
      }
      t.openWriteDoc("text/plain");
      t.write(reply.data(), static_cast<int>(reply.size()));
      t.closeWriteDoc();
      if (t.haveV10Client()) return;
    }
  }

 private:
  // After an error the rest of the request is read and dropped, so that closing does
  // not reset the connection before the client has read the reply.
  static void lingerClose(HttpServerTransport& t) {
    int fd = t.getDevice()->getSockHandle();
    shutdown(fd, SHUT_WR);
    char sink[4096];
    size_t dropped = 0;
    while (dropped < (4u << 20)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      ssize_t n = recv(fd, sink, sizeof sink, 0);
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

  int idleMs_;
};

class EchoServer : public Server {
 public:
  EchoServer(Device* device, int idleMs) : Server(device), idleMs_(idleMs) {}

 protected:
  ClientHandler* newClientHandler() override { return new EchoHandler(this, idleMs_); }

 private:
  int idleMs_;
};

// An echo server on a free loopback port, its loop on a thread of its own.
class Running {
 public:
  explicit Running(int handlers, int idleMs = 60000, int interval = 200) : device_(new Device) {
    server_.reset(new EchoServer(device_, idleMs));
    server_->setGCInterval(interval);
    server_->bind(IP4Address(0, 0x7f000001), handlers);
    port = static_cast<const IP4Address*>(device_->getAddr())->port();
    loop_ = std::thread([this] {
      try {
        server_->listenLoop();
      } catch (const Zelto::Exception& e) {
        loopError = e.what();
      }
      ended = true;
    });
    // Ready once a connection is taken.
    for (int i = 0; i < 1000 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Running() { stop(); }

  bool listening() {
    std::ostringstream os;
    server_->statusInfo(os);
    return os.str().find("listening: ") != std::string::npos;
  }
  // Sets the stop flag and waits for the loop; the milliseconds it took.
  long stop() {
    if (!loop_.joinable()) return 0;
    auto begin = std::chrono::steady_clock::now();
    Zelto::sendSignal(15);
    loop_.join();
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - begin).count());
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
    return ms;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  Server& server() { return *server_; }

  int port = 0;
  std::atomic<bool> ended{false};
  std::string loopError;

 private:
  Device* device_;  // owned by the server
  std::unique_ptr<EchoServer> server_;
  std::thread loop_;
};

// A plain client socket.
class Client {
 public:
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  }
  ~Client() { close(fd); }
  void send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until `marker` has arrived (or the end, or 10 s without data).
  std::string readUntil(const std::string& marker) {
    std::string text;
    while (text.find(marker) == std::string::npos) {
      if (!readSome(text)) break;
    }
    return text;
  }
  std::string readAll() {
    std::string text;
    while (readSome(text)) {
    }
    return text;
  }
  // True when the peer closes within 10 s with no data.
  bool closedWithoutData() {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) <= 0;
  }

  int fd;
  bool connected;

 private:
  bool readSome(std::string& text) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text.append(buf, static_cast<size_t>(n));
    return true;
  }
};

// Runs a shell command; its standard output and error.
std::string shell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs curl with the arguments.
std::string curl(const std::string& args) { return shell("curl -sS --max-time 20 " + args); }

std::string pattern(long n) {
  std::string s;
  for (long i = 0; i < n; ++i) s += static_cast<char>('A' + i % 23);
  return s;
}

std::string tempFile(const std::string& content) {
  char path[] = "/tmp/zsock-body-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
  }
  void TearDown() override {
    Zelto::getSignalWinEventHandle()->reset();
    Zelto::resetHupSignalCatched();
  }
};

TEST_F(ServerTest, CurlKeepAliveOverHttp11) {
  Running r(4);
  ASSERT_TRUE(r.listening());
  std::string out = curl("--http1.1 '" + r.url("/a/b?x=1&y=2") + "' '" + r.url("/second") + "' '" +
                         r.url("/third?z") + "'");
  std::istringstream lines(out);
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  std::string conn = first.substr(0, first.find(' '));
  EXPECT_EQ(first, conn + " req=1 method=GET path=/a/b query=x=1&y=2 type=application/x-www-form-urlencoded "
                          "charset=iso8859-1 length=0") << out;
  EXPECT_EQ(second, conn + " req=2 method=GET path=/second query= type=application/x-www-form-urlencoded "
                           "charset=iso8859-1 length=0") << out;
  EXPECT_EQ(third.substr(0, conn.size() + 6), conn + " req=3") << out;
}

TEST_F(ServerTest, CurlHttp10ClosesAfterEachResponse) {
  Running r(4);
  std::string out = curl("--http1.0 -i '" + r.url("/ttl") + "'");
  EXPECT_EQ(out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("Cache-Control: max-age=300\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("req=1 method=GET path=/ttl"), std::string::npos) << out;
  out = curl("--http1.0 -i '" + r.url("/missing") + "'");
  EXPECT_EQ(out.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << out;
}

TEST_F(ServerTest, ChunkedResponsesOnTheWire) {
  Running r(4);
  std::string raw = curl("--http1.1 --raw '" + r.url("/big?n=5000") + "'");
  std::string joined;
  size_t pos = 0;
  int chunks = 0;
  for (;;) {
    size_t eol = raw.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos) << raw.substr(0, 200);
    unsigned long size = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    pos = eol + 2;
    if (size == 0) break;
    joined += raw.substr(pos, size);
    pos += size;
    ASSERT_EQ(raw.substr(pos, 2), "\r\n");
    pos += 2;
    ++chunks;
  }
  EXPECT_EQ(joined, pattern(5000));
  EXPECT_GT(chunks, 5);
  EXPECT_EQ(raw.substr(pos), "\r\n");
  // curl itself decodes the same
  EXPECT_EQ(curl("--http1.1 '" + r.url("/big?n=70000") + "'"), pattern(70000));
}

TEST_F(ServerTest, RequestBodiesWithLengthAndChunked) {
  Running r(4);
  std::string body = "<doc>" + pattern(3000) + "</doc>";
  std::string file = tempFile(body);
  std::string out = curl("--http1.1 -H 'Expect:' -H 'Content-Type: text/xml' --data-binary @" + file + " '" + r.url("/post") + "'");
  EXPECT_EQ(out.substr(0, out.find('\n')).substr(out.find(' ')),
            " req=1 method=POST path=/post query= type=text/xml charset=utf-8 length=" + std::to_string(body.size()));
  EXPECT_EQ(out.substr(out.find('\n') + 1), body);
  out = curl("--http1.1 -H 'Expect:' -H 'Transfer-Encoding: chunked' -H 'Content-Type: text/plain; charset=koi8-r' "
             "--data-binary @" + file + " '" + r.url("/chunked") + "'");
  EXPECT_NE(out.find("type=text/plain charset=koi8-r length=" + std::to_string(body.size())), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find('\n') + 1), body);
  unlink(file.c_str());

  // A body the handler leaves unread does not spoil the next request on the connection.
  Client c(r.port);
  c.send("POST /skip HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
         "POST /skip HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
         "GET /after HTTP/1.1\r\n\r\n");
  std::string replies = c.readUntil("path=/after");
  EXPECT_NE(replies.find("req=3 method=GET path=/after"), std::string::npos) << replies;
}

TEST_F(ServerTest, OtherMethodsGet501) {
  Running r(4);
  for (const char* method : {"PUT", "DELETE", "OPTIONS"}) {
    std::string out = curl("--http1.1 -i -X " + std::string(method) + " '" + r.url("/x") + "'");
    EXPECT_EQ(out.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("HTTP error 501: Unsupported request method " + std::string(method) + " in HTTP protocol."),
              std::string::npos) << out;
  }
}

TEST_F(ServerTest, OversizedLinesAreRefused) {
  Running r(4);
  struct Case { std::string request; const char* status; } cases[] = {
      {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 Request-URI Too Large\r\n"},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(100000, 'b') + "\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /" + std::string(200000, 'c'), "HTTP/1.1 414 Request-URI Too Large\r\n"},
  };
  for (const Case& k : cases) {
    Client c(r.port);
    ASSERT_TRUE(c.connected);
    c.send(k.request);
    shutdown(c.fd, SHUT_WR);
    std::string reply = c.readAll();
    EXPECT_EQ(reply.rfind(k.status, 0), 0u) << reply.substr(0, 200);
  }
  std::string headers;
  for (int i = 0; i < 101; ++i) headers += "X-H" + std::to_string(i) + ": v\r\n";
  Client c(r.port);
  c.send("GET / HTTP/1.1\r\n" + headers + "\r\n");
  std::string reply = c.readUntil("\r\n0\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  // curl sees the same for a long target
  std::string out = curl("--http1.1 -o /dev/null -w '%{http_code}' '" + r.url("/" + std::string(9000, 'u')) + "'");
  EXPECT_EQ(out, "414");
}

TEST_F(ServerTest, ClientsBeyondTheHandlersAreRefused) {
  Running r(2);
  Client a(r.port), b(r.port);
  a.send("GET /one HTTP/1.1\r\n\r\n");
  b.send("GET /two HTTP/1.1\r\n\r\n");
  EXPECT_NE(a.readUntil("0\r\n\r\n").find("path=/one"), std::string::npos);
  EXPECT_NE(b.readUntil("0\r\n\r\n").find("path=/two"), std::string::npos);
  std::ostringstream status;
  r.server().statusInfo(status);
  EXPECT_EQ(status.str(), "server: listening: 127.0.0.1:" + std::to_string(r.port) + ", clients: 2\n");

  // The refusal is logged right after the close the client sees: watch the log for it.
  char path[] = "/tmp/zsock-log-XXXXXX";
  int logFd = mkstemp(path);
  ASSERT_GE(logFd, 0);
  fflush(stderr);
  int saved = dup(2);
  dup2(logFd, 2);
  {
    Client third(r.port);
    ASSERT_TRUE(third.connected);
    EXPECT_TRUE(third.closedWithoutData());
  }
  std::string log;
  for (int i = 0; i < 1000 && log.find("Maximal number of active client 2 exceeded.") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(logFd);
  unlink(path);
  EXPECT_NE(log.find("Maximal number of active client 2 exceeded."), std::string::npos) << log;

  // Once a client leaves, its handler serves the next one.
  close(a.fd);
  a.fd = -1;
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    Client next(r.port);
    next.send("GET /next HTTP/1.0\r\n\r\n");
    served = next.readAll().find("path=/next") != std::string::npos;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

TEST_F(ServerTest, ManyClientsInTurn) {
  Running r(8);  // a handler counts as busy for a moment after its client saw the close
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Client c(r.port);
        c.send("GET /n?i=" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
        if (c.readAll().find("query=i=" + std::to_string(i) + " ") != std::string::npos) ++ok;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

// With one handler and an interval far longer than a client waits, every connection is
// still taken at once: the hand-over never depends on the handler already waiting.
TEST_F(ServerTest, HandOverLosesNoWakeUp) {
  Running r(1, 60000, 60000);
  int answered = 0;
  for (int i = 0; i < 15; ++i) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      Client c(r.port);
      c.send("GET /seq?i=" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
      std::string reply = c.readAll();  // gives up after 10 s without data
      if (reply.find("query=i=" + std::to_string(i) + " ") != std::string::npos) {
        ++answered;
        break;
      }
      // refused: the handler still counted the previous connection
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(answered, 15);
  // One stop signal ends one wait; the others see the flag only after their long
  // interval, so keep signalling until the loop has ended.
  auto begin = std::chrono::steady_clock::now();
  while (!r.ended && std::chrono::steady_clock::now() - begin < std::chrono::seconds(30)) {
    Zelto::sendSignal(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(r.ended);
}

TEST_F(ServerTest, IdleKeepAliveConnectionsTimeOut) {
  Running r(2, 300);
  Client c(r.port);
  c.send("GET /first HTTP/1.1\r\n\r\n");
  EXPECT_NE(c.readUntil("0\r\n\r\n").find("path=/first"), std::string::npos);
  EXPECT_TRUE(c.closedWithoutData());  // the server gave up on the idle connection
}

TEST_F(ServerTest, StopsPromptlyWithIdleClients) {
  Running r(3, 600000, 200);
  Client a(r.port), b(r.port);
  a.send("GET /a HTTP/1.1\r\n\r\n");
  b.send("GET /b HTTP/1.1\r\n\r\n");
  a.readUntil("0\r\n\r\n");
  b.readUntil("0\r\n\r\n");
  long ms = r.stop();
  EXPECT_TRUE(r.ended);
  EXPECT_LT(ms, 20000);  // far below the idle time-out of ten minutes
  EXPECT_TRUE(a.closedWithoutData());
  EXPECT_TRUE(b.closedWithoutData());
}

// One place in the listen queue per five handlers, at least one (shown by ss as the
// listening socket's Send-Q).
TEST_F(ServerTest, ListenBacklogFollowsTheHandlers) {
  if (system("command -v ss >/dev/null 2>&1") != 0) GTEST_SKIP() << "ss is not installed";
  for (int handlers : {3, 10, 11}) {
    Running r(handlers);
    std::string out = shell("ss -ltnH 'sport = :" + std::to_string(r.port) + "'");
    std::istringstream fields(out);
    std::string state;
    int recvQ = -1, sendQ = -1;
    fields >> state >> recvQ >> sendQ;
    EXPECT_EQ(sendQ, (handlers + 4) / 5) << out;
  }
}

TEST_F(ServerTest, ListenBeforeBindRaisesTheStop) {
  EchoServer server(new Device, 1000);
  EXPECT_EQ(sock_test::errorOf([&] { server.listenLoop(); }), "Server-socket not bound.");
  EXPECT_EQ(Zelto::getHupSignalCatched(), 2);
}

TEST_F(ServerTest, StatusListsServersNewestFirst) {
  std::ostringstream none;
  Server::staticStatusInfo(none);
  EXPECT_EQ(none.str(), "");
  EchoServer older(new Device, 1000), newer(new Device, 1000);
  older.bind(IP4Address(0, 0x7f000001), 1);
  std::ostringstream both;
  Server::staticStatusInfo(both);
  std::string text = both.str();
  EXPECT_EQ(text.find("server: not connected., clients: 0\n"), 0u) << text;
  EXPECT_NE(text.find("\nserver: connected: 127.0.0.1:"), std::string::npos) << text;

  // The daemon's status text carries the same lines.
  Zelto::Sock::Daemon daemon("statustest");
  std::ostringstream status;
  daemon.getStatus(status);
  EXPECT_EQ(status.str(), "statustest is down.\n" + text);
  std::ostringstream viaList;
  writeServerListStatus(viaList);
  EXPECT_EQ(viaList.str(), text);
}

}  // namespace
