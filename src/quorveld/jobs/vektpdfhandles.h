// Owners of the rendering library's PDF-side handles (PDF files, FDF bundles, devices),
// so that every path out of a render releases them.
#ifndef QUORVELD_JOBS_VEKTPDFHANDLES_H
#define QUORVELD_JOBS_VEKTPDFHANDLES_H

#include <memory>

#include "vekt.h"
#include "vektpdf.h"

namespace Quorvel {

struct VektHandleDeleter {
  void operator()(vekt_pdf_file* pdf) const { vekt_destroy_pdf_file(pdf); }
  void operator()(vekt_pdf_fdf_bundle* bundle) const { vekt_pdf_fdf_bundle_destroy(bundle); }
  void operator()(vekt_device* dev) const { vekt_device_destroy(dev); }
};

using PdfFileHolder = std::unique_ptr<vekt_pdf_file, VektHandleDeleter>;
using FdfBundleHolder = std::unique_ptr<vekt_pdf_fdf_bundle, VektHandleDeleter>;
using DeviceHolder = std::unique_ptr<vekt_device, VektHandleDeleter>;

}  // namespace Quorvel

#endif  // QUORVELD_JOBS_VEKTPDFHANDLES_H
