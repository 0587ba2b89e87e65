// The product log service "quor" that both daemons log through: its record, its
// facility table and the two functions bound to it.
#ifndef COMMON_QUORLOG_H
#define COMMON_QUORLOG_H

#include <stdarg.h>

#include "zeltolog.h"

namespace Quorvel {

// Facility bits of the product service.
constexpr int quorvelcorba = 0x1;    // CORBA layer: naming, ORB thread, result streams
constexpr int quorvelstream = 0x2;   // input streams of the rendering daemon
constexpr int quorvelvekt = 0x4;     // messages of the rendering library
constexpr int quorvelpng = 0x8;      // PNG files and comparisons
constexpr int quorveld = 0x10;       // daemon and job messages; the office supervisor
constexpr int quorvelc = 0x20;       // reserved, unused
constexpr int quorvelfft = 0x40;     // the FFT image
constexpr int quorvelgs = 0x80;      // the Ghostscript runner
constexpr int quorvelsvg = 0x100;    // reserved, unused

// The service record (name "quor", mask 0, level 6) and the pointer every product log
// call and product exception passes.  Written only by zeltolog_parse_arg at start-up.
extern zeltolog_service_st log_service_static;
extern zeltolog_service_st* log_service;

// The facility table of the service, ended by an entry with a null name.
extern const zeltolog_facility_st log_facilities[];

// Writes the message through the product service when its priority is at most the
// service's level or its facility is switched on.  Safe from any thread.
inline void zeltolog(int facility, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline void zeltolog(int facility, int priority, const char* format, ...) {
  if (log_service->level >= priority ||
      (log_service->facility_mask & static_cast<uint32_t>(facility)) != 0) {
    va_list args;
    va_start(args, format);
    vzeltolog_impl(priority, format, args);
    va_end(args);
  }
}

// Applies the registry (SOFTWARE\quor) and command-line ("-v", "-f") switches of the
// product service and removes the used switches from the arguments.  Call once at
// start-up on the main thread, right after zeltolog_init.
void zeltolog_parse_arg(int* argc, char** argv);

}  // namespace Quorvel

#endif  // COMMON_QUORLOG_H
