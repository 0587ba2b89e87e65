// The one translation of a failed operation's exception into what the interface
// declares.
#include "servantanswer.h"

#include <exception>

#include "quorlog.h"

namespace Quorvel {

void rethrowForClient(const char* name) {
  try {
    throw;
  } catch (const preview::DRMError&) {
    throw;
  } catch (const preview::IOError&) {
    throw;
  } catch (const preview::Timeout&) {
    throw;
  } catch (const preview::VEKTError&) {
    throw;
  } catch (const CORBA::DATA_CONVERSION& e) {
    if (e.minor() != kNulInTextMinor) {
      zeltolog(quorveld, ZELTOLOG_ERROR, "%s: Caught %s.", name, e._name());
      throw preview::IOError(e._name());
    }
    // refused like the other control characters, before a job exists
    zeltolog(quorveld, ZELTOLOG_WARN, "Request refused: %s", "A text holds a NUL byte.");
    throw preview::IOError("A text holds a NUL byte.");
  } catch (const CORBA::Exception& e) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "%s: Caught %s.", name, e._name());
    throw preview::IOError(e._name());
  } catch (const std::exception& e) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "%s: %s", name, e.what());
    throw preview::IOError(e.what());
  } catch (...) {
    zeltolog(quorveld, ZELTOLOG_ERROR, "%s: Caught unknown exception.", name);
    throw preview::IOError("Caught unknown exception.");
  }
}

}  // namespace Quorvel
