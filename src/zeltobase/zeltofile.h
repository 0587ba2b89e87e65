// File handles and pipes with a read buffer and an interruptible poll: the way the
// daemons read their children's output (and their own standard input) while a stop
// request can still end the wait.
#ifndef ZELTOBASE_ZELTOFILE_H
#define ZELTOBASE_ZELTOFILE_H

#include "zeltobaseexport.h"

namespace Zelto {

class FileHandlePrivate;

// Owns one file descriptor (close-on-exec) and a read buffer.  poll() fills the buffer
// with one read when input arrives; read() hands the buffered bytes out.  The end of the
// input is reported by poll as hang-up (16) only once every byte has been read, so the
// last bytes always come with POLLIN (1) first.  Not thread-safe: one thread at a time
// uses a handle; its waits can be ended by that thread's signal event and by the global
// signal event.
class ZELTOBASE_EXPORT FileHandle {
 public:
  enum Mode {
    modeRead = 0,      // read; the file must exist
    modeWrite = 1,     // write; created or truncated
    modeReadWrite = 2  // read and write; the file must exist
  };
  // Accepted for compatibility; every descriptor is close-on-exec, and a child process
  // gets exactly its three standard descriptors (see Process::start).
  enum InheritFlag { inheritNone = 0, inheritRead = 1, inheritWrite = 2, inheritBoth = 3 };
  enum StdHandle { stdIn = 0, stdOut = 1, stdErr = 2 };

  // Closed, with a read buffer of 4096 bytes (or `size`; 0 counts as 1).
  FileHandle();
  explicit FileHandle(unsigned int size);
  // Open on a close-on-exec duplicate of the process's standard descriptor `which`, so
  // closing the handle never closes the process's own descriptor (which later opens
  // would reuse).  Stays closed when the process has no such descriptor.
  explicit FileHandle(StdHandle which);
  // Closes the descriptor when one is open.
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool isOpen() const;
  // The descriptor, -1 when closed.  Still owned by the handle.
  int getHandle() const;

  // Closes the present descriptor, takes ownership of `fd` and clears the buffered bytes
  // and the end-of-input mark.  `m` is not used.
  void open(int fd, Mode m);
  // Opens `path` as the table of Mode says (mode 0666 less the umask when created).
  // Throws CException (facility 2, priority 3) "Cannot open file %s".
  void openFile(const char* path, Mode m);
  // Closes the descriptor when one is open; buffered bytes stay until the next open.
  void close();

  // Makes a one-way pipe: `readEnd` gets its read end, `writeEnd` its write end (each
  // first closed when open).  Both ends are close-on-exec whatever `inherit` says.
  // Throws CException (facility 2, priority 3) "creating Win32 pipe %s failed", naming
  // the pipe "zelto_<pid>_<n>" with the process-wide pipe number n (1, 2, 3, ...).
  static void openPipe(FileHandle* readEnd, FileHandle* writeEnd, InheritFlag inherit);

  // Writes all `n` bytes, waiting while the pipe is full; returns `n` (0 for n <= 0).  A
  // reader that has gone away fails with EPIPE (the library ignores SIGPIPE).  Throws
  // Exception "Cannot write to a closed file descriptor." or CException "Write to file
  // handle failed" (facility 2, priority 3).
  int write(const void* data, int n);
  // Returns up to `n` buffered bytes.  With an empty buffer it first reads once (blocking)
  // into the buffer; 0 means the end of the input.  Throws Exception "Cannot read on a
  // closed file descriptor." or CException "Read on Win32 pipe failed".
  int read(void* data, int n);

  // Waits at most `ms` milliseconds (-1: no limit, 0: look once) for input when bit 1 of
  // `*events` asks for it.  Returns 1 with `*events` = 1 (bytes buffered) or 16 (end of
  // input, nothing buffered); returns 0 with `*events` = 0 when the time ran out.
  // Without bit 1 it only waits out the time (or an interruption) and returns 0.  Throws
  // Exception "Cannot poll a closed file descriptor.", the interruption CException
  // (error 10004) "Wait for file descriptor has been interrupted by a thread signal" /
  // "... by a global signal", or CException "Reading data on file descriptor failed".
  int poll(short* events, int ms);
  // The same for `n` handles at once: returns the number of handles with a result in
  // their event word; closed handles and those not asking for input get 0.  When one
  // handle has bytes or its end buffered, returns without waiting (after looking once
  // at the others).
  static int poll(FileHandle* handles, short* events, unsigned int n, int ms);

 private:
  FileHandlePrivate* d_;
};

}  // namespace Zelto

#endif  // ZELTOBASE_ZELTOFILE_H
