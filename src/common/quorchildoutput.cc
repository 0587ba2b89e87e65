// Relaying a child's output into the log: the pipes are read in bounded pieces so that a
// chatty child never stalls its parent, and a line cut by a read is marked, not joined.
#include "quorchildoutput.h"

#include <cstdio>
#include <string>

namespace Quorvel {
namespace {

constexpr int kReadBytes = 2048;

constexpr short kInput = 1;
constexpr short kError = 8;
constexpr short kHangup = 16;

const char* const kStreamNames[3] = {"stdin", "stdout", "stderr"};

// "<name>: " followed by `length` bytes of `piece` (up to a NUL, as "%.*s" reads) and `tail`.
std::string namedText(const char* name, const char* piece, int length, const char* tail) {
  const int size = std::snprintf(nullptr, 0, "%s: %.*s%s", name, length, piece, tail);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  std::snprintf(&text[0], text.size() + 1, "%s: %.*s%s", name, length, piece, tail);
  return text;
}

// Notes an error or hang-up of one handle and closes it; true when it did.
bool noteClosing(Zelto::FileHandle& handle, short events, const char* name,
                 const ChildOutputLog& log) {
  const char* what = (events & kError)    ? "reports an error."
                     : (events & kHangup) ? "reports hangup."
                                          : nullptr;
  if (what == nullptr) return false;
  const std::string text = std::string(name) + " " + what;
  log.notes(log.notePriority, text.c_str());
  handle.close();
  return true;
}

}  // namespace

void relayChildOutput(Zelto::FileHandle* handle, const char* name, const ChildOutputLog& log) {
  char data[kReadBytes];
  const int n = handle->read(data, kReadBytes);
  if (n < 1) {
    log.output(log.closedPriority, namedText(name, "", 0, "peer closed donnection.").c_str());
    handle->close();
    return;
  }
  const char* line = data;
  const char* end = data + n;
  for (const char* p = data; p < end; ++p) {
    if (*p != '\n') continue;
    log.output(log.linePriority, namedText(name, line, static_cast<int>(p - line), "").c_str());
    line = p + 1;
  }
  if (line < end) {
    log.output(log.linePriority,
               namedText(name, line, static_cast<int>(end - line), "<eol missing>.").c_str());
  }
}

void relayChildPoll(Zelto::FileHandle* handles, const short* events, const ChildOutputLog& log) {
  noteClosing(handles[0], events[0], kStreamNames[0], log);
  for (int i = 1; i < 3; ++i) {
    if (!noteClosing(handles[i], events[i], kStreamNames[i], log) && (events[i] & kInput))
      relayChildOutput(&handles[i], kStreamNames[i], log);
  }
}

}  // namespace Quorvel
