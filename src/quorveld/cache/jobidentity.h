// The identity of a job's input, under which the job is shared and its result cached,
// and the one log line format that names a job by it.
#ifndef QUORVELD_CACHE_JOBIDENTITY_H
#define QUORVELD_CACHE_JOBIDENTITY_H

#include <string>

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

// Logs "<unique name>(<unique tag>;<stamp>): " followed by the formatted text through
// the job-information log (facility quorveld).  Safe from any thread.
void logJob(const JobIdentity& job, int priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_JOBIDENTITY_H
