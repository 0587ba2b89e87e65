// The reference holder over the daemon's reference-counted objects (jobs, cache
// entries): it adds a reference on copy and assignment and drops it on destruction.
#ifndef QUORVELD_CACHE_QUORVELREF_H
#define QUORVELD_CACHE_QUORVELREF_H

#include <type_traits>
#include <utility>

namespace Quorvel {

// Holds one reference to a T (a class with Zelto::Object as a base), or nothing.  A
// holder belongs to one thread at a time; the counts themselves are atomic, so copies
// of one object may live on different threads.
template <class T>
class Ref {
 public:
  // Holds nothing.
  Ref() : p_(nullptr) {}
  // Shares `p`: adds a reference of its own (null holds nothing).
  explicit Ref(T* p) : p_(p) {
    if (p_ != nullptr) p_->ref();
  }
  // Takes over the caller's reference to `p` (for instance the one a new object starts
  // with) without adding one.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->ref();
  }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  // A holder of a derived class hands its reference on to a holder of its base.
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  Ref(Ref<U>&& other) noexcept : p_(other.p_) {
    other.p_ = nullptr;
  }
  Ref& operator=(const Ref& other) {
    Ref copy(other);
    swap(copy);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Ref() { reset(); }

  // Drops the held reference, if any; the object dies when it was the last one.
  void reset() {
    T* p = p_;
    p_ = nullptr;
    if (p != nullptr) p->deref();
  }
  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

  // The held object (null when none); the holder keeps its reference.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& other) const { return p_ == other.p_; }
  bool operator!=(const Ref& other) const { return p_ != other.p_; }

 private:
  template <class U>
  friend class Ref;

  T* p_;
};

// A new T built from `args`, its first reference held by the result: the one way to
// create a reference-counted object without a bare owner in between.
template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_QUORVELREF_H
