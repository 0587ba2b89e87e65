// Frame of connection-oriented servers: one listening device, a fixed pool of handler
// threads made by the concrete server, a listening loop that hands each connection to
// an idle handler, and the process-wide list through which the daemon's status text
// shows every server.
#ifndef ZELTOSOCK_ZELTOSOCKSERVER_H
#define ZELTOSOCK_ZELTOSOCKSERVER_H

#include <ostream>

#include "zeltodevice.h"
#include "zeltosockexport.h"
#include "zeltothread.h"

namespace Zelto {
namespace Sock {

class Server;
class ServerPrivate;

// One handler thread of a server.  Derive and implement handleConnection.
class ZELTOSOCK_EXPORT ClientHandler : public Zelto::Thread {
 public:
  explicit ClientHandler(Server* server);
  ~ClientHandler() override;

  // The server (not owned).
  Server* getServer() const { return server_; }
  // Appended to the server's status line; nothing here.  Called under the server's mutex.
  virtual void statusInfo(std::ostream& os) const;

 protected:
  // Takes connections and serves them until the stop flag is set or the server has
  // stopped listening; errors are logged and the loop goes on.
  void run() override;
  // Serves one accepted connection; owns `device` and must delete it.
  virtual void handleConnection(Device* device) = 0;

 private:
  Server* server_;
};

// The server.  Construct, bind, run listenLoop on one thread, destroy.  bind and
// listenLoop belong to one controlling thread; statusInfo is safe from any thread.
class ZELTOSOCK_EXPORT Server {
 public:
  // A handler's hold on one connection: while it holds one, the connection counts as
  // active.
  class ClientConnection {
   public:
    explicit ClientConnection(Server* server);
    // Gives a held connection back.
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Waits at most the server's interval for a connection; the accepted device (the
    // caller owns it) or null.  A connection held before is given back first.
    Device* takeConnection();

   private:
    ServerPrivate* d_;
    bool taken;
  };

  // A new device of its own; the server is put at the head of the server list.
  Server();
  // Takes over `device`.
  explicit Server(Device* device);
  // Unlists the server, joins and deletes its handlers, deletes the device.
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "server: ", the device's status, ", clients: ", the active connections, the
  // handlers' status and a line feed.
  virtual void statusInfo(std::ostream& os) const;
  // True when no connection is active.
  virtual bool mayTerminate();
  // Called once per pass of the listening loop; nothing here.
  virtual void garbageCollect();

  // Binds the device to `address` and fills `n` handler slots with newClientHandler().
  void bind(const Address& address, int n);
  // The poll time-out of the loop and a handler's wait for a connection (500 ms at
  // first).
  void setGCInterval(int ms);
  // Runs the server until the stop flag (or an error event of the device) has ended
  // listening and no connection is active; then joins and deletes the handlers.  Throws
  // Exception "Server-socket not bound." (after raising the stop signal) without bind.
  void listenLoop();

  // The status of every listed server, newest first.  Safe from any thread.
  static void staticStatusInfo(std::ostream& os);

 protected:
  // A new handler for this server; the server owns it.
  virtual ClientHandler* newClientHandler() = 0;

 private:
  friend class ClientHandler;
  friend class ServerPrivate;
  void wakeClient();
  void link();

  ServerPrivate* d_;
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSOCKSERVER_H
