// The product's exceptions: Zelto exceptions bound to the product log service "quor".
// Nearly everything both daemons throw is one of these, thrown by value.
#ifndef COMMON_QUOREXCEPTION_H
#define COMMON_QUOREXCEPTION_H

#include <stdarg.h>

#include "zeltoexception.h"
#include "zeltolog.h"

namespace Quorvel {

class Exception : public Zelto::Exception {
 public:
  // Logs through the product service with `facility` and `priority`; the message is
  // formatted from `format`.  Never throws while building the message.
  Exception(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // An exception of `service` without a message, for classes that append their own.
  Exception(zeltolog_service_st* service, int facility, int priority);

  ~Exception() override;
};

class CException : public Zelto::CException {
 public:
  // Takes the calling thread's last system error (errno) at construction; the message
  // is `format` followed by ": ", the system's text of the error and ".".
  CException(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // The same with the given system error number.
  CException(int facility, int priority, int error, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  ~CException() override;
};

}  // namespace Quorvel

#endif  // COMMON_QUOREXCEPTION_H
