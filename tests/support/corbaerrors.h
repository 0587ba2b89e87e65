// How the tests and the client tools put a CORBA failure into words: the exception's
// name and, for the preview exceptions, what they carry.
#ifndef QUOR_TESTS_SUPPORT_CORBAERRORS_H
#define QUOR_TESTS_SUPPORT_CORBAERRORS_H

#include <string>

#include "preview.hh"

namespace QuorTest {

// True for the exceptions the renderer's operations declare (VEKTError, IOError,
// DRMError, Timeout).
bool isPreviewException(const CORBA::Exception& e);

// "<name>", or for a preview exception "<name>: <message>" ("Timeout: <value>").
std::string describeCorbaException(const CORBA::Exception& e);

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_CORBAERRORS_H
