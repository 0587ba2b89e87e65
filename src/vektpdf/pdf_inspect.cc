// Whole-document checks: on the raw bytes (stream dictionaries, cross-reference rows,
// object counts) and on qpdf objects (the page tree's shape, signatures).
#include "vektpdf/pdf_inspect.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vekt.h"

namespace vektpdf {

namespace {

// qpdf lists the pages by recursion, a few hundred bytes of stack a level: a file of two
// megabytes can nest its tree deep enough to overflow a thread's stack. Real trees are a
// few levels deep, balanced ones of a million pages about twenty.
constexpr int kMaxPageTreeDepth = 1000;

// Steps between two questions to the caller whether to stop.
constexpr size_t kPollEvery = 4096;

bool isWhite(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isDelimiter(unsigned char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }

bool isRegular(unsigned char c) { return !isWhite(c) && !isDelimiter(c); }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokens of PDF syntax over a byte range, as a reader takes them: names with their
// #xx escapes resolved, strings and comments skipped whole.
class Lexer {
 public:
  enum Kind { kEnd, kDictOpen, kDictClose, kArrayOpen, kArrayClose, kName, kString, kWord };
  struct Token {
    Kind kind = kEnd;
    const char* begin = nullptr;  // the raw bytes of a word
    size_t size = 0;
    std::string name;  // a name's value, with its slash

    bool is(const char* word) const {
      return kind == kWord && size == std::strlen(word) && std::memcmp(begin, word, size) == 0;
    }
    // A whole number (sign allowed) that fits; false otherwise.
    bool integer(long long* value) const {
      if (kind != kWord || size == 0 || size > 18) return false;
      size_t i = begin[0] == '+' || begin[0] == '-' ? 1 : 0;
      if (i == size) return false;
      long long v = 0;
      for (; i < size; ++i) {
        if (begin[i] < '0' || begin[i] > '9') return false;
        v = v * 10 + (begin[i] - '0');
      }
      *value = begin[0] == '-' ? -v : v;
      return true;
    }
  };

  Lexer(const char* p, const char* end) : p_(p), end_(end) {}

  const char* position() const { return p_; }
  void seek(const char* p) { p_ = p; }

  Token next() {
    Token t;
    skipWhiteAndComments();
    if (p_ >= end_) return t;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '<' && p_ + 1 < end_ && p_[1] == '<') {
      p_ += 2;
      t.kind = kDictOpen;
    } else if (c == '>' && p_ + 1 < end_ && p_[1] == '>') {
      p_ += 2;
      t.kind = kDictClose;
    } else if (c == '[') {
      ++p_;
      t.kind = kArrayOpen;
    } else if (c == ']') {
      ++p_;
      t.kind = kArrayClose;
    } else if (c == '(') {
      skipLiteralString();
      t.kind = kString;
    } else if (c == '<') {
      const void* close = std::memchr(p_, '>', static_cast<size_t>(end_ - p_));
      p_ = close ? static_cast<const char*>(close) + 1 : end_;
      t.kind = kString;
    } else if (c == '/') {
      t.kind = kName;
      t.name = "/";
      for (++p_; p_ < end_ && isRegular(static_cast<unsigned char>(*p_)); ++p_) {
        int hi, lo;
        if (*p_ == '#' && p_ + 2 < end_ && (hi = hexValue(p_[1])) >= 0 &&
            (lo = hexValue(p_[2])) >= 0) {
          t.name += static_cast<char>(hi * 16 + lo);
          p_ += 2;
        } else {
          t.name += *p_;
        }
      }
    } else if (isDelimiter(c)) {
      // A stray ')', '>', '{' or '}': a word of its own.
      t.kind = kWord;
      t.begin = p_++;
      t.size = 1;
    } else {
      t.kind = kWord;
      t.begin = p_;
      while (p_ < end_ && isRegular(static_cast<unsigned char>(*p_))) ++p_;
      t.size = static_cast<size_t>(p_ - t.begin);
    }
    return t;
  }

 private:
  void skipWhiteAndComments() {
    while (p_ < end_) {
      if (isWhite(static_cast<unsigned char>(*p_))) {
        ++p_;
      } else if (*p_ == '%') {
        while (p_ < end_ && *p_ != '\r' && *p_ != '\n') ++p_;
      } else {
        break;
      }
    }
  }

  void skipLiteralString() {
    int depth = 0;
    for (; p_ < end_; ++p_) {
      if (*p_ == '\\') {
        ++p_;
      } else if (*p_ == '(') {
        ++depth;
      } else if (*p_ == ')' && --depth == 0) {
        ++p_;
        return;
      }
    }
    p_ = end_;
  }

  const char* p_;
  const char* end_;
};

// What one object that follows "obj" says about itself.
struct ObjectFacts {
  bool stream = false;        // a dictionary with "stream" after it
  bool externalFile = false;  // its dictionary names /F
  std::string repeatedKey;    // a key its dictionary names twice
  std::string type;           // the value of /Type when a name
  long long size = -1;        // /Size when a whole number
  long long n = -1;           // /N when a whole number
  bool hasIndex = false;
  long long indexRows = 0;  // the counts of /Index added up
  bool signature = false;   // a dictionary in it, at any level, has /ByteRange and /Contents
  size_t values = 0;        // its numbers, names, strings, keywords and brackets
};

long long saturatingAdd(long long a, long long b) {
  return b > 0 && a > (1LL << 62) - b ? (1LL << 62) : a + b;
}

// Nesting beyond which the scan no longer looks into dictionaries (it still finds their end).
constexpr size_t kMaxScanDepth = 256;

// One array or dictionary being read.
struct Frame {
  explicit Frame(bool isDictionary) : dictionary(isDictionary) {}
  bool dictionary;
  bool expectKey = true;
  std::string key;  // the key whose value comes next
  bool byteRange = false, contents = false;
  bool index = false;  // the /Index array of the outermost dictionary
  long long numbers = 0;
};

// Reads the object that starts at the lexer's position (after "obj").
ObjectFacts readObject(Lexer& lex) {
  ObjectFacts d;
  const Lexer::Token first = lex.next();
  if (first.kind != Lexer::kDictOpen && first.kind != Lexer::kArrayOpen) return d;
  std::vector<Frame> stack;
  stack.emplace_back(first.kind == Lexer::kDictOpen);
  std::set<std::string> keys;
  size_t hidden = 0;  // levels deeper than kMaxScanDepth
  while (!stack.empty()) {
    const Lexer::Token t = lex.next();
    if (t.kind == Lexer::kEnd) return ObjectFacts();
    ++d.values;
    Frame& top = stack.back();
    const bool outer = stack.size() == 1 && top.dictionary;
    if (t.kind == Lexer::kDictOpen || t.kind == Lexer::kArrayOpen) {
      if (stack.size() >= kMaxScanDepth || hidden > 0) {
        ++hidden;
        continue;
      }
      Frame child(t.kind == Lexer::kDictOpen);
      if (top.dictionary && !top.expectKey) {
        if (top.key == "/ByteRange") top.byteRange = true;
        child.index = outer && top.key == "/Index" && !child.dictionary;
        if (child.index) d.hasIndex = true;
      }
      top.expectKey = true;
      stack.push_back(std::move(child));
      continue;
    }
    if (t.kind == Lexer::kDictClose || t.kind == Lexer::kArrayClose) {
      if (hidden > 0) {
        --hidden;
        continue;
      }
      if (top.byteRange && top.contents) d.signature = true;
      stack.pop_back();
      continue;
    }
    if (hidden > 0) continue;
    long long v;
    if (!top.dictionary) {
      if (top.index && t.integer(&v) && top.numbers++ % 2 == 1 && v > 0)
        d.indexRows = saturatingAdd(d.indexRows, v);
      continue;
    }
    if (top.expectKey) {
      if (t.kind != Lexer::kName) continue;
      top.key = t.name;
      top.expectKey = false;
      if (outer) {
        if (t.name == "/F") d.externalFile = true;
        if (!keys.insert(t.name).second && d.repeatedKey.empty()) d.repeatedKey = t.name;
      }
      continue;
    }
    top.expectKey = true;
    if (t.kind == Lexer::kString && top.key == "/Contents") top.contents = true;
    if (t.kind == Lexer::kName && outer && top.key == "/Type") d.type = t.name;
    if (t.integer(&v)) {
      // "gen R" after the number makes it a reference, whose value nobody knows yet.
      const char* after = lex.position();
      const Lexer::Token gen = lex.next(), r = lex.next();
      long long g;
      if (gen.integer(&g) && r.is("R")) {
        if (top.key == "/ByteRange") top.byteRange = true;
        if (top.key == "/Contents") top.contents = true;
        continue;
      }
      lex.seek(after);
      if (outer && top.key == "/Size") d.size = v;
      if (outer && top.key == "/N") d.n = v;
    }
  }
  d.stream = first.kind == Lexer::kDictOpen && lex.next().is("stream");
  return d;
}

// The object number and generation written before the "obj" at `at`; -1 each when they
// are not there.
std::pair<long long, long long> objectNumberBefore(const char* begin, const char* at) {
  long long number[2] = {-1, -1};
  const char* p = at;
  for (int i = 1; i >= 0; --i) {
    while (p > begin && isWhite(static_cast<unsigned char>(p[-1]))) --p;
    const char* digitsEnd = p;
    while (p > begin && p[-1] >= '0' && p[-1] <= '9' && digitsEnd - p < 18) --p;
    if (p == digitsEnd) return {-1, -1};
    number[i] = std::stoll(std::string(p, digitsEnd));
  }
  return {number[0], number[1]};
}

int refuseStream(const char* begin, const char* at, const char* tail) {
  const auto id = objectNumberBefore(begin, at);
  if (id.first < 0)
    return vekt_set_error("PDF file refused: the stream at byte %zu %s",
                          static_cast<size_t>(at - begin), tail);
  return vekt_set_error("PDF file refused: stream %lld %lld %s", id.first, id.second, tail);
}

bool isSignature(QPDFObjectHandle o) {
  return o.isDictionary() && o.getKey("/ByteRange").isArray() && o.getKey("/Contents").isString();
}

// A /Count that no file of `objects` objects can hold (each page is an object of its own),
// or more pages than a request may list.
bool countIsImpossible(QPDFObjectHandle node, size_t objects) {
  QPDFObjectHandle count = node.getKey("/Count");
  return count.isInteger() &&
         count.getIntValue() > static_cast<long long>(std::min(objects, kMaxDocumentPages));
}

}  // namespace

int checkInterrupted(const Interrupted& interrupted) {
  return interrupted && interrupted() ? vekt_set_error("Interrupted.") : 0;
}

int refuseHostileBytes(const std::string& bytes, const Interrupted& interrupted,
                       ByteFacts* facts) {
  bool signatures = false;
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  // Dictionaries inside each other's strings would be read again and again; no real file
  // comes near reading its bytes four times over.
  const size_t readLimit = 4 * bytes.size() + (size_t{1} << 20);
  size_t read = 0;
  size_t markers = 0, polled = 0, values = 0;
  long long xrefRows = 0, streamedObjects = 0;
  for (const char* at = begin; at + 3 <= end;) {
    const void* found = memmem(at, static_cast<size_t>(end - at), "obj", 3);
    if (!found) break;
    const char* obj = static_cast<const char*>(found);
    at = obj + 3;
    if ((obj > begin && isRegular(static_cast<unsigned char>(obj[-1]))) ||
        (at < end && isRegular(static_cast<unsigned char>(*at))))
      continue;
    ++markers;
    if (++polled % kPollEvery == 0 && checkInterrupted(interrupted)) return -1;
    Lexer lex(at, end);
    const ObjectFacts d = readObject(lex);
    read += static_cast<size_t>(lex.position() - at);
    if (read > readLimit)
      return vekt_set_error("PDF file refused: its objects overlap too often to be checked.");
    if (d.signature) signatures = true;
    values += d.values;
    if (values > kMaxDocumentValues)
      return vekt_set_error("PDF file refused: its objects hold more than the %zu values "
                            "allowed.",
                            kMaxDocumentValues);
    if (!d.stream) continue;
    if (d.externalFile) return refuseStream(begin, obj, "takes its data from an external file.");
    if (!d.repeatedKey.empty()) {
      const std::string tail = "names its key " + d.repeatedKey + " twice.";
      return refuseStream(begin, obj, tail.c_str());
    }
    if (d.type == "/XRef") {
      // qpdf reads the rows of /Index, or /Size rows when there is none.
      const long long rows = d.hasIndex ? d.indexRows : std::max(0LL, d.size);
      xrefRows = saturatingAdd(xrefRows, rows);
    } else if (d.type == "/ObjStm" && d.n > 0) {
      streamedObjects = saturatingAdd(streamedObjects, d.n);
    }
  }
  if (xrefRows > static_cast<long long>(bytes.size()))
    return vekt_set_error(
        "PDF file refused: its cross-reference streams list %lld objects, more than its %zu "
        "bytes hold.",
        xrefRows, bytes.size());
  const long long objects =
      std::max(xrefRows, saturatingAdd(static_cast<long long>(markers), streamedObjects));
  if (objects > static_cast<long long>(kMaxDocumentObjects))
    return vekt_set_error("PDF file refused: it holds %lld objects, more than the %zu allowed.",
                          objects, kMaxDocumentObjects);
  if (facts) {
    facts->signatures = signatures;
    facts->objects = static_cast<size_t>(objects);
  }
  return 0;
}

int refuseHostilePageTree(QPDF& qpdf, size_t objects, const Interrupted& interrupted) {
  QPDFObjectHandle root = qpdf.getRoot().getKey("/Pages");
  if (!root.isDictionary()) return 0;
  // A direct object is written once in the file and reached only through the one object
  // that holds it, so expanding every object (node or /Kids array) once expands every
  // direct node once too. The budget is a backstop for direct nodes beyond that.
  const size_t budget = 2 * objects + 1024;
  size_t visited = 0, pages = 0;
  std::set<QPDFObjGen> seen;
  auto firstVisit = [&seen](QPDFObjectHandle o) {
    return !o.isIndirect() || seen.insert(o.getObjGen()).second;
  };
  // Inner nodes are those with /Kids, as qpdf tells them apart when it lists the pages.
  std::vector<std::pair<QPDFObjectHandle, int>> pending{{root, 0}};
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back().first;
    const int depth = pending.back().second;
    pending.pop_back();
    if (++visited > budget)
      return vekt_set_error("PDF file refused: its page tree holds more nodes than its %zu "
                            "objects can.",
                            objects);
    if (visited % kPollEvery == 0 && checkInterrupted(interrupted)) return -1;
    if (!firstVisit(node))
      return vekt_set_error("PDF file refused: its page tree reaches object %d %d twice.",
                            node.getObjectID(), node.getGeneration());
    if (!node.isDictionary() || !node.hasKey("/Kids")) {
      if (++pages > kMaxDocumentPages)
        return vekt_set_error("PDF file refused: its page tree holds more than the %zu pages "
                              "allowed.",
                              kMaxDocumentPages);
      continue;
    }
    if (depth >= kMaxPageTreeDepth)
      return vekt_set_error("PDF file refused: its page tree is nested deeper than %d levels.",
                            kMaxPageTreeDepth);
    if (countIsImpossible(node, objects))
      return vekt_set_error(
          "PDF file refused: its page tree claims %lld pages, more than its %zu objects or the "
          "%zu pages allowed.",
          node.getKey("/Count").getIntValue(), objects, kMaxDocumentPages);
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    // Two nodes sharing one /Kids array list its pages twice.
    if (!firstVisit(kids))
      return vekt_set_error("PDF file refused: its page tree reaches object %d %d twice.",
                            kids.getObjectID(), kids.getGeneration());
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
