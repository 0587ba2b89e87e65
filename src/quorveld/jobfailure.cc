// The exception ladder of the jobs: rethrows the exception being handled and sorts it.
#include "jobfailure.h"

#include <cstring>
#include <exception>

#include "preview.hh"
#include "rendererjob.h"
#include "vektrenderercache.h"
#include "zeltoexception.h"

namespace Quorvel {

namespace {

// Failures of the remote object itself, as opposed to an answer it gave.
bool isLostObject(const CORBA::Exception& e) {
  return dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr ||
         dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e) != nullptr;
}

JobFailure corbaFailure(const JobIdentity& job, const CORBA::Exception& e,
                        ExceptionLadder ladder) {
  if (ladder == ExceptionLadder::kRender) {
    if (const auto* drm = dynamic_cast<const preview::DRMError*>(&e)) {
      logJob(job, ZELTOLOG_ERROR, "Caught DRMError: %s", drm->message.in());
      return {RendererJob::statusDrmError, drm->message.in()};
    }
    if (const auto* io = dynamic_cast<const preview::IOError*>(&e)) {
      logJob(job, ZELTOLOG_ERROR, "Caught IOError: %s.", io->message.in());
      return {RendererJob::statusIoError, io->message.in()};
    }
    if (dynamic_cast<const preview::Timeout*>(&e) != nullptr) {
      logJob(job, ZELTOLOG_ERROR, "Caught Timeout.");
      return {RendererJob::statusTimeout, "Timeout in subjob."};
    }
  }
  logJob(job, ZELTOLOG_ERROR, "Caught %s.", e._name());
  return {RendererJob::statusIoError, e._name(), isLostObject(e)};
}

// What the client is told of a full disk or an exhausted quota: the file's path is the
// server's own and stays in the log.
std::string diskFullText(int error) {
  return std::string("Disk full writing the result: ") + std::strerror(error) + ".";
}

JobFailure unknownFailure(const JobIdentity& job) {
  logJob(job, ZELTOLOG_ERROR, "Caught unknown exception.");
  return {RendererJob::statusIoError, "Caught unknown exception."};
}

}  // namespace

JobFailure currentJobFailure(const JobIdentity& job, ExceptionLadder ladder) {
  try {
    throw;
  } catch (const CORBA::Exception& e) {
    if (ladder == ExceptionLadder::kStandard) return unknownFailure(job);
    return corbaFailure(job, e, ladder);
  } catch (const Zelto::CException& e) {
    logJob(job, ZELTOLOG_ERROR, "%s", e.what());
    const int error = static_cast<int>(e.getErrno());
    if (VEKTRendererCache::isDiskFullError(error)) return {RendererJob::statusIoError, diskFullText(error)};
    return {RendererJob::statusIoError, e.what()};
  } catch (const std::exception& e) {
    logJob(job, ZELTOLOG_ERROR, "%s", e.what());
    return {RendererJob::statusIoError, e.what()};
  } catch (...) {
    return unknownFailure(job);
  }
}

JobFailure diskFullFailure(const JobIdentity& job, const std::string& path, int error) {
  try {
    VEKTRendererCache::throwDiskFull(path, error);
  } catch (...) {
    return currentJobFailure(job, ExceptionLadder::kStandard);
  }
}

}  // namespace Quorvel
