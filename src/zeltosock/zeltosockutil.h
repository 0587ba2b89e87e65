// A small helper the socket library's source units share: logging the exception being
// handled.  Not part of the library's interface.
#ifndef ZELTOSOCK_ZELTOSOCKUTIL_H
#define ZELTOSOCK_ZELTOSOCKUTIL_H

#include <string>

namespace Zelto {
namespace Sock {

// Logs the exception being handled when it is a Zelto::Exception (through its own
// service) or a std::exception, and returns true; returns false, logging nothing, for
// anything else.  Call only inside a catch block.  Never throws.
bool logCaughtException();

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSOCKUTIL_H
