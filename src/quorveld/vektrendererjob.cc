// The vekt job's run step, its failure handling, its holders and its reader.
#include "vektrendererjob.h"

#include <atomic>
#include <exception>
#include <utility>

#include "quorjobinfo.h"

namespace Quorvel {

namespace {

std::atomic<double> pdfBorder{0.0};
std::atomic<double> stampSize{500.0};

}  // namespace

VEKTRendererJob::VEKTRendererJob(VEKTDataHolder* holder, const std::string& uniqueName,
                                 const std::string& prettyName, const std::string& uniqueTag,
                                 const std::string& stampText, double timestamp,
                                 const preview::AnnotationSeq& annos)
    : RendererJob(uniqueName, prettyName, uniqueTag, stampText, timestamp),
      input(holder),
      annotations(annos),
      annotationInputsMade_(false),
      reader(nullptr) {}

VEKTRendererJob::VEKTRendererJob(preview::IMimeInputStream_ptr stream,
                                 const std::string& uniqueName, const std::string& prettyName,
                                 const std::string& uniqueTag, const std::string& stampText,
                                 double timestamp, const preview::AnnotationSeq& annos)
    : RendererJob(uniqueName, prettyName, uniqueTag, stampText, timestamp),
      input(new VEKTMimeDownloadDataHolder(stream)),
      annotations(annos),
      annotationInputsMade_(false),
      reader(nullptr) {}

VEKTRendererJob::~VEKTRendererJob() { releaseInputs(); }

void VEKTRendererJob::run(Zelto::Mutex* workerMutex) {
  const char* u = getInputUniqueName().c_str();
  const char* t = getInputUniqueTag().c_str();
  const char* s = getStamp().c_str();
  int result;
  try {
    if (input) input->fetch(getWorkerIndex(), 0, workerMutex, this);
    const CORBA::ULong n = annotations.length();
    if (n > 0) {
      annotationInputs.assign(n, DataHolderRef());
      annotationInputsMade_ = true;
      for (CORBA::ULong i = 0; i < n; ++i) {
        annotationInputs[i] =
            DataHolderRef(new VEKTMimeStreamDataHolder(annotations[i].stream.in()));
        annotationInputs[i]->fetch(getWorkerIndex(), static_cast<int>(i) + 1, workerMutex, this);
      }
    }
    setRendering();
    result = render(workerMutex);
  } catch (const preview::DRMError& e) {
    logJobInfo(3, "%s(%s;%s): Caught DRMError: %s", u, t, s, e.message.in());
    fail(workerMutex, statusDrmError, e.message.in());
    return;
  } catch (const preview::IOError& e) {
    logJobInfo(3, "%s(%s;%s): Caught IOError: %s.", u, t, s, e.message.in());
    fail(workerMutex, statusIoError, e.message.in());
    return;
  } catch (const preview::Timeout&) {
    logJobInfo(3, "%s(%s;%s): Caught Timeout.", u, t, s);
    fail(workerMutex, statusTimeout, "Timeout in subjob.");
    return;
  } catch (const CORBA::Exception& e) {
    logJobInfo(3, "%s(%s;%s): Caught %s.", u, t, s, e._name());
    fail(workerMutex, statusIoError, e._name());
    return;
  } catch (const std::exception& e) {
    logJobInfo(3, "%s(%s;%s): %s", u, t, s, e.what());
    fail(workerMutex, statusIoError, e.what());
    return;
  } catch (...) {
    logJobInfo(3, "%s(%s;%s): Caught unknown exception.", u, t, s);
    fail(workerMutex, statusIoError, "Caught unknown exception.");
    return;
  }
  if (result == 0) {
    destroyReader(workerMutex);
    cacheResult();
    return;
  }
  const char* error = vekt_get_error();
  std::string text = error != nullptr ? error : "";
  logJobInfo(3, "%s(%s;%s): vekt error: %s.", u, t, s, text.c_str());
  destroyReader(workerMutex);
  setStatus(statusVektError, text.c_str());
}

void VEKTRendererJob::fail(Zelto::Mutex* workerMutex, int failStatus, const char* message) {
  std::string text = message != nullptr ? message : "";
  destroyReader(workerMutex);
  setStatus(failStatus, text.c_str());
}

void VEKTRendererJob::interrupt(Zelto::Mutex* workerMutex) {
  RendererJob::interrupt(workerMutex);
  if (workerMutex != nullptr) workerMutex->lock();
  if (reader != nullptr) vekt_reader_interrupt(reader);
  if (workerMutex != nullptr) workerMutex->unlock();
}

void VEKTRendererJob::releaseInputs() {
  for (auto it = annotationInputs.rbegin(); it != annotationInputs.rend(); ++it) it->reset();
  annotationInputs.clear();
  annotationInputsMade_ = false;
  input.reset();
}

VEKTDataHolder* VEKTRendererJob::annotationInput(unsigned i) const {
  if (!annotationInputsMade_ || i >= annotations.length() || i >= annotationInputs.size()) {
    throw preview::IOError("Invalid access to annotation data.");
  }
  return annotationInputs[i].get();
}

void VEKTRendererJob::setReader(Zelto::Mutex* workerMutex, vekt_reader* newReader) {
  if (workerMutex != nullptr) workerMutex->lock();
  reader = newReader;
  if (workerMutex != nullptr) workerMutex->unlock();
}

void VEKTRendererJob::destroyReader(Zelto::Mutex* workerMutex) {
  if (workerMutex != nullptr) workerMutex->lock();
  vekt_reader* old = reader;
  reader = nullptr;
  if (old != nullptr) vekt_destroy_reader(old);
  if (workerMutex != nullptr) workerMutex->unlock();
}

void VEKTRendererJob::setPdfBorder(double points) { pdfBorder = points; }
double VEKTRendererJob::getPdfBorder() { return pdfBorder; }
void VEKTRendererJob::setStampSize(double size) { stampSize = size; }
double VEKTRendererJob::getStampSize() { return stampSize; }

}  // namespace Quorvel
