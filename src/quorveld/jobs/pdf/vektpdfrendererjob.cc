// HPGL to PDF: reads the drawing once for its extent, lays it out on a bordered page and
// reads it again into the PDF device, which writes the document with its information.
#include "vektpdfrendererjob.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "jobhelpers.h"
#include "jobidentity.h"
#include "jobutils.h"
#include "quorlog.h"
#include "rendererjob.h"
#include "vektpdf.h"
#include "vektpdfhandles.h"
#include "vektrenderercache.h"

namespace Quorvel {

namespace {

// The largest page side PDF viewers accept (in default user space units, points here).
constexpr double kMaxPageSide = 14400.0;

// The simple keys are written by the PDF device: the interface keys up to scale_anno.
bool isSimpleKey(preview::PdfInfoKey key) { return key <= preview::PDF_INFO_SCALE_ANNO; }

JobIdentity subjobIdentity(const JobIdentity& parent, const PdfJobOptions& options) {
  JobIdentity id = parent;
  id.inputUniqueTag = VEKTPdfRendererJob::makeUniqueTag(options);
  id.stamp.clear();
  id.resultKind = ResultKind::kHpglPdf;
  return id;
}

}  // namespace

VEKTPdfRendererJob::VEKTPdfRendererJob(preview::IMimeInputStream_ptr stream,
                                       const JobIdentity& input, const PdfJobOptions& options)
    : VEKTRendererJob(stream, input, preview::AnnotationSeq()), options_(options) {}

VEKTPdfRendererJob::VEKTPdfRendererJob(VEKTDataHolder* holder, const JobIdentity& input,
                                       const PdfJobOptions& options)
    : VEKTRendererJob(holder, subjobIdentity(input, options), preview::AnnotationSeq()),
      options_(options) {}

VEKTPdfRendererJob::~VEKTPdfRendererJob() = default;

std::string VEKTPdfRendererJob::getMimeType() { return "application/pdf"; }

std::string VEKTPdfRendererJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".pdf");
}

std::string VEKTPdfRendererJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".pdf");
}

void VEKTPdfRendererJob::writeSimpleInfoKey(std::ostream& os, const preview::PdfInfoSeq& info) {
  for (CORBA::ULong i = 0; i < info.length(); ++i) {
    if (!isSimpleKey(info[i].key)) continue;
    // Refused here, under the entry's own name: the tag would be refused later as a whole,
    // naming a text the client never sent.
    if (hasControlCharacter(info[i].value.in())) {
      const std::string fault = std::string("Document information ") +
                                pdfInfoKeyName(info[i].key) + " holds a control character.";
      zeltolog(quorveld, ZELTOLOG_WARN, "Request refused: %s", fault.c_str());
      throw preview::IOError(fault.c_str());
    }
    os << pdfInfoKeyName(info[i].key) << "=" << info[i].value.in() << ",";
  }
}

std::string VEKTPdfRendererJob::makeUniqueTag(const PdfJobOptions& options) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  writeSimpleInfoKey(os, options.info);
  os << options.angle << "deg";
  return os.str();
}

Ref<VEKTRendererCacheEntry> VEKTPdfRendererJob::renderPdf(preview::IMimeInputStream_ptr input,
                                                          const preview::PdfInfoSeq& info,
                                                          int32_t angle) {
  PdfJobOptions options;
  options.info = info;
  options.angle = angle;
  const JobIdentity identity =
      clientJobIdentity(ResultKind::kHpglPdf, input, [&] { return makeUniqueTag(options); },
                        nullptr);
  return RendererJob::runJob(makeRef<VEKTPdfRendererJob>(input, identity, options), nullptr,
                             nullptr);
}

int VEKTPdfRendererJob::render(Zelto::Mutex* workerMutex) {
  vekt_device* sizer = nullptr;
  vekt_reader* reader = openPlotSizeReader(workerMutex, getInput()->openStream(), &sizer);
  if (reader == nullptr) return -1;

  double plotBox[4];
  if (readPlotSize(reader, sizer, plotBox) != 0) return -1;
  // The border goes around the fitted plot, so the plot gets what the border leaves.
  const double border = getPdfBorder();
  const double plotSide = kMaxPageSide - 2.0 * border;
  if (!(plotSide > 0.0)) {
    vekt_set_error("PDF border of %g points leaves no room on a page of at most %g points.",
                   border, kMaxPageSide);
    return -1;
  }
  if (vekt_reader_set_dynamic_page(reader, plotBox, plotSide, plotSide, border,
                                   options_.angle) != 0)
    return -1;
  if (vekt_reader_set_page_asset_func(reader, nullptr, renderPageAssets) != 0) return -1;

  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  DeviceHolder device(vekt_new_pdf_device(jobFile.c_str(), plotBox, 6, 1));
  if (!device) return -1;
  const preview::PdfInfoSeq& info = options_.info;
  for (CORBA::ULong i = 0; i < info.length(); ++i) {
    if (!isSimpleKey(info[i].key)) continue;
    if (vekt_pdf_device_set_info(device.get(), vektPdfInfoKey(info[i].key), info[i].value.in(),
                                 "UTF-8") != 0)
      return -1;
  }
  if (vekt_pdf_device_set_info(device.get(), VEKT_PDF_INFO_MOD_DATE, formatPdfDateLocal().c_str(),
                               "UTF-8") != 0)
    return -1;
  // A timestamp no PDF date can hold (milliseconds sent as seconds, say) is the client's
  // slip, not a broken drawing: the document goes out without its creation date.
  const std::string created = formatPdfDateUtc(std::trunc(getInputTimestamp()));
  if (created.empty()) {
    logJob(getJobIdentity(), ZELTOLOG_WARN,
           "Input timestamp %.17g is no PDF date; the creation date is left out.",
           getInputTimestamp());
  } else if (vekt_pdf_device_set_info(device.get(), VEKT_PDF_INFO_CREATION_DATE, created.c_str(),
                                      "UTF-8") != 0) {
    return -1;
  }
  if (vekt_reader_imbue(reader, device.release()) < 0) return -1;
  if (vekt_read(reader, 1) < 0) return -1;
  return 0;
}

int VEKTPdfRendererJob::renderPageAssets(void* /*context*/, vekt_device* dev, const double* m,
                                         const double* /*unused*/, const double* pageBox,
                                         int page) {
  if (std::strcmp(vekt_device_rtti(dev), "vekt_pdf_device") != 0) return 0;
  return vekt_pdf_device_render_page_assets(dev, m, pageBox, page);
}

}  // namespace Quorvel
