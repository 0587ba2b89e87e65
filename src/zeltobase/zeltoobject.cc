// Reference counting and printable identities of shared objects.
#include "zeltoobject.h"

#include <cinttypes>
#include <cstdio>
#include <typeinfo>

namespace Zelto {

Object::~Object() = default;

bool Object::deref() {
  // acq_rel: the deleting thread must see every write made by the other holders.
  if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return true;
  }
  return false;
}

std::string Object::toString() const {
  char addr[32];
  snprintf(addr, sizeof addr, "@0x%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
  return std::string(typeid(*this).name()) + addr;
}

std::string objectPtrToString(const Object* obj) { return obj ? obj->toString() : "null"; }

std::ostream& operator<<(std::ostream& os, const Object& obj) { return os << obj.toString(); }

std::ostream& writeObjectPtr(std::ostream& os, const Object* obj) {
  return os << objectPtrToString(obj);
}

}  // namespace Zelto
