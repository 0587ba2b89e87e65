// Which sanitizer, if any, this test program was built with: some measurements and the
// heaviest inputs mean nothing or take too long under them.
#ifndef QUOR_TESTS_SUPPORT_SANITIZERBUILD_H
#define QUOR_TESTS_SUPPORT_SANITIZERBUILD_H

namespace QuorTest {

// True in a build under ThreadSanitizer, which runs single-threaded work many times slower.
inline bool threadSanitized() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// True in a build under AddressSanitizer or ThreadSanitizer, whose own memory and address
// space would be measured with the program's.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return threadSanitized();
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_SANITIZERBUILD_H
