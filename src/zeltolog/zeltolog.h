/* Logging interface shared by every library and program: service records with a level
 * and a facility mask, an inline filter that runs in the caller, and one process-wide
 * sink writing lines to standard error or to a rotating log file.  Usable from C. */
#ifndef ZELTOLOG_ZELTOLOG_H
#define ZELTOLOG_ZELTOLOG_H

#include <stdarg.h>
#include <stdint.h>

/* The library builds with hidden visibility; what the programs call carries this. */
#define ZELTOLOG_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* One named facility of a service; a table of them ends with an entry whose name is
 * null. */
typedef struct zeltolog_facility_st {
  const char* name;
  uint32_t bit;
} zeltolog_facility_st;

/* The log record of one library or program, defined statically by its owner.  The
 * filter reads it without a lock; level and mask change only during start-up. */
typedef struct zeltolog_service_st {
  const char* name;                       /* registry key below SOFTWARE, "-v" item */
  uint32_t facility_mask;                 /* facilities written whatever the priority */
  int32_t level;                          /* highest priority number that is written */
  const zeltolog_facility_st* facilities; /* null-name terminated table */
} zeltolog_service_st;

/* Priorities, syslog numbering. */
enum {
  ZELTOLOG_EMERG = 0,
  ZELTOLOG_ALERT = 1,
  ZELTOLOG_CRIT = 2,
  ZELTOLOG_ERROR = 3,
  ZELTOLOG_WARN = 4,
  ZELTOLOG_NOTICE = 5,
  ZELTOLOG_INFO = 6,
  ZELTOLOG_DEBUG = 7
};

/* Takes "--stderr", "--syslog" and "--stderr-plain" out of the arguments and selects the
 * sink: mode 0 standard error with time prefix, 1 the log file "<dir>/<ident>.log",
 * 2 standard error without prefix; the last switch found wins over `mode`.  `ident` is
 * kept, not copied, and must outlive the log.  Call once on the main thread before other
 * threads log.  argc/argv may be null. */
ZELTOLOG_EXPORT void zeltolog_init(int mode, const char* ident, int* argc, char** argv);

/* The sink mode a word selects when zeltolog_init finds it among the arguments (0
 * "--stderr", 1 "--syslog", 2 "--stderr-plain"); -1 for any other word. */
ZELTOLOG_EXPORT int zeltolog_sink_switch(const char* word);

/* Sets the log directory to a copy of `dir` (null forgets it).  Call before
 * zeltolog_init, on the main thread. */
ZELTOLOG_EXPORT void zeltolog_set_log_path(const char* dir);

/* Applies the registry facility switches of `service` (key SOFTWARE\<name>, REG_DWORD
 * values named after facilities, non-zero enables) and the command-line switches
 * "-v <services>" and "-f <facilities>", removing what it used up from the arguments.
 * Start-up only, on the main thread. */
ZELTOLOG_EXPORT void zeltolog_parse_arg(zeltolog_service_st* service, int* argc, char** argv);

/* Writes one line through the current sink without filtering; safe from any thread.
 * Callers go through vzeltolog/zeltolog below. */
ZELTOLOG_EXPORT void vzeltolog_impl(int priority, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

/* Ends file logging: closes the log file and forgets the log directory.  Lines written
 * afterwards go to standard error. */
ZELTOLOG_EXPORT void zeltolog_closelog(void);

/* The filter: writes when `priority` is at most the service's level or `facility` shares
 * a bit with its mask.  Costs two comparisons when the message is suppressed. */
static inline void vzeltolog(zeltolog_service_st* service, int facility, int priority,
                             const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
static inline void vzeltolog(zeltolog_service_st* service, int facility, int priority,
                             const char* format, va_list args) {
  if (service->level >= priority || (service->facility_mask & (uint32_t)facility) != 0)
    vzeltolog_impl(priority, format, args);
}

static inline void zeltolog(zeltolog_service_st* service, int facility, int priority,
                            const char* format, ...) __attribute__((format(printf, 4, 5)));
static inline void zeltolog(zeltolog_service_st* service, int facility, int priority,
                            const char* format, ...) {
  if (service->level >= priority || (service->facility_mask & (uint32_t)facility) != 0) {
    va_list args;
    va_start(args, format);
    vzeltolog_impl(priority, format, args);
    va_end(args);
  }
}

#ifdef __cplusplus
}
#endif

#endif /* ZELTOLOG_ZELTOLOG_H */
