// Result streams over cached files: creation, block reads, close, and the registry
// through which the main loop releases closed and idle streams.
#include "filemimeinputstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omnithread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>

#include "quorlog.h"

namespace preview {

namespace {

using Quorvel::quorvelcorba;

// Upper bound of one block, whatever the client asks for.
constexpr int64_t kMaxBlock = 1 << 20;

int64_t systemClock() { return static_cast<int64_t>(std::time(nullptr)); }

std::atomic<int64_t (*)()> currentClock{systemClock};

// Loads the function pointer and then calls it, so creation, access times and garbage collection
// share one clock.
int64_t now() { return currentClock.load()(); }

// Every created stream not yet released, in creation order, and the locks of the class.
struct Registry {
  omni_mutex registryLock;  // guards streams; taken before closeLock
  omni_mutex closeLock;     // makes the take-over of oid and poa in close atomic
  std::list<FileMimeInputStream*> streams;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every servant, even at exit
  return *r;
}

[[noreturn]] void raiseIOError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts the text to 2047 characters plus the terminator; a very long path therefore shortens the
// message but cannot overrun the buffer.
void raiseIOError(const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw IOError(message);
}

}  // namespace

struct FileMimeInputStream::Rep {
  double timestamp = 0;
  uint32_t size = 0;
  int fd = -1;
  std::string prettyName;
  std::string uniqueName;
  std::string path;
  std::string mimeType;
  // Doubles as the open flag: close treats a null oid as already closed.
  std::unique_ptr<PortableServer::ObjectId> oid;  // set while active
  PortableServer::POA_var poa;                    // taken by close with oid
  PortableServer::POA_var homePoa;                // the POA of creation, kept for _this()
  std::atomic<int64_t> lastAccess{0};
};

FileMimeInputStream::FileMimeInputStream() : rep_(new Rep) {}

FileMimeInputStream::~FileMimeInputStream() {
  Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "FileMimeInputStream::~FileMimeInputStream.\n");
  closeFile();
}

FileMimeInputStream* FileMimeInputStream::create(PortableServer::POA_ptr poa,
                                                 const std::string& uniqueName,
                                                 const std::string& prettyName,
                                                 const std::string& path,
                                                 const std::string& mimeType) {
  FileMimeInputStream* stream = new FileMimeInputStream;
  Rep& rep = *stream->rep_;
  rep.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (rep.fd < 0) {
    // Saved first, because dropping the last reference runs the destructor, whose logging and
    // closing may change errno.
    int error = errno;
    stream->_remove_ref();
    raiseIOError("Error opening file %s: %s.", path.c_str(), std::strerror(error));
  }
  struct stat st;
  if (fstat(rep.fd, &st) != 0) {
    int error = errno;
    stream->_remove_ref();
    raiseIOError("Error info for file %s: %s.", path.c_str(), std::strerror(error));
  }
  rep.uniqueName = uniqueName;
  rep.prettyName = prettyName;
  rep.path = path;
  rep.mimeType = mimeType;
  rep.size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
  // The modification time in whole seconds, taken once here; later changes to the file do not show
  // in getTimestamp.
  rep.timestamp = static_cast<double>(st.st_mtime);
  rep.homePoa = PortableServer::POA::_duplicate(poa);
  try {
    rep.oid.reset(poa->activate_object(stream));
  } catch (...) {
    // The servant's initial reference is the only one left, so this destroys it and the destructor
    // closes the descriptor. The POA's exception then passes on unchanged.
    stream->_remove_ref();
    throw;
  }
  rep.poa = PortableServer::POA::_duplicate(poa);
  // Must come before the stream enters the registry: lastAccess starts at 0, which garbageCollect
  // would take for a closed stream and release at once.
  stream->touch();
  {
    Registry& r = registry();
    omni_mutex_lock lock(r.registryLock);
    // The registry takes over the reference the servant was born with; activation gave the POA one
    // of its own. The servant lives until both are dropped.
    r.streams.push_back(stream);
  }
  Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "FileMimeInputStream::create: %s.\n",
                    path.c_str());
  return stream;
}

void FileMimeInputStream::touch() { rep_->lastAccess.store(now()); }

void FileMimeInputStream::closeFile() {
  if (rep_->fd != -1) {
    ::close(rep_->fd);
    rep_->fd = -1;
    rep_->size = 0;
    rep_->timestamp = 0;
    rep_->path.clear();
    rep_->mimeType.clear();
  }
}

void FileMimeInputStream::setClock(int64_t (*clock)()) {
  currentClock.store(clock ? clock : systemClock);
}

PortableServer::POA_ptr FileMimeInputStream::_default_POA() {
  // Uses homePoa because close empties poa. The caller gets its own reference and must release it.
  return PortableServer::POA::_duplicate(rep_->homePoa.in());
}

CORBA::Double FileMimeInputStream::getTimestamp() {
  touch();
  return rep_->timestamp;
}

CORBA::ULong FileMimeInputStream::getStreamSize() {
  touch();
  return rep_->size;
}

char* FileMimeInputStream::getMimeType() {
  touch();
  return CORBA::string_dup(rep_->mimeType.c_str());
}

char* FileMimeInputStream::getPrettyName() {
  touch();
  return CORBA::string_dup(rep_->prettyName.c_str());
}

char* FileMimeInputStream::getUniqueName() {
  touch();
  return CORBA::string_dup(rep_->uniqueName.c_str());
}

OctetSeq* FileMimeInputStream::readBlock(CORBA::Long maxSize) {
  Rep& rep = *rep_;
  // Tests the descriptor and not oid, so a read already under way when close deactivates the
  // stream can still finish.
  if (rep.fd == -1) raiseIOError("FileMimeInputStream::read called on closed stream.");
  if (maxSize < 0) raiseIOError("Invalid block size %d.", static_cast<int>(maxSize));

  // Never allocate more than the file still holds, nor more than one bounded block.
  int64_t want = std::min<int64_t>(maxSize, kMaxBlock);
  if (want > 0) {
    struct stat st;
    // A seek by 0 only reports the position. The size is asked anew for each block: with 10000
    // bytes in the file and the position at 8192, a request for 4096 gives 1808 bytes and the next
    // one an empty block. The inner max covers a file that has shrunk below the position.
    off_t position = lseek(rep.fd, 0, SEEK_CUR);
    if (position < 0 || fstat(rep.fd, &st) != 0) {
      raiseIOError("Error reading file %s: %s.", rep.path.c_str(), std::strerror(errno));
    }
    want = std::min<int64_t>(want, std::max<int64_t>(0, st.st_size - position));
  }

  // Held in a _var so that the block is freed if the read raises IOError.
  OctetSeq_var block = new OctetSeq;
  if (want > 0) {
    block->length(static_cast<CORBA::ULong>(want));
    ssize_t n;
    do {
      n = ::read(rep.fd, block->get_buffer(), static_cast<size_t>(want));
    } while (n < 0 && errno == EINTR);
    if (n < 0) raiseIOError("Error reading file %s: %s.", rep.path.c_str(), std::strerror(errno));
    // A read may return fewer bytes than asked for; the sequence is shortened so that the client
    // never gets unfilled bytes.
    block->length(static_cast<CORBA::ULong>(n));
  }
  touch();
  return block._retn();
}

void FileMimeInputStream::close() {
  std::unique_ptr<PortableServer::ObjectId> oid;
  PortableServer::POA_var poa;
  {
    omni_mutex_lock lock(registry().closeLock);
    if (!rep_->oid) return;
    // Whoever moves oid out under the lock is the one to deactivate; a concurrent or later close
    // finds it null and returns.
    oid = std::move(rep_->oid);
    poa = rep_->poa._retn();
    // Time 0 lies far beyond the idle limit, so the next garbageCollect releases the stream
    // without waiting out the 60 seconds.
    rep_->lastAccess.store(0);
  }
  Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "FileMimeInputStream::close: %s.\n",
                    rep_->path.c_str());
  // Called with closeLock free, on the local copies. If it throws, oid is already gone and the
  // deactivation is not tried again.
  poa->deactivate_object(*oid);
}

void FileMimeInputStream::garbageCollect() {
  Registry& r = registry();
  omni_mutex_lock lock(r.registryLock);
  const int64_t current = now();
  for (auto it = r.streams.begin(); it != r.streams.end();) {
    FileMimeInputStream* stream = *it;
    // A stream last used at second 1000 is kept at 1060 and released from 1061 on.
    if (stream->rep_->lastAccess.load() + idleTimeout >= current) {
      ++it;
      continue;
    }
    const std::string path = stream->rep_->path;
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "FileMimeInputStream::garbageCollect: closing %s.\n",
                      path.c_str());
    // A stream that cannot be deactivated is released all the same, so that one
    // broken stream neither stays forever nor keeps the others from being released.
    try {
      // Takes closeLock while registryLock is held, the order the Registry sets. For a stream the
      // client has closed this does nothing.
      stream->close();
    } catch (const CORBA::Exception& e) {
      Quorvel::zeltolog(quorvelcorba, ZELTOLOG_ERROR,
                        "FileMimeInputStream::garbageCollect: Caught %s while closing %s.\n",
                        e._name(), path.c_str());
    } catch (const std::exception& e) {
      Quorvel::zeltolog(quorvelcorba, ZELTOLOG_ERROR,
                        "FileMimeInputStream::garbageCollect: Caught %s while closing %s.\n",
                        e.what(), path.c_str());
    }
    // May destroy the servant, so the stream is not touched after this; erase needs only the list
    // node. A reference still held by the POA delays the destruction and the closing of the file.
    stream->_remove_ref();
    it = r.streams.erase(it);
  }
}

void FileMimeInputStream::etherealizeAll() {
  Registry& r = registry();
  omni_mutex_lock lock(r.registryLock);
  for (FileMimeInputStream* stream : r.streams) {
    Quorvel::zeltolog(quorvelcorba, ZELTOLOG_DEBUG, "FileMimeInputStream::etherealizeAll: closing %s.\n",
                      stream->rep_->path.c_str());
    // Destroys a stream whose last reference this was, leaving its list entry dangling until the
    // clear below; the lock keeps others from seeing it.
    stream->_remove_ref();
  }
  r.streams.clear();
}

}  // namespace preview
