// Device calls shared by every device kind, and stamps: text drawn as outline paths,
// fitted diagonally into a box.
#include "vekt/vekt_internal.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Each entry point that takes a null device either reports an error or does nothing, and work that
// can fail runs inside vekt::guarded. A stamp's text is first turned into UTF-8, then measured at
// size 1, scaled and rotated to the box, and handed to drawTextOutline. Cairo serves here only as
// a source of font metrics and glyph outlines on a throwaway context. The outlines reach the
// device through its own path and fill calls, between a gsave and a grestore.
extern "C" const char* vekt_device_rtti(const vekt_device* dev) {
  if (dev == nullptr || dev->type == nullptr || dev->type->name == nullptr) return "";
  return dev->type->name;
}

extern "C" int vekt_device_finish(vekt_device* dev) {
  return vekt::guarded("vekt_device_finish", [&] {
    if (dev == nullptr) return vekt_set_error("vekt_device_finish: no device.");
    return vekt::finish(dev);
  });
}

extern "C" int vekt_showpage(vekt_device* dev, int flags) {
  return vekt::guarded("vekt_showpage", [&] {
    if (dev == nullptr) return vekt_set_error("vekt_showpage: no device.");
    return dev->type->showpage(dev, flags);
  });
}

extern "C" void vekt_device_destroy(vekt_device* dev) {
  if (dev == nullptr) return;
  vekt::guarded("vekt_device_destroy", [&] {
    // The hook runs while the struct is still allocated and must leave the struct itself alone,
    // since free below releases it whatever the hook did.
    if (dev->type != nullptr && dev->type->destroy != nullptr) dev->type->destroy(dev);
    return 0;
  });
  free(dev);
}

namespace vekt {
namespace {

// The outline font of stamps; fontconfig resolves the family.
constexpr const char* kStampFamily = "DejaVu Sans";

// The lead byte gives the number n of continuation bytes, and each of those adds six bits to cp.
// For 0xC3 0xA9, n is 1 and cp goes from 3 to (3 << 6) | 0x29 = 0xE9.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Well-formed bits are not enough: overlong forms, surrogates and values past 0x10ffff are
    // refused too. 0xC0 0x80 decodes to 0, which is below 0x80, so it fails.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Converts the text to UTF-8 from the named encoding; false with the error text set.
bool toUtf8(const char* text, const char* encoding, std::string* out) {
  // Null text counts as empty, and a null encoding means UTF-8.
  std::string in = text != nullptr ? text : "";
  if (encoding == nullptr || strcasecmp(encoding, "utf-8") == 0 || strcasecmp(encoding, "utf8") == 0) {
    if (!validUtf8(in)) {
      vekt_set_error("Text is not valid UTF-8.");
      return false;
    }
    *out = in;
    return true;
  }
  if (strcasecmp(encoding, "iso-8859-1") == 0 || strcasecmp(encoding, "latin1") == 0 ||
      strcasecmp(encoding, "iso8859-1") == 0) {
    out->clear();
    // The loop variable must be unsigned: as a signed char, 0xE9 would be negative and pass the
    // ASCII test. Here it becomes 0xC3 0xA9.
    for (unsigned char c : in) {
      if (c < 0x80) {
        out->push_back(static_cast<char>(c));
      } else {
        out->push_back(static_cast<char>(0xc0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
      }
    }
    return true;
  }
  vekt_set_error("Unsupported text encoding %s.", encoding);
  return false;
}

// A scratch cairo context for font work (text paths and extents).
struct Scratch {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // One pixel is enough because nothing is painted. Cairo errors stick to the context, so ok()
  // also reports a surface that could not be made.
  Scratch() {
    surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cr = cairo_create(surface);
    cairo_select_font_face(cr, kStampFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  ~Scratch() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // A copy would destroy the same context and surface twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
};

}  // namespace

// Gives the advance, not the inked width, so trailing spaces count. A failed setup gives 0 and
// sets no error text.
double measureTextOutline(const std::string& utf8, double size) {
  Scratch s;
  if (!s.ok()) return 0.0;
  cairo_set_font_size(s.cr, size);
  cairo_text_extents_t te;
  cairo_text_extents(s.cr, utf8.c_str(), &te);
  return te.x_advance;
}

int drawTextOutline(vekt_device* dev, const std::string& utf8, double x, double y, double size,
                    double angle, const double rgb[3]) {
  Scratch s;
  if (!s.ok()) return vekt_set_error("Cannot set up text outlines.");
  cairo_set_font_size(s.cr, size);
  cairo_move_to(s.cr, 0, 0);
  cairo_text_path(s.cr, utf8.c_str());
  cairo_path_t* path = cairo_copy_path(s.cr);
  if (path == nullptr || path->status != CAIRO_STATUS_SUCCESS) {
    if (path != nullptr) cairo_path_destroy(path);
    return vekt_set_error("Cannot make text outlines.");
  }
  // The angle is in degrees, counterclockwise. At 90, c is 0 and sn is 1, so a font point (10,
  // -5), five above the baseline, lands at (x - 5, y + 10).
  const double rad = angle * M_PI / 180.0;
  const double c = std::cos(rad), sn = std::sin(rad);
  // Font space has y down; device space has y up.
  auto map = [&](double px, double py, double* ox, double* oy) {
    *ox = x + c * px - sn * (-py);
    *oy = y + sn * px + c * (-py);
  };
  int r = gsave(dev);
  if (r == 0) r = setRgbColor(dev, rgb[0], rgb[1], rgb[2]);
  if (r == 0) r = newPath(dev);
  // A header's length counts itself and its points, so the step lands on the next header. The
  // first device error ends the loop.
  for (int i = 0; r == 0 && i < path->num_data; i += path->data[i].header.length) {
    const cairo_path_data_t* d = &path->data[i];
    double ax, ay, bx, by, cx, cy;
    switch (d->header.type) {
      case CAIRO_PATH_MOVE_TO:
        map(d[1].point.x, d[1].point.y, &ax, &ay);
        r = moveTo(dev, ax, ay);
        break;
      case CAIRO_PATH_LINE_TO:
        map(d[1].point.x, d[1].point.y, &ax, &ay);
        r = lineTo(dev, ax, ay);
        break;
      case CAIRO_PATH_CURVE_TO:
        map(d[1].point.x, d[1].point.y, &ax, &ay);
        map(d[2].point.x, d[2].point.y, &bx, &by);
        map(d[3].point.x, d[3].point.y, &cx, &cy);
        r = curveTo(dev, ax, ay, bx, by, cx, cy);
        break;
      case CAIRO_PATH_CLOSE_PATH:
        r = closePath(dev);
        break;
    }
  }
  cairo_path_destroy(path);
  // All glyphs are filled as one path; with the nonzero rule, overlapping glyphs of the same
  // winding stay solid.
  if (r == 0) r = fill(dev, VEKT_FILL_NONZERO);
  // Not conditional on r, so a failure midway does not leave the stamp's colour set. The earlier
  // error takes precedence in the result.
  int r2 = grestore(dev);
  return r != 0 ? r : r2;
}

}  // namespace vekt

extern "C" int vekt_device_stamp(vekt_device* dev, const double box[4], const char* text,
                                 const char* encoding, double size) {
  return vekt::guarded("vekt_device_stamp", [&] {
    if (dev == nullptr || box == nullptr) return vekt_set_error("vekt_device_stamp: no device or box.");
    std::string utf8;
    if (!vekt::toUtf8(text, encoding, &utf8)) return -1;
    // Comes before the box and size checks, so empty text succeeds whatever they hold.
    if (utf8.empty()) return 0;
    const double w = box[2] - box[0], h = box[3] - box[1];
    // The box holds two corners, lower left then upper right. The negated comparisons also catch
    // NaN.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
      return vekt_set_error("Stamp box is empty.");
    }
    if (!(size > 0) || !std::isfinite(size)) return vekt_set_error("Invalid stamp size %g.", size);

    // Measure at size 1: advance and line height scale linearly with the size.
    vekt::Scratch s;
    if (!s.ok()) return vekt_set_error("Cannot set up text outlines.");
    cairo_set_font_size(s.cr, 1.0);
    cairo_text_extents_t te;
    cairo_text_extents(s.cr, utf8.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(s.cr, &fe);
    const double tw = te.x_advance > 0 ? te.x_advance : te.width;
    const double th = fe.ascent + fe.descent;
    if (!(tw > 0) || !(th > 0)) return 0;  // nothing visible (e.g. only spaces)

    // Along the diagonal from lower left to upper right; 90 % of the box at most.
    const double theta = std::atan2(h, w);
    const double c = std::cos(theta), sn = std::sin(theta);
    // The divisors are the width and height of the rotated text at size 1. For a 100 by 100 box
    // with tw 9 and th 1, both are 10 * 0.7071, so fit is 90 / 7.071, about 12.7.
    double fit = std::fmin(0.9 * w / (tw * c + th * sn), 0.9 * h / (tw * sn + th * c));
    // The requested size is an upper limit: text is shrunk to fit, never enlarged.
    double fs = std::fmin(size, fit);
    // Baseline start so that the text's centre sits at the box's centre.
    const double cxBox = (box[0] + box[2]) / 2, cyBox = (box[1] + box[3]) / 2;
    // The text's middle lies (ascent - descent) / 2 above the baseline. With ascent 0.9, descent
    // 0.2 and fs 10, the baseline starts 3.5 below the centre, before rotation.
    const double ux = -tw * fs / 2, uy = -(fe.ascent - fe.descent) * fs / 2;  // text-space offset
    const double x0 = cxBox + c * ux - sn * uy;
    const double y0 = cyBox + sn * ux + c * uy;
    static const double kGrey[3] = {0.75, 0.75, 0.75};
    return vekt::drawTextOutline(dev, utf8, x0, y0, fs, theta * 180.0 / M_PI, kGrey);
  });
}
