// The process-wide server list and the hook through which its status is written.
#include "zeltoserverlist.h"

namespace Zelto {
namespace Sock {

Server* server_list = nullptr;
Zelto::Mutex server_list_mutex;
void (*server_list_status_writer)(std::ostream& os) = nullptr;

void writeServerListStatus(std::ostream& os) {
  if (server_list_status_writer != nullptr) server_list_status_writer(os);
}

}  // namespace Sock
}  // namespace Zelto
