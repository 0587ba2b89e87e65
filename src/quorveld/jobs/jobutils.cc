// Job helpers: PDF page box and angle through the PDF add-on, PDF date texts, PNG file to
// library image, and the document-information key table.
#include "jobutils.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "pngreader.h"
#include "preview.hh"
#include "quorexception.h"
#include "quorlog.h"
#include "vektpdf.h"
#include "vektpdfhandles.h"

namespace Quorvel {

namespace {

struct InfoKey {
  const char* name;
  int vektKey;
};

// Indexed by the interface key.
constexpr InfoKey kInfoKeys[] = {
    {"title", VEKT_PDF_INFO_TITLE},
    {"author", VEKT_PDF_INFO_AUTHOR},
    {"subject", VEKT_PDF_INFO_SUBJECT},
    {"keywords", VEKT_PDF_INFO_KEYWORDS},
    {"creator", VEKT_PDF_INFO_CREATOR},
    {"annotation", VEKT_PDF_INFO_ANNOTATION},
    {"scale_anno", VEKT_PDF_INFO_SCALE_ANNO},
    {"submit_msg", VEKT_PDF_INFO_SUBMIT_MSG},
    {"open_script", VEKT_PDF_INFO_OPEN_SCRIPT},
    {"dc_script", VEKT_PDF_INFO_DC_SCRIPT},
    {"ws_script", VEKT_PDF_INFO_WS_SCRIPT},
    {"ds_script", VEKT_PDF_INFO_DS_SCRIPT},
    {"wp_script", VEKT_PDF_INFO_WP_SCRIPT},
    {"dp_script", VEKT_PDF_INFO_DP_SCRIPT},
};
constexpr unsigned kInfoKeyCount = sizeof kInfoKeys / sizeof kInfoKeys[0];

struct ImageCloser {
  void operator()(vekt_image* image) const { vekt_image_destroy(image); }
};

// The client-facing angle of a page whose /Rotate is `native` degrees clockwise.
int normaliseNativeAngle(int native) {
  int a = native % 360;
  if (a > 0) return 360 - a;
  return -a;
}

}  // namespace

int vektPdfInfoKey(unsigned int key) { return key < kInfoKeyCount ? kInfoKeys[key].vektKey : -1; }

const char* pdfInfoKeyName(unsigned int key) {
  return key < kInfoKeyCount ? kInfoKeys[key].name : "";
}

int getPdfPageBox(vekt_istream* is, double box[4], int* angle, int (*interrupted)(void*),
                  void* data) {
  if (!is) return -1;
  PdfFileHolder pdf(vekt_new_pdf_file_interruptible(is, interrupted, data));
  if (!pdf) return -1;
  if (vekt_pdf_file_is_encrypted(pdf.get())) throw preview::DRMError("PDF file is encrypted.");
  if (vekt_pdf_file_get_page_crop_box(pdf.get(), 0, box) != 0) return -1;
  if (angle) {
    int native = 0;
    if (vekt_pdf_file_get_native_page_angle(pdf.get(), 0, &native) != 0) return -1;
    *angle = normaliseNativeAngle(native);
  }
  return 0;
}

std::string formatPdfDateUtc(double seconds) {
  double whole = std::trunc(seconds);
  if (!std::isfinite(whole) || whole < static_cast<double>(std::numeric_limits<time_t>::min()) ||
      whole > static_cast<double>(std::numeric_limits<time_t>::max())) {
    return "";
  }
  time_t t = static_cast<time_t>(whole);
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return "";
  // A PDF date has four digits of year; a client that sends milliseconds instead of
  // seconds lands tens of thousands of years ahead.
  const long long year = 1900LL + tm.tm_year;
  if (year < 0 || year > 9999) return "";
  char text[32];
  snprintf(text, sizeof text, "%04lld%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string formatPdfDateLocal() {
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) return "";
  char text[48];
  size_t n = strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  // tm_gmtoff is the offset in force at that moment, daylight saving included.
  long offset = -tm.tm_gmtoff / 60;  // minutes west of UTC
  char sign = '-';
  if (offset < 0) {
    offset = -offset;
    sign = '+';
  }
  snprintf(text + n, sizeof text - n, "%c%02ld%02ld", sign, offset / 60, offset % 60);
  return text;
}

vekt_image* loadPngImage(const std::string& path) {
  PngReader reader;
  reader.open(path, false);
  if (reader.bitDepth != 8) {
    throw Exception(quorvelfft, ZELTOLOG_ERROR, "Unsupported bit depth %d.", reader.bitDepth);
  }
  int depth;
  if (reader.colorType == PNG_COLOR_TYPE_GRAY) {
    depth = 8;
  } else if (reader.colorType == PNG_COLOR_TYPE_RGB) {
    depth = 24;
  } else {
    throw Exception(quorvelfft, ZELTOLOG_ERROR, "Unsupported color type %d.", reader.colorType);
  }
  std::unique_ptr<vekt_image, ImageCloser> image(vekt_new_png_image(
      static_cast<int>(reader.width), static_cast<int>(reader.height), depth, 0, 0));
  if (!image) {
    throw Exception(quorvelfft, ZELTOLOG_ERROR, "Unexpeted error creating vekt image: %s.",
                    vekt_get_error());
  }
  unsigned char* data = nullptr;
  int stride = 0;
  if (vekt_image_get_data(image.get(), &data, &stride, nullptr) != 0) {
    throw Exception(quorvelfft, ZELTOLOG_ERROR, "Unexpeted error creating vekt image: %s.",
                    vekt_get_error());
  }
  size_t copy = static_cast<size_t>(reader.rowBytes / reader.width) * reader.width;
  for (png_uint_32 y = 0; y < reader.height; ++y) {
    reader.readRow();
    std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride), reader.rowBuffer,
                copy);
  }
  reader.close();
  return image.release();
}

}  // namespace Quorvel
