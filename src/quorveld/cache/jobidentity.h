// The identity of a job's input, under which the job is shared and its result cached,
// and the one log line format that names a job by it.
#ifndef QUORVELD_CACHE_JOBIDENTITY_H
#define QUORVELD_CACHE_JOBIDENTITY_H

#include <cstddef>
#include <string>

#include "zeltolog.h"

namespace Quorvel {

// What travels with every job from the request to the cache: the input's unique and
// pretty name, the job's unique tag (its parameters), the stamp, and the input's
// timestamp.  A plain value; a new job adds its own options, not fields here.
struct JobIdentity {
  std::string inputUniqueName;
  std::string inputPrettyName;
  std::string inputUniqueTag;
  std::string stamp;
  double inputTimestamp = 0.0;
};

// True when the four texts of `a` and `b` are equal (the timestamps may differ).
inline bool sameIdentityTexts(const JobIdentity& a, const JobIdentity& b) {
  return a.inputUniqueName == b.inputUniqueName && a.inputPrettyName == b.inputPrettyName &&
         a.inputUniqueTag == b.inputUniqueTag && a.stamp == b.stamp;
}

// Longest input unique name, input pretty name and stamp a request may bring.  A unique
// name is an identifier or a path and a pretty name a file name, both far below this;
// the bound keeps what one request writes into the log, the job-information ring and
// the manifest small (a 120 KB name was once taken as it came).
constexpr size_t kMaxIdentityText = 4096;
// Longest input unique tag: it is made by the daemon from the parameters, but carries
// one clause per annotation with that annotation stream's two names and its colour.
constexpr size_t kMaxUniqueTag = 65536;

// True when `text` holds a byte below 0x20 or DEL: such a byte could end or forge a
// line of a manifest or a log line.
bool hasControlCharacter(const std::string& text);

// Why the four texts of `job` cannot be taken ("Input unique name holds a control
// character.", "Stamp is too long (5000 bytes, at most 4096)."), or empty when all can.
std::string identityTextFault(const JobIdentity& job);

// Logs "<unique name>(<unique tag>;<stamp>): " followed by the formatted text through
// the job-information log (facility quorveld) at `priority` (ZELTOLOG_ERROR, …).  Safe
// from any thread.
void logJob(const JobIdentity& job, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_JOBIDENTITY_H
