// The job-prefixed log line and the rules every identity text keeps.
#include "jobidentity.h"

#include <stdarg.h>
#include <stdlib.h>

#include <cstdio>

#include "quorjobinfo.h"

namespace Quorvel {

// Checks the texts that name a job and builds log lines led by them: identityTextFault tests each
// text's length, then scans its bytes with hasControlCharacter, while logJob prints the texts
// unchecked.
bool hasControlCharacter(const std::string& text) {
  // With a signed char, a UTF-8 byte such as 0xc3 would be negative and pass for one below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string identityTextFault(const JobIdentity& job) {
  struct Text {
    const char* what;
    const std::string* text;
    size_t limit;
  };
  const Text texts[] = {{"Input unique name", &job.inputUniqueName, kMaxIdentityText},
                        {"Input pretty name", &job.inputPrettyName, kMaxIdentityText},
                        {"Input unique tag", &job.inputUniqueTag, kMaxUniqueTag},
                        {"Stamp", &job.stamp, kMaxIdentityText}};
  // The first fault in table order wins; a stamp of exactly 4096 bytes still passes.
  for (const Text& t : texts) {
    char buf[128];
    if (t.text->size() > t.limit) {
      std::snprintf(buf, sizeof buf, "%s is too long (%zu bytes, at most %zu).", t.what,
                    t.text->size(), t.limit);
      return buf;
    }
    if (hasControlCharacter(*t.text)) {
      std::snprintf(buf, sizeof buf, "%s holds a control character.", t.what);
      return buf;
    }
  }
  return std::string();
}

void logJob(const JobIdentity& job, int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatMessage(format, args);
  va_end(args);
  // The names go in as arguments, so a percent sign in them is never read as a format.
  logJobInfo(priority, "%s(%s;%s): %s", job.inputUniqueName.c_str(),
             job.inputUniqueTag.c_str(), job.stamp.c_str(), text != nullptr ? text : "");
  free(text);
}

}  // namespace Quorvel
