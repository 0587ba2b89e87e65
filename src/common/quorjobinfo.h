// The job-information log: the latest job messages of a daemon, kept in a fixed ring
// in memory so that the status text can show them beside the log file.
#ifndef COMMON_QUORJOBINFO_H
#define COMMON_QUORJOBINFO_H

#include <stdarg.h>

#include <ostream>

namespace Quorvel {

// A malloc'ed text formatted from `format` and `args` (the caller frees it with free),
// or null when memory runs out or the text cannot be formatted.  `args` is not consumed:
// every attempt works on its own copy.
char* formatMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Logs the message through the product service (facility quorveld, the filter applies)
// and records it in the ring whatever the filter decided.  Safe from any thread; takes
// the job-information mutex after the log line is written.
void logJobInfo(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Discards every record and makes a ring of `n` slots (none for 0).  Safe from any
// thread.
void setJobInfoSize(unsigned n);

// Writes "***** Latest job information" and then one line per recorded message, oldest
// first: local time "%Y-%m-%dT%H:%M:%S", a blank, ERROR/WARN/INFO, a blank, the text.
// Safe from any thread; writes to `out` under the job-information mutex.
void printJobInfo(std::ostream& out);

}  // namespace Quorvel

#endif  // COMMON_QUORJOBINFO_H
