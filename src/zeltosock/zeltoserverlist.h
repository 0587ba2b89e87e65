// The process-wide list of servers whose status the daemon's status text includes.  The
// threaded server links its objects in and installs the writer; the daemon frame only
// calls it.
#ifndef ZELTOSOCK_ZELTOSERVERLIST_H
#define ZELTOSOCK_ZELTOSERVERLIST_H

#include <ostream>

#include "zeltomutex.h"
#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

class Server;

extern ZELTOSOCK_EXPORT Zelto::Mutex server_list_mutex;
// Head of the list (newest first).
extern ZELTOSOCK_EXPORT Server* server_list GUARDED_BY(server_list_mutex);

// Writes the status of every listed server, newest first; installed by the server
// unit (null: nothing to write).  Called without the list mutex held.
extern ZELTOSOCK_EXPORT void (*server_list_status_writer)(std::ostream& os);

// Writes the servers' status through the installed writer; nothing when none is
// installed.  Safe from any thread.
ZELTOSOCK_EXPORT void writeServerListStatus(std::ostream& os);

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSERVERLIST_H
