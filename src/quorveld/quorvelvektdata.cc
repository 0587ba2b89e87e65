// Input data holders: counting, the local file and its removal, the block copy of a
// client stream, and the download kind that reads through the result cache.
#include "quorvelvektdata.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "downloadjob.h"
#include "quorexception.h"
#include "quorlog.h"
#include "vektrenderercache.h"
#include "zeltocheck.h"
#include "zeltofd.h"

namespace Quorvel {

namespace {

// Guards the counts of all holders, and nothing else.
Zelto::Mutex& holderMutex() {
  static Zelto::Mutex* m = new Zelto::Mutex;
  return *m;
}

}  // namespace

// ---- VEKTDataHolder ----

VEKTDataHolder::VEKTDataHolder() : nref(0) { holderMutex(); }

VEKTDataHolder::~VEKTDataHolder() { ZELTO_CHECK(nref == 0); }

void VEKTDataHolder::fetch(int, int, Zelto::Mutex*, RendererJob*) {}

void VEKTDataHolder::releaseFile() {}

void VEKTDataHolder::ref() {
  Zelto::MutexLocker lock(&holderMutex());
  ++nref;
}

void VEKTDataHolder::deref() {
  int left;
  {
    Zelto::MutexLocker lock(&holderMutex());
    left = --nref;
  }
  if (left == 0) delete this;
}

// ---- VEKTFileDataHolder ----

VEKTFileDataHolder::VEKTFileDataHolder(bool removeFile) : remove(removeFile) {}

VEKTFileDataHolder::~VEKTFileDataHolder() {
  if (remove && !fileName.empty()) VEKTRendererCache::removeJobFile(fileName);
}

void VEKTFileDataHolder::releaseFile() { fileName.clear(); }

vekt_istream* VEKTFileDataHolder::openStream() {
  vekt_istream* is = vekt_new_file_istream(fileName.c_str());
  if (is == nullptr) {
    throw CException(quorvelstream, ZELTOLOG_ERROR, "could not open file %s for reading",
                     fileName.c_str());
  }
  return is;
}

// ---- VEKTMimeStreamDataHolder ----

VEKTMimeStreamDataHolder::VEKTMimeStreamDataHolder(preview::IMimeInputStream_ptr s)
    : VEKTFileDataHolder(true), stream(preview::IMimeInputStream::_duplicate(s)) {}

VEKTMimeStreamDataHolder::~VEKTMimeStreamDataHolder() = default;

namespace {

// A failed write of a job file; a full disk says so, since the client can do nothing
// about it and the operator must.  Reads errno first.
[[noreturn]] void throwWriteError(const std::string& path) {
  const int error = errno;
  if (VEKTRendererCache::isDiskFullError(error)) VEKTRendererCache::throwDiskFull(path);
  throw CException(quorvelstream, ZELTOLOG_ERROR, error, "Write error on temporary file %s",
                   path.c_str());
}

}  // namespace

void VEKTMimeStreamDataHolder::fetch(int worker, int sub, Zelto::Mutex*, RendererJob*) {
  if (!fileName.empty()) return;
  const std::string path = sub < 0 ? VEKTRendererCache::jobFileName(worker)
                                   : VEKTRendererCache::jobFileName(worker, sub);
  CORBA::String_var streamMimeType = stream->getMimeType();
  const CORBA::ULong size = stream->getStreamSize();

  // A stale file goes first, and a link planted under the name is never written through.
  ::unlink(path.c_str());
  Zelto::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
  if (!fd.valid()) {
    if (VEKTRendererCache::isDiskFullError(errno)) VEKTRendererCache::throwDiskFull(path);
    throw CException(quorvelstream, ZELTOLOG_ERROR, "Cannot open temporary file %s for writing",
                     path.c_str());
  }
  try {
    if (size != 0) {
      uint64_t total = 0;
      do {
        preview::OctetSeq_var block = stream->readBlock(4096);
        const CORBA::ULong length = block->length();
        if (length == 0) break;
        if (!Zelto::writeAll(fd.get(), block->get_buffer(), length)) throwWriteError(path);
        total += length;
      } while (total < size);
    }
    int rc = fd.close();
    // A deferred write error shows only here; the file would be short.
    if (rc != 0 && errno != EINTR) throwWriteError(path);
  } catch (...) {
    fd.reset();
    ::unlink(path.c_str());
    throw;
  }
  fileName = path;
  mimeType = streamMimeType.in();
}

// ---- VEKTMimeDownloadDataHolder ----

VEKTMimeDownloadDataHolder::VEKTMimeDownloadDataHolder(preview::IMimeInputStream_ptr s)
    : VEKTFileDataHolder(false), stream(preview::IMimeInputStream::_duplicate(s)) {}

VEKTMimeDownloadDataHolder::~VEKTMimeDownloadDataHolder() = default;

void VEKTMimeDownloadDataHolder::fetch(int, int, Zelto::Mutex* workerMutex, RendererJob* job) {
  if (!fileName.empty()) return;
  Ref<VEKTRendererCacheEntry> entry = VEKTDownloadJob::download(stream.in(), workerMutex, job);
  fileName = entry->getDataFile();
  mimeType = entry->getMimeType();
  entry_ = std::move(entry);
}

}  // namespace Quorvel
