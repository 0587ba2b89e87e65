// Error texts for table tests: what a call throws, as one string that an expectation can
// compare with the system's message.
#ifndef QUOR_TESTS_SUPPORT_TESTERRORS_H
#define QUOR_TESTS_SUPPORT_TESTERRORS_H

#include <functional>
#include <string>

#include "zeltoexception.h"

namespace QuorTest {

// The what() of the Zelto::Exception `f` throws, "<no error>" when it throws none.
// Anything else `f` throws passes through.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Zelto::Exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_TESTERRORS_H
