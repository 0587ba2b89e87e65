// Reference-counted base of the system's shared objects (jobs, cache entries).  Counts
// change with atomic operations, so references move between threads without a lock.
#ifndef ZELTOBASE_ZELTOOBJECT_H
#define ZELTOBASE_ZELTOOBJECT_H

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "zeltobaseexport.h"

namespace Zelto {

// Derive (usually as a virtual base) and create with new: a new object holds one
// reference, owned by its creator.  Each further holder calls ref(); each holder that
// lets go calls deref(), and the call that drops the last reference deletes the object.
class ZELTOBASE_EXPORT Object {
 public:
  // "<rtti name>@0x<address>": the dynamic type's encoded name as typeid gives it.
  virtual std::string toString() const;
  virtual ~Object();

  // Adds one reference.  Safe on any thread, no lock.
  void ref() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; deletes the object when it was the last one.  Returns true when
  // this call deleted it.  Safe on any thread; the object must not be used afterwards by
  // the caller.
  bool deref();

 protected:
  Object() : refCount(1) {}
  // A copy is a new object with its own single reference.
  Object(const Object&) : refCount(1) {}
  Object& operator=(const Object&) { return *this; }

 private:
  std::atomic<int32_t> refCount;
};

// obj->toString(), or "null" for a null pointer.
ZELTOBASE_EXPORT std::string objectPtrToString(const Object* obj);
// Writes obj.toString(); returns the stream.
ZELTOBASE_EXPORT std::ostream& operator<<(std::ostream& os, const Object& obj);
// Writes obj->toString() or "null"; returns the stream.
ZELTOBASE_EXPORT std::ostream& writeObjectPtr(std::ostream& os, const Object* obj);

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOOBJECT_H
