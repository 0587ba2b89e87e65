// Lock contracts the compiler checks: clang's thread-safety attributes under the usual
// macro names.  g++ knows none of them, so there they expand to nothing.  The logging
// library carries the header because it is the lowest library that holds a lock; every
// library linking zeltobase sees it through zeltolog.
#ifndef ZELTOLOG_ZELTOTHREADSAFETY_H
#define ZELTOLOG_ZELTOTHREADSAFETY_H

#if defined(__clang__)
#define ZELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELTO_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks; `x` names the kind in the compiler's messages.
#define CAPABILITY(x) ZELTO_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY ZELTO_THREAD_ANNOTATION(scoped_lockable)

// A member that may be read or written only with `x` held.
#define GUARDED_BY(x) ZELTO_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee may be used only with `x` held.
#define PT_GUARDED_BY(x) ZELTO_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this lock is taken before / after the named ones.
#define ACQUIRED_BEFORE(...) ZELTO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZELTO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks (exclusively / shared) on entry, and still on return.
#define REQUIRES(...) ZELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZELTO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes the locks (no argument on a lock's own member: the lock itself).
#define ACQUIRE(...) ZELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZELTO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function lets the locks go.
#define RELEASE(...) ZELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZELTO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZELTO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The function takes the locks when it returns `b` (the first argument).
#define TRY_ACQUIRE(...) ZELTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  ZELTO_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) ZELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held and fails otherwise.
#define ASSERT_CAPABILITY(x) ZELTO_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock `x`.
#define RETURN_CAPABILITY(x) ZELTO_THREAD_ANNOTATION(lock_returned(x))

// The function's body is not checked: for the lock primitives themselves and for the
// few places whose locking the analysis cannot follow (say why at each use).
#define NO_THREAD_SAFETY_ANALYSIS ZELTO_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // ZELTOLOG_ZELTOTHREADSAFETY_H
