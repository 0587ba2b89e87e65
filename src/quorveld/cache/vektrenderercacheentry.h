// One result in the cache: the identity of the job that made it, where its data file
// and manifest lie, and what the data file was when the entry was made.
#ifndef QUORVELD_CACHE_VEKTRENDERERCACHEENTRY_H
#define QUORVELD_CACHE_VEKTRENDERERCACHEENTRY_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "jobidentity.h"
#include "zeltoobject.h"

namespace Quorvel {

// Reference-counted (count 1 after construction) and immutable but for `invalidated`.
// The fields may be read from any thread.  When the last reference of an invalidated
// entry goes, its data file is deleted, but only while the path still names the file the
// entry was made with (a later store may have put a new file under the same name); the
// manifest is never touched here.  The destructor briefly takes the cache mutex, so drop
// the last reference of an entry outside any lock the cache itself waits on.
class VEKTRendererCacheEntry : public virtual Zelto::Object {
 public:
  // The identity of the data file as the entry was made; zeros when unknown, in which
  // case an invalidated entry deletes whatever its path names.
  struct FileIdentity {
    dev_t dev;
    ino_t ino;
  };

  VEKTRendererCacheEntry(const JobIdentity& job, const std::string& dataPath,
                         const std::string& manifestPath, const std::string& outUniqueName,
                         const std::string& outPrettyName, const std::string& type,
                         double modified, uint64_t bytes,
                         FileIdentity identity = FileIdentity{0, 0});
  ~VEKTRendererCacheEntry() override;
  VEKTRendererCacheEntry(const VEKTRendererCacheEntry&) = delete;
  VEKTRendererCacheEntry& operator=(const VEKTRendererCacheEntry&) = delete;

  // The identity of the job that made the entry.
  const JobIdentity& getJobIdentity() const { return input; }
  const std::string& getInputUniqueName() const { return input.inputUniqueName; }
  const std::string& getInputPrettyName() const { return input.inputPrettyName; }
  const std::string& getInputUniqueTag() const { return input.inputUniqueTag; }
  const std::string& getStamp() const { return input.stamp; }
  // The input's timestamp in seconds as its stream reported it.
  double getInputTimestamp() const { return input.inputTimestamp; }
  // Full path of the data file.
  const std::string& getDataFile() const { return dataFile; }
  // Full path of the manifest.
  const std::string& getManifestFile() const { return manifestFile; }
  const std::string& getOutputUniqueName() const { return outputUniqueName; }
  const std::string& getOutputPrettyName() const { return outputPrettyName; }
  const std::string& getMimeType() const { return mimeType; }
  // Modification time of the data file in seconds, taken when the entry was made.
  double getMtime() const { return mtime; }
  // Size of the data file in bytes, taken when the entry was made.
  uint64_t getSize() const { return size; }
  // The size as the cache accounts it: (size + 2047) div 1024 kilobytes.
  uint64_t getKiloBytes() const { return (size + 2047) / 1024; }
  const FileIdentity& getIdentity() const { return identity_; }

  // Marks the entry as out of the cache, so that its data file goes with the last
  // reference.  Safe from any thread.
  void invalidate() { invalidated.store(true, std::memory_order_release); }
  bool isInvalidated() const { return invalidated.load(std::memory_order_acquire); }

 private:
  const JobIdentity input;
  const std::string dataFile;
  const std::string manifestFile;
  const std::string outputUniqueName;
  const std::string outputPrettyName;
  const std::string mimeType;
  const double mtime;
  const uint64_t size;
  std::atomic<bool> invalidated;
  const FileIdentity identity_;
};

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_VEKTRENDERERCACHEENTRY_H
