// The on-disk result cache of the rendering daemon: every finished result is a data file
// with a manifest beside it in one of 256 subdirectories, indexed in memory by its key
// and evicted oldest first when the cache grows above 95 % of its size limit.
#ifndef QUORVELD_CACHE_VEKTRENDERERCACHE_H
#define QUORVELD_CACHE_VEKTRENDERERCACHE_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

#include "jobidentity.h"
#include "quorvelref.h"
#include "vektrenderercacheentry.h"
#include "vektrenderercachekey.h"

namespace Quorvel {

// The program makes one object at start-up and destroys it at shutdown; every operation
// works on process-wide state guarded by one mutex, so all of them are safe from any
// thread once `init` has run.  Errors are Quorvel::Exception / Quorvel::CException with
// facility quorveld and priority ERROR.
class VEKTRendererCache {
 public:
  // The part of a file's status the cache uses.
  struct StatRecord {
    mode_t mode = 0;
    uint64_t size = 0;
    double mtime = 0.0;  // seconds since 1970, with the fraction the file system keeps
    dev_t dev = 0;
    ino_t ino = 0;
    bool isDirectory() const;
    bool isRegular() const;
  };

  VEKTRendererCache();
  // Joins the start-up scanner if it still exists, then empties the index and the
  // eviction queue without deleting any file.  Call with no store or lookup running.
  ~VEKTRendererCache();
  VEKTRendererCache(const VEKTRendererCache&) = delete;
  VEKTRendererCache& operator=(const VEKTRendererCache&) = delete;

  // Sets the size limit and the base directory (made absolute against the working
  // directory; an empty one is refused) and makes the base, "cache/" and "jobs/"
  // directories.  Also raises the soft limit of open files to the hard one.  Call once
  // before any other operation (again only after the object has been destroyed).
  static void init(unsigned mbytes, const std::string& baseDir);
  // Records `text`, the settings that shape results (lines of a key, "=" and a value),
  // and compares it with the text the cache on disk was written under (the file
  // "settings" in the cache directory; a missing file counts as other settings).  When
  // they differ, the file takes the new text at once, and the start-up scans from now on
  // delete every entry but the downloads that was stored before the file was written (a
  // scan cut short by a stop goes on at the next start).  An empty text checks nothing.
  // Call after init and before startInitializer.
  static void setResultSettings(const std::string& text);
  // false keeps deleted job files (the "--no-remove" option).  Call before workers start.
  static void setRemoveJobFiles(bool remove);

  // The job file of worker `worker` ("jobs/job_0003"), and its extra file `sub`
  // ("jobs/job_0003_0001").
  static std::string jobFileName(int worker);
  static std::string jobFileName(int worker, int sub);
  // Deletes a job file (a failure is ignored), or keeps it and logs so with
  // "--no-remove".
  static void removeJobFile(const std::string& path);
  // Deletes (as removeJobFile) every job file in the jobs directory, of any worker
  // number: what a killed daemon left there is no input or result of anyone, and lies
  // outside the accounted size.  Call at start-up, once the cache is this process's
  // alone and before the workers start.  Returns how many names were found.
  static size_t clearStaleJobFiles();

  // True for the error numbers of a full disk or an exhausted quota.
  static bool isDiskFullError(int error);
  // Creates the job file `path` afresh (never through a link) and returns a descriptor
  // that keeps its inode, or -1.  A writer that truncates the file writes into that
  // inode.  The caller closes the descriptor.
  static int holdJobFile(const std::string& path);
  // Removes `path` when it still names the empty file `fd` made by holdJobFile.
  static void dropIfUnwritten(const std::string& path, int fd);
  // Throws the error of a full disk while `path` is written: Quorvel::CException with
  // the error number `error` (ENOSPC or EDQUOT), "Disk full writing file %s".
  [[noreturn]] static void throwDiskFull(const std::string& path, int error = ENOSPC);
  // Makes sure that `path` is a directory (a symbolic link counts as something else),
  // creating it with mode 0750 when it is missing.  Throws when it cannot be made or is
  // something else.
  static void ensureDirectory(const std::string& path);
  // The status of `path` with one trailing slash ignored; 0, or -1 with a zeroed record
  // (errno tells why).
  static int statNoTrailingBackslash(const std::string& path, StatRecord& record);
  // The same for the path itself: a symbolic link is reported as a link, never followed.
  static int lstatNoTrailingBackslash(const std::string& path, StatRecord& record);

  // Moves the finished `jobFile` (a regular file, never a link) into the cache under the
  // key of `input` as a file of mode 0640, under a data file name no other entry has,
  // writes its manifest durably and registers the entry, replacing an older entry of the
  // same identity texts.  Entries of other identities with the same key stay registered
  // (the manifest on disk is the latest one's).
  // Throws on failure (also for texts with control characters, which would forge manifest
  // lines); then nothing is registered and neither the data file nor the manifest of this
  // store is left behind.  Stores are serialised.
  static void cacheStore(const JobIdentity& input, const std::string& jobFile,
                         const std::string& outputUniqueName,
                         const std::string& outputPrettyName, const std::string& mimeType);
  // The entry of exactly the four identity texts of `input` (its timestamp is the
  // caller's to judge), or an empty reference.  While the start-up scanner exists,
  // first scans the key's subdirectory or waits for its scan; throws when that scan
  // fails or failed before.  The caller owns the returned reference.
  static Ref<VEKTRendererCacheEntry> cacheFind(const JobIdentity& input);

  // Creates and starts the start-up scanner of the 256 subdirectories.
  static void startInitializer();
  // The maintenance pass: while the scanner exists, joins and deletes it once it has
  // finished (evicting nothing); afterwards evicts the oldest entries, one per lock,
  // until the accounted size is at most 95 % of the limit.
  static void collectGarbage();
  // Writes the statistics lines (limit, size, entries, and the subdirectory states while
  // the scanner exists).
  static void printStatistics(std::ostream& os);

  // The manifest lines, each ended by CR LF, exactly as they are stored: the nine lines,
  // then "result_kind=" with the kind when `input` has one, except for a download that
  // the nine lines alone are read back as (legacyResultKind).
  static std::string manifestText(const JobIdentity& input, const std::string& outputUniqueName,
                                  const std::string& outputPrettyName,
                                  const std::string& mimeType, const std::string& diskFile);

  // Snapshots of the state, each taken under the cache mutex.
  static double getMaxMBytes();
  static double getCurMBytes();
  static std::string getBaseDir();
  static std::string getCacheDir();
  static std::string getJobsDir();
  static size_t getEntryCount();
  // True while the start-up scanner object exists (until a pass has joined it).
  static bool hasInitializer();

  // Deletes an invalidated entry's data file, but only while `path` still names the file
  // `dev`/`ino` (both 0: whatever it names).  Takes the cache mutex; used by the entry.
  static void removeDataFile(const std::string& path, dev_t dev, ino_t ino);

  // Replaces the clock that names data files (seconds since 1970); null restores the
  // system clock.  For tests.
  static void setTimeSource(time_t (*now)());
};

}  // namespace Quorvel

#endif  // QUORVELD_CACHE_VEKTRENDERERCACHE_H
