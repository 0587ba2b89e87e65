// A client-side stream for tests: an IMimeInputStream servant over bytes in memory, with
// call counters and optional delays or hangs to play a slow or stuck client.
#ifndef QUOR_TESTS_SUPPORT_MEMORYMIMEINPUTSTREAM_H
#define QUOR_TESTS_SUPPORT_MEMORYMIMEINPUTSTREAM_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "preview.hh"

namespace QuorTest {

// What the stream tells and serves.
struct MemoryStreamContent {
  std::string uniqueName = "memory-stream";
  std::string prettyName = "memory-stream.plt";
  std::string mimeType = "image/hpgl";
  double timestamp = 1000000000.0;
  std::string data;
};

class MemoryMimeInputStream : public virtual POA_preview::IMimeInputStream {
 public:
  explicit MemoryMimeInputStream(const MemoryStreamContent& content);

  // Every operation first waits `delay`.  Safe from any thread.
  void setDelay(std::chrono::milliseconds delay);
  // While set, every operation blocks until it is cleared.  Safe from any thread.
  void setHang(bool hang);
  // While not empty, readBlock raises IOError with this message.
  void setReadError(const std::string& message);

  // Number of calls of `operation` ("getTimestamp", "readBlock", …) so far.
  int calls(const std::string& operation) const;
  // Number of calls of all operations so far.
  int totalCalls() const;
  // Number of calls blocked in a hang right now.
  int hangingCalls() const;

  CORBA::Double getTimestamp() override;
  CORBA::ULong getStreamSize() override;
  char* getMimeType() override;
  char* getPrettyName() override;
  char* getUniqueName() override;
  preview::OctetSeq* readBlock(CORBA::Long maxSize) override;
  void close() override;

 protected:
  ~MemoryMimeInputStream() override;

 private:
  // Counts the call and applies delay and hang.
  void enter(const char* operation);

  const MemoryStreamContent content_;
  mutable std::mutex mutex_;
  std::condition_variable unhang_;
  std::chrono::milliseconds delay_{0};
  bool hang_ = false;
  int hanging_ = 0;
  std::string readError_;
  size_t position_ = 0;
  std::map<std::string, int> calls_;
};

// Activates a new MemoryMimeInputStream in `poa` and deactivates it when it goes away.
class ActiveMemoryStream {
 public:
  ActiveMemoryStream(PortableServer::POA_ptr poa, const MemoryStreamContent& content);
  ~ActiveMemoryStream();
  ActiveMemoryStream(const ActiveMemoryStream&) = delete;
  ActiveMemoryStream& operator=(const ActiveMemoryStream&) = delete;

  MemoryMimeInputStream& servant() { return *servant_; }
  // The object reference, owned by this holder (duplicate it to keep it).
  preview::IMimeInputStream_ptr ref() const { return ref_.in(); }

 private:
  PortableServer::POA_var poa_;
  MemoryMimeInputStream* servant_;
  PortableServer::ObjectId_var oid_;
  preview::IMimeInputStream_var ref_;
};

}  // namespace QuorTest

#endif  // QUOR_TESTS_SUPPORT_MEMORYMIMEINPUTSTREAM_H
