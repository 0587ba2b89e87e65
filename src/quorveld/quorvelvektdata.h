// Input data holders: where a job's input file comes from.  A holder brings its input
// into a local file when the job asks for it and counts its own references, since one
// holder may be shared by a job and its subjobs.
#ifndef QUORVELD_QUORVELVEKTDATA_H
#define QUORVELD_QUORVELVEKTDATA_H

#include <string>

#include "preview.hh"
#include "quorvelref.h"
#include "vekt.h"
#include "vektrenderercacheentry.h"
#include "zeltomutex.h"

namespace Quorvel {

class RendererJob;

// Root of the holders.  Made with a count of 0; every owner counts it once with ref()
// and lets go with deref(), which deletes the holder with its last reference.
class VEKTDataHolder {
 public:
  VEKTDataHolder();
  VEKTDataHolder(const VEKTDataHolder&) = delete;
  VEKTDataHolder& operator=(const VEKTDataHolder&) = delete;

  // Brings the input into the local file; a second call does nothing.  Called on the
  // job's worker thread with the worker's index, the file number `sub` (-1: the
  // worker's own job file), the worker mutex and the calling job.
  virtual void fetch(int worker, int sub, Zelto::Mutex* workerMutex, RendererJob* job);
  // The local file, valid after fetch.
  virtual const std::string& getFileName() const = 0;
  // Gives up the deletion of the local file.
  virtual void releaseFile();
  // A new rendering-library stream over the local file, owned by the caller.
  virtual vekt_istream* openStream() = 0;
  // The input's MIME type, valid after fetch.
  virtual std::string getMimeType() const = 0;

  // Counts one more owner.  Safe from any thread.
  void ref();
  // Drops one owner; deletes the holder (outside the count lock) when it was the last.
  // Safe from any thread.
  void deref();

 protected:
  // Only deref() deletes a holder.
  virtual ~VEKTDataHolder();

 private:
  int nref;  // under the process-wide holder mutex
};

// One counted reference to a holder (holders count like the daemon's objects).
using DataHolderRef = Ref<VEKTDataHolder>;

// A holder whose input is a local file, deleted with the holder when `remove` is set.
// The base of the stream and download kinds.
class VEKTFileDataHolder : public VEKTDataHolder {
 public:
  const std::string& getFileName() const override { return fileName; }
  // Empties the file name, so that the destructor deletes nothing.
  void releaseFile() override;
  // Throws Quorvel::CException "could not open file %s for reading" when the library
  // cannot open the file.
  vekt_istream* openStream() override;
  std::string getMimeType() const override { return mimeType; }

 protected:
  explicit VEKTFileDataHolder(bool removeFile);
  // Deletes the local file (through the cache's job-file rule) when `remove` is set.
  ~VEKTFileDataHolder() override;

  std::string fileName;
  std::string mimeType;
  bool remove;
};

// A client stream copied block by block into a job file of the worker, which goes with
// the holder.
class VEKTMimeStreamDataHolder : public VEKTFileDataHolder {
 public:
  // Duplicates the stream reference.
  explicit VEKTMimeStreamDataHolder(preview::IMimeInputStream_ptr stream);

  // Copies the stream into jobFileName(worker) (sub < 0) or jobFileName(worker, sub).
  // Throws the stream's exceptions and Quorvel::CException for the file; a partly
  // written file is deleted first.  Makes remote calls: hold no lock.
  void fetch(int worker, int sub, Zelto::Mutex* workerMutex, RendererJob* job) override;

 protected:
  ~VEKTMimeStreamDataHolder() override;

 private:
  preview::IMimeInputStream_var stream;
};

// A client stream reached through a cached download of it: the local file is the data
// file of the download's cache entry, never deleted by the holder.  The holder keeps
// that entry while it lives, so the file stays even when the entry leaves the cache.
class VEKTMimeDownloadDataHolder : public VEKTFileDataHolder {
 public:
  // Duplicates the stream reference.
  explicit VEKTMimeDownloadDataHolder(preview::IMimeInputStream_ptr stream);

  // Runs the download as a cached subjob of `job` on `workerMutex`'s worker; throws
  // what the job runner throws.
  void fetch(int worker, int sub, Zelto::Mutex* workerMutex, RendererJob* job) override;

 protected:
  ~VEKTMimeDownloadDataHolder() override;

 private:
  preview::IMimeInputStream_var stream;
  Ref<VEKTRendererCacheEntry> entry_;
};

}  // namespace Quorvel

#endif  // QUORVELD_QUORVELVEKTDATA_H
