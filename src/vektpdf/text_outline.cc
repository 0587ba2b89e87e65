// Text outlines through cairo's path API: the glyphs are laid out on a scratch surface and
// their outlines copied out as moves, lines and cubic curves.
#include "vektpdf/text_outline.h"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace vektpdf {

namespace {

// Annotation texts longer than this are cut: they could not be read on a page anyway and
// laying them out costs time.
constexpr size_t kMaxTextBytes = 4096;

const char* const kFontFamily = "DejaVu Sans";

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};

// The two faces, made once and kept for the process: looking a face up again for every
// text would repeat the font configuration search each time.
cairo_font_face_t* fontFace(bool bold) {
  static std::once_flag once;
  static cairo_font_face_t* faces[2] = {nullptr, nullptr};
  std::call_once(once, [] {
    faces[0] = cairo_toy_font_face_create(kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                                          CAIRO_FONT_WEIGHT_NORMAL);
    faces[1] = cairo_toy_font_face_create(kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                                          CAIRO_FONT_WEIGHT_BOLD);
  });
  return faces[bold ? 1 : 0];
}

// A fresh scratch context set to the font; NULL when cairo cannot make one.
std::unique_ptr<cairo_t, CairoDeleter> scratchContext(double size, bool bold) {
  std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_font_face_t* face = fontFace(bold);
  if (!face || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_set_font_face(cr.get(), face);
  cairo_set_font_size(cr.get(), size);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return cr;
}

}  // namespace

std::string sanitizeUtf8(const std::string& text, size_t maxBytes) {
  std::string out;
  size_t i = 0, n = text.size();
  while (i < n && out.size() < maxBytes) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    unsigned cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok && c == 0) ok = false;
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    if (out.size() + len > maxBytes) break;
    out.append(text, i, len);
    i += len;
  }
  return out;
}

int appendTextOutline(PathSink* sink, const std::string& utf8, double x, double y,
                      double size, bool bold) {
  if (!std::isfinite(size) || size <= 0 || !std::isfinite(x) || !std::isfinite(y))
    return vekt_set_error("Invalid text placement.");
  std::string text = sanitizeUtf8(utf8, kMaxTextBytes);
  if (text.empty()) return 0;
  auto cr = scratchContext(size, bold);
  if (!cr) return vekt_set_error("Cannot prepare the text font.");
  cairo_move_to(cr.get(), 0, 0);
  cairo_text_path(cr.get(), text.c_str());
  std::unique_ptr<cairo_path_t, CairoDeleter> path(cairo_copy_path(cr.get()));
  if (!path || path->status != CAIRO_STATUS_SUCCESS)
    return vekt_set_error("Cannot lay out text.");
  // cairo's y axis points down; the page's points up.
  for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    int rc = 0;
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        rc = sink->moveTo(x + d[1].point.x, y - d[1].point.y);
        break;
      case CAIRO_PATH_LINE_TO:
        rc = sink->lineTo(x + d[1].point.x, y - d[1].point.y);
        break;
      case CAIRO_PATH_CURVE_TO:
        rc = sink->curveTo(x + d[1].point.x, y - d[1].point.y, x + d[2].point.x,
                           y - d[2].point.y, x + d[3].point.x, y - d[3].point.y);
        break;
      case CAIRO_PATH_CLOSE_PATH:
        rc = sink->closePath();
        break;
    }
    if (rc) return rc;
    if (d->header.length <= 0) break;
  }
  return 0;
}

struct TextMeter::Rep {
  std::unique_ptr<cairo_t, CairoDeleter> cr;
};

TextMeter::TextMeter(double size, bool bold) : rep_(new Rep) {
  if (std::isfinite(size) && size > 0) rep_->cr = scratchContext(size, bold);
}

TextMeter::~TextMeter() = default;

double TextMeter::width(const std::string& utf8) {
  if (!rep_->cr) return 0;
  std::string text = sanitizeUtf8(utf8, kMaxTextBytes);
  if (text.empty()) return 0;
  cairo_text_extents_t ext;
  cairo_text_extents(rep_->cr.get(), text.c_str(), &ext);
  return std::isfinite(ext.x_advance) ? ext.x_advance : 0;
}

double measureText(const std::string& utf8, double size, bool bold) {
  TextMeter meter(size, bold);
  return meter.width(utf8);
}

}  // namespace vektpdf
