// Exceptions of the base library and its log service.  Every error the libraries and
// programs raise themselves is a Zelto::Exception (or derived) that carries the log
// service, facility and priority it is written with, and a printf-formatted message.
#ifndef ZELTOBASE_ZELTOEXCEPTION_H
#define ZELTOBASE_ZELTOEXCEPTION_H

#include <cstdarg>
#include <exception>

#include "zeltobaseexport.h"
#include "zeltolog.h"

namespace Zelto {

// Facility bits of the base library's service (names in log_facilities).
enum : int {
  facStdCxx = 1,  // "zeltostdc++": wrapped std::exceptions, options, conversions
  facLibc = 2,    // "zeltolibc": signals, memory reserve, files, pipes, processes
  facThread = 4,  // "zeltothread": threads, mutexes, wait conditions, file mutex
  facCache = 8,   // "zeltocache": the object cache
  facApp = 16     // "zeltoapp": free for applications
};

// The error number with which every interrupted wait ends (see isInterrupt()).
enum : int { errInterrupt = 10004 };

// The base library's log service "zeltobase" (level 6, mask 0 at start) and its facility
// table.  log_service points at log_service_static.  Read by the filter without a lock.
extern ZELTOBASE_EXPORT zeltolog_service_st log_service_static;
extern ZELTOBASE_EXPORT zeltolog_service_st* log_service;
extern ZELTOBASE_EXPORT const zeltolog_facility_st log_facilities[];

// Log through the base library's service: the inline filter, then the process sink.
// Safe from any thread.
ZELTOBASE_EXPORT void zeltolog(int facility, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZELTOBASE_EXPORT void vzeltolog(int facility, int priority, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Applies the "-v"/"-f" switches (and registry switches) that name the base library's
// service and removes what it used from argc/argv.  Start-up only, main thread.
ZELTOBASE_EXPORT void zeltolog_parse_arg(int* argc, char** argv);

// Root of the system's own exceptions.  Thrown by value, caught by reference.  Not
// thread-safe: an exception belongs to the thread that holds it.  Building a message
// never throws; lack of memory leaves a shorter message or none.
class ZELTOBASE_EXPORT Exception : public std::exception {
 public:
  // No message; derived classes of other libraries append their own.
  Exception(zeltolog_service_st* service, int facility, int priority);
  // Service = log_service, message = the formatted text.
  Exception(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Service = log_service, facility 1, priority 3, "Caught std::exception: %s.".
  explicit Exception(const std::exception& e);
  // Copies service, facility, priority and the message (its own copy).
  Exception(const Exception& other);
  // Frees the present message first; self-assignment changes nothing.
  Exception& operator=(const Exception& other);
  ~Exception() override;

  zeltolog_service_st* getService() const { return service_; }
  int getFacility() const { return facility_; }
  int getPriority() const { return priority_; }

  // The message, or "(null message; out of memory)" when there is none.  Valid while the
  // exception lives and is not appended to.
  const char* what() const noexcept override;

  // Writes what() through the filter of the exception's own service.
  virtual void log() const;
  // Writes "Caught std::exception: %s." with e.what() (base service, facility 1, prio 3).
  static void log(const std::exception& e);

  // Appends formatted text to the message.  Never throws.
  void appendMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void appendMessageV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

 protected:
  zeltolog_service_st* service_;
  int facility_;
  int priority_;
  char* message_;  // malloc'ed, owned; null when there is none
};

// An Exception with a system error number (errno, or a library number such as 10004)
// and the system's text for it.
class ZELTOBASE_EXPORT CException : public Exception {
 public:
  // No message, the given error number.
  CException(zeltolog_service_st* service, int facility, int priority, int error);
  // No message, error = the calling thread's errno at construction.
  CException(zeltolog_service_st* service, int facility, int priority);
  // Service = log_service; message = the formatted text, ": ", the system text, ".".
  CException(int facility, int priority, int error, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // The same with error = the calling thread's errno (read before anything else).
  CException(int facility, int priority, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  CException(const CException& other);
  CException& operator=(const CException& other);
  ~CException() override;

  // The low 16 bits of the error number.
  unsigned getErrno() const { return static_cast<unsigned>(error_) & 0xffffu; }
  // The system text of the error number; null before the first appendCMessage and for a
  // number the system has no text for.
  const char* getStrError() const { return strError_; }
  // True when the low 16 bits of the error number are 10004: an interrupted wait.
  virtual bool isInterrupt() const;

  // Appends the formatted text, then ": %s." with the system text (for a number without
  // one: "Unknown error <n>").  Never throws.
  void appendCMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void appendCMessageV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

 protected:
  int error_;
  char* strError_;  // malloc'ed, owned; null until looked up or when the system has none
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOEXCEPTION_H
