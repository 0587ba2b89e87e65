// The result cache: initialisation, job files, storing, lookup, eviction, statistics.
// Stores are made crash-safe: the data is synced before a manifest can name it, and
// every file appears under its final name only by an atomic rename.
#include "vektrenderercache.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <locale>
#include <sstream>
#include <vector>

#include "cacheinitializerthread.h"
#include "cachemanifest.h"
#include "quorexception.h"
#include "quorjobinfo.h"
#include "quorlog.h"
#include "quorveld/cache/vektrenderercachestate.h"
#include "zeltofd.h"

namespace Quorvel {

VEKTRendererCacheState& cacheState() {
  static VEKTRendererCacheState* state = new VEKTRendererCacheState;
  return *state;
}

namespace {

// Modes of what the cache creates: client drawings and their renderings are readable by
// the daemon's user and group only.
constexpr mode_t kFileMode = 0640;
constexpr mode_t kDirectoryMode = 0750;

time_t currentTime() {
  time_t (*now)() = cacheState().now.load();
  return now != nullptr ? now() : time(nullptr);
}

// The directory part of a path, with its trailing slash.
std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// fsync of a directory, so that renames inside it survive a crash of the machine.
bool syncDirectory(const std::string& dir) {
  Zelto::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && fsync(fd.get()) == 0;
}

// Creates `path` afresh for writing, mode 0640: a stale file is removed first, and a
// symbolic link planted under the name is removed, never written through.  -1 and errno
// on failure.
int createFresh(const std::string& path) {
  unlink(path.c_str());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
}

// Copies `src` to a temporary name beside `dst`, syncs it and renames it over `dst`, so
// that `dst` never names a half-written file.  Returns 0 or the error number.
int copyIntoPlace(const std::string& src, const std::string& dst) {
  std::string tmp = dst + ".tmp";
  Zelto::UniqueFd in(open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return errno;
  Zelto::UniqueFd out(createFresh(tmp));
  if (!out.valid()) return errno;
  int error = 0;
  char buf[65536];
  for (;;) {
    ssize_t r = read(in.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (r == 0) break;
    if (!Zelto::writeAll(out.get(), buf, static_cast<size_t>(r))) {
      error = errno;
      break;
    }
  }
  in.reset();
  if (error == 0 && fsync(out.get()) != 0) error = errno;
  if (out.close() != 0 && error == 0) error = errno;
  if (error == 0 && rename(tmp.c_str(), dst.c_str()) != 0) error = errno;
  if (error != 0) unlink(tmp.c_str());
  return error;
}

// Makes the finished job file durable and private before it goes into the cache.  The
// job file is its worker's alone, so this runs before the store takes the cache mutex:
// syncing a large image takes tens of milliseconds that other stores and lookups need
// not wait for.
void syncJobFile(const std::string& jobFile) {
  // Only a regular file goes into the cache: a link planted as the job file would
  // otherwise be renamed there, and a FIFO would block the open.
  Zelto::UniqueFd fd(open(jobFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == ELOOP) {
    throw Exception(quorveld, ZELTOLOG_ERROR, "Job file %s is not a regular file.", jobFile.c_str());
  }
  if (fd.valid()) {
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw Exception(quorveld, ZELTOLOG_ERROR, "Job file %s is not a regular file.",
                      jobFile.c_str());
    }
    // whoever wrote the job file, the cached result is not for every user of the machine
    if (fchmod(fd.get(), kFileMode) != 0 || fsync(fd.get()) != 0) {
      throw CException(quorveld, ZELTOLOG_ERROR, errno, "Cannot sync job file %s", jobFile.c_str());
    }
  }
}

// Reserves a data file name no other entry owns: the name of the storing second, or that
// name followed by a counter when a store of the same second took it (two identities of
// one key stored at once, or a replaced entry whose readers still hold its file).  The
// name is made as an empty file, so it stays this store's until the job file replaces it.
// Called under the cache mutex.
std::string reserveDataName(const std::string& cacheDir, const std::string& stem,
                            uint64_t now) {
  for (unsigned n = 0; n <= 0xffff; ++n) {
    char t[40];
    if (n == 0) {
      std::snprintf(t, sizeof t, "_%" PRIx64, now);
    } else {
      std::snprintf(t, sizeof t, "_%" PRIx64 "%04x", now, n);
    }
    const std::string path = cacheDir + stem + t;
    Zelto::UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (fd.valid()) return stem + t;
    if (errno != EEXIST) {
      const int error = errno;
      if (VEKTRendererCache::isDiskFullError(error)) VEKTRendererCache::throwDiskFull(path);
      throw CException(quorveld, ZELTOLOG_ERROR, error, "Cannot create cache file %s",
                       path.c_str());
    }
  }
  throw Exception(quorveld, ZELTOLOG_ERROR, "No free data file name for %s in the cache.",
                  stem.c_str());
}

// Step one of a store: the job file becomes the data file, whose name the store has
// reserved; only that empty reservation is ever replaced.  Where the move is refused, by
// a copy.
void moveJobFile(const std::string& jobFile, const std::string& dataPath) {
  if (rename(jobFile.c_str(), dataPath.c_str()) == 0) return;
  CException(quorveld, ZELTOLOG_WARN,
             "Error renaming job file %s to %s, trying to copy & remove instead.",
             jobFile.c_str(), dataPath.c_str())
      .log();
  int copyError = copyIntoPlace(jobFile, dataPath);
  if (unlink(jobFile.c_str()) != 0) {
    CException(quorveld, ZELTOLOG_WARN, "Error deleting source file %s after copying to %s",
               jobFile.c_str(), dataPath.c_str())
        .log();
  }
  if (copyError != 0) {
    throw CException(quorveld, ZELTOLOG_ERROR, copyError, "Cannot rename job file %s to %s by copying",
                     jobFile.c_str(), dataPath.c_str());
  }
  zeltolog(quorveld, ZELTOLOG_INFO, "Successfully renamed job file %s to %s by copy & remove.",
           jobFile.c_str(), dataPath.c_str());
}

// Writes the manifest under a temporary name, syncs it, renames it into place and syncs
// the directory: a manifest on disk is always complete.
void writeManifest(const std::string& manifestPath, const std::string& text) {
  std::string tmp = manifestPath + ".tmp";
  Zelto::UniqueFd fd(createFresh(tmp));
  bool ok = fd.valid() && Zelto::writeAll(fd.get(), text) && fsync(fd.get()) == 0;
  const int error = errno;
  fd.reset();
  ok = ok && rename(tmp.c_str(), manifestPath.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    if (VEKTRendererCache::isDiskFullError(error)) VEKTRendererCache::throwDiskFull(tmp);
    throw Exception(quorveld, ZELTOLOG_ERROR, "I/O error writing manifest file %s.",
                    manifestPath.c_str());
  }
  if (!syncDirectory(directoryOf(manifestPath))) {
    throw Exception(quorveld, ZELTOLOG_ERROR, "I/O error writing manifest file %s.",
                    manifestPath.c_str());
  }
}

// True when the manifest at `path` names the data file `diskFile`.
bool manifestNames(const std::string& path, const std::string& diskFile) {
  std::string text;
  return readFileAt(AT_FDCWD, path.c_str(), text) == 0 &&
         text.find("\r\ndisk_file=" + diskFile + "\r\n") != std::string::npos;
}

// A double as a stream writes it by default, whatever the caller's stream was set to.
std::string defaultDouble(double v) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << v;
  return os.str();
}

// The base directory is the administrator's choice and may be a symbolic link to where
// the space is; everything below it is the cache's own and is never followed.
void ensureBaseDirectory(const std::string& path) {
  VEKTRendererCache::StatRecord st;
  if (VEKTRendererCache::statNoTrailingBackslash(path, st) == 0 && st.isDirectory()) return;
  VEKTRendererCache::ensureDirectory(path);
}

void raiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      zeltolog(quorveld, ZELTOLOG_WARN, "Cannot raise the limit of open files: %s.",
               strerror(errno));
    }
  }
}

}  // namespace

namespace {

// Writes the result settings file durably; false (logged) when it cannot.
bool writeResultSettings(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  Zelto::UniqueFd fd(createFresh(tmp));
  bool ok = fd.valid() && Zelto::writeAll(fd.get(), text) && fsync(fd.get()) == 0;
  ok = fd.close() == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0 && syncDirectory(directoryOf(path));
  if (!ok) {
    CException(quorveld, ZELTOLOG_WARN, "Cannot write the result settings file %s", path.c_str())
        .log();
    unlink(tmp.c_str());
  }
  return ok;
}

}  // namespace

bool VEKTRendererCache::StatRecord::isDirectory() const { return S_ISDIR(mode); }
bool VEKTRendererCache::StatRecord::isRegular() const { return S_ISREG(mode); }

VEKTRendererCache::VEKTRendererCache() = default;

VEKTRendererCache::~VEKTRendererCache() {
  VEKTRendererCacheState& s = cacheState();
  CacheInitializerThread* thread;
  {
    Zelto::MutexLocker lock(&s.cacheMutex);
    thread = s.initializer;
  }
  if (thread != nullptr) {
    logJobInfo(ZELTOLOG_DEBUG, "Cache initializer thread still alive, now joining it.");
    // the thread takes the mutex before each subdirectory: join without it
    thread->wait();
    {
      Zelto::MutexLocker lock(&s.cacheMutex);
      s.initializer = nullptr;
    }
    delete thread;
  }
  std::multimap<VEKTRendererCacheKey, Ref<VEKTRendererCacheEntry>> index;
  std::deque<Ref<VEKTRendererCacheEntry>> queue;
  {
    Zelto::MutexLocker lock(&s.cacheMutex);
    index.swap(s.entryIndex);
    queue.swap(s.evictionQueue);
    s.curMBytes = 0.0;
  }
  // released outside the lock; none is invalidated, so no file goes
}

void VEKTRendererCache::init(unsigned mbytes, const std::string& base) {
  if (base.empty()) {
    throw Exception(quorveld, ZELTOLOG_ERROR, "Cache base directory is empty.");
  }
  raiseOpenFileLimit();
  std::string dir = base;
  if (dir[0] != '/') {
    // the daemon changes its working directory later: keep the paths valid
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      throw CException(quorveld, ZELTOLOG_ERROR, "Cannot make cache directory %s absolute",
                       base.c_str());
    }
    dir = std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + dir;
  }
  if (dir.back() != '/') dir += '/';
  VEKTRendererCacheState& s = cacheState();
  {
    Zelto::MutexLocker lock(&s.cacheMutex);
    s.maxMBytes = static_cast<double>(mbytes);
    s.resultSettings.clear();
    s.resultSettingsSince = 0.0;
    s.baseDir = dir;
    s.cacheDir = dir + "cache/";
    s.jobsDir = dir + "jobs/";
  }
  ensureBaseDirectory(dir);
  ensureDirectory(dir + "cache/");
  ensureDirectory(dir + "jobs/");
}

void VEKTRendererCache::setResultSettings(const std::string& text) {
  VEKTRendererCacheState& s = cacheState();
  Zelto::MutexLocker lock(&s.cacheMutex);
  s.resultSettings = text;
  s.resultSettingsSince = 0.0;
  if (text.empty()) return;
  const std::string path = s.cacheDir + kResultSettingsFile;
  std::string recorded;
  const bool same = readFileAt(AT_FDCWD, path.c_str(), recorded) == 0 && recorded == text;
  if (!same) {
    logJobInfo(ZELTOLOG_INFO,
               "The cache was written under other or unknown result settings: its results "
               "other than downloads are deleted as the start-up scan reaches them.");
  }
  // The file is written at once and its time is when the settings took effect: a scan
  // cut short by a stop goes on at the next start with the same cut-off, and results
  // stored meanwhile under these settings are never taken for older ones.
  struct stat st;
  struct timespec since;
  if ((same || writeResultSettings(path, text)) && lstat(path.c_str(), &st) == 0) {
    since = st.st_mtim;
  } else {
    // Without the file's time, this run's start is the cut-off (the next start repeats it).
    clock_gettime(CLOCK_REALTIME_COARSE, &since);
  }
  s.resultSettingsSince = static_cast<double>(since.tv_sec) + since.tv_nsec * 1e-9;
  // Files get their times from the same coarse clock: once it has passed the cut-off,
  // every result stored from here on is later than it, every earlier one at most equal.
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 > s.resultSettingsSince) break;
    usleep(1000);
  }
}

void VEKTRendererCache::setRemoveJobFiles(bool remove) { cacheState().removeJobFiles = remove; }

std::string VEKTRendererCache::jobFileName(int worker) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "job_%04d", worker);
  return getJobsDir() + buf;
}

std::string VEKTRendererCache::jobFileName(int worker, int sub) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "job_%04d_%04d", worker, sub);
  return getJobsDir() + buf;
}

void VEKTRendererCache::removeJobFile(const std::string& path) {
  if (cacheState().removeJobFiles) {
    unlink(path.c_str());
  } else {
    logJobInfo(ZELTOLOG_INFO, "Keeping job file %s, because --no-remove has been specifed.",
               path.c_str());
  }
}

namespace {

// "job_" and a worker number, optionally "_" and a file number, each of at least four
// digits: the names jobFileName gives.
bool isJobFileName(const char* name) {
  if (std::strncmp(name, "job_", 4) != 0) return false;
  const char* p = name + 4;
  for (int part = 0; part < 2; ++part) {
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    if (digits < 4) return false;
    p += digits;
    if (*p == '\0') return true;
    if (*p != '_') return false;
    ++p;
  }
  return false;
}

}  // namespace

size_t VEKTRendererCache::clearStaleJobFiles() {
  const std::string dir = getJobsDir();
  std::vector<std::string> stale;
  {
    Zelto::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dp = fd.valid() ? fdopendir(fd.get()) : nullptr;
    if (dp == nullptr) return 0;
    fd.release();  // the listing owns it now
    while (struct dirent* de = readdir(dp)) {
      if (isJobFileName(de->d_name)) stale.push_back(dir + de->d_name);
    }
    closedir(dp);
  }
  // unlink never follows a link planted under such a name, and fails on a directory
  for (const std::string& path : stale) removeJobFile(path);
  if (!stale.empty() && cacheState().removeJobFiles) {
    logJobInfo(ZELTOLOG_INFO, "Removed %zu job files left over in %s.", stale.size(),
               dir.c_str());
  }
  return stale.size();
}

bool VEKTRendererCache::isDiskFullError(int error) { return error == ENOSPC || error == EDQUOT; }

int VEKTRendererCache::holdJobFile(const std::string& path) { return createFresh(path); }

void VEKTRendererCache::dropIfUnwritten(const std::string& path, int fd) {
  struct stat held;
  struct stat named;
  if (fd < 0 || fstat(fd, &held) != 0 || held.st_size != 0) return;
  if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    unlink(path.c_str());
  }
}

void VEKTRendererCache::throwDiskFull(const std::string& path, int error) {
  throw CException(quorveld, ZELTOLOG_ERROR, error, "Disk full writing file %s", path.c_str());
}

void VEKTRendererCache::ensureDirectory(const std::string& path) {
  StatRecord st;
  if (lstatNoTrailingBackslash(path, st) != 0) {
    if (mkdir(path.c_str(), kDirectoryMode) == 0) {
      logJobInfo(ZELTOLOG_INFO, "Created cache directory %s.", path.c_str());
      return;
    }
    // another thread may have made it meanwhile
    if (errno != EEXIST || lstatNoTrailingBackslash(path, st) != 0) {
      throw CException(quorveld, ZELTOLOG_ERROR, "Cannot create cache directory %s", path.c_str());
    }
  }
  if (!st.isDirectory()) {
    throw Exception(quorveld, ZELTOLOG_ERROR, "Cache directory %s is no directory.", path.c_str());
  }
}

namespace {

int statRecord(const std::string& path, VEKTRendererCache::StatRecord& record, bool follow) {
  record = VEKTRendererCache::StatRecord();
  std::string p = path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  struct stat st;
  if ((follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) != 0) return -1;
  record.mode = st.st_mode;
  record.size = static_cast<uint64_t>(st.st_size);
  record.mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
  record.dev = st.st_dev;
  record.ino = st.st_ino;
  return 0;
}

}  // namespace

int VEKTRendererCache::statNoTrailingBackslash(const std::string& path, StatRecord& record) {
  return statRecord(path, record, true);
}

int VEKTRendererCache::lstatNoTrailingBackslash(const std::string& path, StatRecord& record) {
  return statRecord(path, record, false);
}

std::string VEKTRendererCache::manifestText(const JobIdentity& input,
                                            const std::string& outputUniqueName,
                                            const std::string& outputPrettyName,
                                            const std::string& mimeType,
                                            const std::string& diskFile) {
  // the shorter of fixed and exponent notation with 16 significant digits, in the C locale
  std::ostringstream ts;
  ts.imbue(std::locale::classic());
  ts.precision(16);
  ts << input.inputTimestamp;
  std::string text;
  const char* eol = "\r\n";
  text += "input_unique_name=" + input.inputUniqueName + eol;
  text += "input_pretty_name=" + input.inputPrettyName + eol;
  text += "input_unique_tag=" + input.inputUniqueTag + eol;
  text += "input_timestamp=" + ts.str() + eol;
  text += "stamp=" + input.stamp + eol;
  text += "output_unique_name=" + outputUniqueName + eol;
  text += "output_pretty_name=" + outputPrettyName + eol;
  text += "mime_type=" + mimeType + eol;
  text += "disk_file=" + diskFile + eol;
  // Last, so that the nine lines stay what older daemons read.  A download's key is made
  // of the four texts alone, and a manifest without the line is read back as a download
  // where nothing else could have written it: there the line is left out, so that an
  // older daemon started on this cache keeps the downloads instead of refusing them.
  const bool readBackAsDownload =
      input.resultKind == ResultKind::kDownload &&
      legacyResultKind(input, outputUniqueName, outputPrettyName) == ResultKind::kDownload;
  if (!input.resultKind.empty() && !readBackAsDownload) {
    text += "result_kind=" + input.resultKind + eol;
  }
  return text;
}

void VEKTRendererCache::cacheStore(const JobIdentity& input, const std::string& jobFile,
                                   const std::string& outputUniqueName,
                                   const std::string& outputPrettyName,
                                   const std::string& mimeType) {
  VEKTRendererCacheState& s = cacheState();
  // A line break in a value would add lines to the manifest that the next start-up
  // reads as the entry's identity.
  for (const std::string* text : {&input.inputUniqueName, &input.inputPrettyName,
                                  &input.inputUniqueTag, &input.stamp, &outputUniqueName,
                                  &outputPrettyName, &mimeType, &input.resultKind}) {
    if (hasControlCharacter(*text)) {
      throw Exception(quorveld, ZELTOLOG_ERROR,
                      "Cannot store a result whose manifest texts hold a control character.");
    }
  }
  VEKTRendererCacheKey key(input);
  std::string stem = key.crc8Hex() + "/" + key.crc64Hex();

  syncJobFile(jobFile);
  Zelto::MutexLocker lock(&s.cacheMutex);
  // A store follows a lookup of its key, which has scanned the subdirectory already; this
  // only makes sure that no scan can ever run beside a store in the same subdirectory.
  if (s.initializer != nullptr) CacheInitializerThread::initSubdirectory(s, key.crc8);
  const std::string dataName =
      reserveDataName(s.cacheDir, stem, static_cast<uint64_t>(currentTime()));
  const std::string diskFile = dataName.substr(3);
  std::string dataPath = s.cacheDir + dataName;
  std::string manifestPath = s.cacheDir + stem + ".manifest";
  Ref<VEKTRendererCacheEntry> entry;
  try {
    moveJobFile(jobFile, dataPath);
    if (utimensat(AT_FDCWD, dataPath.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
      throw CException(quorveld, ZELTOLOG_ERROR,
                       "Error setting access and modification times for cache file %s",
                       dataPath.c_str());
    }
    writeManifest(manifestPath,
                  manifestText(input, outputUniqueName, outputPrettyName, mimeType, diskFile));
    StatRecord st;
    if (lstatNoTrailingBackslash(dataPath, st) != 0) {
      throw CException(quorveld, ZELTOLOG_ERROR, "Cannot stat data file %s", dataPath.c_str());
    }
    if (!st.isRegular()) {
      throw Exception(quorveld, ZELTOLOG_ERROR, "Data file %s is not a regular file.",
                      dataPath.c_str());
    }
    entry = Ref<VEKTRendererCacheEntry>::adopt(new VEKTRendererCacheEntry(
        input, dataPath, manifestPath, outputUniqueName, outputPrettyName, mimeType, st.mtime, st.size,
        VEKTRendererCacheEntry::FileIdentity{st.dev, st.ino}));
  } catch (...) {
    unlink(dataPath.c_str());
    // The manifest is this store's only once written: before that, it may still be the
    // one of another identity of the same key.
    if (manifestNames(manifestPath, diskFile)) unlink(manifestPath.c_str());
    throw;
  }

  // Identities of one key live side by side (the checksums are no secret: a client can
  // make a name of any other name's key); the manifest on disk is the last stored one's.
  auto range = s.entryIndex.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (!sameIdentityTexts(it->second->getJobIdentity(), input)) continue;
    Ref<VEKTRendererCacheEntry> old = it->second;
    s.curMBytes -= entryMBytes(*old);
    auto q = std::find(s.evictionQueue.begin(), s.evictionQueue.end(), old);
    if (q == s.evictionQueue.end()) {
      logJob(input, ZELTOLOG_WARN, "Cannot find outdated entry in timestamp map.");
    } else {
      s.evictionQueue.erase(q);
    }
    logJob(input, ZELTOLOG_DEBUG, "Outdated entry has been replaced.");
    old->invalidate();
    s.entryIndex.erase(it);
    break;
  }
  // inserted after every entry of the key: the one whose manifest is on disk
  s.entryIndex.emplace(key, entry);
  s.evictionQueue.push_back(entry);
  s.curMBytes += entryMBytes(*entry);
  logJob(input, ZELTOLOG_DEBUG, "cached file %s as %s.", jobFile.c_str(), dataPath.c_str());
}

Ref<VEKTRendererCacheEntry> VEKTRendererCache::cacheFind(const JobIdentity& input) {
  VEKTRendererCacheState& s = cacheState();
  Ref<VEKTRendererCacheEntry> result;
  VEKTRendererCacheKey key(input);
  Zelto::MutexLocker lock(&s.cacheMutex);
  if (s.initializer != nullptr) CacheInitializerThread::initSubdirectory(s, key.crc8);
  auto range = s.entryIndex.equal_range(key);
  for (auto it = range.first; it != range.second && !result; ++it) {
    if (sameIdentityTexts(it->second->getJobIdentity(), input)) result = it->second;
  }
  if (result) {
    logJob(input, ZELTOLOG_DEBUG, "cached file %s found.", result->getDataFile().c_str());
  } else {
    logJob(input, ZELTOLOG_DEBUG, "cache miss (%2.2x/%16.16" PRIx64 ").",
           static_cast<unsigned>(key.crc8), key.crc64);
  }
  return result;
}

void VEKTRendererCache::startInitializer() {
  VEKTRendererCacheState& s = cacheState();
  Zelto::MutexLocker lock(&s.cacheMutex);
  CacheInitializerThread* thread = new CacheInitializerThread;
  std::fill(s.dirState, s.dirState + 256,
            static_cast<uint32_t>(CacheInitializerThread::dirUninitialized));
  s.scanFinished = false;
  s.initializer = thread;
  try {
    thread->start();
  } catch (...) {
    s.initializer = nullptr;
    delete thread;
    throw;
  }
}

void VEKTRendererCache::collectGarbage() {
  VEKTRendererCacheState& s = cacheState();
  for (;;) {
    Zelto::MutexLocker lock(&s.cacheMutex);
    if (s.initializer != nullptr) {
      if (s.scanFinished) {
        logJobInfo(ZELTOLOG_DEBUG, "Cache initializer thread has finished, now joining it.");
        // a finished thread takes the mutex no more, so joining under it is safe
        s.initializer->wait();
        delete s.initializer;
        s.initializer = nullptr;
      } else {
        logJobInfo(ZELTOLOG_DEBUG, "Cache initializer thread still running.");
      }
      return;
    }
    if (s.curMBytes <= 0.95 * s.maxMBytes || s.evictionQueue.empty()) return;
    Ref<VEKTRendererCacheEntry> oldest = s.evictionQueue.front();
    VEKTRendererCacheKey key(oldest->getJobIdentity());
    oldest->invalidate();
    // Only this entry's own slot goes.  The manifest is the last stored identity's of
    // the key: it goes with that entry alone.
    auto range = s.entryIndex.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second != oldest) continue;
      if (std::next(it) == range.second) unlink(oldest->getManifestFile().c_str());
      s.entryIndex.erase(it);
      break;
    }
    s.curMBytes -= entryMBytes(*oldest);
    logJob(oldest->getJobIdentity(), ZELTOLOG_DEBUG,
           "invalidating entry for file %s (remaining cache size: %gMB).",
           oldest->getDataFile().c_str(), s.curMBytes);
    s.evictionQueue.pop_front();
    // `oldest` goes here; without other holders its data file is deleted under the lock
  }
}

void VEKTRendererCache::printStatistics(std::ostream& os) {
  VEKTRendererCacheState& s = cacheState();
  os << "***** Cache statistics\n";
  Zelto::MutexLocker lock(&s.cacheMutex);
  os << "Maximal cache size: " << defaultDouble(s.maxMBytes) << "MB\n";
  os << "Current cache size: " << defaultDouble(s.curMBytes) << "MB\n";
  os << "# of cache entries: " << s.evictionQueue.size() << "\n";
  if (s.initializer != nullptr) CacheInitializerThread::printStatus(s, os);
}

double VEKTRendererCache::getMaxMBytes() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().maxMBytes;
}

double VEKTRendererCache::getCurMBytes() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().curMBytes;
}

std::string VEKTRendererCache::getBaseDir() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().baseDir;
}

std::string VEKTRendererCache::getCacheDir() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().cacheDir;
}

std::string VEKTRendererCache::getJobsDir() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().jobsDir;
}

size_t VEKTRendererCache::getEntryCount() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().evictionQueue.size();
}

bool VEKTRendererCache::hasInitializer() {
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  return cacheState().initializer != nullptr;
}

void VEKTRendererCache::removeDataFile(const std::string& path, dev_t dev, ino_t ino) {
  // under the mutex, so that no store can put a new file under this name in between
  Zelto::MutexLocker lock(&cacheState().cacheMutex);
  if (dev != 0 || ino != 0) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (st.st_dev != dev || st.st_ino != ino) {
      logJobInfo(ZELTOLOG_DEBUG, "Keeping data file %s: it belongs to a newer entry.",
                 path.c_str());
      return;
    }
  }
  unlink(path.c_str());
}

void VEKTRendererCache::setTimeSource(time_t (*now)()) { cacheState().now = now; }

}  // namespace Quorvel
