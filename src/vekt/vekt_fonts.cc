// Hershey stroke fonts: the JHF parser and the process-wide, read-only font table that
// vekt_init fills and the HPGL labels read.
#include "vekt_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vekt {
namespace {

std::vector<HersheyFont>& fontTable() {
  static std::vector<HersheyFont> table;
  return table;
}

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parses the number in a fixed-width field; false when it holds no digits.
bool fieldNumber(const std::string& s, size_t pos, size_t len, int* value) {
  if (pos + len > s.size()) return false;
  int v = 0;
  bool any = false;
  for (size_t i = pos; i < pos + len; ++i) {
    char c = s[i];
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
    any = true;
    if (v > 1000000) return false;
  }
  *value = v;
  return any;
}

}  // namespace

// One glyph: a 5-column number, a 3-column vertex count (the bounds pair included),
// then that many coordinate pairs, each letter minus 'R'; " R" lifts the pen. Long
// glyphs may continue on the following lines.
bool parseJhf(const std::string& text, HersheyFont* font) {
  font->glyphs.clear();
  font->numbers.clear();
  std::vector<std::string> lines;
  {
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      lines.push_back(line);
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& head = lines[i];
    if (head.find_first_not_of(' ') == std::string::npos) continue;
    int number = 0, count = 0;
    if (!fieldNumber(head, 0, 5, &number) || !fieldNumber(head, 5, 3, &count) || count < 1) {
      continue;  // not a glyph line; skip rather than give up on the font
    }
    std::string data = head.substr(8);
    const size_t want = static_cast<size_t>(count) * 2;
    while (data.size() < want && i + 1 < lines.size()) data += lines[++i];
    if (data.size() < want) break;
    HersheyGlyph g;
    g.left = data[0] - 'R';
    g.right = data[1] - 'R';
    std::vector<std::pair<int, int>> strokeNow;
    for (size_t k = 2; k + 1 < want; k += 2) {
      if (data[k] == ' ' && data[k + 1] == 'R') {
        if (strokeNow.size() > 1) g.strokes.push_back(strokeNow);
        strokeNow.clear();
        continue;
      }
      strokeNow.emplace_back(data[k] - 'R', data[k + 1] - 'R');
    }
    if (strokeNow.size() > 1) g.strokes.push_back(strokeNow);
    font->glyphs.push_back(std::move(g));
    font->numbers.push_back(number);
  }
  if (font->glyphs.empty()) {
    vekt_set_error("No glyphs in Hershey font %s.", font->name.c_str());
    return false;
  }
  return true;
}

const HersheyFont* hersheyFont(const std::string& name) {
  const std::vector<HersheyFont>& t = fontTable();
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const HersheyFont& f, const std::string& n) { return f.name < n; });
  if (it == t.end() || it->name != name) return nullptr;
  return &*it;
}

const std::vector<HersheyFont>& hersheyFonts() { return fontTable(); }

}  // namespace vekt

extern "C" int vekt_init(const char* installDir) {
  std::vector<vekt::HersheyFont>& table = vekt::fontTable();
  table.clear();
  std::string dir = "/usr/share/hershey-fonts";
  if (installDir != nullptr && *installDir != '\0') {
    std::string own = std::string(installDir) + "/share/hershey-fonts";
    if (vekt::isDirectory(own)) dir = own;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    return vekt_set_error("Cannot open font directory %s.", dir.c_str());
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jhf") == 0) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string text;
    if (!vekt::readFile(dir + "/" + n, &text)) continue;
    vekt::HersheyFont f;
    f.name = n.substr(0, n.size() - 4);
    if (vekt::parseJhf(text, &f)) table.push_back(std::move(f));
  }
  vekt_log("vekt_init: %zu Hershey fonts loaded from %s", table.size(), dir.c_str());
  if (table.empty()) return vekt_set_error("No Hershey fonts found in %s.", dir.c_str());
  return 0;
}

extern "C" void vekt_cleanup(void) {
  std::vector<vekt::HersheyFont>().swap(vekt::fontTable());
}
