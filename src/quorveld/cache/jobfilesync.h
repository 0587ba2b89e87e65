// Makes a job file durable piece by piece while a render is still writing it.  The store
// syncs the finished file before it enters the cache; a large image synced whole at that
// point keeps the request waiting for all of it, synced as it grows only for its tail.
#ifndef QUORVELD_CACHE_JOBFILESYNC_H
#define QUORVELD_CACHE_JOBFILESYNC_H

#include <cstdint>
#include <memory>
#include <string>

namespace Quorvel {

class JobFileSync {
 public:
  // Watches `path` until destroyed: one thread of the process looks at every watched file
  // a few hundred times a second and syncs the data of one that has grown by at least a
  // MiB since its last sync.  Only a regular file is opened (never through a link) and
  // only for reading; a file replaced under the name is followed.  Failures are left to
  // the store's own sync.  Safe from several threads, each with its own watch.
  explicit JobFileSync(const std::string& path);
  // Stops watching without waiting for a sync under way.
  ~JobFileSync();
  JobFileSync(const JobFileSync&) = delete;
  JobFileSync& operator=(const JobFileSync&) = delete;

  // How many bytes of the file now under the name the watch has made durable so far
  // (0 until its first sync, and again after the file is replaced).
  uint64_t syncedBytes() const;

  // Ends the syncing thread and joins it, at once (nothing when none runs).  Watches
  // that remain are looked at again by a thread that the next watch starts.  Call at
  // the daemon's end.
  static void stopSyncing();

  struct File;

 private:
  std::shared_ptr<File> file_;
};

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_JOBFILESYNC_H
