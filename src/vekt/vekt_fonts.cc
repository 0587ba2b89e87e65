// Hershey stroke fonts: the JHF parser and the process-wide, read-only font table that
// vekt_init fills and the HPGL labels read.
#include "vekt/vekt_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace vekt {
namespace {

std::vector<HersheyFont>& fontTable() {
  static std::vector<HersheyFont> table;
  return table;
}

bool readFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && st.st_size >= 0;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, &(*out)[got], out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;  // at 0 the file got shorter: what there is stands
      got += static_cast<size_t>(n);
    }
    out->resize(got);
  }
  ::close(fd);
  return ok;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parses the number in a fixed-width field; false when it holds no digits.
bool fieldNumber(std::string_view s, size_t pos, size_t len, int* value) {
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
  font->points.clear();
  font->runStart.clear();
  // about one point per two bytes of the file, and a glyph per forty
  font->points.reserve(text.size() / 2);
  font->runStart.reserve(text.size() / 8);
  font->glyphs.reserve(text.size() / 40);
  font->numbers.reserve(text.size() / 40);
  // The next line without its end, as a view into the text; false at the end.
  size_t at = 0;
  auto nextLine = [&text, &at](std::string_view* line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    *line = std::string_view(text.data() + at, end - at);
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->remove_suffix(1);
    at = end + 1;
    return true;
  };
  std::string data;
  std::string_view head;
  while (nextLine(&head)) {
    if (head.find_first_not_of(' ') == std::string_view::npos) continue;
    int number = 0, count = 0;
    if (!fieldNumber(head, 0, 5, &number) || !fieldNumber(head, 5, 3, &count) || count < 1) {
      continue;  // not a glyph line; skip rather than give up on the font
    }
    data.assign(head.substr(8));
    const size_t want = static_cast<size_t>(count) * 2;
    std::string_view more;
    while (data.size() < want && nextLine(&more)) data.append(more);
    if (data.size() < want) break;
    HersheyGlyph g;
    g.left = data[0] - 'R';
    g.right = data[1] - 'R';
    g.firstRun = static_cast<uint32_t>(font->runStart.size());
    // A polyline of one point draws nothing: its point is taken back.
    size_t runBegin = font->points.size();
    auto endRun = [&] {
      if (font->points.size() - runBegin > 1) {
        font->runStart.push_back(static_cast<uint32_t>(runBegin));
      } else {
        font->points.resize(runBegin);
      }
      runBegin = font->points.size();
    };
    for (size_t k = 2; k + 1 < want; k += 2) {
      if (data[k] == ' ' && data[k + 1] == 'R') {
        endRun();
        continue;
      }
      font->points.push_back(HersheyPoint{static_cast<int8_t>(data[k] - 'R'),
                                          static_cast<int8_t>(data[k + 1] - 'R')});
    }
    endRun();
    g.runs = static_cast<uint32_t>(font->runStart.size()) - g.firstRun;
    font->glyphs.push_back(g);
    font->numbers.push_back(number);
  }
  // the end of the last run
  font->runStart.push_back(static_cast<uint32_t>(font->points.size()));
  if (font->glyphs.empty()) {
    vekt_set_error("No glyphs in Hershey font %s.", font->name.c_str());
    return false;
  }
  return true;
}

std::vector<std::vector<std::pair<int, int>>> HersheyFont::strokes(const HersheyGlyph& g) const {
  std::vector<std::vector<std::pair<int, int>>> out;
  forEachStroke(g, [&out](const HersheyPoint* p, size_t n) {
    out.emplace_back();
    for (size_t i = 0; i < n; ++i) out.back().emplace_back(p[i].x, p[i].y);
  });
  return out;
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
  return vekt::guarded("vekt_init", [&] {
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
    std::string text;
    for (const std::string& n : names) {
      if (!vekt::readFile(dir + "/" + n, &text)) continue;
      vekt::HersheyFont f;
      f.name = n.substr(0, n.size() - 4);
      if (vekt::parseJhf(text, &f)) table.push_back(std::move(f));
    }
    vekt_log("vekt_init: %zu Hershey fonts loaded from %s", table.size(), dir.c_str());
    if (table.empty()) return vekt_set_error("No Hershey fonts found in %s.", dir.c_str());
    return 0;
  });
}

extern "C" void vekt_cleanup(void) {
  std::vector<vekt::HersheyFont>().swap(vekt::fontTable());
}
