// Per-thread failure text and the log receiver of the vekt library.
// The failure text lives in thread-local storage, so concurrent renders never mix
// their reasons.
#include "vekt/vekt_internal.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

thread_local std::string t_error;
// Set instead of t_error when there was no memory for its text.
thread_local const char* t_errorFallback = nullptr;
// The system error number behind t_error, 0 when the failure was not a system call's.
thread_local int t_errorNumber = 0;
std::atomic<vekt_logger_func> g_logger{nullptr};

}  // namespace

extern "C" const char* vekt_get_error(void) {
  return t_errorFallback != nullptr ? t_errorFallback : t_error.c_str();
}

namespace {

VEKT_PRINTF(1, 0) void setErrorText(const char* format, va_list args) {
  if (format == nullptr) {
    t_error.clear();
    return;
  }
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    t_error = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    t_error.assign(small, static_cast<size_t>(n));
  } else {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_copy(copy, args);
    vsnprintf(&text[0], text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(n));
    t_error.swap(text);
  }
}

}  // namespace

extern "C" int vekt_get_error_number(void) { return t_errorNumber; }

extern "C" int vekt_set_error_v(const char* format, va_list args) {
  // A caller that passes a failure on unchanged ("%s" of the text it was given) keeps
  // its cause: the number goes only with a new text.
  bool sameText = false;
  // Failing calls report out of memory through here: the text must not throw in turn.
  try {
    const std::string before = t_errorFallback == nullptr ? t_error : std::string();
    setErrorText(format, args);
    t_errorFallback = nullptr;
    sameText = !before.empty() && t_error == before;
  } catch (...) {
    t_errorFallback = "Out of memory.";
  }
  if (!sameText) t_errorNumber = 0;
  return -1;
}

extern "C" int vekt_set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = vekt_set_error_v(format, args);
  va_end(args);
  return r;
}

extern "C" int vekt_set_system_error(int error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vekt_set_error_v(format, args);
  va_end(args);
  t_errorNumber = t_errorFallback == nullptr ? error : 0;
  return -1;
}

extern "C" void vekt_set_logger(vekt_logger_func fn) { g_logger.store(fn); }

extern "C" void vekt_log(const char* format, ...) {
  vekt_logger_func fn = g_logger.load();
  if (fn == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  fn(format, args);
  va_end(args);
}

namespace vekt {

bool logEnabled() { return g_logger.load() != nullptr; }

}  // namespace vekt
