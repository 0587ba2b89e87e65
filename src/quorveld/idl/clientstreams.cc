// Time-out and retry of the calls on clients' streams, and the cut of outgoing
// connections at stop.
#include "clientstreams.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "quorlog.h"
#include "zeltoevent.h"

namespace Quorvel {

// A live client answers a block of 4 KiB in milliseconds; half a minute leaves room for
// a client that is itself busy or far away, and still gives a worker back to the others
// soon after a client stops answering.  A stop does not wait for it (cutOutgoingConnections).
const unsigned clientCallTimeoutMillis = 30000;

namespace {

// A connection to a client that is gone can sit idle in the ORB's cache; a new client
// that gets the same port then sees the query fail once on it.  One more try takes a
// fresh connection; a few cover several stale ones.
constexpr CORBA::ULong maxQueryRetries = 3;

// The operations of a stream that only report and may be asked again.
bool isQuery(const char* op) {
  static const char* const queries[] = {"getTimestamp", "getStreamSize", "getMimeType",
                                        "getPrettyName", "getUniqueName"};
  if (op == nullptr) return false;
  for (const char* q : queries)
    if (std::strcmp(op, q) == 0) return true;
  return false;
}

CORBA::Boolean retryQuery(void*, CORBA::ULong retries, const CORBA::COMM_FAILURE& e,
                          CORBA::Object_ptr, const char* op) {
  if (retries >= maxQueryRetries || !isQuery(op) || Zelto::getHupSignalCatched() != 0)
    return false;
  zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Client stream: %s failed with %s; trying again.", op,
           e._name());
  return true;
}

// The port of a TCP socket's local or peer address; false for anything else.
bool tcpPort(int fd, bool peer, unsigned& port) {
  sockaddr_storage address;
  socklen_t length = sizeof address;
  std::memset(&address, 0, sizeof address);
  sockaddr* sa = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, sa, &length) : getsockname(fd, sa, &length)) != 0) return false;
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return true;
  }
  return false;
}

bool isStreamSocket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool isListening(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0;
}

// The process's open descriptors that are TCP stream sockets.
std::set<int> tcpSockets() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    unsigned port;
    if (isStreamSocket(static_cast<int>(fd)) && tcpPort(static_cast<int>(fd), false, port))
      fds.insert(static_cast<int>(fd));
  }
  closedir(dir);
  return fds;
}

}  // namespace

void guardClientStream(CORBA::Object_ptr stream) {
  if (CORBA::is_nil(stream)) return;
  omniORB::setClientCallTimeout(stream, clientCallTimeoutMillis);
  omniORB::installCommFailureExceptionHandlerExt(stream, nullptr, retryQuery);
}

void guardClientStreams(const preview::AnnotationSeq& annotations) {
  for (CORBA::ULong i = 0; i < annotations.length(); ++i)
    guardClientStream(annotations[i].stream.in());
}

int cutOutgoingConnections() {
  const std::set<int> fds = tcpSockets();
  std::set<unsigned> listeningPorts;
  for (int fd : fds) {
    unsigned port;
    if (isListening(fd) && tcpPort(fd, false, port)) listeningPorts.insert(port);
  }
  int cut = 0;
  for (int fd : fds) {
    unsigned local;
    unsigned remote;
    if (isListening(fd) || !tcpPort(fd, false, local) || !tcpPort(fd, true, remote)) continue;
    // Accepted connections share the local port of their listening socket.
    if (listeningPorts.count(local) != 0) continue;
    if (shutdown(fd, SHUT_RDWR) == 0) ++cut;
  }
  if (cut > 0)
    zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "Cut %d outgoing connection(s) for the stop.", cut);
  return cut;
}

}  // namespace Quorvel
