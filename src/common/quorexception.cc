// Constructors of the product exceptions: the base part is bound to the product log
// service, then the message is appended by the base's formatter.
#include "quorexception.h"

#include "quorlog.h"

namespace Quorvel {

Exception::Exception(int facility, int priority, const char* format, ...)
    : Zelto::Exception(log_service, facility, priority) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

Exception::Exception(zeltolog_service_st* service, int facility, int priority)
    : Zelto::Exception(service, facility, priority) {}

Exception::~Exception() = default;

CException::CException(int facility, int priority, const char* format, ...)
    : Zelto::CException(log_service, facility, priority) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

CException::CException(int facility, int priority, int error, const char* format, ...)
    : Zelto::CException(log_service, facility, priority, error) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

CException::~CException() = default;

}  // namespace Quorvel
