// What a client of the renderer interface is told when an operation fails: the preview
// exceptions as they are, any other failure as preview::IOError, never a system
// exception of the ORB's making.
#ifndef QUORVELD_IDL_SERVANTANSWER_H
#define QUORVELD_IDL_SERVANTANSWER_H

#include "preview.hh"

namespace Quorvel {

// The minor code of the DATA_CONVERSION the daemon raises for a client's text that holds
// a NUL byte; such a text is refused like the other control characters.
constexpr CORBA::ULong kNulInTextMinor = 0x51560001;

// Rethrows the exception in flight for the client of operation `name`: DRMError,
// IOError, Timeout and VEKTError unchanged; a text with a NUL byte as IOError "A text
// holds a NUL byte."; any other CORBA exception as IOError with the
// exception's name; a standard exception (Zelto's included) as IOError with its text;
// anything else as IOError "Caught unknown exception.".  Each of the last three writes
// an error line naming the operation.  Call it only inside a catch handler.
[[noreturn]] void rethrowForClient(const char* name);

// Runs the body of operation `name` and hands its failure to the client as
// rethrowForClient does; the body's result is returned as it is.  Every operation of
// the renderer but getLoadFactor declares IOError.
template <class Body>
auto answer(const char* name, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    rethrowForClient(name);
  }
}

}  // namespace Quorvel

#endif  // QUORVELD_IDL_SERVANTANSWER_H
