// The download job and the entry through which a download holder starts it.
#include "downloadjob.h"

#include <exception>

#include "jobfailure.h"

namespace Quorvel {

// The base class needs its identity before any member exists, so the static identityOf builds it
// from the arguments alone. The holder is created afterwards; nothing is read from the stream
// until run.
VEKTDownloadJob::VEKTDownloadJob(preview::IMimeInputStream_ptr stream,
                                 const std::string& uniqueName, const std::string& prettyName,
                                 double timestamp)
    : RendererJob(identityOf(uniqueName, prettyName, timestamp)),
      holder(new VEKTMimeStreamDataHolder(stream)) {}

VEKTDownloadJob::~VEKTDownloadJob() = default;

JobIdentity VEKTDownloadJob::identityOf(const std::string& uniqueName,
                                        const std::string& prettyName, double timestamp) {
  JobIdentity identity;
  identity.inputUniqueName = uniqueName;
  identity.inputPrettyName = prettyName;
  identity.inputUniqueTag = uniqueName;
  identity.inputTimestamp = timestamp;
  identity.resultKind = ResultKind::kDownload;
  return identity;
}

Ref<VEKTRendererCacheEntry> VEKTDownloadJob::download(preview::IMimeInputStream_ptr stream,
                                                      Zelto::Mutex* workerMutex,
                                                      RendererJob* parent) {
  // These three remote calls happen before there is a job, so an exception from one goes straight
  // to the caller and never passes through the status handling in run. The String_var objects free
  // the returned strings.
  CORBA::String_var uniqueName = stream->getUniqueName();
  CORBA::String_var prettyName = stream->getPrettyName();
  const double timestamp = stream->getTimestamp();
  return runJob(makeRef<VEKTDownloadJob>(stream, uniqueName.in(), prettyName.in(), timestamp),
                workerMutex, parent);
}

void VEKTDownloadJob::run(Zelto::Mutex* workerMutex) {
  try {
    holder->fetch(getWorkerIndex(), -1, workerMutex, this);
    // Reached only when fetch returned normally, so a partly copied stream is not cached. It stays
    // inside the try block so that a failure to cache also becomes a job status.
    cacheResult();
  } catch (...) {
    // Must be called inside the handler, because it takes no exception argument and works on the
    // one being handled.
    JobFailure failure = currentJobFailure(getJobIdentity(), ExceptionLadder::kTransfer);
    if (failure.clientLost) markClientLost();
    setStatus(failure.status, failure.message.c_str());
  }
}

std::string VEKTDownloadJob::getMimeType() { return holder ? holder->getMimeType() : std::string(); }

void VEKTDownloadJob::releaseInputs() {
  if (holder) holder->releaseFile();
}

}  // namespace Quorvel
