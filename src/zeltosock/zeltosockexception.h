// Exceptions of the socket library.  They log through the base library's service
// "zeltobase" (its level and mask decide) while carrying a "zeltosock" facility bit.
#ifndef ZELTOSOCK_ZELTOSOCKEXCEPTION_H
#define ZELTOSOCK_ZELTOSOCKEXCEPTION_H

#include <cstdarg>

#include "zeltoexception.h"
#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// A plain error of the library.  Thrown by value, caught by reference.
class ZELTOSOCK_EXPORT Exception : public Zelto::Exception {
 public:
  // Base service "zeltobase", the facility and priority, the formatted message.
  Exception(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // The given service, no message (for derived classes that append their own).
  Exception(zeltolog_service_st* service, int facility, int priority);
};

// An error with a system error number (errno, a resolver code, or 10004 for an
// interrupted wait).  The message reads "<text>: <system text>.".
class ZELTOSOCK_EXPORT CException : public Zelto::CException {
 public:
  CException(int facility, int priority, int error, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // The error number is the calling thread's errno, read before anything else.
  CException(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // For numbers that are not errno values (resolver codes): the message reads
  // "<text>: <systemText>." with the given system text.
  struct SystemText {
    const char* text;
  };
  CException(int facility, int priority, int error, SystemText systemText, const char* format,
             ...) __attribute__((format(printf, 6, 7)));
};

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSOCKEXCEPTION_H
