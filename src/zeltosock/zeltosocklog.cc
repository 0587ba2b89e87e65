// The "zeltosock" log service record and the log functions bound to it.
#include "zeltosocklog.h"

namespace Zelto {
namespace Sock {

const zeltolog_facility_st log_facilities[] = {
    {"zeltosock", 1}, {"zeltotrans", 2}, {"zeltoloop", 4}, {"zeltoserver", 8}, {nullptr, 0}};

zeltolog_service_st log_service_static = {"zeltosock", 0, 6, log_facilities};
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

}  // namespace Sock
}  // namespace Zelto
