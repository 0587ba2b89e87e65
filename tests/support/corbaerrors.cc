// Words for CORBA failures, shared by the end-to-end fixtures and the client tools.
#include "corbaerrors.h"

namespace QuorTest {

// Sorts and describes CORBA exceptions by trying _downcast on each preview type in turn, which
// yields null when the exception is of another type.
bool isPreviewException(const CORBA::Exception& e) {
  return preview::VEKTError::_downcast(&e) != nullptr ||
         preview::IOError::_downcast(&e) != nullptr ||
         preview::DRMError::_downcast(&e) != nullptr || preview::Timeout::_downcast(&e) != nullptr;
}

std::string describeCorbaException(const CORBA::Exception& e) {
  std::string text = e._name();
  // At most one of these downcasts succeeds, so one suffix at most is added: a Timeout with value
  // 3 ends in ": 3".
  if (auto v = preview::VEKTError::_downcast(&e)) text += std::string(": ") + v->message.in();
  if (auto i = preview::IOError::_downcast(&e)) text += std::string(": ") + i->message.in();
  if (auto d = preview::DRMError::_downcast(&e)) text += std::string(": ") + d->message.in();
  if (auto t = preview::Timeout::_downcast(&e)) text += ": " + std::to_string(t->value);
  return text;
}

}  // namespace QuorTest
