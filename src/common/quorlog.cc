// The product log service record and its start-up hook.
#include "quorlog.h"

namespace Quorvel {

// The bits must match the facility constants in quorlog.h; the null name ends the table.
const zeltolog_facility_st log_facilities[] = {
    {"quorvelcorba", 0x1}, {"quorvelstream", 0x2}, {"quorvelvekt", 0x4},
    {"quorvelpng", 0x8},   {"quorveld", 0x10},     {"quorvelc", 0x20},
    {"quorvelfft", 0x40},  {"quorvelgs", 0x80},    {"quorvelsvg", 0x100},
    {nullptr, 0}};

// With mask 0 and level 6, priorities up to 6 are logged and higher ones need their facility
// switched on.
zeltolog_service_st log_service_static = {"quor", 0, 6, log_facilities};
zeltolog_service_st* log_service = &log_service_static;

void zeltolog_parse_arg(int* argc, char** argv) {
  ::zeltolog_parse_arg(log_service, argc, argv);
}

}  // namespace Quorvel
