// Whole-document checks on qpdf objects: external streams, the page tree's shape,
// signatures.
#include "vektpdf/pdf_inspect.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <utility>
#include <vector>

#include "vekt.h"

namespace vektpdf {

namespace {

// qpdf lists the pages by recursion, a few hundred bytes of stack a level: a file of two
// megabytes can nest its tree deep enough to overflow a thread's stack. Real trees are a
// few levels deep, balanced ones of a million pages about twenty.
constexpr int kMaxPageTreeDepth = 1000;

bool isSignature(QPDFObjectHandle o) {
  return o.isDictionary() && o.getKey("/ByteRange").isArray() && o.getKey("/Contents").isString();
}

// A /Count that no file of `objects` objects can hold (each page is an object of its own).
bool countIsImpossible(QPDFObjectHandle node, size_t objects) {
  QPDFObjectHandle count = node.getKey("/Count");
  return count.isInteger() && count.getIntValue() > static_cast<long long>(objects);
}

}  // namespace

int refuseExternalStreams(QPDF& qpdf) {
  for (QPDFObjectHandle o : qpdf.getAllObjects()) {
    if (!o.isStream() || !o.getDict().hasKey("/F")) continue;
    return vekt_set_error(
        "PDF file refused: stream %d %d takes its data from an external file.",
        o.getObjectID(), o.getGeneration());
  }
  return 0;
}

int refuseHostilePageTree(QPDF& qpdf) {
  QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return 0;
  const size_t objects = qpdf.getObjectCount();
  // Inner nodes are those with /Kids, as qpdf tells them apart when it lists the pages.
  std::set<QPDFObjGen> seen;
  std::vector<std::pair<QPDFObjectHandle, int>> pending{{root, 0}};
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back().first;
    const int depth = pending.back().second;
    pending.pop_back();
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
      return vekt_set_error("PDF file refused: its page tree reaches object %d %d twice.",
                            node.getObjectID(), node.getGeneration());
    if (!node.isDictionary() || !node.hasKey("/Kids")) continue;
    if (depth >= kMaxPageTreeDepth)
      return vekt_set_error("PDF file refused: its page tree is nested deeper than %d levels.",
                            kMaxPageTreeDepth);
    if (countIsImpossible(node, objects))
      return vekt_set_error(
          "PDF file refused: its page tree claims %lld pages, more than its %zu objects hold.",
          node.getKey("/Count").getIntValue(), objects);
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    // Every kid is an object of the file or was parsed from its bytes, so the walk is
    // bounded by the file; a repeated one ends it at once.
    for (int i = kids.getArrayNItems() - 1; i >= 0; --i)
      pending.emplace_back(kids.getArrayItem(i), depth + 1);
  }
  return 0;
}

bool hasSignatures(QPDF& qpdf) {
  for (QPDFObjectHandle o : qpdf.getAllObjects()) {
    if (isSignature(o)) return true;
    if (o.isDictionary() && isSignature(o.getKey("/V"))) return true;
  }
  return false;
}

}  // namespace vektpdf
