// The download job and the entry through which a download holder starts it.
#include "downloadjob.h"

#include <exception>

#include "quorjobinfo.h"

namespace Quorvel {

VEKTDownloadJob::VEKTDownloadJob(preview::IMimeInputStream_ptr stream,
                                 const std::string& uniqueName, const std::string& prettyName,
                                 double timestamp)
    : RendererJob(uniqueName, prettyName, uniqueName, std::string(), timestamp),
      holder(new VEKTMimeStreamDataHolder(stream)) {}

VEKTDownloadJob::~VEKTDownloadJob() = default;

Ref<VEKTRendererCacheEntry> VEKTDownloadJob::download(preview::IMimeInputStream_ptr stream,
                                                      Zelto::Mutex* workerMutex,
                                                      RendererJob* parent) {
  CORBA::String_var uniqueName = stream->getUniqueName();
  CORBA::String_var prettyName = stream->getPrettyName();
  const double timestamp = stream->getTimestamp();
  return runJob(new VEKTDownloadJob(stream, uniqueName.in(), prettyName.in(), timestamp),
                workerMutex, parent);
}

void VEKTDownloadJob::run(Zelto::Mutex* workerMutex) {
  const char* u = getInputUniqueName().c_str();
  const char* t = getInputUniqueTag().c_str();
  const char* s = getStamp().c_str();
  try {
    holder->fetch(getWorkerIndex(), -1, workerMutex, this);
    cacheResult();
  } catch (const CORBA::Exception& e) {
    logJobInfo(3, "%s(%s;%s): Caught %s.", u, t, s, e._name());
    setStatus(statusIoError, e._name());
  } catch (const std::exception& e) {
    logJobInfo(3, "%s(%s;%s): %s", u, t, s, e.what());
    setStatus(statusIoError, e.what());
  } catch (...) {
    logJobInfo(3, "%s(%s;%s): Caught unknown exception.", u, t, s);
    setStatus(statusIoError, "Caught unknown exception.");
  }
}

std::string VEKTDownloadJob::getMimeType() { return holder ? holder->getMimeType() : std::string(); }

void VEKTDownloadJob::releaseInputs() {
  if (holder) holder->releaseFile();
}

}  // namespace Quorvel
