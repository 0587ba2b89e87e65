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

void fatalError(const char* what) {
  ::zeltolog(log_service, facThread, 2, "Fatal error: %s", what);
  abort();
}

namespace {

const char kNoMessage[] = "(null message; out of memory)";

char* copyString(const char* s) { return s ? strdup(s) : nullptr; }

// The system's text for `error`, or null when it has none.
char* systemText(int error) {
  if (strerrordesc_np(error) == nullptr) return nullptr;
  char buf[256];
  const char* text = strerror_r(error, buf, sizeof buf);
  return copyString(text);
}

}  // namespace

// ---- Exception ----

Exception::Exception(zeltolog_service_st* service_, int facility_, int priority_)
    : service(service_), facility(facility_), priority(priority_), message(nullptr) {}

Exception::Exception(int facility_, int priority_, const char* format, ...)
    : service(log_service), facility(facility_), priority(priority_), message(nullptr) {
  va_list args;
  va_start(args, format);
  appendMessageV(format, args);
  va_end(args);
}

Exception::Exception(const std::exception& e)
    : service(log_service), facility(facStdCxx), priority(3), message(nullptr) {
  appendMessage("Caught std::exception: %s.", e.what());
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      service(other.service),
      facility(other.facility),
      priority(other.priority),
      message(copyString(other.message)) {}

Exception& Exception::operator=(const Exception& other) {
  if (this == &other) return *this;
  free(message);
  service = other.service;
  facility = other.facility;
  priority = other.priority;
  message = copyString(other.message);
  return *this;
}

Exception::~Exception() { free(message); }

const char* Exception::what() const noexcept { return message ? message : kNoMessage; }

void Exception::log() const { ::zeltolog(service, facility, priority, "%s", what()); }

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
  size_t len = message ? strlen(message) : 0;
  size_t cap;
  if (message) {
    cap = len > 512 ? len + 1024 : 1024;
    char* grown = static_cast<char*>(realloc(message, cap));
    if (!grown) return;
    message = grown;
  } else {
    cap = 1024;
    message = static_cast<char*>(malloc(cap));
    if (!message) return;
    message[0] = '\0';
  }
  for (;;) {
    // Every attempt formats the whole text again, from its own copy of the arguments.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(message + len, cap - len, format, again);
    va_end(again);
    if (n < 0) {
      // The formatter cannot render this text at all; more room would not help.
      message[len] = '\0';
      return;
    }
    if (len + static_cast<size_t>(n) < cap) return;
    cap = len + static_cast<size_t>(n) + 1;
    char* grown = static_cast<char*>(realloc(message, cap));
    if (!grown) {
      free(message);
      message = nullptr;
      return;
    }
    message = grown;
  }
}

// ---- CException ----

CException::CException(zeltolog_service_st* service_, int facility_, int priority_, int error_)
    : Exception(service_, facility_, priority_), error(error_), strError(nullptr) {}

CException::CException(zeltolog_service_st* service_, int facility_, int priority_)
    : Exception(service_, facility_, priority_), error(errno), strError(nullptr) {}

CException::CException(int facility_, int priority_, int error_, const char* format, ...)
    : Exception(log_service, facility_, priority_), error(error_), strError(nullptr) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

CException::CException(int facility_, int priority_, const char* format, ...)
    : Exception(log_service, facility_, priority_), error(errno), strError(nullptr) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

CException::CException(const CException& other)
    : Exception(other), error(other.error), strError(copyString(other.strError)) {}

CException& CException::operator=(const CException& other) {
  if (this == &other) return *this;
  Exception::operator=(other);
  free(strError);
  error = other.error;
  strError = copyString(other.strError);
  return *this;
}

CException::~CException() { free(strError); }

bool CException::isInterrupt() const { return getErrno() == static_cast<unsigned>(errInterrupt); }

void CException::appendCMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendCMessageV(format, args);
  va_end(args);
}

void CException::appendCMessageV(const char* format, va_list args) {
  if (!strError) strError = systemText(error);
  appendMessageV(format, args);
  if (strError)
    appendMessage(": %s.", strError);
  else
    appendMessage(": Unknown error %d.", error);
}

}  // namespace Zelto
