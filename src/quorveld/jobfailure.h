// The one place that turns the exception a job's run is handling into the job's final
// status and message, with the job-prefixed log line that records it.
#ifndef QUORVELD_JOBFAILURE_H
#define QUORVELD_JOBFAILURE_H

#include <cerrno>
#include <string>

#include "jobidentity.h"

namespace Quorvel {

// Which exceptions a job tells apart when its run fails.
enum class ExceptionLadder {
  // preview::DRMError, IOError and Timeout by kind, any other CORBA exception by its
  // name, standard exceptions by their text (the render jobs).
  kRender,
  // Every CORBA exception, the preview ones included, by its name; standard exceptions
  // by their text (jobs that copy a client's stream).
  kTransfer,
  // Standard exceptions by their text; anything else is unknown (jobs that call no
  // remote object).
  kStandard,
};

// The final status (a RendererJob::Status) and message a failure becomes.
struct JobFailure {
  int status;
  std::string message;
  // True when a client's stream failed because its connection broke, it could not be
  // reached or its object is gone (COMM_FAILURE, TRANSIENT, OBJECT_NOT_EXIST): the
  // failure belongs to the request that brought that stream (RendererJob::markClientLost).
  bool clientLost = false;
};

// Call only inside a catch handler.  Logs the exception being handled at priority 3
// with the prefix of `job` and returns what it becomes under `ladder`.  An exception
// with the error number of a full disk or an exhausted quota becomes "Disk full writing
// the result: " and the system's text for the number, without the server's paths its
// own text names (those stay in the log).  Never throws.
JobFailure currentJobFailure(const JobIdentity& job, ExceptionLadder ladder);

// Logs with the prefix of `job` the failure of a full disk while `path` was written
// ("Disk full writing file <path>: No space left on device.") and returns it as the
// client is told it (status 5, "Disk full writing the result: No space left on
// device.").  `error` is ENOSPC or EDQUOT, the number the write failed with.  Never
// throws.
JobFailure diskFullFailure(const JobIdentity& job, const std::string& path, int error = ENOSPC);

}  // namespace Quorvel

#endif  // QUORVELD_JOBFAILURE_H
