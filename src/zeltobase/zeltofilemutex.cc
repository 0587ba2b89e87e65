// Lock file shared between processes.  Open-file-description locks are used so that two
// FileMutex objects exclude each other inside one process as well.
#include "zeltofilemutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zeltocheck.h"
#include "zeltoexception.h"

namespace Zelto {

namespace {

// Attempts and pause of a blocking lock before it gives up.
const int kLockAttempts = 10;
const unsigned kLockPauseSeconds = 1;

int setLock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_CUR;
  fl.l_start = 0;
  fl.l_len = 0;  // from the current position to the end, however far it grows
  return fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

FileMutex::FileMutex() : fd(-1) {}

FileMutex::~FileMutex() {
  if (fd >= 0) ::close(fd);
}

void FileMutex::open(const char* path) {
  ZELTO_CHECK(fd < 0);
  fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw CException(facThread, 3, "Error opening mutex file <%s>", path);
}

void FileMutex::lock() {
  for (int attempt = 1;; ++attempt) {
    if (setLock(fd, F_WRLCK) == 0) return;
    int e = errno;
    if ((e != EAGAIN && e != EACCES) || attempt == kLockAttempts)
      throw CException(facThread, 3, e, "Error locking file mutex");
    sleep(kLockPauseSeconds);
  }
}

void FileMutex::unlock() {
  if (setLock(fd, F_UNLCK) != 0) throw CException(facThread, 3, "Error unlocking file mutex");
}

}  // namespace Zelto
