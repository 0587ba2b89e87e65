// What a client of the renderer interface is told when an operation fails: the preview
// exceptions as they are, any other failure as preview::IOError, never a system
// exception of the ORB's making.
#ifndef QUORVELD_IDL_SERVANTANSWER_H
#define QUORVELD_IDL_SERVANTANSWER_H

#include "preview.hh"

namespace Quorvel {

// Rethrows the exception in flight for the client of operation `name`: DRMError,
// IOError, Timeout and VEKTError unchanged; a CORBA exception as IOError with the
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
