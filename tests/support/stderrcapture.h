// Captures what the process writes to standard error (the log sink's default target)
// while a test looks at log lines.
#ifndef QUOR_TESTS_SUPPORT_STDERRCAPTURE_H
#define QUOR_TESTS_SUPPORT_STDERRCAPTURE_H

#include <string>

namespace QuorTest {

class StderrCapture {
 public:
  // Redirects file descriptor 2 into a private file until destruction.
  StderrCapture();
  // Restores standard error.
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to standard error since construction.  Safe while other
  // threads go on writing.
  std::string text() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_STDERRCAPTURE_H
