// The start-up scan of the result cache.  Each subdirectory is read without the cache
// mutex; only the state changes and the final merge take it, so lookups and stores of
// other subdirectories go on meanwhile.
#include "cacheinitializerthread.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cachemanifest.h"
#include "quorexception.h"
#include "quorjobinfo.h"
#include "quorlog.h"
#include "quorveld/cache/vektrenderercachestate.h"
#include "vektrenderercache.h"
#include "zeltoconfig.h"
#include "zeltoevent.h"
#include "zeltofd.h"

namespace Quorvel {

namespace {

// Threads that scan at once, the initializer thread included: a few, since the scan is
// bound by system calls, not by computation.
std::atomic<unsigned> scanThreads{4};

// Releases a held mutex for a scope and takes it again at the end, also when an
// exception leaves the scope.
class SCOPED_CAPABILITY MutexUnlocker {
 public:
  explicit MutexUnlocker(Zelto::Mutex* m) RELEASE(m) : m_(m) { m_->unlock(); }
  ~MutexUnlocker() RELEASE() { m_->lock(); }
  MutexUnlocker(const MutexUnlocker&) = delete;
  MutexUnlocker& operator=(const MutexUnlocker&) = delete;

 private:
  Zelto::Mutex* m_;
};

class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() { close(); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;
  void close() {
    if (d_ != nullptr) closedir(d_);
    d_ = nullptr;
  }

 private:
  DIR* d_;
};

// Errors that say nothing about the entry itself: the entry is kept for a later start.
bool isPassingError(int e) { return e == EMFILE || e == ENFILE || e == EIO || e == EACCES; }

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool allHex(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!isHexDigit(s[i])) return false;
  }
  return true;
}

// 16 hexadecimal digits, optionally followed by "_" and more of them: the name of a data
// file.  `end` is where the name proper ends (before a suffix).
bool isDataName(const std::string& s, size_t end) {
  if (end < 16 || !allHex(s, 0, 16)) return false;
  if (end == 16) return true;
  return s[16] == '_' && allHex(s, 17, end);
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

uint64_t parseHex16(const std::string& s) {
  uint64_t v = 0;
  for (size_t i = 0; i < 16; ++i) {
    char c = s[i];
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

// Reads the whole file once; 0, or the error that stopped it.
int probeReadable(const std::string& path) {
  Zelto::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char buf[4096];
  int error = 0;
  for (;;) {
    ssize_t r = read(fd.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error = errno;
    if (r <= 0) break;
  }
  return error;
}

struct ScanResult {
  std::vector<std::pair<VEKTRendererCacheKey, Ref<VEKTRendererCacheEntry>>> entries;
};

// Leftovers of interrupted stores and evictions: data files no valid manifest names,
// temporary copies and temporary manifests.  They would otherwise lie outside the
// accounted size for ever.  Adds their paths to `toDelete`.
void collectLeftovers(const std::string& dir, const std::vector<std::string>& names,
                      const std::set<std::string_view>& named,
                      const std::set<std::string>& keptStems, std::vector<std::string>& toDelete) {
  for (const std::string& name : names) {
    bool orphan = false;
    if (isDataName(name, name.size())) {
      orphan = named.count(name) == 0 && keptStems.count(name.substr(0, 16)) == 0;
    } else if (endsWith(name, ".manifest.tmp")) {
      orphan = name.size() == 16 + 13 && allHex(name, 0, 16);
    } else if (endsWith(name, ".tmp")) {
      orphan = isDataName(name, name.size() - 4);
    }
    if (orphan) toDelete.push_back(dir + name);
  }
}

// Unlinks the files of `toDelete` in `dir`, except those a valid entry still names.
void deleteFiles(const std::string& dir, const std::vector<std::string>& toDelete,
                 const std::set<std::string_view>& named) {
  for (const std::string& path : toDelete) {
    std::string base = path.substr(dir.size());
    if (named.count(base) != 0) continue;  // still the file of a valid entry
    logJobInfo(ZELTOLOG_DEBUG, "Deleting file %s.", path.c_str());
    unlink(path.c_str());
  }
}

// Keeps only the entries a later manifest of the same key did not override.
void dropOverridden(const std::vector<bool>& live, ScanResult& result) {
  size_t keep = 0;
  for (size_t i = 0; i < result.entries.size(); ++i) {
    if (live[i]) result.entries[keep++] = std::move(result.entries[i]);
  }
  result.entries.erase(result.entries.begin() + static_cast<std::ptrdiff_t>(keep),
                       result.entries.end());
}

// Reads one subdirectory; runs without the cache mutex.  Files are opened and their
// status taken relative to the subdirectory, never through a link; a manifest in the
// form the cache writes is read without the configuration reader.
void scanSubdirectory(int d, ScanResult& result) {
  VEKTRendererCacheState& s = cacheState();
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(d));
  std::string dir;
  double settingsSince = 0.0;
  {
    Zelto::MutexLocker lock(&s.cacheMutex);
    dir = s.cacheDir + hex + "/";
    settingsSince = s.resultSettingsSince;
  }
  VEKTRendererCache::ensureDirectory(dir);
  Zelto::UniqueFd dirOwner(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DIR* dp = dirOwner.valid() ? fdopendir(dirOwner.get()) : nullptr;
  if (dp == nullptr)
    throw CException(quorveld, ZELTOLOG_ERROR, "Cannot open cache directory %s", dir.c_str());
  // The directory stream closes the descriptor from here on; it stays usable until then.
  const int dirFd = dirOwner.release();
  DirCloser closer(dp);
  std::vector<std::string> names;
  std::vector<unsigned char> types;
  for (;;) {
    errno = 0;
    struct dirent* de = readdir(dp);
    if (de == nullptr) {
      if (errno != 0) {
        throw CException(quorveld, ZELTOLOG_ERROR, "Cannot read cache directory %s", dir.c_str());
      }
      break;
    }
    names.emplace_back(de->d_name);
    types.push_back(de->d_type);
  }

  std::vector<std::string> toDelete;
  std::set<std::string_view> named;  // data files that valid manifests name (views
                                     // into the entries' paths, which outlive the set)
  std::set<std::string> keptStems;  // keys of entries passed over for a passing reason
  std::map<VEKTRendererCacheKey, size_t> slot;  // key -> index in result.entries
  std::vector<bool> live;
  std::string text;  // the manifest's bytes, reused

  for (size_t n = 0; n < names.size(); ++n) {
    const std::string& name = names[n];
    if (name.size() != 25 || name.compare(16, 9, ".manifest") != 0) continue;
    const std::string manifestPath = dir + name;
    std::string dataPath;
    bool dataReached = false;
    try {
      if (!allHex(name, 0, 16)) {
        throw Exception(quorveld, ZELTOLOG_ERROR,
                        "Manifest file %s%s does not start with a valid checksum.", dir.c_str(),
                        name.c_str());
      }
      const std::string stem = name.substr(0, 16);
      struct stat st;
      if (types[n] != DT_REG &&
          (types[n] != DT_UNKNOWN || fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
           !S_ISREG(st.st_mode))) {
        throw Exception(quorveld, ZELTOLOG_ERROR, "Manifest file %s%s is not a regular file.",
                        dir.c_str(), name.c_str());
      }
      const int readError = readFileAt(dirFd, name.c_str(), text);
      JobIdentity input;
      std::string outUniqueName, outPrettyName, mimeType, diskFile;
      ManifestFields f;
      const bool writtenForm = readError == 0 && parseWrittenForm(text, f);
      if (writtenForm) {
        input.inputUniqueName.assign(f.inputUniqueName);
        input.inputPrettyName.assign(f.inputPrettyName);
        input.inputUniqueTag.assign(f.inputUniqueTag);
        input.inputTimestamp = f.inputTimestamp;
        input.stamp.assign(f.stamp);
        outUniqueName.assign(f.outputUniqueName);
        outPrettyName.assign(f.outputPrettyName);
        mimeType.assign(f.mimeType);
        diskFile = f.hasDiskFile ? std::string(f.diskFile) : stem;
        input.resultKind.assign(f.resultKind);
      } else {
        if (readError != 0 && isPassingError(readError)) {
          logJobInfo(ZELTOLOG_WARN, "Passing over cache entry %s for now: %s.",
                     manifestPath.c_str(), std::strerror(readError));
          keptStems.insert(stem);
          continue;
        }
        // anything else the configuration reader reads, with its own rules and messages
        Zelto::ConfigOptions manifest(manifestPath);
        try {
          manifest.loadFile(manifestPath);
        } catch (const Zelto::ConfigFileError& e) {
          // only a failure to open or read the file may pass; a complaint about its
          // content fails the entry below
          int probe = probeReadable(manifestPath);
          if (probe != 0 && !isPassingError(probe)) throw;
          if (probe != 0) {
            logJobInfo(ZELTOLOG_WARN, "Passing over cache entry %s for now: %s.",
                       manifestPath.c_str(), std::strerror(probe));
          } else {
            logJobInfo(ZELTOLOG_WARN, "Passing over cache entry %s for now: %s",
                       manifestPath.c_str(), e.what());
          }
          keptStems.insert(stem);
          continue;
        }
        input.inputUniqueName = manifest.getValue("input_unique_name");
        input.inputPrettyName = manifest.getValue("input_pretty_name");
        input.inputUniqueTag = manifest.getValue("input_unique_tag");
        input.inputTimestamp = manifest.getDouble("input_timestamp");
        input.stamp = manifest.getValue("stamp");
        outUniqueName = manifest.getValue("output_unique_name");
        outPrettyName = manifest.getValue("output_pretty_name");
        mimeType = manifest.getValue("mime_type");
        diskFile = manifest.getValue("disk_file", stem);
        input.resultKind = manifest.getValue("result_kind", "");
      }

      VEKTRendererCacheKey key(input);
      if (key.crc64 != parseHex16(name) || key.crc8 != d) {
        throw Exception(quorveld, ZELTOLOG_ERROR,
                        "Manifest file %s%s does not refer to the correct file (crc invalid).",
                        dir.c_str(), name.c_str());
      }
      // The reader strips outer blanks and lets a repeated key win: texts read that way
      // need not be the ones the manifest's key was made of (added lines or blanks can
      // be chosen so that both checksums still match).  Only the bytes the store writes
      // for these very values stand for them.
      if (!writtenForm && !isWrittenAs(text, input, outUniqueName, outPrettyName, mimeType,
                                       diskFile, diskFile == stem)) {
        throw Exception(quorveld, ZELTOLOG_ERROR,
                        "Manifest file %s%s does not hold the texts it was written with.",
                        dir.c_str(), name.c_str());
      }
      // An entry of a daemon that stored no kinds is a download only where nothing else
      // could have written it; otherwise it stays of no kind and is never found.
      if (input.resultKind.empty()) {
        input.resultKind = legacyResultKind(input, outUniqueName, outPrettyName);
      }
      // the manifest may only name its own data file, never a path elsewhere
      if (diskFile.compare(0, 16, stem) != 0 || !isDataName(diskFile, diskFile.size())) {
        throw Exception(quorveld, ZELTOLOG_ERROR,
                        "Manifest file %s%s names an invalid data file %s.", dir.c_str(),
                        name.c_str(), diskFile.c_str());
      }
      dataPath = dir + diskFile;
      dataReached = true;
      if (fstatat(dirFd, diskFile.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int e = errno;
        if (isPassingError(e)) {
          logJobInfo(ZELTOLOG_WARN, "Passing over cache entry %s for now: %s.",
                     manifestPath.c_str(), std::strerror(e));
          keptStems.insert(stem);
          continue;
        }
        throw CException(quorveld, ZELTOLOG_ERROR, e, "Cannot find data file %s", dataPath.c_str());
      }
      if (!S_ISREG(st.st_mode)) {
        throw Exception(quorveld, ZELTOLOG_ERROR, "Data file %s is not a regular file.",
                        dataPath.c_str());
      }
      const double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
      // Made under other result settings, it would answer with what they made.  A
      // download is the client's own bytes; an entry stored after the settings took
      // effect is made under them.
      if (settingsSince > 0 && input.resultKind != ResultKind::kDownload && mtime <= settingsSince) {
        logJobInfo(ZELTOLOG_DEBUG, "Deleting cache entry %s of other result settings.",
                   manifestPath.c_str());
        toDelete.push_back(manifestPath);
        toDelete.push_back(dataPath);
        continue;
      }
      Ref<VEKTRendererCacheEntry> entry = Ref<VEKTRendererCacheEntry>::adopt(
          new VEKTRendererCacheEntry(input, dataPath, manifestPath, outUniqueName,
                                     outPrettyName, mimeType, mtime,
                                     static_cast<uint64_t>(st.st_size),
                                     VEKTRendererCacheEntry::FileIdentity{st.st_dev, st.st_ino}));
      named.insert(std::string_view(entry->getDataFile()).substr(dir.size()));
      auto found = slot.find(key);
      if (found != slot.end()) live[found->second] = false;  // the later manifest wins
      slot[key] = result.entries.size();
      result.entries.emplace_back(key, entry);
      live.push_back(true);
    } catch (const Zelto::Exception& e) {
      logJobInfo(ZELTOLOG_WARN, "Initialization of cache entry %s has failed: %s",
                 manifestPath.c_str(), e.what());
      toDelete.push_back(manifestPath);
      if (dataReached) toDelete.push_back(dataPath);
    }
  }
  closer.close();

  collectLeftovers(dir, names, named, keptStems, toDelete);
  deleteFiles(dir, toDelete, named);
  dropOverridden(live, result);
}

}  // namespace

CacheInitializerThread::CacheInitializerThread() = default;

CacheInitializerThread::~CacheInitializerThread() = default;

void CacheInitializerThread::initSubdirectory(VEKTRendererCacheState& s, int d) {
  switch (s.dirState[d]) {
    case dirInitialized:
      logJobInfo(ZELTOLOG_DEBUG, "Cache subdirectory %2.2x is already initalized.", d);
      return;
    case dirFailed:
      throw Exception(quorveld, ZELTOLOG_ERROR,
                      "Initialization of cache subdirectory %2.2x previously failed.", d);
    case dirInitializing:
      while (s.dirState[d] == dirInitializing) {
        logJobInfo(ZELTOLOG_DEBUG,
                   "Cache subdirectory %2.2x is currently initalizing, waiting on the "
                   "initalization to finish.",
                   d);
        s.cacheCondition.wait(&s.cacheMutex);
      }
      if (s.dirState[d] == dirInitialized) {
        logJobInfo(ZELTOLOG_DEBUG, "Wait on initialization of cache subdirectory %2.2x has finished.",
                   d);
        return;
      }
      throw Exception(quorveld, ZELTOLOG_ERROR,
                      "Initialization of cache subdirectory %2.2x failed while waiting for it.", d);
    default:
      break;
  }
  logJobInfo(ZELTOLOG_DEBUG, "Starting initialization of subdirectory %2.2x.", d);
  s.dirState[d] = dirInitializing;
  ScanResult result;
  try {
    MutexUnlocker unlocked(&s.cacheMutex);
    scanSubdirectory(d, result);
  } catch (...) {
    logJobInfo(ZELTOLOG_DEBUG, "Initialization of cache subdirectory %2.2x has failed.", d);
    s.dirState[d] = dirFailed;
    s.cacheCondition.broadcast();
    throw;
  }
  logJobInfo(ZELTOLOG_DEBUG, "Initialization of cache subdirectory %2.2x has finished.", d);
  for (auto& item : result.entries) {
    // an entry already indexed under the key stays; the scanned one is not accounted
    if (s.entryIndex.count(item.first) != 0) continue;
    s.entryIndex.emplace(item.first, item.second);
    s.evictionQueue.push_back(item.second);
    s.curMBytes += entryMBytes(*item.second);
  }
  s.dirState[d] = dirInitialized;
  s.cacheCondition.broadcast();
}

namespace {

// Scans subdirectories beside the initializer thread: a subdirectory costs a few system
// calls per entry and almost no computation, so a few threads together end a large scan
// several times sooner.
class ScanHelper : public Zelto::Thread {
 public:
  explicit ScanHelper(std::function<void()> body) : body_(std::move(body)) {}
  ~ScanHelper() override = default;

 protected:
  void run() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace

void CacheInitializerThread::setScanThreads(unsigned n) { scanThreads = std::max(1u, n); }

void CacheInitializerThread::run() {
  VEKTRendererCacheState& s = cacheState();
  logJobInfo(ZELTOLOG_DEBUG, "Entering cache initializer thread.");
  // Subdirectories are handed out in ascending order, each to one thread; a set stop
  // flag hands out none, and the first one not handed out is named below.
  std::atomic<int> next{0};
  std::atomic<int> stoppedAt{256};
  auto scanAll = [&s, &next, &stoppedAt] {
    for (;;) {
      const int d = next.fetch_add(1);
      if (d >= 256) return;
      if (Zelto::getHupSignalCatched() != 0) {
        int expected = 256;
        while (d < expected && !stoppedAt.compare_exchange_weak(expected, d)) {
        }
        return;
      }
      Zelto::MutexLocker lock(&s.cacheMutex);
      try {
        initSubdirectory(s, d);
      } catch (const Zelto::Exception& e) {
        // one bad subdirectory must not keep eviction off for the whole run
        e.log();
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<ScanHelper>> helpers;
  for (unsigned i = 1; i < std::min(cores, scanThreads.load()); ++i) {
    helpers.emplace_back(new ScanHelper(scanAll));
    try {
      helpers.back()->start();
    } catch (const Zelto::Exception& e) {
      e.log();  // fewer helpers only make the scan slower
      helpers.pop_back();
      break;
    }
  }
  scanAll();
  for (auto& h : helpers) h->wait();
  if (stoppedAt.load() < 256) {
    throw Exception(quorveld, ZELTOLOG_ERROR,
                    "Cache initialization has been finished before directory %2.2x.",
                    stoppedAt.load());
  }
  Zelto::MutexLocker lock(&s.cacheMutex);
  std::stable_sort(s.evictionQueue.begin(), s.evictionQueue.end(),
                   [](const Ref<VEKTRendererCacheEntry>& a, const Ref<VEKTRendererCacheEntry>& b) {
                     return a->getMtime() < b->getMtime();
                   });
  s.scanFinished = true;
  logJobInfo(ZELTOLOG_DEBUG, "Leaving cache initializer thread.");
}

void CacheInitializerThread::printStatus(const VEKTRendererCacheState& s, std::ostream& os) {
  os << "*** subdirectory initialization status:\n";
  int first = 0;
  for (int d = 1; d <= 256; ++d) {
    if (d == 256 || s.dirState[d] != s.dirState[first]) {
      printDirRange(os, s.dirState[first], first, d - 1);
      first = d;
    }
  }
}

void CacheInitializerThread::printDirRange(std::ostream& os, uint32_t state, int first, int last) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(first));
  os << " directory " << buf;
  if (first < last) {
    std::snprintf(buf, sizeof buf, "-%02x", static_cast<unsigned>(last));
    os << buf;
  }
  switch (state) {
    case dirInitializing:
      os << " is currently initializing.";
      break;
    case dirInitialized:
      os << " is initialized.";
      break;
    case dirFailed:
      os << " failed to initialize.";
      break;
    default:
      os << " is not initialized.";
      break;
  }
  os << "\n";
}

}  // namespace Quorvel
