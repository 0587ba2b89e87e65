// Internal: checks of conditions that only a programming error can break.  They stay on
// in release builds, since going on would corrupt memory or hang.
#ifndef ZELTOBASE_ZELTOCHECK_H
#define ZELTOBASE_ZELTOCHECK_H

#include "zeltobaseexport.h"

namespace Zelto {

// Logs "Fatal error: <what>" (facility 4, priority 2) and aborts the process.
[[noreturn]] ZELTOBASE_EXPORT void fatalError(const char* what);

}  // namespace Zelto

#define ZELTO_STR2_(x) #x
#define ZELTO_STR_(x) ZELTO_STR2_(x)
#define ZELTO_CHECK(cond)                                                        \
  do {                                                                           \
    if (!(cond)) ::Zelto::fatalError(#cond " at " __FILE__ ":" ZELTO_STR_(__LINE__)); \
  } while (0)

#endif  // ZELTOBASE_ZELTOCHECK_H
