// The C interface of the add-on: argument checks, ownership of streams and devices, and
// the boundary where C++ exceptions become error texts.
#include "vektpdf.h"

#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "vektpdf/fdf_bundle.h"
#include "vektpdf/path_sink.h"
#include "vektpdf/pdf_device.h"
#include "vektpdf/pdf_file.h"
#include "vektpdf/stream_io.h"
#include "vektpdf/text_outline.h"

// Puts the C++ PDF and FDF classes behind opaque handles that a C caller creates, passes around
// and destroys. An entry point checks its arguments and forwards to the object inside, usually
// through guarded(), which turns an exception into an error text and an error result. Input
// streams are read whole into a string before they are parsed. Integer calls report a failure with
// the value of vekt_set_error, and calls that create something report it with a null pointer.
struct vekt_pdf_file {
  std::unique_ptr<vektpdf::PdfFile> file;
};

// Holds the bundle by value, so the handle and its FDF data live and die together.
struct vekt_pdf_fdf_bundle {
  vektpdf::FdfBundle bundle;
};

namespace {

// Runs fn, turning escaping exceptions into the error result.
template <typename Fn>
int guarded(const char* what, Fn fn) {
  // bad_alloc derives from std::exception, so it has to be caught first; the wider handler would
  // otherwise take it and the plain out-of-memory text would be lost.
  try {
    return fn();
  } catch (std::bad_alloc&) {
    return vekt_set_error("%s: out of memory.", what);
  } catch (std::exception& e) {
    return vekt_set_error("%s: %s", what, e.what());
  }
}

int noFile() { return vekt_set_error("No PDF file given."); }

// A drawing device for a page of the file, made by `make`; `what` names the call in errors.
vekt_device* newPageDevice(vekt_pdf_file* pdf, int page,
                           vekt_device* (vektpdf::PdfFile::*make)(int), const char* what) {
  if (!pdf) {
    noFile();
    return nullptr;
  }
  // Stays null when make returns null or throws. That already tells the caller of the failure, so
  // the result of guarded() is not looked at.
  vekt_device* dev = nullptr;
  guarded(what, [&] {
    // make points to a member function, and unique_ptr has no ->* operator, hence the dereference
    // before .* is applied.
    dev = ((*pdf->file).*make)(page);
    return dev ? 0 : -1;
  });
  return dev;
}

// NaN and both infinities fail. v must point to n readable values, so callers test it for null
// first.
bool finiteAll(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

extern "C" {

// A missing font is only logged and the result is still 0, so a caller cannot learn of it from the
// return value.
int vekt_pdf_init(void) {
  // Laying out one glyph loads the outline font now rather than on a worker's first
  // annotation, and tells early whether it exists.
  if (vektpdf::measureText("0", 10, false) <= 0)
    vekt_log("vektpdf: no outline font found; annotation texts will not be drawn");
  return 0;
}

void vekt_pdf_cleanup(void) {}

vekt_pdf_file* vekt_new_pdf_file(vekt_istream* is) {
  return vekt_new_pdf_file_interruptible(is, nullptr, nullptr);
}

vekt_pdf_file* vekt_new_pdf_file_interruptible(vekt_istream* is, int (*interrupted)(void* data),
                                               void* data) {
  if (!is) {
    vekt_set_error("No input stream given.");
    return nullptr;
  }
  vektpdf::Interrupted asked;
  // Without a callback asked keeps its default value. With one, any nonzero answer becomes true.
  if (interrupted) asked = [interrupted, data] { return interrupted(data) != 0; };
  vekt_pdf_file* result = nullptr;
  guarded("vekt_new_pdf_file", [&] {
    std::string bytes;
    // readWholeStream has closed the stream by the time it reports an error, so the caller has
    // nothing left to close.
    if (vektpdf::readWholeStream(is, &bytes)) return -1;
    auto file = vektpdf::PdfFile::open(std::move(bytes), asked);
    if (!file) return -1;
    // A handle is made only around an opened file. The other calls rely on this when they use
    // pdf->file without a null test of its own.
    result = new vekt_pdf_file{std::move(file)};
    return 0;
  });
  return result;
}

// Deleting null does nothing, so the result of a failed open may be passed in.
void vekt_destroy_pdf_file(vekt_pdf_file* pdf) { delete pdf; }

// A null handle counts as not encrypted and sets no error text.
int vekt_pdf_file_is_encrypted(vekt_pdf_file* pdf) {
  return pdf && pdf->file->encrypted() ? 1 : 0;
}

int vekt_pdf_file_set_render_only(vekt_pdf_file* pdf) {
  if (!pdf) return noFile();
  pdf->file->setRenderOnly();
  return 0;
}

// The page count and the error result share the return value, so a caller must rule out an error
// before using it as a count.
int vekt_pdf_file_get_npages(vekt_pdf_file* pdf) {
  if (!pdf) return noFile();
  return guarded("vekt_pdf_file_get_npages", [&] { return pdf->file->pageCount(); });
}

int vekt_pdf_file_get_page_crop_box(vekt_pdf_file* pdf, int page, double box[4]) {
  if (!pdf) return noFile();
  if (!box) return vekt_set_error("No box given.");
  return guarded("vekt_pdf_file_get_page_crop_box", [&] { return pdf->file->cropBox(page, box); });
}

int vekt_pdf_file_get_native_page_angle(vekt_pdf_file* pdf, int page, int* angle) {
  if (!pdf) return noFile();
  if (!angle) return vekt_set_error("No angle given.");
  return guarded("vekt_pdf_file_get_native_page_angle",
                 [&] { return pdf->file->nativeAngle(page, angle); });
}

int vekt_pdf_file_rotate_page(vekt_pdf_file* pdf, int page, int angle) {
  if (!pdf) return noFile();
  return guarded("vekt_pdf_file_rotate_page", [&] { return pdf->file->rotatePage(page, angle); });
}

int vekt_pdf_file_set_info(vekt_pdf_file* pdf, int key, const char* value,
                           const char* encoding) {
  if (!pdf) return noFile();
  return guarded("vekt_pdf_file_set_info",
                 [&] { return pdf->file->setInfo(key, value, encoding); });
}

int vekt_pdf_file_set_signer(vekt_pdf_file* pdf, const char* p12Path, const char* password) {
  if (!pdf) return noFile();
  return guarded("vekt_pdf_file_set_signer",
                 [&] { return pdf->file->setSigner(p12Path, password); });
}

int vekt_pdf_file_lock_page_annots(vekt_pdf_file* pdf, int page) {
  if (!pdf) return noFile();
  return guarded("vekt_pdf_file_lock_page_annots",
                 [&] { return pdf->file->lockPageAnnots(page); });
}

// Differs from the background variant only in the member function handed over and the name used in
// error texts.
vekt_device* vekt_pdf_file_new_anno_device(vekt_pdf_file* pdf, int page) {
  return newPageDevice(pdf, page, &vektpdf::PdfFile::newAnnotationDevice,
                       "vekt_pdf_file_new_anno_device");
}

vekt_device* vekt_pdf_file_new_background_device(vekt_pdf_file* pdf, int page) {
  return newPageDevice(pdf, page, &vektpdf::PdfFile::newBackgroundDevice,
                       "vekt_pdf_file_new_background_device");
}

int vekt_pdf_file_import_fdf_bundle(vekt_pdf_file* pdf, vekt_pdf_fdf_bundle* bundle,
                                    double border) {
  if (!pdf) return noFile();
  if (!bundle) return vekt_set_error("No FDF bundle given.");
  return guarded("vekt_pdf_file_import_fdf_bundle",
                 [&] { return pdf->file->importBundle(bundle->bundle, border); });
}

int vekt_pdf_file_write(vekt_pdf_file* pdf, vekt_ostream* os) {
  // Comes before the file test, because the missing-file path below needs a stream to close.
  if (!os) return vekt_set_error("No output stream given.");
  if (!pdf) {
    // The stream is used up even when there is no file, so the caller must not close it again
    // after this error.
    vekt_ostream_close(os);
    return noFile();
  }
  return guarded("vekt_pdf_file_write", [&] { return pdf->file->write(os); });
}

vekt_device* vekt_new_pdf_device(const char* path, const double box[4], int version,
                                 int compress) {
  // Filled inside the guard, so a null result covers a refused device as well as an exception.
  vekt_device* dev = nullptr;
  guarded("vekt_new_pdf_device", [&] {
    dev = vektpdf::newPdfDevice(path, box, version, compress);
    return dev ? 0 : -1;
  });
  return dev;
}

int vekt_pdf_device_set_info(vekt_device* dev, int key, const char* value,
                             const char* encoding) {
  return guarded("vekt_pdf_device_set_info",
                 [&] { return vektpdf::pdfDeviceSetInfo(dev, key, value, encoding); });
}

int vekt_pdf_device_render_page_assets(vekt_device* dev, const double matrix[6],
                                       const double pageBox[4], int page) {
  return guarded("vekt_pdf_device_render_page_assets", [&] {
    return vektpdf::pdfDeviceRenderPageAssets(dev, matrix, pageBox, page);
  });
}

vekt_pdf_fdf_bundle* vekt_pdf_new_fdf_bundle(void) {
  // The nothrow form returns null when memory runs out, which can be tested here without an
  // exception reaching the C caller.
  vekt_pdf_fdf_bundle* b = new (std::nothrow) vekt_pdf_fdf_bundle;
  if (!b) vekt_set_error("Out of memory.");
  return b;
}

int vekt_pdf_fdf_bundle_import_fdf(vekt_pdf_fdf_bundle* bundle, vekt_istream* is,
                                   const char* paramA, const char* paramB,
                                   const char* encoding, const double* colour, int mode) {
  if (!bundle) {
    // Keeps the rule that the call consumes its stream: the normal path closes it in
    // readWholeStream, which is not reached without a bundle.
    if (is) vekt_istream_close(is);
    return vekt_set_error("No FDF bundle given.");
  }
  if (!is) return vekt_set_error("No input stream given.");
  return guarded("vekt_pdf_fdf_bundle_import_fdf", [&] {
    std::string bytes;
    if (vektpdf::readWholeStream(is, &bytes)) return -1;
    // Moved rather than copied, since the text may be as large as kMaxDocumentBytes.
    return bundle->bundle.importFdf(std::move(bytes), paramA, paramB, encoding, colour, mode);
  });
}

int vekt_pdf_fdf_bundle_render(vekt_pdf_fdf_bundle* bundle, vekt_device* dev,
                               const double offset[2], const double pageBox[4], int page) {
  // Null pointers are refused before finiteAll reads through them. The numbers are tested next,
  // because ordered comparisons with NaN are false and a page box containing one could not be
  // compared sensibly.
  if (!bundle || !dev || !offset || !pageBox)
    return vekt_set_error("vekt_pdf_fdf_bundle_render: missing argument.");
  if (!finiteAll(offset, 2) || !finiteAll(pageBox, 4))
    return vekt_set_error("vekt_pdf_fdf_bundle_render: invalid offset or page box.");
  return guarded("vekt_pdf_fdf_bundle_render", [&] {
    // Lives for this one call and is built inside the guard, so an exception from its constructor
    // becomes an error text too.
    vektpdf::DeviceSink sink(dev);
    return bundle->bundle.render(&sink, offset[0], offset[1], pageBox, page);
  });
}

int vekt_pdf_fdf_bundle_count_annotations(vekt_pdf_fdf_bundle* bundle, int* count,
                                          const double offset[2], const double pageBox[4],
                                          int page) {
  // Both tests come before the count is written, so after an error *count keeps its old value.
  if (!bundle || !count || !offset || !pageBox)
    return vekt_set_error("vekt_pdf_fdf_bundle_count_annotations: missing argument.");
  if (!finiteAll(offset, 2) || !finiteAll(pageBox, 4))
    return vekt_set_error("vekt_pdf_fdf_bundle_count_annotations: invalid offset or page box.");
  *count = bundle->bundle.count(offset[0], offset[1], pageBox, page);
  return 0;
}

void vekt_pdf_fdf_bundle_destroy(vekt_pdf_fdf_bundle* bundle) { delete bundle; }

}  // extern "C"
