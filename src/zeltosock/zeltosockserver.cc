// The threaded server: hand-over of connections from the listening loop to idle handler
// threads, refusal when all are busy, the stop, and the process-wide server list.
#include "zeltosockserver.h"

#include <cerrno>

#include "zeltoevent.h"
#include "zeltomutex.h"
#include "zeltoserverlist.h"
#include "zeltosock/zeltosockutil.h"
#include "zeltosockexception.h"
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

// State shared by one Server, its listening loop and its handler threads. wake carries news from
// the loop to the handlers (a connection is pending, or the server stopped); taken carries the
// answer back once an announcement has been used up. Both are waited on with mutex.
class ServerPrivate {
 public:
  explicit ServerPrivate(Device* dev) : device(dev) {}
  ~ServerPrivate() {
    // The handlers use the device, so they are joined before it is deleted.
    joinHandlers();
    delete device;
  }
  ServerPrivate(const ServerPrivate&) = delete;
  ServerPrivate& operator=(const ServerPrivate&) = delete;

  Device* takeConnection();
  void suspendConnection();
  void joinHandlers();
  void closeDevice();

  Server* next GUARDED_BY(server_list_mutex) = nullptr;
  Server* prev GUARDED_BY(server_list_mutex) = nullptr;
  Device* device;
  int gcInterval = 500;
  Mutex mutex;
  WaitCondition wake;
  WaitCondition taken;
  int max_clients GUARDED_BY(mutex) = 0;
  int n_active_clients GUARDED_BY(mutex) = 0;
  ClientHandler** handlers GUARDED_BY(mutex) = nullptr;
  // Connections the loop has announced and no handler has accepted yet: a handler looks
  // here before it waits, so an announcement made while nobody waits is not lost.
  int pending GUARDED_BY(mutex) = 0;
  // Set when the loop has stopped listening: handlers end then.
  bool stopped GUARDED_BY(mutex) = false;
};

namespace {

// Call only from inside a catch block, as the exception being handled is looked at; the text is
// logged when logCaughtException does not deal with it.
void logCaught(const char* unknownText) {
  if (!logCaughtException()) zeltolog(facServer, 3, "%s", unknownText);
}

// The status writer of the server list, installed when the library is loaded.
struct InstallStatusWriter {
  InstallStatusWriter() { server_list_status_writer = &Server::staticStatusInfo; }
} install_status_writer;

}  // namespace

// ---- ServerPrivate ----------------------------------------------------------------

Device* ServerPrivate::takeConnection() {
  // The lock is held from the check of pending to the count of active clients, so a connection
  // moves from one to the other in a single step and mayTerminate cannot see it in neither.
  MutexLocker hold(&mutex);
  // Waits at most one interval and only once. A time-out or an early wake-up returns null, which
  // lets run() look at the HUP signal and the stop flag again.
  if (pending == 0 && !stopped) wake.timedWait(&mutex, gcInterval > 0 ? static_cast<unsigned>(gcInterval) : 1u);
  if (pending == 0 || stopped) return nullptr;
  --pending;
  Device* accepted = nullptr;
  try {
    // The loop saw the connection; one whose client has gone since is not waited for.
    Device::AcceptHandle handle = device->accept_fd(0);
    accepted = new Device(handle);
  } catch (const Zelto::CException& e) {
    // The announcement is already used up, so wakeClient must be told on failure too; otherwise it
    // would sleep out its slice.
    taken.broadcast();
    if (e.getErrno() == ETIMEDOUT) return nullptr;
    throw;
  } catch (...) {
    taken.broadcast();
    throw;
  }
  taken.broadcast();
  ++n_active_clients;
  zeltolog(facServer, 7, "new incoming connection: active connections: %d", n_active_clients);
  return accepted;
}

void ServerPrivate::suspendConnection() {
  MutexLocker hold(&mutex);
  --n_active_clients;
  zeltolog(facServer, 6, "dropping connection: active connections: %d", n_active_clients);
}

// Detaches the array under the lock but waits outside it, because a handler needs the same mutex
// to finish. A second call finds null and 0 and does nothing.
void ServerPrivate::joinHandlers() {
  ClientHandler** old;
  int n;
  {
    MutexLocker hold(&mutex);
    old = handlers;
    n = max_clients;
    handlers = nullptr;
    max_clients = 0;
  }
  for (int i = 0; i < n; ++i) {
    if (old[i] == nullptr) continue;
    if (old[i]->isRunning()) old[i]->wait();
    delete old[i];
  }
  delete[] old;
}

void ServerPrivate::closeDevice() {
  MutexLocker hold(&mutex);
  device->close();
  stopped = true;
  pending = 0;
  // Wakes all waiting handlers, not one, so that each sees stopped and ends.
  wake.broadcast();
}

// ---- Server -----------------------------------------------------------------------

Server::Server() : d_(new ServerPrivate(new Device)) { link(); }

Server::Server(Device* device) : d_(new ServerPrivate(device != nullptr ? device : new Device)) { link(); }

// Puts the server at the head of the list; its own prev stays null, which is how the destructor
// recognises the head.
void Server::link() {
  MutexLocker hold(&server_list_mutex);
  d_->next = server_list;
  if (server_list != nullptr) server_list->d_->prev = this;
  server_list = this;
}

Server::~Server() {
  {
    // Unlinking comes before the delete. staticStatusInfo holds the list mutex for its whole walk,
    // so it never meets a server whose state is gone.
    MutexLocker hold(&server_list_mutex);
    if (d_->prev != nullptr)
      d_->prev->d_->next = d_->next;
    else
      server_list = d_->next;
    if (d_->next != nullptr) d_->next->d_->prev = d_->prev;
  }
  delete d_;
}

void Server::bind(const Address& address, int n) {
  {
    MutexLocker hold(&d_->mutex);
    d_->device->bind(address);
  }
  d_->joinHandlers();
  if (n < 0) n = 0;
  ClientHandler** slots = new ClientHandler*[n];
  // The slots start as null because statusInfo and joinHandlers may see the array before it is
  // filled; both skip null entries.
  for (int i = 0; i < n; ++i) slots[i] = nullptr;
  {
    MutexLocker hold(&d_->mutex);
    d_->handlers = slots;
    d_->max_clients = n;
    d_->stopped = false;
  }
  for (int i = 0; i < n; ++i) {
    // Called without the mutex, so a handler factory may use members of the server that lock it.
    ClientHandler* handler = newClientHandler();
    MutexLocker hold(&d_->mutex);
    slots[i] = handler;
  }
}

void Server::setGCInterval(int ms) {
  MutexLocker hold(&d_->mutex);
  d_->gcInterval = ms;
}

bool Server::mayTerminate() {
  MutexLocker hold(&d_->mutex);
  return d_->n_active_clients == 0;
}

void Server::garbageCollect() {}

// The handlers' statusInfo runs with the server's mutex held. Under staticStatusInfo the list
// mutex is held as well, so the order is list mutex first, then server mutex.
void Server::statusInfo(std::ostream& os) const {
  MutexLocker hold(&d_->mutex);
  os << "server: ";
  d_->device->statusInfo(os);
  os << ", clients: " << d_->n_active_clients;
  for (int i = 0; i < d_->max_clients; ++i)
    if (d_->handlers[i] != nullptr) d_->handlers[i]->statusInfo(os);
  os << "\n";
}

void Server::staticStatusInfo(std::ostream& os) {
  MutexLocker hold(&server_list_mutex);
  for (Server* s = server_list; s != nullptr; s = s->d_->next) s->statusInfo(os);
}

void Server::wakeClient() {
  MutexLocker hold(&d_->mutex);
  // With max_clients 4 and 4 active, the connection is accepted and dropped at once, which takes
  // it off the queue so that poll does not report it again. The exception then ends in
  // listenLoop's catch, is logged, and the loop goes on.
  if (d_->n_active_clients >= d_->max_clients) {
    try {
      Device::AcceptHandle handle = d_->device->accept_fd(0);
      delete new Device(handle);
    } catch (const Zelto::CException& e) {
      if (e.getErrno() != ETIMEDOUT) throw;
    }
    throw Exception(facServer, 3, "Maximal number of active client %d exceeded.", d_->max_clients);
  }
  ++d_->pending;
  d_->wake.signal();
  const unsigned slice = d_->gcInterval > 0 ? static_cast<unsigned>(d_->gcInterval) : 1u;
  // Stays here until a handler has used the announcement; returning earlier would let poll report
  // the same connection again and count it twice. The wait is cut into slices so that a HUP signal
  // is noticed even when no handler answers.
  while (d_->pending > 0) {
    if (getHupSignalCatched() != 0 || d_->stopped) {
      d_->pending = 0;
      break;
    }
    d_->taken.timedWait(&d_->mutex, slice);
    if (d_->pending > 0) d_->wake.signal();
  }
}

void Server::listenLoop() {
  {
    MutexLocker hold(&d_->mutex);
    try {
      // bind must come before each run: the loop joins and drops its handlers at the end, so a
      // second call without a new bind fails here.
      if (d_->handlers == nullptr || d_->max_clients == 0)
        throw Exception(facServer, 3, "Server-socket not bound.");
      d_->stopped = false;
      d_->pending = 0;
      // run() takes this mutex before it reads stopped, so no handler gets further until all have
      // been started.
      for (int i = 0; i < d_->max_clients; ++i) d_->handlers[i]->start();
    } catch (...) {
      Zelto::sendSignal(2);
      throw;
    }
  }
  int backlog;
  int interval;
  {
    MutexLocker hold(&d_->mutex);
    // One fifth of the clients, rounded up: 1 to 5 give 1, 6 gives 2, 12 gives 3.
    backlog = (d_->max_clients + 4) / 5;
    interval = d_->gcInterval;
  }
  bool listening = true;
  try {
    // Under the lock: the status thread reads the device's state through statusInfo.
    MutexLocker hold(&d_->mutex);
    d_->device->listen(backlog);
  } catch (...) {
    logCaught("Unknow ecxeption caught in server loop.");
    d_->closeDevice();
    listening = false;
  }
  for (;;) {
    try {
      {
        MutexLocker hold(&d_->mutex);
        interval = d_->gcInterval;
      }
      zeltolog(facServer, 7, "before poll: timeout = %d", interval);
      int result;
      short events = Device::pollIn;
      if (listening) {
        result = d_->device->poll(&events, interval);
      } else {
        // Without a listening device there is nothing to poll; the sleep paces the rounds while
        // active clients finish.
        Thread::msleep(interval > 0 ? static_cast<unsigned>(interval) : 0u);
        result = 0;
      }
      if (result != 0 && result != 1) throw Exception(facServer, 3, "Invalid return value %d from poll,", result);
      if (result == 1 && listening) {
        if ((events & (Device::pollErr | Device::pollHup)) != 0) {
          zeltolog(facServer, 3, "Error event from poll: %d", events);
          d_->closeDevice();
          listening = false;
        } else if ((events & Device::pollIn) != 0) {
          wakeClient();
        }
      }
      garbageCollect();
    } catch (...) {
      logCaught("Unknow ecxeption caught in server loop.");
    }
    if (listening && getHupSignalCatched() != 0) {
      zeltolog(facServer, 4, "Server loop interrupted by HUP signal.");
      d_->closeDevice();
      listening = false;
    }
    // Ends only when listening has stopped and no client is active. An idle server that still
    // listens clears the stop signal and carries on.
    if (mayTerminate()) {
      if (!listening) break;
      resetStopSignalCatched();
    }
  }
  d_->joinHandlers();
}

// ---- ClientConnection -------------------------------------------------------------

Server::ClientConnection::ClientConnection(Server* server) : d_(server->d_), taken(false) {}

Server::ClientConnection::~ClientConnection() {
  if (taken) d_->suspendConnection();
}

Device* Server::ClientConnection::takeConnection() {
  // A repeated call gives back the previous connection's count first. taken is cleared before the
  // next attempt, so if that throws, the destructor does not subtract a second time.
  if (taken) {
    d_->suspendConnection();
    taken = false;
  }
  Device* device = d_->takeConnection();
  taken = device != nullptr;
  return device;
}

// ---- ClientHandler ----------------------------------------------------------------

ClientHandler::ClientHandler(Server* server) : server_(server) {}

ClientHandler::~ClientHandler() = default;

void ClientHandler::statusInfo(std::ostream&) const {}

void ClientHandler::run() {
  ServerPrivate* d = server_->d_;
  for (;;) {
    if (getHupSignalCatched() != 0) break;
    {
      MutexLocker hold(&d->mutex);
      if (d->stopped) break;
    }
    try {
      // Lives for one round: its destructor lowers the active count when handleConnection returns
      // or throws, before the catch block logs.
      Server::ClientConnection connection(server_);
      Device* device = connection.takeConnection();
      if (device != nullptr) handleConnection(device);
    } catch (...) {
      logCaught("Unknow ecxeption caught in client handler.");
    }
  }
}

}  // namespace Sock
}  // namespace Zelto
