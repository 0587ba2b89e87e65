// Slot functions of the content devices: each forwards to the device's content writer
// or to its page-end and finish behaviour.
#include "vektpdf/content_device.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace vektpdf {

namespace {

// The base must stay the first member: the factory hands out its address, and the slots cast that
// pointer back to the whole record to reach impl. The record owns impl through a raw pointer,
// since it lives in malloc'ed memory where no constructor or destructor runs.
struct Record {
  vekt_device base;
  ContentDevice* impl;
};

ContentDevice* impl(vekt_device* d) { return reinterpret_cast<Record*>(d)->impl; }
ContentWriter& w(vekt_device* d) { return impl(d)->writer(); }

// Drawing slots return the writer's result unchanged, so -1 with the error text set reaches the
// caller, for example for a coordinate that is not finite.
int sMoveto(vekt_device* d, const double p[2]) { return w(d).moveTo(p[0], p[1]); }
int sLineto(vekt_device* d, const double p[2]) { return w(d).lineTo(p[0], p[1]); }
int sCurveto(vekt_device* d, const double a[2], const double b[2], const double c[2]) {
  return w(d).curveTo(a[0], a[1], b[0], b[1], c[0], c[1]);
}
int sNewpath(vekt_device* d) { return w(d).newPath(); }
int sClosepath(vekt_device* d) { return w(d).closePath(); }
int sStroke(vekt_device* d) { return w(d).stroke(); }
int sFill(vekt_device* d, int rule) { return w(d).fill(rule); }
int sGsave(vekt_device* d) { return w(d).gsave(); }
int sGrestore(vekt_device* d) { return w(d).grestore(); }
int sClip(vekt_device* d, int rule) { return w(d).clip(rule); }
int sSetrgbcolor(vekt_device* d, const double c[3]) { return w(d).setRgbColor(c[0], c[1], c[2]); }
int sSetdash(vekt_device* d, const double* a, int n, double off) { return w(d).setDash(a, n, off); }
int sSetlinewidth(vekt_device* d, double v) { return w(d).setLineWidth(v); }
int sSetlinecap(vekt_device* d, int v) { return w(d).setLineCap(v); }
int sSetlinejoin(vekt_device* d, int v) { return w(d).setLineJoin(v); }
int sSetmiterlimit(vekt_device* d, double v) { return w(d).setMiterLimit(v); }
// The writer looks only at the low byte of rop and ignores s and p: 0x88 selects Multiply, and a
// code without a blend mode selects Normal.
int sSetrop3(vekt_device* d, int rop, int s, int p) { return w(d).setRop3(rop, s, p); }

// Page ends and finishing touch qpdf and files: exceptions stop here.
int sShowpage(vekt_device* d, int flags) {
  try {
    return impl(d)->showPage(flags);
  } catch (std::exception& e) {
    return vekt_set_error("%s", e.what());
  }
}

int sFinish(vekt_device* d) {
  try {
    return impl(d)->finish();
  } catch (std::exception& e) {
    return vekt_set_error("%s", e.what());
  }
}

int sVersion(vekt_device*) { return VEKT_DEVICE_INTERFACE_VERSION; }

// Deletes only the implementation; the record's own memory is left to the caller. Clearing impl
// keeps a stale pointer out of the record.
void sDestroy(vekt_device* d) {
  delete impl(d);
  reinterpret_cast<Record*>(d)->impl = nullptr;
}

// The order is the slot order of vekt_device_type, because the initialisers are positional:
// sShowpage is slot 18 and sFinish slot 19.
#define VEKTPDF_SLOTS                                                                    \
  sMoveto, sLineto, sCurveto, sNewpath, sClosepath, sStroke, sFill, sGsave, sGrestore,  \
      sClip, sSetrgbcolor, sSetdash, sSetlinewidth, sSetlinecap, sSetlinejoin,           \
      sSetmiterlimit, sSetrop3, sShowpage, sFinish, nullptr, nullptr, nullptr, nullptr, \
      sVersion, sDestroy

// The three records share every slot and differ in name and address; the address is what tells the
// kinds apart.
const vekt_device_type kDocumentType = {"vekt_pdf_device", VEKTPDF_SLOTS};
const vekt_device_type kAnnotationType = {"vekt_pdf_anno_device", VEKTPDF_SLOTS};
const vekt_device_type kBackgroundType = {"vekt_pdf_background_device", VEKTPDF_SLOTS};

#undef VEKTPDF_SLOTS

}  // namespace

const vekt_device_type* contentDeviceType(ContentDeviceKind kind) {
  switch (kind) {
    case ContentDeviceKind::kDocument:
      return &kDocumentType;
    case ContentDeviceKind::kAnnotation:
      return &kAnnotationType;
    case ContentDeviceKind::kBackground:
      break;
  }
  return &kBackgroundType;
}

vekt_device* newContentDevice(std::unique_ptr<ContentDevice> device, ContentDeviceKind kind) {
  Record* r = static_cast<Record*>(malloc(sizeof(Record)));
  if (!r) {
    vekt_set_error("Out of memory.");
    return nullptr;
  }
  r->base.type = contentDeviceType(kind);
  // Ownership moves only once the record exists. On the early return above, the unique_ptr still
  // holds the device and destroys it.
  r->impl = device.release();
  return &r->base;
}

ContentDevice* contentDeviceOf(vekt_device* dev, ContentDeviceKind kind) {
  // Compares addresses, not names, so the cast in impl() is reached only for records carrying this
  // kind's type.
  if (!dev || dev->type != contentDeviceType(kind)) return nullptr;
  return impl(dev);
}

}  // namespace vektpdf
