// The PDF file job: opens the client's PDF (or the PDF an HPGL subjob made), edits it
// through the PDF add-on in a fixed order and writes it into the worker's job file.
#include "vektpdffilejob.h"

#include <string.h>

#include <cstring>
#include <locale>
#include <sstream>

#include "jobhelpers.h"
#include "jobutils.h"
#include "quorexception.h"
#include "quorlog.h"
#include "rendererjob.h"
#include "vektpdfhandles.h"
#include "vektpdfrendererjob.h"
#include "vektrenderercache.h"
#include "vektrenderercachekey.h"

namespace Quorvel {

namespace {

// Turns one request into a finished PDF. renderPdf gives the job a tag from makeUniqueTag and runs
// it; render then opens the document, either straight from the client or through an HPGL subjob,
// and carries one open PDF handle through information entries, rotation, signing, annotations and
// stamp before writing it. Whatever render lets change the document has to show in the job's
// identity, or two different results would look alike. The signer settings are process-wide and
// must be in place before a signing job runs.
constexpr char kPdfMimeType[] = "application/pdf";

// The signer's password: written at start-up, read by signing workers, wiped at exit.
class SignerPassword {
 public:
  SignerPassword() { wipe(); }
  ~SignerPassword() { wipe(); }
  // Copying is deleted so that the wipe at destruction covers the one buffer this class holds.
  SignerPassword(const SignerPassword&) = delete;
  SignerPassword& operator=(const SignerPassword&) = delete;

  // explicit_bzero, because a plain memset on a buffer about to die may be optimised away.
  void wipe() { explicit_bzero(buffer_, sizeof buffer_); }
  char* data() { return buffer_; }
  size_t size() const { return sizeof buffer_; }

 private:
  // The signer receives only a pointer, with no length, so the password and its closing zero byte
  // must both fit in here.
  char buffer_[32];
};

// Both settings are read in render without a lock, hence the rule that they are set before the
// workers start.
SignerPassword signerPassword;
std::string signerP12File = "KIVO.pfx";

// A range test: it holds as long as the script keys stay contiguous in the interface, from the
// submit message to dp_script.
bool isScriptKey(preview::PdfInfoKey key) {
  return key >= preview::PDF_INFO_SUBMIT_MSG && key <= preview::PDF_INFO_DP_SCRIPT;
}

// An unlisted kind falls back to editable. The drawn mode also decides in addAnnotations which
// bundle an annotation joins.
int importMode(preview::AnnotationKind kind) {
  switch (kind) {
    case preview::ANNOTATION_MODE_3:
      return VEKT_PDF_FDF_LOCKED;
    case preview::ANNOTATION_DRAWN:
      return VEKT_PDF_FDF_DRAWN;
    default:
      return VEKT_PDF_FDF_EDITABLE;
  }
}

// Called while the base class is being initialised, when options_ does not exist yet, so it works
// from the constructor's arguments alone.
JobIdentity subjobIdentity(VEKTDataHolder* holder, const JobIdentity& parent,
                           const PdfJobOptions& options,
                           const preview::AnnotationSeq& annotations, bool forRendering) {
  JobIdentity id = parent;
  id.inputUniqueTag =
      VEKTPdfFileJob::makeUniqueTag(options, annotations, holder->getMimeType() == kPdfMimeType);
  id.resultKind = forRendering ? ResultKind::kPdfForRendering : ResultKind::kPdfFile;
  return id;
}

}  // namespace

VEKTPdfFileJob::VEKTPdfFileJob(preview::IMimeInputStream_ptr stream, const JobIdentity& input,
                               const preview::AnnotationSeq& annotations,
                               const PdfJobOptions& options)
    : VEKTRendererJob(stream, input, annotations), options_(options) {}

VEKTPdfFileJob::VEKTPdfFileJob(VEKTDataHolder* holder, const JobIdentity& input,
                               const preview::AnnotationSeq& annotations,
                               const PdfJobOptions& options, bool forRendering)
    : VEKTRendererJob(holder, subjobIdentity(holder, input, options, annotations, forRendering),
                      annotations),
      options_(options),
      forRendering_(forRendering) {}

VEKTPdfFileJob::~VEKTPdfFileJob() = default;

std::string VEKTPdfFileJob::getMimeType() { return kPdfMimeType; }

std::string VEKTPdfFileJob::getOutputUniqueName() {
  return replaceExtension(getInputUniqueName(), ".pdf");
}

std::string VEKTPdfFileJob::getOutputPrettyName() {
  return replaceExtension(getInputPrettyName(), ".pdf");
}

void VEKTPdfFileJob::setSignerP12File(const std::string& path) { signerP12File = path; }

void VEKTPdfFileJob::readSignerPassFile(const std::string& path) {
  if (vekt_pdf_read_passfile(signerPassword.data(), signerPassword.size(), path.c_str()) != 0)
    throw Exception(quorvelvekt, ZELTOLOG_ERROR, "Cannot read P12 password file: %s",
                    vekt_get_error());
}

// Entries go in as the client ordered them, so the same entries in another order give another tag.
// A PDF turned by 90 with one dp_script entry starts "dp_script=<CRC>,90deg".
std::string VEKTPdfFileJob::makeUniqueTag(const PdfJobOptions& options,
                                          const preview::AnnotationSeq& annotations,
                                          bool pdfInput) {
  std::ostringstream os;
  // Under a global locale with digit grouping an angle of 3600 could come out as "3,600"; the
  // classic locale keeps the tag the same everywhere.
  os.imbue(std::locale::classic());
  // With PDF input render skips the simple entries, so they stay out of the tag too.
  if (!pdfInput) VEKTPdfRendererJob::writeSimpleInfoKey(os, options.info);
  const preview::PdfInfoSeq& info = options.info;
  for (CORBA::ULong i = 0; i < info.length(); ++i) {
    if (!isScriptKey(info[i].key)) continue;
    // The checksum keeps a long script from swelling the tag.
    os << pdfInfoKeyName(info[i].key) << "=" << VEKTRendererCacheKey::crc64Of(info[i].value.in())
       << ",";
  }
  os << options.angle << "deg";
  writeAnnotationKey(os, annotations);
  // How an annotation is imported and in which colour changes the document as much as
  // which annotation it is.
  for (CORBA::ULong i = 0; i < annotations.length(); ++i)
    os << "|" << static_cast<int>(annotations[i].kind) << ":" << annotations[i].color.in();
  return os.str();
}

Ref<VEKTRendererCacheEntry> VEKTPdfFileJob::renderPdf(preview::IMimeInputStream_ptr input,
                                                      const preview::PdfInfoSeq& info,
                                                      int32_t angle, const char* stamp,
                                                      const preview::AnnotationSeq& annotations) {
  PdfJobOptions options;
  options.info = info;
  options.angle = angle;
  const JobIdentity identity = clientJobIdentity(
      ResultKind::kPdfFile, input,
      [&] {
        // The String_var frees the string that the remote call returns.
        CORBA::String_var mimeType = input->getMimeType();
        return makeUniqueTag(options, annotations,
                             std::strcmp(mimeType.in(), kPdfMimeType) == 0);
      },
      stamp);
  // The two nulls stand where render passes its mutex and itself for a subjob; no job encloses
  // this one.
  return RendererJob::runJob(makeRef<VEKTPdfFileJob>(input, identity, annotations, options),
                             nullptr, nullptr);
}

int VEKTPdfFileJob::render(Zelto::Mutex* workerMutex) {
  const std::string jobFile = VEKTRendererCache::jobFileName(getWorkerIndex());
  const bool pdfInput = getInput()->getMimeType() == kPdfMimeType;

  // The subjob's entry keeps its data file while the document is read from it.
  Ref<VEKTRendererCacheEntry> drawing;
  vekt_istream* stream;
  if (pdfInput) {
    stream = getInput()->openStream();
  } else {
    // The subjob clears the stamp in its copy of the identity; stampPages adds it below. It also
    // gets the angle and lays the page out already turned.
    drawing = RendererJob::runJob(
        makeRef<VEKTPdfRendererJob>(getInput(), getJobIdentity(), options_), workerMutex, this);
    stream = vekt_new_file_istream(drawing->getDataFile().c_str());
  }
  if (stream == nullptr) return -1;
  // a stop or the time bound ends the opening of a large file
  PdfFileHolder pdf(vekt_new_pdf_file_interruptible(stream, interruptedCallback, interruptedData()));
  if (!pdf) return -1;
  if (vekt_pdf_file_is_encrypted(pdf.get())) throw preview::DRMError("PDF file is encrypted.");
  // Set ahead of the first edit, since it concerns what a certification forbids.
  if (forRendering_ && vekt_pdf_file_set_render_only(pdf.get()) != 0) return -1;

  bool sign = false;
  const preview::PdfInfoSeq& info = options_.info;
  for (CORBA::ULong i = 0; i < info.length(); ++i) {
    if (!isScriptKey(info[i].key)) continue;
    if (vekt_pdf_file_set_info(pdf.get(), vektPdfInfoKey(info[i].key), info[i].value.in(),
                               "UTF-8") != 0)
      return -1;
    if (info[i].key == preview::PDF_INFO_SUBMIT_MSG) sign = true;
  }
  // Only for PDF input: the HPGL subjob has applied the angle, and a second turn would make 90
  // into 180.
  if (pdfInput && options_.angle != 0 &&
      vekt_pdf_file_rotate_page(pdf.get(), 0, options_.angle) != 0)
    return -1;
  const int pages = vekt_pdf_file_get_npages(pdf.get());
  if (pages < 0) return -1;
  if (sign) {
    if (vekt_pdf_file_set_signer(pdf.get(), signerP12File.c_str(), signerPassword.data()) != 0)
      return -1;
    // Runs before addAnnotations, so it meets the annotations the document came with; the client's
    // own get their mode from importMode.
    for (int page = 0; page < pages; ++page)
      if (vekt_pdf_file_lock_page_annots(pdf.get(), page) != 0) return -1;
  }
  if (addAnnotations(pdf.get(), pages) != 0) return -1;
  if (!getStamp().empty() && stampPages(pdf.get(), pages) != 0) return -1;

  vekt_ostream* out = vekt_new_file_ostream(jobFile.c_str());
  if (out == nullptr) return -1;
  return vekt_pdf_file_write(pdf.get(), out) != 0 ? -1 : 0;
}

// Sorts the annotations into two bundles: one is imported into the file in a single call, the
// other painted page by page. Each bundle is created on first use, so an unused one costs nothing.
int VEKTPdfFileJob::addAnnotations(vekt_pdf_file* pdf, int pages) {
  const preview::AnnotationSeq& annotations = getAnnotations();
  FdfBundleHolder imported;
  FdfBundleHolder drawn;
  for (CORBA::ULong i = 0; i < annotations.length(); ++i) {
    const preview::Annotation& annotation = annotations[i];
    vekt_istream* stream = annotationInput(i)->openStream();
    const int mode = importMode(annotation.kind);
    FdfBundleHolder& bundle = mode == VEKT_PDF_FDF_DRAWN ? drawn : imported;
    if (!bundle) {
      bundle.reset(vekt_pdf_new_fdf_bundle());
      if (!bundle) {
        // The import has not received the stream yet, so this path closes it itself.
        vekt_istream_close(stream);
        return -1;
      }
    }
    double colour[3];
    const bool coloured = annotation.color.in()[0] != '\0';
    if (coloured) parseColor(annotation.color.in(), colour);
    if (vekt_pdf_fdf_bundle_import_fdf(bundle.get(), stream, annotation.paramA.in(),
                                       annotation.paramB.in(), "UTF-8", coloured ? colour : nullptr,
                                       mode) != 0)
      return -1;
  }
  if (imported && vekt_pdf_file_import_fdf_bundle(pdf, imported.get(), getPdfBorder()) != 0)
    return -1;
  if (!drawn) return 0;
  const double offset[2] = {0.0, 0.0};
  for (int page = 0; page < pages; ++page) {
    double cropBox[4];
    int count = 0;
    if (vekt_pdf_file_get_page_crop_box(pdf, page, cropBox) != 0 ||
        vekt_pdf_fdf_bundle_count_annotations(drawn.get(), &count, offset, cropBox, page) != 0)
      return -1;
    // Pages without drawn annotations get no device: with drawings on one page of three, one
    // device is made.
    if (count == 0) continue;
    DeviceHolder device(vekt_pdf_file_new_anno_device(pdf, page));
    // Finishing is checked here so that a late drawing error becomes -1.
    if (!device ||
        vekt_pdf_fdf_bundle_render(drawn.get(), device.get(), offset, cropBox, page) != 0 ||
        vekt_device_finish(device.get()) != 0)
      return -1;
  }
  return 0;
}

// A failure midway leaves earlier pages stamped in the open document, but render then returns
// without writing it.
int VEKTPdfFileJob::stampPages(vekt_pdf_file* pdf, int pages) {
  for (int page = 0; page < pages; ++page) {
    double cropBox[4];
    if (vekt_pdf_file_get_page_crop_box(pdf, page, cropBox) != 0) return -1;
    DeviceHolder device(vekt_pdf_file_new_background_device(pdf, page));
    if (!device ||
        vekt_device_stamp(device.get(), cropBox, getStamp().c_str(), "UTF-8", getStampSize()) !=
            0 ||
        vekt_device_finish(device.get()) != 0)
      return -1;
  }
  return 0;
}

}  // namespace Quorvel
