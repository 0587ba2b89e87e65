// The vekt job's run step, its failure handling, its holders and its reader.
#include "vektrendererjob.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "jobfailure.h"
#include "jobfilesync.h"
#include "vektrenderercache.h"
#include "zeltofd.h"

namespace Quorvel {

namespace {

std::atomic<double> pdfBorder{0.0};
std::atomic<double> stampSize{500.0};
std::atomic<unsigned> renderThreads{1};

}  // namespace

VEKTRendererJob::VEKTRendererJob(VEKTDataHolder* holder, const JobIdentity& identity,
                                 const preview::AnnotationSeq& annos)
    : RendererJob(identity),
      input_(holder),
      annotations_(annos),
      annotationInputsMade_(false),
      reader_(nullptr) {}

VEKTRendererJob::VEKTRendererJob(preview::IMimeInputStream_ptr stream,
                                 const JobIdentity& identity, const preview::AnnotationSeq& annos)
    : RendererJob(identity),
      input_(new VEKTMimeDownloadDataHolder(stream)),
      annotations_(annos),
      annotationInputsMade_(false),
      reader_(nullptr) {}

VEKTRendererJob::~VEKTRendererJob() { releaseInputs(); }

void VEKTRendererJob::run(Zelto::Mutex* workerMutex) {
  int result;
  // The job file's inode while the render writes it, so that an empty one can be told
  // from a result written under the same name.
  Zelto::UniqueFd held;
  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  try {
    if (input_) input_->fetch(getWorkerIndex(), 0, workerMutex, this);
    const CORBA::ULong n = annotations_.length();
    if (n > 0) {
      annotationInputs_.assign(n, DataHolderRef());
      annotationInputsMade_ = true;
      for (CORBA::ULong i = 0; i < n; ++i) {
        annotationInputs_[i] =
            DataHolderRef(new VEKTMimeStreamDataHolder(annotations_[i].stream.in()));
        annotationInputs_[i]->fetch(getWorkerIndex(), static_cast<int>(i) + 1, workerMutex, this);
      }
    }
    setRendering();
    held = Zelto::UniqueFd(VEKTRendererCache::holdJobFile(jobFile));
    // The result is made durable while it is written: the store then syncs only its tail.
    JobFileSync sync(jobFile);
    result = render(workerMutex);
  } catch (...) {
    // a write's own error number tells a full disk (the exception carries it)
    JobFailure failure = currentJobFailure(getJobIdentity(), ExceptionLadder::kRender);
    if (failure.clientLost) markClientLost();
    held.reset();
    fail(workerMutex, failure.status, failure.message.c_str());
    return;
  }
  // Decided by what the failed write said, not by the free space seen now: another
  // process may have filled or freed the disk meanwhile.
  const int writeError = result != 0 ? vekt_get_error_number() : 0;
  const bool diskFull = VEKTRendererCache::isDiskFullError(writeError);
  // No job writes an empty result: a file still empty is the one made above, and a
  // render that wrote nothing must not store it.
  if (result == 0) VEKTRendererCache::dropIfUnwritten(jobFile, held.get());
  held.reset();
  if (result == 0) {
    destroyReader(workerMutex);
    cacheResult();
    return;
  }
  if (diskFull) {
    JobFailure failure = diskFullFailure(getJobIdentity(), jobFile, writeError);
    fail(workerMutex, failure.status, failure.message.c_str());
    return;
  }
  const char* error = vekt_get_error();
  std::string text = error != nullptr ? error : "";
  logJob(getJobIdentity(), ZELTOLOG_ERROR, "vekt error: %s.", text.c_str());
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
  Zelto::OptionalMutexLocker lock(workerMutex);
  if (reader_ != nullptr) vekt_reader_interrupt(reader_);
}

void VEKTRendererJob::releaseInputs() {
  for (auto it = annotationInputs_.rbegin(); it != annotationInputs_.rend(); ++it) it->reset();
  annotationInputs_.clear();
  annotationInputsMade_ = false;
  input_.reset();
}

VEKTDataHolder* VEKTRendererJob::annotationInput(unsigned i) const {
  if (!annotationInputsMade_ || i >= annotations_.length() || i >= annotationInputs_.size()) {
    throw preview::IOError("Invalid access to annotation data.");
  }
  return annotationInputs_[i].get();
}

void VEKTRendererJob::setReader(Zelto::Mutex* workerMutex, vekt_reader* newReader) {
  Zelto::OptionalMutexLocker lock(workerMutex);
  reader_ = newReader;
}

void VEKTRendererJob::destroyReader(Zelto::Mutex* workerMutex) {
  Zelto::OptionalMutexLocker lock(workerMutex);
  vekt_reader* old = reader_;
  reader_ = nullptr;
  if (old != nullptr) vekt_destroy_reader(old);
}

vekt_reader* VEKTRendererJob::openPlotSizeReader(Zelto::Mutex* workerMutex,
                                                 vekt_istream* stream, vekt_device** sizer) {
  *sizer = vekt_new_plotsize_device(1, 1);
  if (*sizer == nullptr) {
    vekt_istream_close(stream);
    return nullptr;
  }
  vekt_reader* sizing = vekt_new_reader(stream, *sizer, 0, 1);
  if (sizing != nullptr) setReader(workerMutex, sizing);
  return sizing;
}

int VEKTRendererJob::readPlotSize(vekt_reader* reader, vekt_device* sizer, double box[4]) {
  if (vekt_read(reader, 1) < 0) return -1;
  return vekt_getplotsize(sizer, 1, box) != 0 ? -1 : 0;
}

void VEKTRendererJob::setPdfBorder(double points) { pdfBorder = points; }
double VEKTRendererJob::getPdfBorder() { return pdfBorder; }
void VEKTRendererJob::setStampSize(double size) { stampSize = size; }
double VEKTRendererJob::getStampSize() { return stampSize; }
void VEKTRendererJob::setRenderThreads(unsigned threads) { renderThreads = std::max(1u, threads); }
unsigned VEKTRendererJob::getRenderThreads() { return renderThreads; }

unsigned VEKTRendererJob::renderThreadsFor(unsigned cpus, unsigned workers) {
  return std::max(1u, cpus / std::max(1u, workers));
}

unsigned VEKTRendererJob::usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

vekt_device* VEKTRendererJob::newPaintDevice(vekt_image* image, const char* pngPath,
                                             const double box[4], int antialias) {
  vekt_device* dev = vekt_new_paint_device(image, pngPath, box, antialias);
  if (dev != nullptr &&
      vekt_paint_device_set_threads(dev, static_cast<int>(getRenderThreads())) != 0) {
    vekt_device_destroy(dev);
    return nullptr;
  }
  return dev;
}

}  // namespace Quorvel
