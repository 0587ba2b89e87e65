// The daemon's own result stream: a servant that serves one file on disk block by
// block, kept in a process-wide registry until it is closed or idle and then released.
#ifndef QUORVELD_IDL_FILEMIMEINPUTSTREAM_H
#define QUORVELD_IDL_FILEMIMEINPUTSTREAM_H

#include <cstdint>
#include <memory>
#include <string>

#include "preview.hh"

namespace preview {

class FileMimeInputStream : public virtual POA_preview::IMimeInputStream,
                            public virtual PortableServer::RefCountServantBase {
 public:
  // Seconds without an operation after which a stream is released.
  static const int idleTimeout = 60;

  // Opens `path`, activates a new servant in `poa` and records it in the registry.
  // Returns the servant, owned by the registry and the POA (take its reference with
  // _this()).  Raises IOError "Error opening file %s: %s." or "Error info for file %s: %s."
  // and leaves nothing behind when the file cannot be opened or examined.  Safe from
  // several threads.
  static FileMimeInputStream* create(PortableServer::POA_ptr poa, const std::string& uniqueName,
                                     const std::string& prettyName, const std::string& path,
                                     const std::string& mimeType);

  // Releases every stream that was closed or has been idle for more than idleTimeout
  // seconds: deactivates it if still active and drops the registry's reference.  A
  // stream that fails to deactivate is logged and released all the same.  Main thread.
  static void garbageCollect();

  // Drops the registry's reference of every stream, without deactivating; the POA
  // keeps the streams still active.  Once, at shutdown.
  static void etherealizeAll();

  // Replaces the clock (seconds) used for lastAccess and by garbageCollect; null restores
  // the system clock.  For tests; set it while no stream operation runs.
  static void setClock(int64_t (*clock)());

  // IDL operations; each renews lastAccess.  Safe from the ORB's request threads.
  CORBA::Double getTimestamp() override;
  CORBA::ULong getStreamSize() override;
  char* getMimeType() override;
  char* getPrettyName() override;
  char* getUniqueName() override;
  // The next at most min(maxSize, bytes left, 1 MiB) bytes; empty at the end of the file.
  // Raises IOError for a negative maxSize and for read errors.
  OctetSeq* readBlock(CORBA::Long maxSize) override;
  // Deactivates the stream once; later calls do nothing.  The file stays open until the
  // servant is destroyed.
  void close() override;

  // The POA the stream was created in (a new reference).
  PortableServer::POA_ptr _default_POA() override;

  // lastAccess = now.
  void touch();
  // Closes the file if open and forgets its data.
  void closeFile();

  FileMimeInputStream(const FileMimeInputStream&) = delete;
  FileMimeInputStream& operator=(const FileMimeInputStream&) = delete;

 protected:
  // Destroyed through _remove_ref when the registry and the POA have let go.
  ~FileMimeInputStream() override;

 private:
  FileMimeInputStream();

  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace preview

#endif  // QUORVELD_IDL_FILEMIMEINPUTSTREAM_H
