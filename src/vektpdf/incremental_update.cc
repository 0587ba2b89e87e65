// Incremental updates on qpdf objects: objects compared by a digest of what qpdf holds,
// written in the plain object syntax, with a classic cross-reference table or a
// cross-reference stream after the original's kind.
#include "vektpdf/incremental_update.h"

#include <openssl/evp.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vekt.h"

namespace vektpdf {

namespace {

// SHA-256 over everything written into it.
class DigestPipeline final : public Pipeline {
 public:
  DigestPipeline() : Pipeline("digest", nullptr), ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("cannot start a digest");
  }
  ~DigestPipeline() override { EVP_MD_CTX_free(ctx_); }
  DigestPipeline(const DigestPipeline&) = delete;
  DigestPipeline& operator=(const DigestPipeline&) = delete;

  void write(unsigned char const* data, size_t len) override {
    if (EVP_DigestUpdate(ctx_, data, len) != 1) throw std::runtime_error("digest failed");
  }
  void write(const std::string& s) {
    write(reinterpret_cast<unsigned char const*>(s.data()), s.size());
  }
  void finish() override {}
  std::string value() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_, md, &n) != 1) throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(md), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// What an object holds now: for a stream its dictionary and its bytes as stored.
std::string digestOf(QPDFObjectHandle o) {
  DigestPipeline d;
  if (o.isStream()) {
    d.write("stream ");
    d.write(o.getDict().unparse());
    d.write("\n");
    bool filtered = false;
    if (!o.pipeStreamData(&d, &filtered, 0, qpdf_dl_none, true))
      throw std::runtime_error("cannot read stream " + std::to_string(o.getObjectID()));
  } else {
    d.write(o.unparseResolved());
  }
  return d.value();
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n > 0) out->append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

bool isPdfSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// True when the keyword at `at` stands on its own: not inside a comment line, and not
// part of a longer word.
bool isKeywordAt(const std::string& bytes, size_t at, size_t length) {
  if (at > 0 && !isPdfSpace(bytes[at - 1]) && bytes[at - 1] != '>') return false;
  if (at + length < bytes.size() && !isPdfSpace(bytes[at + length])) return false;
  for (size_t i = at; i > 0; --i) {
    const char c = bytes[i - 1];
    if (c == '\n' || c == '\r') break;
    if (c == '%') return false;
  }
  return true;
}

// Reads "12 0 obj" at `at`; true with the numbers and the offset just after "obj".
bool objectHeaderAt(const std::string& bytes, size_t at, long long* id, long long* gen,
                    size_t* after) {
  size_t i = at;
  long long n[2];
  for (int part = 0; part < 2; ++part) {
    size_t start = i;
    while (i < bytes.size() && isdigit(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i == start || i - start > 10) return false;
    n[part] = std::strtoll(bytes.c_str() + start, nullptr, 10);
    size_t spaces = i;
    while (i < bytes.size() && isPdfSpace(bytes[i])) ++i;
    if (i == spaces) return false;
  }
  if (bytes.compare(i, 3, "obj") != 0) return false;
  *id = n[0];
  *gen = n[1];
  *after = i + 3;
  return true;
}

// True when `at` starts a classic cross-reference table: "xref", then a subsection header.
bool xrefTableAt(const std::string& bytes, size_t at) {
  if (at >= bytes.size() || bytes.compare(at, 4, "xref") != 0) return false;
  size_t i = at + 4;
  while (i < bytes.size() && isPdfSpace(bytes[i])) ++i;
  return i > at + 4 && i < bytes.size() && isdigit(static_cast<unsigned char>(bytes[i]));
}

// True when `at` starts an indirect object that the file holds as a cross-reference
// stream: qpdf read it as a stream of type /XRef.
bool xrefStreamAt(QPDF& qpdf, const std::string& bytes, size_t at) {
  long long id, gen;
  size_t after;
  if (at >= bytes.size() || !objectHeaderAt(bytes, at, &id, &gen, &after)) return false;
  if (id <= 0 || id > 0x7fffffff || gen < 0 || gen > 65535) return false;
  // Parsed from the file's own bytes, not looked up: the cross-reference table need not
  // list its own stream.
  const size_t end = bytes.find("stream", after);
  if (end == std::string::npos || end - after > 65536) return false;
  try {
    QPDFObjectHandle dict = QPDFObjectHandle::parse(&qpdf, bytes.substr(after, end - after),
                                                    "cross-reference stream dictionary");
    return dict.isDictionary() && dict.getKey("/Type").isNameAndEquals("/XRef");
  } catch (std::exception&) {
    return false;
  }
}

// The last "startxref" keyword outside comments and the offset it names, or npos.
size_t namedXref(const std::string& bytes) {
  size_t at = bytes.size();
  while (at > 0 && (at = bytes.rfind("startxref", at - 1)) != std::string::npos) {
    if (!isKeywordAt(bytes, at, 9)) continue;
    size_t i = at + 9;
    while (i < bytes.size() && isPdfSpace(bytes[i])) ++i;
    size_t start = i;
    while (i < bytes.size() && isdigit(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i == start || i - start > 15) return std::string::npos;
    return static_cast<size_t>(std::strtoull(bytes.c_str() + start, nullptr, 10));
  }
  return std::string::npos;
}

// The cross-reference section that comes last in the file, found by its keyword as a
// reader rebuilding a damaged file finds it, and only when no object follows it (objects
// after it would not be reached through it). npos when there is none.
size_t lastXrefByPosition(QPDF& qpdf, const std::string& bytes, bool* stream) {
  size_t table = std::string::npos;
  for (size_t at = bytes.size(); at > 0 && (at = bytes.rfind("xref", at - 1)) != std::string::npos;) {
    if (at >= 5 && bytes.compare(at - 5, 5, "start") == 0) continue;
    if (isKeywordAt(bytes, at, 4) && xrefTableAt(bytes, at)) {
      table = at;
      break;
    }
  }
  size_t xstream = std::string::npos;
  for (size_t at = bytes.size(); at > 0 && (at = bytes.rfind("/XRef", at - 1)) != std::string::npos;) {
    if (table != std::string::npos && at < table) break;
    // The object header before the dictionary that holds this name.
    const size_t from = at > 4096 ? at - 4096 : 0;
    size_t obj = bytes.rfind("obj", at);
    if (obj == std::string::npos || obj < from) continue;
    size_t start = obj;
    int fields = 0;
    while (start > 0 && fields < 2) {
      size_t i = start;
      while (i > 0 && isPdfSpace(bytes[i - 1])) --i;
      size_t digitsEnd = i;
      while (i > 0 && isdigit(static_cast<unsigned char>(bytes[i - 1]))) --i;
      if (i == digitsEnd) break;
      start = i;
      ++fields;
    }
    if (fields == 2 && xrefStreamAt(qpdf, bytes, start)) {
      xstream = start;
      break;
    }
  }
  size_t found = table;
  *stream = false;
  if (xstream != std::string::npos && (found == std::string::npos || xstream > found)) {
    found = xstream;
    *stream = true;
  }
  if (found == std::string::npos) return found;
  // A stream section ends with its own "endobj"; no other may follow.
  size_t endobj = bytes.find("endobj", found);
  if (*stream && endobj != std::string::npos) endobj = bytes.find("endobj", endobj + 6);
  return endobj == std::string::npos ? found : std::string::npos;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

struct Written {
  int id;
  int generation;
  size_t offset;
};

// The runs of consecutive object numbers, as (first, count) pairs.
std::vector<std::pair<int, int>> runsOf(const std::vector<Written>& written) {
  std::vector<std::pair<int, int>> runs;
  for (const Written& w : written) {
    if (!runs.empty() && runs.back().first + runs.back().second == w.id)
      ++runs.back().second;
    else
      runs.emplace_back(w.id, 1);
  }
  return runs;
}

}  // namespace

IncrementalUpdate::IncrementalUpdate(const std::string& original, size_t lastXref,
                                     bool xrefStream, std::string refusal)
    : original_(original), lastXref_(lastXref), xrefStream_(xrefStream),
      refusal_(std::move(refusal)) {}

std::unique_ptr<IncrementalUpdate> IncrementalUpdate::begin(QPDF& qpdf,
                                                            const std::string& original) {
  size_t xref = namedXref(original);
  bool stream = false;
  std::string refusal;
  if (xrefTableAt(original, xref)) {
    stream = false;
  } else if (xrefStreamAt(qpdf, original, xref)) {
    stream = true;
  } else {
    // The trailer names no section, so qpdf rebuilt the cross-reference from the objects;
    // the update is chained to the section that rebuild ends on.
    xref = lastXrefByPosition(qpdf, original, &stream);
    if (xref == std::string::npos)
      refusal = "Signed PDF file cannot be changed: its last cross-reference section "
                "cannot be found.";
  }
  if (refusal.empty() && qpdf.isEncrypted())
    refusal = "Signed PDF file cannot be changed: it is encrypted.";
  std::unique_ptr<IncrementalUpdate> update(
      new IncrementalUpdate(original, xref, stream, std::move(refusal)));
  for (QPDFObjectHandle o : qpdf.getAllObjects()) update->digests_[o.getObjGen()] = digestOf(o);
  return update;
}

std::string IncrementalUpdate::write(QPDF& qpdf, QPDFObjGen mark, size_t* markOffset) const {
  std::string out = original_;
  if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += '\n';
  const size_t updateStart = out.size();

  std::vector<Written> written;
  int maxId = 0;
  for (QPDFObjectHandle o : qpdf.getAllObjects()) {
    const QPDFObjGen og = o.getObjGen();
    maxId = std::max(maxId, og.getObj());
    auto was = digests_.find(og);
    if (was != digests_.end() && was->second == digestOf(o)) continue;
    written.push_back({og.getObj(), og.getGen(), out.size()});
    if (og == mark && markOffset) *markOffset = out.size();
    appendf(&out, "%d %d obj\n", og.getObj(), og.getGen());
    if (o.isStream()) {
      std::shared_ptr<Buffer> data = o.getRawStreamData();
      QPDFObjectHandle dict = o.getDict().shallowCopy();
      dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
      out += dict.unparse();
      out += "\nstream\n";
      out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      out += "\nendstream\nendobj\n";
    } else {
      out += o.unparseResolved();
      out += "\nendobj\n";
    }
  }
  if (written.empty()) return original_;
  if (!refusal_.empty()) throw Refused(refusal_);

  QPDFObjectHandle trailer = qpdf.getTrailer();
  QPDFObjectHandle size = trailer.getKey("/Size");
  long long entries = maxId + 1;
  if (xrefStream_) ++entries;  // the cross-reference stream is an object of its own
  if (size.isInteger()) entries = std::max(entries, size.getIntValue());

  // The first identifier names the document, the second this revision of it.
  DigestPipeline revision;
  revision.write(out.substr(updateStart));
  const std::string revisionId = "<" + hexOf(revision.value().substr(0, 16)) + ">";
  QPDFObjectHandle oldId = trailer.getKey("/ID");
  std::string documentId = revisionId;
  if (oldId.isArray() && oldId.getArrayNItems() >= 1 && oldId.getArrayItem(0).isString())
    documentId = "<" + hexOf(oldId.getArrayItem(0).getStringValue()) + ">";

  std::string common = " /Root " + trailer.getKey("/Root").unparse();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isDictionary())
    common += " /Info " + (info.isIndirect() ? info.unparse() : info.unparseResolved());
  common += " /ID [" + documentId + " " + revisionId + "]";
  appendf(&common, " /Prev %zu", lastXref_);

  const size_t xrefAt = out.size();
  if (!xrefStream_) {
    out += "xref\n";
    size_t k = 0;
    for (const auto& run : runsOf(written)) {
      appendf(&out, "%d %d\n", run.first, run.second);
      for (int i = 0; i < run.second; ++i, ++k)
        appendf(&out, "%010zu %05d n\r\n", written[k].offset, written[k].generation);
    }
    appendf(&out, "trailer\n<< /Size %lld", entries);
    out += common;
    out += " >>\n";
  } else {
    const int xrefId = maxId + 1;
    written.push_back({xrefId, 0, xrefAt});
    int width = 1;
    while (width < 8 && (xrefAt >> (8 * width)) != 0) ++width;
    std::string data;
    for (const Written& w : written) {
      data += '\1';
      for (int b = width - 1; b >= 0; --b) data += static_cast<char>((w.offset >> (8 * b)) & 0xff);
      data += static_cast<char>((w.generation >> 8) & 0xff);
      data += static_cast<char>(w.generation & 0xff);
    }
    appendf(&out, "%d 0 obj\n<< /Type /XRef /Size %lld /W [1 %d 2] /Index [", xrefId, entries,
            width);
    for (const auto& run : runsOf(written)) appendf(&out, " %d %d", run.first, run.second);
    out += " ]";
    out += common;
    appendf(&out, " /Length %zu >>\nstream\n", data.size());
    out += data;
    out += "\nendstream\nendobj\n";
  }
  appendf(&out, "startxref\n%zu\n%%%%EOF\n", xrefAt);
  return out;
}

}  // namespace vektpdf
