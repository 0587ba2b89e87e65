// The socket library's own log service "zeltosock", its facility bits and the log
// functions bound to it.
#ifndef ZELTOSOCK_ZELTOSOCKLOG_H
#define ZELTOSOCK_ZELTOSOCKLOG_H

#include <cstdarg>

#include "zeltolog.h"
#include "zeltosockexport.h"

namespace Zelto {
namespace Sock {

// Facility bits of the "zeltosock" service.
enum : int {
  facSock = 1,    // "zeltosock": addresses, devices, pipes, the daemon frame
  facTrans = 2,   // "zeltotrans": the transports
  facLoop = 4,    // "zeltoloop": unused
  facServer = 8   // "zeltoserver": the threaded server
};

// The service record (level 6, mask 0 at start) and its facility table.  Read by the
// inline filter without a lock; changed only at start-up.
extern ZELTOSOCK_EXPORT zeltolog_service_st log_service_static;
extern ZELTOSOCK_EXPORT zeltolog_service_st* log_service;
extern ZELTOSOCK_EXPORT const zeltolog_facility_st log_facilities[];

// Log through "zeltosock": the inline filter, then the process sink.  Any thread.
ZELTOSOCK_EXPORT void zeltolog(int facility, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZELTOSOCK_EXPORT void vzeltolog(int facility, int priority, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Applies the "-v"/"-f" (and registry) switches that name "zeltosock" and removes what it
// used from argc/argv.  Start-up only, main thread.
ZELTOSOCK_EXPORT void zeltolog_parse_arg(int* argc, char** argv);

}  // namespace Sock
}  // namespace Zelto

#endif  // ZELTOSOCK_ZELTOSOCKLOG_H
