// Reader for registry export files ("Windows Registry Editor Version 5.00" / REGEDIT4
// syntax) standing in for the machine's registry.  Only HKEY_LOCAL_MACHINE is kept;
// lines that do not parse are skipped, so a damaged line never hides the others.
#include "quorregistry.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

namespace QuorPlatform {

namespace {

const char kDefaultPath[] = "/etc/quor/registry.reg";

using ValueMap = std::map<std::string, RegistryValue>;
using KeyMap = std::map<std::string, ValueMap>;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool isRootName(const std::string& lowered) {
  return lowered.compare(0, 5, "hkey_") == 0 || lowered == "hklm" || lowered == "hkcu" ||
         lowered == "hkcr" || lowered == "hku" || lowered == "hkcc";
}

// Turns a key path into the lowered form used as map key ("software\quor"), below
// HKEY_LOCAL_MACHINE.  Returns false for paths under another root.  The 32-bit view
// (SOFTWARE\WOW6432Node\...) folds onto the 64-bit one.
bool normaliseKey(const std::string& path, std::string* out) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(lower(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(lower(cur));
  if (!parts.empty() && isRootName(parts[0])) {
    if (parts[0] != "hkey_local_machine" && parts[0] != "hklm") return false;
    parts.erase(parts.begin());
  }
  if (parts.size() >= 2 && parts[0] == "software" && parts[1] == "wow6432node") {
    parts.erase(parts.begin() + 1);
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '\\';
    joined += parts[i];
  }
  *out = joined;
  return true;
}

std::string trimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(0, e);
}

size_t skipBlanks(const std::string& s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Reads a quoted string starting at s[i] == '"' with the escapes \\ and \".  On success
// stores the text and sets *end just past the closing quote.
bool parseQuoted(const std::string& s, size_t i, std::string* text, size_t* end) {
  if (i >= s.size() || s[i] != '"') return false;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out += s[++i];
    } else if (c == '"') {
      *text = out;
      *end = i + 1;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "dword:" followed by one to eight hex digits.
bool parseDword(const std::string& data, uint32_t* v) {
  if (data.size() <= 6 || data.size() > 14) return false;
  uint32_t n = 0;
  for (size_t i = 6; i < data.size(); ++i) {
    int d = hexDigit(data[i]);
    if (d < 0) return false;
    n = (n << 4) | static_cast<uint32_t>(d);
  }
  *v = n;
  return true;
}

// "hex:" or "hex(N):" followed by comma-separated byte pairs (continuations already
// joined).  *kind is N, or 3 (binary) for plain "hex:".
bool parseHex(const std::string& data, int* kind, std::vector<unsigned char>* bytes) {
  size_t i = 3;
  *kind = 3;
  if (i < data.size() && data[i] == '(') {
    size_t close = data.find(')', i);
    if (close == std::string::npos) return false;
    int k = 0;
    for (size_t j = i + 1; j < close; ++j) {
      int d = hexDigit(data[j]);
      if (d < 0) return false;
      k = k * 16 + d;
      if (k > 0xffff) return false;
    }
    *kind = k;
    i = close + 1;
  }
  if (i >= data.size() || data[i] != ':') return false;
  ++i;
  bytes->clear();
  while (i < data.size()) {
    i = skipBlanks(data, i);
    if (i >= data.size()) break;
    if (i + 1 >= data.size()) return false;
    int hi = hexDigit(data[i]), lo = hexDigit(data[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<unsigned char>(hi * 16 + lo));
    i = skipBlanks(data, i + 2);
    if (i < data.size()) {
      if (data[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// Parses the data part of a value line.  Returns false for data that does not parse;
// *remove is set for the deletion form "name"=-.
bool parseData(const std::string& data, RegistryValue* v, bool* remove) {
  *remove = false;
  if (data == "-") {
    *remove = true;
    return true;
  }
  if (!data.empty() && data[0] == '"') {
    size_t end = 0;
    if (!parseQuoted(data, 0, &v->text, &end) || end != data.size()) return false;
    v->type = RegistryType::String;
    return true;
  }
  std::string low = lower(data);
  if (low.compare(0, 6, "dword:") == 0) {
    if (!parseDword(data, &v->dword)) return false;
    v->type = RegistryType::Dword;
    return true;
  }
  if (low.compare(0, 3, "hex") == 0) {
    int kind = 0;
    if (!parseHex(low, &kind, &v->bytes)) return false;
    if (kind == 4 && v->bytes.size() == 4) {
      v->type = RegistryType::Dword;
      v->dword = static_cast<uint32_t>(v->bytes[0]) | static_cast<uint32_t>(v->bytes[1]) << 8 |
                 static_cast<uint32_t>(v->bytes[2]) << 16 |
                 static_cast<uint32_t>(v->bytes[3]) << 24;
      v->bytes.clear();
    } else {
      v->type = RegistryType::Other;
    }
    return true;
  }
  return false;
}

// Reads the whole file into physical lines; false when it cannot be opened.
bool readLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    lines->push_back(trimRight(line));
  }
  return true;
}

bool loadFile(const std::string& path, KeyMap* keys) {
  std::vector<std::string> lines;
  if (!readLines(path, &lines)) return false;
  bool inSection = false;
  std::string section;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n].substr(skipBlanks(lines[n], 0));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.rfind(']');
      inSection = false;
      if (close == std::string::npos) continue;
      bool del = line.size() > 1 && line[1] == '-';
      std::string key;
      if (!normaliseKey(line.substr(del ? 2 : 1, close - (del ? 2 : 1)), &key)) continue;
      if (del) {
        for (auto it = keys->begin(); it != keys->end();) {
          bool under = it->first == key ||
                       (it->first.size() > key.size() &&
                        it->first.compare(0, key.size(), key) == 0 && it->first[key.size()] == '\\');
          it = under ? keys->erase(it) : std::next(it);
        }
        continue;
      }
      section = key;
      inSection = true;
      (*keys)[section];
      continue;
    }
    if (!inSection || (line[0] != '"' && line[0] != '@')) continue;
    std::string name;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else if (!parseQuoted(line, 0, &name, &i)) {
      continue;
    }
    i = skipBlanks(line, i);
    if (i >= line.size() || line[i] != '=') continue;
    std::string data = line.substr(skipBlanks(line, i + 1));
    // hex data may go on over several lines, each but the last ending in a backslash
    while (!data.empty() && data.back() == '\\' && lower(data).compare(0, 3, "hex") == 0 &&
           n + 1 < lines.size()) {
      data.pop_back();
      ++n;
      data += lines[n].substr(skipBlanks(lines[n], 0));
    }
    RegistryValue v;
    bool remove = false;
    if (!parseData(data, &v, &remove)) continue;
    if (remove) {
      (*keys)[section].erase(lower(name));
    } else {
      (*keys)[section][lower(name)] = std::move(v);
    }
  }
  return true;
}

}  // namespace

struct RegistryKey::Private {
  ValueMap values;
};

std::string registryFilePath() {
  const char* env = std::getenv("QUOR_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return kDefaultPath;
}

RegistryKey::RegistryKey(std::unique_ptr<Private> p) : p_(std::move(p)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

std::optional<RegistryKey> RegistryKey::open(const std::string& key) {
  std::string wanted;
  if (!normaliseKey(key, &wanted)) return std::nullopt;
  KeyMap keys;
  if (!loadFile(registryFilePath(), &keys)) return std::nullopt;
  auto it = keys.find(wanted);
  auto p = std::make_unique<Private>();
  if (it != keys.end()) {
    p->values = std::move(it->second);
    return RegistryKey(std::move(p));
  }
  // a key also exists when only keys below it are written out
  for (const auto& entry : keys) {
    const std::string& k = entry.first;
    if (wanted.empty() ||
        (k.size() > wanted.size() && k.compare(0, wanted.size(), wanted) == 0 &&
         k[wanted.size()] == '\\')) {
      return RegistryKey(std::move(p));
    }
  }
  return std::nullopt;
}

std::optional<RegistryValue> RegistryKey::value(const std::string& name) const {
  auto it = p_->values.find(lower(name));
  if (it == p_->values.end()) return std::nullopt;
  return it->second;
}

std::optional<RegistryValue> readRegistryValue(const std::string& key, const std::string& name) {
  std::optional<RegistryKey> k = RegistryKey::open(key);
  if (!k) return std::nullopt;
  return k->value(name);
}

std::optional<std::string> readRegistryString(const std::string& key, const std::string& name) {
  std::optional<RegistryValue> v = readRegistryValue(key, name);
  if (!v || v->type != RegistryType::String) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> readRegistryDword(const std::string& key, const std::string& name) {
  std::optional<RegistryValue> v = readRegistryValue(key, name);
  if (!v || v->type != RegistryType::Dword) return std::nullopt;
  return v->dword;
}

}  // namespace QuorPlatform
