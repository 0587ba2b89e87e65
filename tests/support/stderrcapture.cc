// Standard-error capture through a temporary file.
#include "stderrcapture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace QuorTest {

// Points descriptor 2 at an already unlinked temporary file and keeps a duplicate of the old
// target for the destructor to restore.
StderrCapture::StderrCapture() {
  fflush(stderr);
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorstderr-XXXXXX";
  file_ = mkostemp(&pattern[0], O_CLOEXEC);
  if (file_ < 0) abort();
  unlink(pattern.c_str());
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  dup2(file_, 2);
}

StderrCapture::~StderrCapture() {
  // Buffered text must reach the file before descriptor 2 changes back.
  fflush(stderr);
  dup2(saved_, 2);
  ::close(saved_);
  ::close(file_);
}

std::string StderrCapture::text() const {
  fflush(stderr);
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset alone; descriptor 2 shares it, so moving it would misplace
    // later writes.
    ssize_t n = pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace QuorTest
