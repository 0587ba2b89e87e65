// vekt device records whose drawing goes into a PDF content stream: the base of the PDF
// writing device and of the annotation and background devices of PDF files.
#ifndef VEKTPDF_CONTENT_DEVICE_H
#define VEKTPDF_CONTENT_DEVICE_H

#include <memory>

#include "vekt.h"
#include "vektpdf/content_writer.h"

namespace vektpdf {

// What a content device does with its drawing at page ends and at finish. One owner
// thread.
class ContentDevice {
 public:
  ContentDevice() = default;
  virtual ~ContentDevice() = default;
  ContentDevice(const ContentDevice&) = delete;
  ContentDevice& operator=(const ContentDevice&) = delete;

  ContentWriter& writer() { return writer_; }

  // Slot 18 and slot 19. 0 or -1 with the error text set.
  virtual int showPage(int flags) = 0;
  virtual int finish() = 0;

 private:
  ContentWriter writer_;
};

enum class ContentDeviceKind { kDocument, kAnnotation, kBackground };

// The type record of a kind; names "vekt_pdf_device", "vekt_pdf_anno_device",
// "vekt_pdf_background_device".
const vekt_device_type* contentDeviceType(ContentDeviceKind kind);

// A device record (malloc'ed, as vekt_device_destroy expects) that owns impl. NULL with
// the error text set when memory is short.
vekt_device* newContentDevice(std::unique_ptr<ContentDevice> impl, ContentDeviceKind kind);

// The implementation behind dev when dev is a content device of that kind, else NULL.
ContentDevice* contentDeviceOf(vekt_device* dev, ContentDeviceKind kind);

}  // namespace vektpdf

#endif  // VEKTPDF_CONTENT_DEVICE_H
