// Helpers shared by the socket library's source units: the exception logger of
// destructors and status writers, and the whole-buffer write of its small files.
#include "zeltosock/zeltosockutil.h"

#include <cerrno>
#include <exception>
#include <unistd.h>

#include "zeltoexception.h"

namespace Zelto {
namespace Sock {

bool logCaughtException() {
  try {
    throw;
  } catch (const Zelto::Exception& e) {
    e.log();
  } catch (const std::exception& e) {
    Zelto::Exception::log(e);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace Sock
}  // namespace Zelto
