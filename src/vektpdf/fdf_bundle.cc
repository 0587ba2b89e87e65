// FDF parsing into bundle entries, and drawing of a page's entries.
#include "vektpdf/fdf_bundle.h"

#include <qpdf/QPDFExc.hh>

#include <cmath>
#include <exception>

#include "vektpdf/pdf_inspect.h"
#include "vektpdf/pdf_text.h"

namespace vektpdf {

namespace {

// Annotations per bundle beyond which an import is refused: no drawing needs more, and
// each costs memory and drawing time.
constexpr size_t kMaxEntries = 20000;

// Coordinates plus text bytes per bundle beyond which an import is refused, so that
// drawing a bundle stays a matter of seconds.
constexpr size_t kMaxCost = 4000000;

// Keeps the document bytes alive as long as the QPDF that reads from them.
struct OwnedDocument {
  std::string bytes;
  QPDF qpdf;
};

constexpr long long kFlagReadOnly = 64;
constexpr long long kFlagLocked = 128;
constexpr long long kFlagLockedContents = 512;

}  // namespace

std::shared_ptr<QPDF> openDocument(std::string bytes, const char* description,
                                   const char* password, const std::string** held) {
  auto owned = std::make_shared<OwnedDocument>();
  owned->bytes = std::move(bytes);
  if (held) *held = &owned->bytes;
  owned->qpdf.setSuppressWarnings(true);
  owned->qpdf.setAttemptRecovery(true);
  owned->qpdf.processMemoryFile(description, owned->bytes.data(), owned->bytes.size(),
                                password);
  return std::shared_ptr<QPDF>(owned, &owned->qpdf);
}

struct FdfBundle::Rep {
  std::vector<FdfEntry> entries;
  size_t cost = 0;  // shapeCost summed over the entries
};

FdfBundle::FdfBundle() : rep_(new Rep) {}
FdfBundle::~FdfBundle() = default;

const std::vector<FdfEntry>& FdfBundle::entries() const { return rep_->entries; }

int FdfBundle::importFdf(std::string bytes, const char* paramA, const char* paramB,
                         const char* encoding, const double* colour, int mode) {
  if (mode != 0 && mode != 2 && mode != 3)
    return vekt_set_error("Unsupported FDF import mode %d.", mode);
  double rgb[3] = {0, 0, 0};
  if (colour) {
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(colour[i])) return vekt_set_error("Invalid annotation colour.");
      rgb[i] = std::min(1.0, std::max(0.0, colour[i]));
    }
  }
  std::string title, name;
  if (paramA && *paramA && !textToUtf8(paramA, encoding, &title)) return -1;
  if (paramB && *paramB && !textToUtf8(paramB, encoding, &name)) return -1;

  std::vector<FdfEntry> added;
  size_t cost = rep_->cost;
  try {
    // Its annotations' appearances go into documents that others open.
    if (refuseHostileBytes(bytes)) return -1;
    std::shared_ptr<QPDF> doc = openDocument(std::move(bytes), "FDF document", "");
    QPDFObjectHandle fdf = doc->getTrailer().getKey("/Root").getKey("/FDF");
    if (!fdf.isDictionary()) return vekt_set_error("Not an FDF document.");
    QPDFObjectHandle annots = fdf.getKey("/Annots");
    int n = annots.isArray() ? annots.getArrayNItems() : 0;
    int named = 0;
    for (int i = 0; i < n; ++i) {
      QPDFObjectHandle a = annots.getArrayItem(i);
      if (!a.isDictionary()) continue;
      QPDFObjectHandle sub = a.getKey("/Subtype");
      // Pop-up windows belong to their parent annotation and travel with it.
      if (sub.isName() && sub.getName() == "/Popup") continue;
      FdfEntry e;
      if (!readAnnotShape(a, &e.shape)) {
        vekt_log("FDF annotation %d has no extent; skipped", i);
        continue;
      }
      QPDFObjectHandle page = a.getKey("/Page");
      if (page.isInteger()) {
        long long p = page.getIntValue();
        if (p < 0 || p > 1000000) continue;
        e.page = static_cast<int>(p);
      }
      if (added.size() + rep_->entries.size() >= kMaxEntries)
        return vekt_set_error("Too many FDF annotations (more than %zu).", kMaxEntries);
      cost += shapeCost(e.shape) + 1;
      if (cost > kMaxCost) return vekt_set_error("FDF annotations are too large.");
      if (!a.isIndirect()) a = doc->makeIndirectObject(a);
      e.doc = doc;
      e.annot = a;
      e.mode = mode;
      if (colour) {
        overrideShapeColour(&e.shape, rgb);
        e.recoloured = true;
        a.replaceKey("/C", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                               QPDFObjectHandle::newReal(rgb[0], 4),
                               QPDFObjectHandle::newReal(rgb[1], 4),
                               QPDFObjectHandle::newReal(rgb[2], 4)}));
        if (a.hasKey("/IC")) a.replaceKey("/IC", a.getKey("/C").shallowCopy());
      }
      if (!title.empty()) a.replaceKey("/T", QPDFObjectHandle::newUnicodeString(title));
      if (!name.empty()) {
        ++named;
        std::string nm = named == 1 ? name : name + "-" + std::to_string(named);
        a.replaceKey("/NM", QPDFObjectHandle::newUnicodeString(nm));
      }
      if (mode != 2) {
        long long flags = a.getKey("/F").isInteger() ? a.getKey("/F").getIntValue() : 0;
        if (mode == 0) flags &= ~(kFlagReadOnly | kFlagLocked | kFlagLockedContents);
        else flags |= kFlagLocked | kFlagLockedContents;
        a.replaceKey("/F", QPDFObjectHandle::newInteger(flags));
      }
      // The page reference of the annotation's source means nothing in another file.
      a.removeKey("/P");
      added.push_back(std::move(e));
    }
  } catch (std::exception& ex) {
    return vekt_set_error("Cannot read FDF document: %s", ex.what());
  }
  for (auto& e : added) rep_->entries.push_back(std::move(e));
  rep_->cost = cost;
  return 0;
}

bool FdfBundle::selected(const FdfEntry& e, double dx, double dy, const double pageBox[4],
                         int page) {
  if (e.page != page || !isDrawable(e.shape)) return false;
  const double* r = e.shape.rect;
  return r[0] + dx <= pageBox[2] && r[2] + dx >= pageBox[0] && r[1] + dy <= pageBox[3] &&
         r[3] + dy >= pageBox[1];
}

// The explicit newpath after the clip serves devices that take a clip without clearing the
// path (output devices that cannot clip): the box must not become part of the drawing.
int FdfBundle::render(PathSink* sink, double dx, double dy, const double pageBox[4],
                      int page) const {
  for (const FdfEntry& e : rep_->entries) {
    if (!selected(e, dx, dy, pageBox, page)) continue;
    if (sink->gsave() || sink->newPath() || sink->moveTo(pageBox[0], pageBox[1]) ||
        sink->lineTo(pageBox[2], pageBox[1]) || sink->lineTo(pageBox[2], pageBox[3]) ||
        sink->lineTo(pageBox[0], pageBox[3]) || sink->closePath() ||
        sink->clip(VEKT_FILL_NONZERO) || sink->newPath() ||
        drawAnnotShape(sink, e.shape, dx, dy)) {
      sink->grestore();
      return -1;
    }
    if (sink->grestore()) return -1;
  }
  return 0;
}

int FdfBundle::count(double dx, double dy, const double pageBox[4], int page) const {
  int n = 0;
  for (const FdfEntry& e : rep_->entries)
    if (selected(e, dx, dy, pageBox, page)) ++n;
  return n;
}

}  // namespace vektpdf
