// Devices over loopback TCP and Unix-domain sockets: poll, accept, read and write, the
// socket file of a local listener, and polls ended by a global or a thread signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "zeltoaddress.h"
#include "zeltodevice.h"
#include "zeltoevent.h"
#include "zeltopipedir.h"
#include "zeltosockexception.h"
#include "zeltothread.h"
#include "sock_test_util.h"

using Zelto::Sock::Address;
using Zelto::Sock::Device;
using Zelto::Sock::IP4Address;
using Zelto::Sock::LocalAddress;

namespace {

using sock_test::errorOf;
using sock_test::kPrefix;

// The socket files of these tests appear under dir_: a name such as kPrefix + "status_pipe" is
// found in the file system as dir_ + "/status_pipe".
class DeviceTest : public sock_test::PipeDirTest {
 protected:
  // A listening TCP device on a free loopback port.
  static void listenTcp(Device* d) {
    d->bind(IP4Address(0, 0x7f000001));
    d->listen(5);
  }
};

TEST_F(DeviceTest, TcpPollAcceptReadWrite) {
  Device server;
  listenTcp(&server);
  const IP4Address* own = static_cast<const IP4Address*>(server.getAddr());
  ASSERT_NE(own->port(), 0);

  short events = Device::pollIn;
  // The mask is both wish and result: it goes in with the events wanted and comes back with those
  // found, here none. It therefore has to be set again before each later poll.
  EXPECT_EQ(server.poll(&events, 0), 0);
  EXPECT_EQ(events, 0);

  Device client;
  client.connect(*own, 5000);
  events = Device::pollIn;
  ASSERT_EQ(server.poll(&events, 10000), 1);
  EXPECT_EQ(events, Device::pollIn);
  std::unique_ptr<Device> peer(server.accept());
  ASSERT_EQ(peer->getAddr()->addrDomain(), Address::domainIP4);
  EXPECT_EQ(peer->getAddr()->toString().rfind("127.0.0.1:", 0), 0u);

  // The peer's address is the client's own end.
  sockaddr_in local;
  socklen_t len = sizeof local;
  ASSERT_EQ(getsockname(client.getSockHandle(), reinterpret_cast<sockaddr*>(&local), &len), 0);
  // The kernel fills in sin_port in network byte order while port() gives host order, so one side
  // must be converted.
  EXPECT_EQ(static_cast<const IP4Address*>(peer->getAddr())->port(), ntohs(local.sin_port));

  events = Device::pollOut;
  ASSERT_EQ(client.poll(&events, 10000), 1);
  EXPECT_EQ(events, Device::pollOut);
  ASSERT_EQ(client.write("hello", 5), 5);
  // The client closes before the peer has read anything. The five bytes already sent must still
  // arrive, followed by the end of the stream.
  client.close();

  events = Device::pollIn;
  ASSERT_EQ(peer->poll(&events, 10000), 1);
  // Only the input bit is compared, since the closed other end may add further bits to the result.
  EXPECT_EQ(events & Device::pollIn, Device::pollIn);
  EXPECT_EQ(peer->bytesAvailable(), 5);
  char buf[16];
  // Taking three of the five bytes leaves "lo" behind. The next poll must report input again for
  // this rest, and the next read returns its 2 bytes instead of waiting to fill the buffer.
  ASSERT_EQ(peer->read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "hel");
  events = Device::pollIn;
  ASSERT_EQ(peer->poll(&events, 10000), 1);
  ASSERT_EQ(peer->read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  events = Device::pollIn;
  ASSERT_EQ(peer->poll(&events, 10000), 1);  // the close shows as input ...
  EXPECT_EQ(peer->read(buf, sizeof buf), 0);  // ... that reads as the end
}

TEST_F(DeviceTest, TcpErrors) {
  Device d;
  EXPECT_EQ(errorOf([&] { d.getSockHandle(); }), "Try to fecth handle of an unconnected socket.");
  EXPECT_EQ(errorOf([&] { d.accept_fd(0); }), "Cannot acccept from a socket w/o address.");
  std::ostringstream os;
  d.statusInfo(os);
  EXPECT_EQ(os.str(), "not connected.");

  listenTcp(&d);
  std::string own = d.getAddr()->toString();
  // The message names the address that was asked for, with its port 0, not the one the device
  // holds. The refused call must leave the listener as it was, which the next checks confirm.
  EXPECT_EQ(errorOf([&] { d.bind(IP4Address(0, 0x7f000001)); }), "Cannot bind a busy socket to 127.0.0.1:0.");
  EXPECT_EQ(d.getAddr()->toString(), own);  // unchanged
  os.str("");
  d.statusInfo(os);
  EXPECT_EQ(os.str(), "listening: " + own);

  // Nothing waiting: a bounded accept gives up with ETIMEDOUT.
  try {
    d.accept_fd(0);
    FAIL() << "accept without a client";
  } catch (const Zelto::CException& e) {
    EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ETIMEDOUT));
    EXPECT_EQ(std::string(e.what()).rfind("accept(2) failed: ", 0), 0u);
  }

  // A port nobody listens on any more.
  IP4Address gone(*static_cast<const IP4Address*>(d.getAddr()));
  d.close();
  Device c;
  // Only the start of the message is compared, because the system's error text follows it. The
  // port was in use until the close above, so nothing listens there now.
  EXPECT_EQ(errorOf([&] { c.connect(gone, 5000); }).rfind("connect: connect(2) failed: ", 0), 0u);
  // A failed connect leaves the device without an address, as if it had never been used.
  EXPECT_EQ(c.getAddr(), nullptr);
}

TEST_F(DeviceTest, PipeListenAcceptAndSocketFile) {
  LocalAddress address(kPrefix + "status_pipe");
  ASSERT_FALSE(address.isNull());
  const std::string path = dir_ + "/status_pipe";
  Device server;
  server.bind(address);
  server.listen(2);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Owner and group may read and write and others get nothing; the mask drops the file type bits
  // that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  std::ostringstream os;
  server.statusInfo(os);
  EXPECT_EQ(os.str(), "listening: " + kPrefix + "status_pipe");
  EXPECT_EQ(errorOf([&] { server.getSockHandle(); }), "Windows sockets do have an integer handle.");

  short events = Device::pollIn;
  EXPECT_EQ(server.poll(&events, 0), 0);

  Device client;
  client.connect(address);
  events = 0;  // a pipe device waits for input whatever is asked
  ASSERT_EQ(server.poll(&events, 10000), 1);
  EXPECT_EQ(events, Device::pollIn);
  std::unique_ptr<Device> peer(server.accept());
  // Over TCP an accepted device carries the client's address; here it carries the name of the pipe
  // the listener was bound to.
  EXPECT_EQ(peer->getAddr()->toString(), kPrefix + "status_pipe");

  ASSERT_EQ(peer->write("status text", 11), 11);
  events = Device::pollIn;
  ASSERT_EQ(client.poll(&events, 10000), 1);
  EXPECT_EQ(client.bytesAvailable(), 11);
  peer.reset();  // the server side closes; the client still gets the bytes, then the end
  char buf[64];
  ASSERT_EQ(client.read(buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "status text");
  EXPECT_EQ(client.read(buf, sizeof buf), 0);

  // A second, live listener cannot take the file over.
  Device other;
  // The listener behind the file is alive, so the bind fails. StaleSocketFileIsReplaced has the
  // opposite case, where the file exists but nobody listens.
  EXPECT_EQ(errorOf([&] { other.bind(address); }).rfind("bind: bind(2) failed: ", 0), 0u);

  server.close();
  EXPECT_NE(stat(path.c_str(), &st), 0);  // the listener removed its file
  // The failed bind left this device free, so it can be used to connect. With the file gone there
  // is nothing to reach.
  EXPECT_EQ(errorOf([&] { other.connect(address); }).rfind("connect to Win32 pipe " + kPrefix + "status_pipe failed: ", 0),
            0u);
}

TEST_F(DeviceTest, StaleSocketFileIsReplaced) {
  const std::string path = dir_ + "/stale";
  // Raw socket calls create the leftover, because closing a plain Unix socket does not remove its
  // path, whereas a listening Device removes its file at close.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  strcpy(un.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  ::close(fd);  // the file stays, nobody accepts on it

  Device server;
  server.bind(LocalAddress(kPrefix + "stale"));
  server.listen(2);
  Device client;
  client.connect(LocalAddress(path), 5000);  // the absolute-path form names the same socket
  short events = Device::pollIn;
  // A waiting connection shows that the client reached the new listener and not the dead socket
  // that had the path before.
  EXPECT_EQ(server.poll(&events, 10000), 1);
}

// A listener removes its socket file at close only while the path still names that very
// file; whatever took the path over in the meantime is someone else's and stays.
TEST_F(DeviceTest, CloseRemovesOnlyItsOwnSocketFile) {
  enum Takeover { kNone, kGone, kPlainFile, kOtherListener };
  struct Case {
    Takeover takeover;
    bool closeByDestructor;
    const char* name;
  } cases[] = {
      {kNone, false, "own file, close"},
      {kNone, true, "own file, destructor"},
      {kGone, false, "file removed by someone else"},
      {kPlainFile, false, "replaced by a plain file, close"},
      {kPlainFile, true, "replaced by a plain file, destructor"},
      {kOtherListener, false, "replaced by another listener's socket"},
  };
  // All cases use the same path, so each must leave it free for the next: by the close under test,
  // by the unlink of the plain file, or by the end of the second listener.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalAddress address(kPrefix + "takeover");
    const std::string path = dir_ + "/takeover";
    std::unique_ptr<Device> first(new Device);
    first->bind(address);
    first->listen(2);

    std::unique_ptr<Device> second;
    struct stat before;
    if (c.takeover != kNone) {
      // Unlinking frees the name while the first listener's socket stays open, so something else
      // can take the path over. For kGone nothing does, and the later close has to cope with a
      // missing file.
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    if (c.takeover == kPlainFile) {
      FILE* f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs("not a socket", f);
      fclose(f);
    } else if (c.takeover == kOtherListener) {
      second.reset(new Device);
      second->bind(address);
      second->listen(2);
    }
    // Records which file holds the path just before the close. The inode and device numbers taken
    // here are compared afterwards.
    const bool present = lstat(path.c_str(), &before) == 0;

    if (c.closeByDestructor)
      first.reset();
    else
      first->close();

    struct stat after;
    if (c.takeover == kNone || c.takeover == kGone) {
      EXPECT_NE(lstat(path.c_str(), &after), 0);
      continue;
    }
    ASSERT_TRUE(present);
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << "the other file was removed";
    // Inode and device number together identify a file, so equal pairs show that this very file
    // survived, not one created again under the same name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    if (c.takeover == kOtherListener) {
      // The other listener is still reachable under the name.
      Device client;
      client.connect(address, 5000);
      short events = Device::pollIn;
      EXPECT_EQ(second->poll(&events, 10000), 1);
      second.reset();
      EXPECT_NE(lstat(path.c_str(), &after), 0);  // and its own close removes it
    } else {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
  }
}

TEST_F(DeviceTest, RefusesForeignDefaultPipeDirectory) {
  Zelto::Sock::setPipeDirectory("");
  setenv("ZELTO_PIPE_DIR", (dir_ + "/link").c_str(), 1);
  // The link leads to the fixture's own directory, yet the bind is refused, and the message names
  // the link and not its target.
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
  Device d;
  EXPECT_EQ(errorOf([&] { d.bind(LocalAddress(kPrefix + "x")); }).rfind("Cannot use pipe directory " + dir_ + "/link: ", 0),
            0u);
  // The environment belongs to the whole process, so the variable must not stay set for the tests
  // that follow.
  unsetenv("ZELTO_PIPE_DIR");
}

// Polls a device without limit on its own thread; keeps the text of what ended it.
class Poller : public Zelto::Thread {
 public:
  // The device is only borrowed and must outlive the thread's run.
  explicit Poller(Device* d) : device_(d) {}
  // The thread writes result and interrupt without a lock, so they may be read only after wait()
  // has returned.
  std::string result;
  bool interrupt = false;

 protected:
  void run() override {
    short events = Device::pollIn;
    try {
      device_->poll(&events, -1);
      // This text matches no expected message, so a poll that ends normally shows up as a failure
      // in the test.
      result = "returned";
    } catch (const Zelto::CException& e) {
      result = e.what();
      interrupt = e.isInterrupt();
    }
  }

 private:
  Device* device_;
};

// Connects on its own thread without a time limit; keeps the text of what ended it.
class Connector : public Zelto::Thread {
 public:
  // The thread works on its own copy of the address, so the caller's object need not live as long
  // as the thread.
  explicit Connector(const Address& a) : address_(a.dup()) {}
  std::string result;
  bool interrupt = false;

 protected:
  void run() override {
    Device d;
    try {
      d.connect(*address_);
      result = "connected";
    } catch (const Zelto::CException& e) {
      result = e.what();
      interrupt = e.isInterrupt();
    }
  }

 private:
  std::unique_ptr<Address> address_;
};

TEST_F(DeviceTest, ConnectToABusyPipeTimesOutOrIsInterrupted) {
  LocalAddress address(kPrefix + "busy");
  Device server;
  server.bind(address);
  server.listen(0);
  // Fill the listener's queue; nobody accepts.
  std::vector<std::unique_ptr<Device>> queued;
  std::string failure;
  // How many connections the kernel queues for a backlog of 0 is not assumed: up to 16 clients
  // try, and the first failure ends the loop. If all got in, failure would stay empty and the
  // check below would fail.
  for (int i = 0; i < 16 && failure.empty(); ++i) {
    queued.emplace_back(new Device);
    try {
      queued.back()->connect(address, 200);
    } catch (const Zelto::CException& e) {
      EXPECT_EQ(e.getErrno(), static_cast<unsigned>(ETIMEDOUT));
      failure = e.what();
    }
  }
  EXPECT_EQ(failure.rfind("connect to Win32 pipe " + kPrefix + "busy failed: ", 0), 0u) << failure;

  Connector connector(address);
  connector.start();
  usleep(50 * 1000);
  Zelto::sendSignal(15);
  connector.wait();
  EXPECT_TRUE(connector.interrupt);
  // A connect that waits for room in the queue is interrupted with the same text as a poll on a
  // pipe device.
  EXPECT_EQ(connector.result.rfind("Wait for named pipe was interrupted by a global signal", 0), 0u) << connector.result;
}

TEST_F(DeviceTest, PollOfAClosedDevice) {
  Device d;
  short events = Device::pollIn;
  // A device that was never opened has nothing to wait on, so the poll throws at once instead of
  // returning 0 as it does for an idle listener.
  EXPECT_EQ(errorOf([&] { d.poll(&events, 0); }).rfind("WSAEventSelect failed: ", 0), 0u);
}

TEST_F(DeviceTest, SignalsEndPolls) {
  Device tcp;
  listenTcp(&tcp);
  Device pipe;
  pipe.bind(LocalAddress(kPrefix + "sig"));
  pipe.listen(2);

  // Each device kind is paired with each signal kind, because the message depends on both.
  struct Case {
    Device* device;
    bool global;
    const char* text;
  } cases[] = {
      {&tcp, true, "poll(2) on a Windowss socket has ben interrupted by a global signal"},
      {&tcp, false, "Wait for socket event was interrupted by a thread signal"},
      {&pipe, true, "Wait for named pipe was interrupted by a global signal"},
      {&pipe, false, "Wait for named pipe was interrupted by a thread signal"},
  };
  for (const Case& c : cases) {
    Poller poller(c.device);
    poller.start();
    usleep(50 * 1000);  // either order works: a pending event ends the next wait
    if (c.global)
      Zelto::sendSignal(15);
    else
      poller.kill(1);
    // Only after this may the poller's result be read; the exception has then ended its run.
    poller.wait();
    EXPECT_TRUE(poller.interrupt) << c.text;
    EXPECT_EQ(poller.result.rfind(c.text, 0), 0u) << poller.result;
    if (c.global) {
      EXPECT_EQ(Zelto::getHupSignalCatched(), 15);
    }
    // The caught signal is kept for the whole process, so it is cleared before the next case
    // starts.
    Zelto::resetHupSignalCatched();
  }
}

}  // namespace
