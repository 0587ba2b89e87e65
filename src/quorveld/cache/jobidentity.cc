// The job-prefixed log line.
#include "jobidentity.h"

#include <stdarg.h>
#include <stdlib.h>

#include "quorjobinfo.h"

namespace Quorvel {

void logJob(const JobIdentity& job, int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatMessage(format, args);
  va_end(args);
  logJobInfo(priority, "%s(%s;%s): %s", job.inputUniqueName.c_str(),
             job.inputUniqueTag.c_str(), job.stamp.c_str(), text != nullptr ? text : "");
  free(text);
}

}  // namespace Quorvel
