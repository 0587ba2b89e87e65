// Bounding box: a PDF is measured by its first page's crop box and native angle, any
// other input is read as HPGL through the plot-size device; the result is a small text
// in the worker's job file.
#include "vektbboxjob.h"

#include <locale>
#include <sstream>

#include "jobhelpers.h"
#include "jobutils.h"
#include "rendererjob.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

// Writes `text` as the whole content of `path`.  0, or -1 with the error text set when
// the file cannot be opened, written or closed: a short result must never be cached.
int writeResultFile(const std::string& path, const std::string& text) {
  vekt_ostream* out = vekt_new_file_ostream(path.c_str());
  if (out == nullptr) return -1;
  const long written = out->ops->write(out, text.data(), text.size());
  const int closed = vekt_ostream_close(out);
  if (written != static_cast<long>(text.size())) return -1;
  return closed == 0 ? 0 : -1;
}

}  // namespace

VEKTBBoxJob::VEKTBBoxJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input)
    : VEKTRendererJob(stream, input, preview::AnnotationSeq()) {}

VEKTBBoxJob::~VEKTBBoxJob() = default;

std::string VEKTBBoxJob::getMimeType() { return "text/plain"; }

std::string VEKTBBoxJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".bbox");
}

std::string VEKTBBoxJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".bbox");
}

Ref<VEKTRendererCacheEntry> VEKTBBoxJob::getBoundingBox(preview::IMimeInputStream_ptr input) {
  const JobIdentity identity = clientJobIdentity(
      ResultKind::kBoundingBox, input, [] { return std::string("bbox"); }, nullptr);
  return RendererJob::runJob(makeRef<VEKTBBoxJob>(input, identity), nullptr, nullptr);
}

int VEKTBBoxJob::render(Zelto::Mutex* workerMutex) {
  vekt_istream* stream = getInput()->openStream();
  double box[4] = {0.0, 0.0, 0.0, 0.0};
  int nativeAngle = 0;
  if (getInput()->getMimeType() == "application/pdf") {
    if (getPdfPageBox(stream, box, &nativeAngle, interruptedCallback, interruptedData()) != 0)
      return -1;
  } else {
    vekt_device* sizer = nullptr;
    vekt_reader* reader = openPlotSizeReader(workerMutex, stream, &sizer);
    if (reader == nullptr || readPlotSize(reader, sizer, box) != 0) return -1;
  }
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(16);
  text << "llx=" << box[0] << "\nlly=" << box[1] << "\nurx=" << box[2] << "\nury=" << box[3]
       << "\nnative_angle=" << nativeAngle << "\n";
  return writeResultFile(VEKTRendererCache::jobFileName(getWorkerIndex()), text.str());
}

}  // namespace Quorvel
