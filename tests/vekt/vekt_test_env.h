// The library set-up the HPGL reader tests run under: fonts loaded once before the first
// test and released after the last.
#ifndef QUOR_TESTS_VEKT_VEKT_TEST_ENV_H
#define QUOR_TESTS_VEKT_VEKT_TEST_ENV_H

#include <gtest/gtest.h>

#include "sanitizerbuild.h"
#include "vekt.h"

namespace vekttest {

// Register once per test program with ::testing::AddGlobalTestEnvironment.
class VektEnv : public ::testing::Environment {
 public:
  void SetUp() override { vekt_init(nullptr); }
  void TearDown() override { vekt_cleanup(); }
};

using QuorTest::sanitized;

}  // namespace vekttest

#endif  // QUOR_TESTS_VEKT_VEKT_TEST_ENV_H
