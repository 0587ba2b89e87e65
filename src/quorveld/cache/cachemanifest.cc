// Manifests read back by the start-up scan.  Tens of thousands of them are read at every
// start, so the common case costs one open, one read and one close, and no reader object.
#include "cachemanifest.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "vektrenderercache.h"
#include "zeltofd.h"

namespace Quorvel {

namespace {

// A value as the store writes it and as the reader would give it back unchanged.
bool isPlainValue(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return v.empty() || (v.front() != ' ' && v.back() != ' ');
}

}  // namespace

int readFileAt(int dirFd, const char* name, std::string& buf) {
  Zelto::UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno;
  if (buf.size() < 8192) buf.resize(8192);
  size_t used = 0;
  for (;;) {
    ssize_t r = read(fd.get(), &buf[used], buf.size() - used);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      buf.resize(used);
      return errno;
    }
    used += static_cast<size_t>(r);
    // A regular file gives less than it was asked for only at its end: that saves a
    // second call on every one of the many small files of a scan.
    if (used < buf.size()) break;
    buf.resize(2 * buf.size());
  }
  buf.resize(used);
  return 0;
}

bool parseWrittenForm(std::string_view text, ManifestFields& f) {
  static const std::string_view keys[10] = {
      "input_unique_name=",  "input_pretty_name=",  "input_unique_tag=",
      "input_timestamp=",    "stamp=",              "output_unique_name=",
      "output_pretty_name=", "mime_type=",          "disk_file=",
      "result_kind="};
  std::string_view* const values[10] = {&f.inputUniqueName,  &f.inputPrettyName,
                                        &f.inputUniqueTag,   nullptr,
                                        &f.stamp,            &f.outputUniqueName,
                                        &f.outputPrettyName, &f.mimeType,
                                        &f.diskFile,         &f.resultKind};
  std::string_view timestamp;
  size_t pos = 0;
  f.hasDiskFile = false;
  f.resultKind = std::string_view();
  for (int i = 0; i < 10; ++i) {
    // older daemons wrote no kind, and before that not always a disk_file line
    if (i >= 8 && pos == text.size()) break;
    if (text.compare(pos, keys[i].size(), keys[i]) != 0) return false;
    pos += keys[i].size();
    const size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) return false;
    const std::string_view v = text.substr(pos, end - pos);
    if (!isPlainValue(v)) return false;
    *(values[i] != nullptr ? values[i] : &timestamp) = v;
    pos = end + 2;
    if (i == 8) f.hasDiskFile = true;
    // the store writes a kind line only with a kind
    if (i == 9 && v.empty()) return false;
  }
  if (pos != text.size()) return false;
  const char* first = timestamp.data();
  const char* last = first + timestamp.size();
  auto parsed = std::from_chars(first, last, f.inputTimestamp);
  if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(f.inputTimestamp)) {
    return false;
  }
  // written back with 16 significant digits, it must read the same
  char back[40];
  auto written = std::to_chars(back, back + sizeof back, f.inputTimestamp,
                               std::chars_format::general, 16);
  return written.ec == std::errc() &&
         std::string_view(back, static_cast<size_t>(written.ptr - back)) == timestamp;
}

bool isWrittenAs(std::string_view text, const JobIdentity& input,
                 const std::string& outputUniqueName, const std::string& outputPrettyName,
                 const std::string& mimeType, const std::string& diskFile, bool mayLackDiskFile) {
  const std::string written = VEKTRendererCache::manifestText(input, outputUniqueName,
                                                              outputPrettyName, mimeType, diskFile);
  if (text == written) return true;
  return mayLackDiskFile && text == std::string_view(written).substr(0, written.rfind("disk_file="));
}

std::string legacyResultKind(const JobIdentity& input, std::string_view outputUniqueName,
                             std::string_view outputPrettyName) {
  const std::string& name = input.inputUniqueName;
  const bool downloadShape = input.inputUniqueTag == name && input.stamp.empty() &&
                             outputUniqueName == name && outputPrettyName == input.inputPrettyName;
  const bool couldBeOtherTag = name == "bbox" || name.find("deg") != std::string::npos ||
                               name.find(';') != std::string::npos;
  return downloadShape && !couldBeOtherTag ? ResultKind::kDownload : std::string();
}

}  // namespace Quorvel
