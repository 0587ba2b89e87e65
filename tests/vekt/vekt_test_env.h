// The library set-up the HPGL reader tests run under: fonts loaded once before the first
// test and released after the last.
#ifndef QUOR_TESTS_VEKT_VEKT_TEST_ENV_H
#define QUOR_TESTS_VEKT_VEKT_TEST_ENV_H

#include <gtest/gtest.h>

#include "vekt.h"

namespace vekttest {

// Register once per test program with ::testing::AddGlobalTestEnvironment.
class VektEnv : public ::testing::Environment {
 public:
  void SetUp() override { vekt_init(nullptr); }
  void TearDown() override { vekt_cleanup(); }
};

// True in a build under AddressSanitizer or ThreadSanitizer, whose own memory and address
// space would be measured with the program's.
inline bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace vekttest

#endif  // QUOR_TESTS_VEKT_VEKT_TEST_ENV_H
