// qpdf object builders.
#include "vektpdf/pdf_objects.h"

#include <algorithm>

#include "vektpdf/content_writer.h"

namespace vektpdf {

// Builds the qpdf objects a drawn annotation needs: boxes, graphics-state resources, form XObjects
// and /Annots entries. appearanceForShape draws a shape through a ContentWriter, takes the content
// text and the blend modes it used, and passes both to newForm, which attaches the box and
// resources. qpdf handles share the object they refer to, so a change made through a local handle
// shows in the owning object.
QPDFObjectHandle boxArray(const double box[4]) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (int i = 0; i < 4; ++i) {
    std::string n;
    appendPdfNumber(&n, box[i]);
    // Text without a point, such as "612", becomes an integer; "0.5" becomes a real that keeps
    // this text.
    a.appendItem(n.find('.') == std::string::npos
                     ? QPDFObjectHandle::newInteger(std::stoll(n))
                     : QPDFObjectHandle::newReal(n));
  }
  return a;
}

QPDFObjectHandle extGStates(const std::set<std::string>& blendModes) {
  QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
  for (const std::string& m : blendModes) {
    QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
    gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    gs.replaceKey("/BM", QPDFObjectHandle::newName("/" + m));
    d.replaceKey("/" + extGStateName(m), gs);
  }
  return d;
}

void addExtGStates(QPDFObjectHandle resources, const std::set<std::string>& blendModes) {
  if (blendModes.empty()) return;
  QPDFObjectHandle existing = resources.getKey("/ExtGState");
  // A missing key reads as null, so resources without an /ExtGState also take this branch.
  if (!existing.isDictionary()) {
    resources.replaceKey("/ExtGState", extGStates(blendModes));
    return;
  }
  QPDFObjectHandle ours = extGStates(blendModes);
  // A state already stored under the same name is overwritten; others stay.
  for (const std::string& k : ours.getKeys()) existing.replaceKey(k, ours.getKey(k));
}

QPDFObjectHandle newForm(QPDF& qpdf, const std::string& content, const double bbox[4],
                         const std::set<std::string>& blendModes) {
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&qpdf, content);
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", boxArray(bbox));
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  addExtGStates(res, blendModes);
  dict.replaceKey("/Resources", res);
  return form;
}

bool appearanceForShape(QPDF& qpdf, const AnnotShape& shape, QPDFObjectHandle* form,
                        double bbox[4]) {
  ContentWriter w;
  if (drawAnnotShape(&w, shape, 0, 0)) return false;
  double ext[4];
  for (int i = 0; i < 4; ++i) bbox[i] = shape.rect[i];
  // Without an extent, bbox stays the shape's rectangle. Otherwise it grows to the union: 10 10 50
  // 50 with a drawing of 8 12 52 40 gives 8 10 52 50.
  if (w.extent(ext)) {
    bbox[0] = std::min(bbox[0], ext[0]);
    bbox[1] = std::min(bbox[1], ext[1]);
    bbox[2] = std::max(bbox[2], ext[2]);
    bbox[3] = std::max(bbox[3], ext[3]);
  }
  std::set<std::string> modes;
  std::string content = w.take(&modes);
  *form = newForm(qpdf, content, bbox, modes);
  return true;
}

void appendAnnotation(QPDF& qpdf, QPDFObjectHandle page, QPDFObjectHandle annot) {
  if (!annot.isIndirect()) annot = qpdf.makeIndirectObject(annot);
  QPDFObjectHandle annots = page.getKey("/Annots");
  // A new array must be stored in the page, or the item appended below would be lost.
  if (!annots.isArray()) {
    annots = QPDFObjectHandle::newArray();
    page.replaceKey("/Annots", annots);
  }
  annots.appendItem(annot);
}

}  // namespace vektpdf
