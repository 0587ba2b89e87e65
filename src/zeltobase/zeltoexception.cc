// Exceptions of the base library, its log service record and its log functions.
// Messages are built in malloc'ed blocks so that running out of memory while reporting
// an error never throws again.
#include "zeltoexception.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeltocheck.h"

namespace Zelto {

// Each bit value matches one of the fac constants in the header, and the entry with a null name
// marks the end, so new facilities go before it.
const zeltolog_facility_st log_facilities[] = {
    {"zeltostdc++", 1}, {"zeltolibc", 2}, {"zeltothread", 4},
    {"zeltocache", 8},  {"zeltoapp", 16}, {nullptr, 0}};

zeltolog_service_st log_service_static = {"zeltobase", 0, 6, log_facilities};
zeltolog_service_st* log_service = &log_service_static;

void vzeltolog(int facility, int priority, const char* format, va_list args) {
  ::vzeltolog(log_service, facility, priority, format, args);
}

void zeltolog(int facility, int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ::vzeltolog(log_service, facility, priority, format, args);
  va_end(args);
}

void zeltolog_parse_arg(int* argc, char** argv) { ::zeltolog_parse_arg(log_service, argc, argv); }

// Ends the process through abort(), so nothing is thrown, no destructors run and callers can't
// recover.
void fatalError(const char* what) {
  ::zeltolog(log_service, facThread, 2, "Fatal error: %s", what);
  abort();
}

namespace {

const char kNoMessage[] = "(null message; out of memory)";

// Null means either that there was no text or that strdup ran out of memory. A copied exception
// can therefore lose its message, and what() then returns the fallback text.
char* copyString(const char* s) { return s ? strdup(s) : nullptr; }

// The system's text for error number `number`, or null when it has none.
char* systemText(int number) {
  // strerror_r makes up a text even for unknown numbers, so they are sorted out first. 10004, for
  // example, gives null here and the caller writes its own "Unknown error 10004".
  if (strerrordesc_np(number) == nullptr) return nullptr;
  char buf[256];
  // This strerror_r may return a static string and leave buf unused, so the returned pointer is
  // what gets copied, before buf goes out of scope.
  const char* text = strerror_r(number, buf, sizeof buf);
  return copyString(text);
}

}  // namespace

// ---- Exception ----

Exception::Exception(zeltolog_service_st* service, int facility, int priority)
    : service_(service), facility_(facility), priority_(priority), message_(nullptr) {}

Exception::Exception(int facility, int priority, const char* format, ...)
    : service_(log_service), facility_(facility), priority_(priority), message_(nullptr) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

Exception::Exception(const std::exception& e)
    : service_(log_service), facility_(facStdCxx), priority_(3), message_(nullptr) {
  appendMessage("Caught std::exception: %s.", e.what());
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      service_(other.service_),
      facility_(other.facility_),
      priority_(other.priority_),
      message_(copyString(other.message_)) {}

Exception& Exception::operator=(const Exception& other) {
  // Without this test, free() would destroy the very text that is copied below.
  if (this == &other) return *this;
  free(message_);
  service_ = other.service_;
  facility_ = other.facility_;
  priority_ = other.priority_;
  message_ = copyString(other.message_);
  return *this;
}

Exception::~Exception() { free(message_); }

const char* Exception::what() const noexcept { return message_ ? message_ : kNoMessage; }

// The message goes in as an argument, since a percent sign in it would be read as a conversion if
// it were the format.
void Exception::log() const { ::zeltolog(service_, facility_, priority_, "%s", what()); }

// Uses fixed values even when e is a Zelto exception; the member log() is the one that keeps its
// own service, facility and priority.
void Exception::log(const std::exception& e) {
  ::zeltolog(log_service, facStdCxx, 3, "Caught std::exception: %s.", e.what());
}

void Exception::appendMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

void Exception::appendMessageV(const char* format, va_list args) {
  size_t len = message_ ? strlen(message_) : 0;
  size_t cap;
  if (message_) {
    // The block's real size isn't stored, so it is set anew, leaving at least 512 bytes free:
    // length 512 gives 1024, length 600 gives 1624.
    cap = len > 512 ? len + 1024 : 1024;
    char* grown = static_cast<char*>(realloc(message_, cap));
    // A failed realloc leaves the old block intact, so the earlier message survives without the
    // addition.
    if (!grown) return;
    message_ = grown;
  } else {
    cap = 1024;
    message_ = static_cast<char*>(malloc(cap));
    if (!message_) return;
    message_[0] = '\0';
  }
  for (;;) {
    // Every attempt formats the whole text again, from its own copy of the arguments.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(message_ + len, cap - len, format, again);
    va_end(again);
    if (n < 0) {
      // The formatter cannot render this text at all; more room would not help.
      message_[len] = '\0';
      return;
    }
    // n excludes the terminating zero, hence the strict comparison. With len 0 and cap 1024, n =
    // 1023 fits; n = 1024 raises cap to 1025 and the second round succeeds.
    if (len + static_cast<size_t>(n) < cap) return;
    cap = len + static_cast<size_t>(n) + 1;
    char* grown = static_cast<char*>(realloc(message_, cap));
    // Here the block already holds cut-off text, so the whole message is dropped, including what
    // stood before this append.
    if (!grown) {
      free(message_);
      message_ = nullptr;
      return;
    }
    message_ = grown;
  }
}

// ---- CException ----

CException::CException(zeltolog_service_st* service, int facility, int priority, int error)
    : Exception(service, facility, priority), error_(error), strError_(nullptr) {}

CException::CException(zeltolog_service_st* service, int facility, int priority)
    : Exception(service, facility, priority), error_(errno), strError_(nullptr) {}

CException::CException(int facility, int priority, int error, const char* format, ...)
    : Exception(log_service, facility, priority), error_(error), strError_(nullptr) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

// errno is saved in the initializer list because formatting and allocating may change it. The
// caller's arguments are evaluated earlier still, so none of them should disturb errno.
CException::CException(int facility, int priority, const char* format, ...)
    : Exception(log_service, facility, priority), error_(errno), strError_(nullptr) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

CException::CException(const CException& other)
    : Exception(other), error_(other.error_), strError_(copyString(other.strError_)) {}

CException& CException::operator=(const CException& other) {
  // The base operator's own check doesn't protect strError_, which is freed here.
  if (this == &other) return *this;
  Exception::operator=(other);
  free(strError_);
  error_ = other.error_;
  strError_ = copyString(other.strError_);
  return *this;
}

CException::~CException() { free(strError_); }

// Higher bits are ignored: 75540 (65536 + 10004) also counts as an interrupt.
bool CException::isInterrupt() const { return getErrno() == static_cast<unsigned>(errInterrupt); }

void CException::appendCMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

// Each call adds the system text again, so detail to go before it belongs in the same format.
// Error 2 with "Cannot open file x" gives "Cannot open file x: No such file or directory."
void CException::appendCMessageV(const char* format, va_list args) {
  if (!strError_) strError_ = systemText(error_);
  appendMessageV(format, args);
  if (strError_)
    appendMessage(": %s.", strError_);
  else
    appendMessage(": Unknown error %d.", error_);
}

}  // namespace Zelto
