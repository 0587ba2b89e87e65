// Exceptions of the socket library: the base classes bound to the base library's service.
#include "zeltosockexception.h"

#include <cerrno>

namespace Zelto {
namespace Sock {

// The message is appended in the body because the base must exist first. Zelto::log_service is
// spelled out since Sock has a log_service of its own.
Exception::Exception(int facility, int priority, const char* format, ...)
    : Zelto::Exception(Zelto::log_service, facility, priority) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

Exception::Exception(zeltolog_service_st* service, int facility, int priority)
    : Zelto::Exception(service, facility, priority) {}

CException::CException(int facility, int priority, int error, const char* format, ...)
    : Zelto::CException(Zelto::log_service, facility, priority, error) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

// errno is read while the base is built, before the body formats the message, because formatting
// may itself change errno.
CException::CException(int facility, int priority, const char* format, ...)
    : Zelto::CException(Zelto::log_service, facility, priority, errno) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

// Uses appendMessageV, not appendCMessageV, so the number is never looked up as an errno; "lookup
// %s" with "db" and text "no such name" gives "lookup db: no such name."
CException::CException(int facility, int priority, int error, SystemText systemText,
                       const char* format, ...)
    : Zelto::CException(Zelto::log_service, facility, priority, error) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
  appendMessage(": %s.", systemText.text != nullptr ? systemText.text : "unknown error");
}

}  // namespace Sock
}  // namespace Zelto
