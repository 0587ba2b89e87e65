// The job-information ring: one process-wide ring of records under one mutex.
#include "quorjobinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "quorlog.h"
#include "zeltomutex.h"

namespace Quorvel {

namespace {

// One record of the ring; a null text is an empty slot.
struct JobInfoEntry {
  JobInfoEntry() = default;
  // The entry owns its text, so a copied entry would free the same text twice.
  JobInfoEntry(const JobInfoEntry&) = delete;
  JobInfoEntry& operator=(const JobInfoEntry&) = delete;
  ~JobInfoEntry() { std::free(text); }

  int64_t time = 0;
  int priority = 0;
  char* text = nullptr;
};

Zelto::Mutex jobInfoMutex;
// A capacity of 0 means there is no ring: ring is then null and must not be indexed.
uint32_t capacity GUARDED_BY(jobInfoMutex) = 0;
JobInfoEntry* ring PT_GUARDED_BY(jobInfoMutex) GUARDED_BY(jobInfoMutex) = nullptr;
// The slot the next message goes into, which holds the oldest record once the ring is full.
uint32_t next GUARDED_BY(jobInfoMutex) = 0;

const char* priorityWord(int priority) {
  switch (priority) {
    case 3:
      return "ERROR";
    case 4:
      return "WARN";
    default:
      return "INFO";
  }
}

}  // namespace

char* formatMessage(const char* format, va_list args) {
  size_t size = 1024;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (!buffer) return nullptr;
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, size, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < size) return buffer;
    // A negative result is an encoding error here, not truncation: more room would
    // never help, so the text is given up instead of growing without end.
    if (n < 0) break;
    // The result leaves out the NUL: a text of 1500 bytes gets 1501, and the second pass fits.
    size = static_cast<size_t>(n) + 1;
    char* grown = static_cast<char*>(std::realloc(buffer, size));
    // A failed realloc leaves the old buffer allocated, so it is still freed below.
    if (!grown) break;
    buffer = grown;
  }
  std::free(buffer);
  return nullptr;
}

void logJobInfo(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  {
    // Logging uses up its argument list, and args is needed again for the ring.
    va_list logArgs;
    va_copy(logArgs, args);
    ::vzeltolog(log_service, quorveld, priority, format, logArgs);
    va_end(logArgs);
  }
  {
    Zelto::MutexLocker lock(&jobInfoMutex);
    if (capacity != 0) {
      JobInfoEntry& entry = ring[next];
      std::free(entry.text);
      entry.time = static_cast<int64_t>(std::time(nullptr));
      entry.priority = priority;
      // A null result leaves the slot empty; printJobInfo skips it, but next still moves on.
      entry.text = formatMessage(format, args);
      next = (next + 1) % capacity;
    }
  }
  va_end(args);
}

void setJobInfoSize(unsigned n) {
  Zelto::MutexLocker lock(&jobInfoMutex);
  delete[] ring;
  // The empty state is set before the allocation, so if new throws, no dangling ring stays behind.
  ring = nullptr;
  next = 0;
  capacity = 0;
  if (n > 0) {
    ring = new JobInfoEntry[n];
    capacity = n;
  }
}

void printJobInfo(std::ostream& out) {
  out << "***** Latest job information" << std::endl;
  Zelto::MutexLocker lock(&jobInfoMutex);
  for (uint32_t i = 0; i < capacity; ++i) {
    // Starting at next gives oldest first: with capacity 4 and next 2, the slots are read as 2, 3,
    // 0, 1.
    const JobInfoEntry& entry = ring[(next + i) % capacity];
    if (!entry.text) continue;
    char when[32];
    time_t t = static_cast<time_t>(entry.time);
    struct tm local;
    if (!localtime_r(&t, &local) || std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
      // A time that cannot be converted is printed as its plain number of seconds.
      std::snprintf(when, sizeof when, "%lld", static_cast<long long>(entry.time));
    }
    out << when << ' ' << priorityWord(entry.priority) << ' ' << entry.text << std::endl;
  }
}

}  // namespace Quorvel
