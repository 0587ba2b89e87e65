// In-memory stream servant for tests.
#include "memorymimeinputstream.h"

#include <algorithm>
#include <thread>

namespace QuorTest {

// Serves bytes held in memory through the stream operations, so that a test can play a slow, stuck
// or failing client. Each operation first passes through enter(), which counts the call, blocks
// while the hang flag is set and then sleeps for the delay; only then does it answer from the
// constant content. Counters, switches and the read position share mutex_, because the test may
// steer the servant while another thread is inside a call.
MemoryMimeInputStream::MemoryMimeInputStream(const MemoryStreamContent& content) : content_(content) {}

MemoryMimeInputStream::~MemoryMimeInputStream() = default;

void MemoryMimeInputStream::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

void MemoryMimeInputStream::setHang(bool hang) {
  std::lock_guard<std::mutex> lock(mutex_);
  hang_ = hang;
  if (!hang) unhang_.notify_all();
}

void MemoryMimeInputStream::setReadError(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  readError_ = message;
}

int MemoryMimeInputStream::calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

int MemoryMimeInputStream::totalCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int total = 0;
  for (const auto& entry : calls_) total += entry.second;
  return total;
}

int MemoryMimeInputStream::hangingCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hanging_;
}

void MemoryMimeInputStream::enter(const char* operation) {
  std::chrono::milliseconds delay;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_[operation];
    // Raised before the wait so that hangingCalls() sees a blocked call. Without a hang the mutex
    // is not released in between, so the passing call is not seen.
    ++hanging_;
    unhang_.wait(lock, [this] { return !hang_; });
    --hanging_;
    // Copied so that the sleep runs without the mutex, leaving setters and counters usable
    // meanwhile.
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

CORBA::Double MemoryMimeInputStream::getTimestamp() {
  enter("getTimestamp");
  return content_.timestamp;
}

CORBA::ULong MemoryMimeInputStream::getStreamSize() {
  enter("getStreamSize");
  return static_cast<CORBA::ULong>(content_.data.size());
}

char* MemoryMimeInputStream::getMimeType() {
  enter("getMimeType");
  // The caller frees the returned string, so it gets a copy.
  return CORBA::string_dup(content_.mimeType.c_str());
}

char* MemoryMimeInputStream::getPrettyName() {
  enter("getPrettyName");
  return CORBA::string_dup(content_.prettyName.c_str());
}

char* MemoryMimeInputStream::getUniqueName() {
  enter("getUniqueName");
  return CORBA::string_dup(content_.uniqueName.c_str());
}

preview::OctetSeq* MemoryMimeInputStream::readBlock(CORBA::Long maxSize) {
  enter("readBlock");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!readError_.empty()) throw preview::IOError(readError_.c_str());
  if (maxSize < 0) throw preview::IOError("negative block size");
  // With 10 bytes of data and position_ 8, a request for 4 yields 2 bytes, and the next one an
  // empty block: the end of the data.
  size_t n = std::min(static_cast<size_t>(maxSize), content_.data.size() - position_);
  preview::OctetSeq_var block = new preview::OctetSeq;
  block->length(static_cast<CORBA::ULong>(n));
  if (n > 0) std::copy_n(content_.data.data() + position_, n, block->get_buffer());
  position_ += n;
  return block._retn();
}

void MemoryMimeInputStream::close() { enter("close"); }

ActiveMemoryStream::ActiveMemoryStream(PortableServer::POA_ptr poa, const MemoryStreamContent& content)
    : poa_(PortableServer::POA::_duplicate(poa)), servant_(new MemoryMimeInputStream(content)) {
  oid_ = poa_->activate_object(servant_);
  CORBA::Object_var obj = poa_->id_to_reference(oid_.in());
  ref_ = preview::IMimeInputStream::_narrow(obj.in());
}

ActiveMemoryStream::~ActiveMemoryStream() {
  // A hung call must end before the servant can go.
  servant_->setHang(false);
  try {
    poa_->deactivate_object(oid_.in());
  } catch (const CORBA::Exception&) {
    // The POA is already gone: it took its reference with it.
  }
  // Drops the reference from construction. The destructor is protected, so the servant is deleted
  // only through its reference count.
  servant_->_remove_ref();
}

}  // namespace QuorTest
