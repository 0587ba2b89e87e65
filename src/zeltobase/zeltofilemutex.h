// A lock on a file, shared between processes (and between separate FileMutex objects in
// one process): a whole-file lock of the open file description.
#ifndef ZELTOBASE_ZELTOFILEMUTEX_H
#define ZELTOBASE_ZELTOFILEMUTEX_H

#include "zeltobaseexport.h"

namespace Zelto {

// One open lock file.  Used by one thread at a time.
class ZELTOBASE_EXPORT FileMutex {
 public:
  // No file open.
  FileMutex();
  // Closes the file (which releases a lock still held).
  ~FileMutex();
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;

  // Opens or creates `path` for reading and writing; no file may be open yet (fatal
  // error).  Throws CException (facility 4, priority 3) "Error opening mutex file <%s>".
  void open(const char* path);
  // Takes the lock, trying once a second; after ten failed attempts throws CException
  // (facility 4, priority 3) "Error locking file mutex".  Not interruptible.
  void lock();
  // Releases it; failure throws CException "Error unlocking file mutex".
  void unlock();

 private:
  int fd;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOFILEMUTEX_H
