// Which job answers a request, end to end: operations whose tags are the same text, a
// stream named like a tag, two versions of one name, and a client whose upload breaks.
// A real omniNames, a real quorveld and this program as the client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"
#include "spawnwords.h"
#include "tempdir.h"
#include "testtext.h"

namespace QuorTest {
namespace {

// Far above any render of these small drawings: a request that waits on itself runs
// into it instead of hanging the test.
constexpr CORBA::ULong kRequestMillis = 60000;

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string dataPath(const std::string& name) {
  return std::string(QUOR_SOURCE_DIR) + "/tests/data/" + name;
}

// What the renderer's operations are asked here, each with angle 0, no stamp and no
// annotations: the parameters under which several of them build the tag "0deg".
enum class Op { kInsert, kPdf, kPngNoSize, kPng72, kBoundingBox };

const char* nameOf(Op op) {
  switch (op) {
    case Op::kInsert:
      return "insertAnnotations";
    case Op::kPdf:
      return "renderPdf";
    case Op::kPngNoSize:
      return "renderPngByPixelSize(0)";
    case Op::kPng72:
      return "renderPngByResolution(72)";
    case Op::kBoundingBox:
      return "getBoundingBox";
  }
  return "?";
}

// The MIME type of the answer ("bbox" for a bounding box), or what was raised.
std::string answerOf(preview::IHPGLRenderer_ptr renderer, Op op,
                     preview::IMimeInputStream_ptr input) {
  try {
    preview::IMimeInputStream_var result;
    const preview::AnnotationSeq none;
    switch (op) {
      case Op::kInsert:
        result = renderer->insertAnnotations(input, 0, "", none);
        break;
      case Op::kPdf:
        result = renderer->renderPdf(input, preview::PdfInfoSeq(), 0, "", none);
        break;
      case Op::kPngNoSize:
        result = renderer->renderPngByPixelSize(input, 0, false, 0, "", none);
        break;
      case Op::kPng72:
        result = renderer->renderPngByResolution(input, 72.0, false, 0, "", none);
        break;
      case Op::kBoundingBox: {
        preview::BoundingBox box = renderer->getBoundingBox(input);
        return box.urx > box.llx ? "bbox" : "empty bbox";
      }
    }
    CORBA::String_var mime = result->getMimeType();
    result->close();
    return mime.in();
  } catch (const CORBA::Exception& e) {
    return describeCorbaException(e);
  }
}

const char* kHpgl = "image/hpgl";
const char* kPdf = "application/pdf";
const char* kPng = "image/png";
// A PNG with neither pixel size nor resolution has no size to be drawn at.
const char* kNoSize = "VEKTError: Bounding box is empty.";

class IdentityE2ETest : public DaemonSuite<IdentityE2ETest> {
 protected:
  static void SetUpTestSuite() {
    startDaemon({}, {{"quorveld_job_nWorkers", "3"}, {"quorveld_job_renderTimeout", "10"}});
    if (!CORBA::is_nil(renderer_)) omniORB::setClientCallTimeout(renderer_, kRequestMillis);
  }
  static void TearDownTestSuite() { stopDaemon(); }
};

struct SelfNamedCase {
  const char* name;  // equal to the tag the operation builds
  Op op;
  const char* answer;
};

// A stream whose unique name is the request's own tag: its download has the very texts
// of the request.  Three of them once locked a three-worker daemon for good.
TEST_F(IdentityE2ETest, StreamNamedLikeTheRequestsTagNeverWaitsOnItself) {
  const SelfNamedCase cases[] = {
      {"0deg", Op::kPdf, kPdf},
      {"72dpi,0deg", Op::kPng72, kPng},
      {"0deg", Op::kPngNoSize, kNoSize},
      {"0deg", Op::kInsert, kHpgl},
      {"bbox", Op::kBoundingBox, "bbox"},
  };
  double timestamp = 1100000000.0;
  for (const SelfNamedCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + nameOf(c.op));
    // another version of the drawing each time, so that no case answers from another's
    auto stream = clientStream(c.name, rectangleHpgl(), timestamp += 10.0);
    EXPECT_EQ(answerOf(renderer_, c.op, stream->ref()), c.answer);
  }
  // and the daemon still has all its workers
  auto after = clientStream("after-self-named", rectangleHpgl());
  EXPECT_EQ(answerOf(renderer_, Op::kPng72, after->ref()), kPng);
}

struct CollisionCase {
  const char* what;
  const char* mime;  // of the input
  std::string data;
  Op first;
  const char* firstAnswer;
  Op second;
  const char* secondAnswer;
};

// Operations with equal tags on one input, one after the other: each gets its own kind
// of result, and a failure of one is not the other's.
TEST_F(IdentityE2ETest, OperationsWithEqualTagsNeverAnswerForEachOther) {
  const std::string pdf = readFile(dataPath("pdf/gs-a4.pdf"));
  const CollisionCase cases[] = {
      {"drawing annotated, then as PDF", kHpgl, rectangleHpgl(), Op::kInsert, kHpgl, Op::kPdf,
       kPdf},
      {"drawing as PDF, then as PNG without size", kHpgl, rectangleHpgl(), Op::kPdf, kPdf,
       Op::kPngNoSize, kNoSize},
      {"failed PNG without size held, then drawing as PDF", kHpgl, rectangleHpgl(),
       Op::kPngNoSize, kNoSize, Op::kPdf, kPdf},
      {"failed PNG without size held, then drawing annotated", kHpgl, rectangleHpgl(),
       Op::kPngNoSize, kNoSize, Op::kInsert, kHpgl},
      {"PDF as PDF, then as PNG without size", kPdf, pdf, Op::kPdf, kPdf, Op::kPngNoSize,
       kNoSize},
      {"failed PNG without size held, then PDF as PDF", kPdf, pdf, Op::kPngNoSize, kNoSize,
       Op::kPdf, kPdf},
  };
  int n = 0;
  for (const CollisionCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = clientStream("collide-" + std::to_string(++n), c.data, 1000000000.0, c.mime);
    EXPECT_EQ(answerOf(renderer_, c.first, stream->ref()), c.firstAnswer);
    EXPECT_EQ(answerOf(renderer_, c.second, stream->ref()), c.secondAnswer);
  }
}

// A client stream whose reads wait until the test opens its gate; then they serve the
// bytes, or fail with the error a client's broken connection gives the daemon.
class GatedStream : public MemoryMimeInputStream {
 public:
  using MemoryMimeInputStream::MemoryMimeInputStream;
  preview::OctetSeq* readBlock(CORBA::Long maxSize) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
      if (broken_) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
    }
    return MemoryMimeInputStream::readBlock(maxSize);
  }
  bool waitUntilReading() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_ > 0; });
  }
  void open(bool broken) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    broken_ = broken;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
  bool broken_ = false;
};

// A GatedStream activated in the test ORB for the life of the object.
class ActiveGatedStream {
 public:
  explicit ActiveGatedStream(const MemoryStreamContent& content)
      : servant_(new GatedStream(content)) {
    oid_ = rootPoa()->activate_object(servant_);
    CORBA::Object_var object = rootPoa()->id_to_reference(oid_.in());
    ref_ = preview::IMimeInputStream::_narrow(object.in());
  }
  ~ActiveGatedStream() {
    servant_->open(true);
    rootPoa()->deactivate_object(oid_.in());
    servant_->_remove_ref();
  }
  ActiveGatedStream(const ActiveGatedStream&) = delete;
  ActiveGatedStream& operator=(const ActiveGatedStream&) = delete;
  GatedStream& servant() { return *servant_; }
  preview::IMimeInputStream_ptr ref() const { return ref_.in(); }

 private:
  GatedStream* servant_;
  PortableServer::ObjectId_var oid_;
  preview::IMimeInputStream_var ref_;
};

MemoryStreamContent contentOf(const std::string& name, const std::string& data,
                              double timestamp) {
  MemoryStreamContent c;
  c.uniqueName = name;
  c.prettyName = name + ".plt";
  c.data = data;
  c.timestamp = timestamp;
  return c;
}

// A drawing of `mm` x 50 mm; its PNG at 72 dpi is mm * 72 / 25.4 pixels wide.
std::string drawingOfWidth(int mm) {
  const int units = mm * 40;
  return "IN;SP1;PU0,0;PD" + std::to_string(units) + ",0," + std::to_string(units) +
         ",2000,0,2000,0,0;PU;SP0;";
}

// While version 1 of a name is still being read, version 2 (another timestamp, other
// bytes) is asked for with the same parameters: it gets its own rendering.
TEST_F(IdentityE2ETest, NewerVersionIsNeverAnsweredByTheOlderRunningJob) {
  auto png = [](preview::IMimeInputStream_ptr input, const std::string& file) {
    preview::IMimeInputStream_var r =
        renderer_->renderPngByResolution(input, 72.0, false, 0, "", preview::AnnotationSeq());
    fetchResult(r.in(), inst_->dir() + "/" + file);
    return decodePng(inst_->dir() + "/" + file).width;
  };
  auto reference = clientStream("versioned-reference", drawingOfWidth(200));
  const uint32_t v2Width = described([&] { return png(reference->ref(), "reference.png"); });

  ActiveGatedStream v1(contentOf("versioned", drawingOfWidth(100), 1000000000.0));
  auto v2 = clientStream("versioned", drawingOfWidth(200), 1000000100.0);
  auto first = std::async(std::launch::async, [&] {
    try {
      return png(v1.ref(), "v1.png");
    } catch (const CORBA::Exception&) {
      return 0u;
    }
  });
  // version 1's job is in the job table, reading its stream
  ASSERT_TRUE(v1.servant().waitUntilReading());
  const uint32_t width = described([&] { return png(v2->ref(), "v2.png"); });
  v1.servant().open(false);
  const uint32_t v1Width = first.get();
  EXPECT_EQ(width, v2Width);
  EXPECT_NE(v1Width, v2Width);
}

// One client's upload breaks while another asks for the same name and timestamp in
// another operation, and a third asks afterwards: only the first request fails.
TEST_F(IdentityE2ETest, BrokenUploadFailsOnlyTheRequestThatBroughtIt) {
  const MemoryStreamContent content = contentOf("shared-upload", rectangleHpgl(), 1000000000.0);
  ActiveGatedStream dyingClient(content);
  auto dying =
      std::async(std::launch::async, [&] { return answerOf(renderer_, Op::kPng72, dyingClient.ref()); });
  ASSERT_TRUE(dyingClient.servant().waitUntilReading());
  ActiveMemoryStream healthy(rootPoa(), content);
  auto other = std::async(std::launch::async,
                          [&] { return answerOf(renderer_, Op::kPdf, healthy.ref()); });
  // The other request's download joins the one under way: its job asks for the stream's
  // names and timestamp once for itself and once for the download.  Whether it has
  // joined yet or comes just after the failure, it must not get it.
  for (int i = 0; i < 600 && healthy.servant().calls("getTimestamp") < 2; ++i) usleep(50000);
  usleep(200000);
  dyingClient.servant().open(true);
  EXPECT_EQ(dying.get(), "IOError: COMM_FAILURE");
  EXPECT_EQ(other.get(), kPdf);

  // later requests in any operation are not answered with the held failure
  ActiveMemoryStream later(rootPoa(), content);
  EXPECT_EQ(answerOf(renderer_, Op::kPng72, later.ref()), kPng);
  EXPECT_EQ(answerOf(renderer_, Op::kBoundingBox, later.ref()), "bbox");
}

// Daemons started here on installations of the test's own making.
class StartupE2ETest : public ::testing::Test {};

// A killed daemon leaves job files behind, also of workers that a restart with fewer
// workers no longer has: the next start clears them (and only them).
TEST_F(StartupE2ETest, JobFilesLeftByAKilledDaemonGoAtTheNextStart) {
  Installation inst(e2eNaming().port(), {}, {{"quorveld_job_nWorkers", "2"}});
  const std::string jobs = inst.cacheDir() + "/jobs/";
  ASSERT_EQ(mkdir(inst.cacheDir().c_str(), 0750), 0);
  ASSERT_EQ(mkdir(jobs.c_str(), 0750), 0);
  const std::vector<std::string> stale = {"job_0000", "job_0001_0002", "job_0007",
                                          "job_0012_0001", "job_10000"};
  const std::vector<std::string> kept = {"notes.txt", "job_7", "job_0007.tmp"};
  for (const std::string& name : stale) writeFile(jobs + name, std::string(5000, 'x'));
  for (const std::string& name : kept) writeFile(jobs + name, "keep");

  QuorveldProcess daemon(inst, {"-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("quor", 30000);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  struct stat st;
  for (const std::string& name : stale) EXPECT_NE(stat((jobs + name).c_str(), &st), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(stat((jobs + name).c_str(), &st), 0) << name;
  EXPECT_EQ(daemon.stop(SIGTERM, 30000), 0) << daemon.log();
}

// A quorveld whose cache lies on a file system of `kiloBytes`, mounted for it alone in
// a user and mount namespace of its own (no privilege needed where the kernel allows
// such namespaces).
class SmallDiskDaemon {
 public:
  SmallDiskDaemon(Installation& inst, int kiloBytes) {
    mkdir(inst.cacheDir().c_str(), 0750);
    log_ = inst.nextLogFile();
    SpawnWords argv({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                     "mount -t tmpfs -o size=" + std::to_string(kiloBytes) +
                         "k quortest \"$0\" && exec \"$@\"",
                     inst.cacheDir(), quorveldProgram(), "-n", "--stderr"});
    SpawnWords envp(environmentWith(
        {"QUOR_REGISTRY=" + inst.registryFile(), "ORBendPoint=giop:tcp:127.0.0.1:"}));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv.data()[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SmallDiskDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SmallDiskDaemon(const SmallDiskDaemon&) = delete;
  SmallDiskDaemon& operator=(const SmallDiskDaemon&) = delete;

  // Sends SIGTERM and returns the exit status (-1 when it did not end in 30 s).
  int stop() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(50000);
    }
    return -1;
  }
  std::string log() const { return readFile(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// True when this machine lets an unprivileged process mount a file system of its own.
bool canMountPrivately() {
  TempDir dir;
  SpawnWords argv({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                   "mount -t tmpfs -o size=64k quortest \"$0\"", dir.path()});
  pid_t pid = -1;
  if (posix_spawn(&pid, argv.data()[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Many long strokes across the sheet: a rendering that hardly compresses.
std::string denseHpgl(int strokes) {
  std::string data = "IN;SP1;";
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % 8000);
  };
  for (int i = 0; i < strokes; ++i) {
    data += "PU" + std::to_string(next()) + "," + std::to_string(next()) + ";PD" +
            std::to_string(next()) + "," + std::to_string(next()) + ";";
  }
  return data + "PU;SP0;";
}

// The disk of the cache fills while a rendering is written: the client hears that the
// disk is full, not that its drawing is bad, and the daemon serves on.
TEST_F(StartupE2ETest, FullDiskWhileAJobFileIsWrittenIsReportedAsSuch) {
  if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace on this machine";
  Installation inst(e2eNaming().port(), {}, {{"quorveld_job_nWorkers", "2"}});
  SmallDiskDaemon daemon(inst, 384);
  preview::IHPGLRenderer_var renderer = waitForRenderer("quor", 30000);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  omniORB::setClientCallTimeout(renderer.in(), kRequestMillis);

  // a download that does not fit, and a rendering that does not
  struct Case {
    const char* what;
    std::string data;
    double dpi;
  };
  const Case cases[] = {{"upload larger than the disk", std::string(600 * 1024, ' ') + "IN;", 72.0},
                        {"rendering larger than the disk", denseHpgl(3000), 200.0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto drawing = clientStream("dense-" + std::to_string(++n), c.data);
    std::string answer;
    try {
      preview::IMimeInputStream_var r = renderer->renderPngByResolution(
          drawing->ref(), c.dpi, true, 0, "", preview::AnnotationSeq());
      CORBA::String_var mime = r->getMimeType();
      answer = std::string("answered ") + mime.in();
      r->close();
    } catch (const CORBA::Exception& e) {
      answer = describeCorbaException(e);
    }
    // the job file's path is the server's own: it stays in the log
    EXPECT_EQ(answer, "IOError: Disk full writing the result: No space left on device.") << answer;
    EXPECT_EQ(answer.find(inst.cacheDir()), std::string::npos) << answer;
  }

  // a small result still fits
  auto small = clientStream("small", rectangleHpgl());
  EXPECT_EQ(answerOf(renderer.in(), Op::kPng72, small->ref()), kPng) << daemon.log();
  EXPECT_EQ(daemon.stop(), 0) << daemon.log();
}

// A client stream served by hand over GIOP 1.2, so that it can answer what no CORBA
// library of a well-behaved client sends: a unique name with a NUL byte inside.  Every
// other answer is plain (an empty HPGL drawing).
class RawGiopStream {
 public:
  explicit RawGiopStream(std::string uniqueName) : uniqueName_(std::move(uniqueName)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawGiopStream() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
    for (std::thread& t : handlers_) t.join();
    for (int fd : connections_) close(fd);
  }
  RawGiopStream(const RawGiopStream&) = delete;
  RawGiopStream& operator=(const RawGiopStream&) = delete;

  // A reference to the stream in the test ORB (no call is made to make it).
  preview::IMimeInputStream_ptr ref() const {
    CORBA::Object_var object = testOrb()->string_to_object(
        ("corbaloc::1.2@127.0.0.1:" + std::to_string(port_) + "/rawstream").c_str());
    return preview::IMimeInputStream::_unchecked_narrow(object.in());
  }
  int calls() const { return calls_; }

 private:
  static bool readAll(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  void serve() {
    while (!stop_) {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      handlers_.emplace_back([this, fd] { connection(fd); });
    }
  }

  // Reads little- or big-endian numbers of a message, aligned from its start.
  struct Reader {
    const std::string& m;
    bool little;
    size_t at;
    uint32_t u32() {
      at = (at + 3) & ~size_t(3);
      if (at + 4 > m.size()) throw std::runtime_error("short message");
      const unsigned char* b = reinterpret_cast<const unsigned char*>(&m[at]);
      at += 4;
      return little ? b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24
                    : uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    }
    std::string bytes() {
      const uint32_t n = u32();
      if (at + n > m.size()) throw std::runtime_error("short message");
      std::string s = m.substr(at, n);
      at += n;
      return s;
    }
  };

  // Little-endian body writer, aligned from the message start.
  struct Writer {
    std::string m;
    void align(size_t n) {
      while (m.size() % n != 0) m.push_back('\0');
    }
    void u32(uint32_t v) {
      align(4);
      for (int i = 0; i < 4; ++i) m.push_back(static_cast<char>(v >> (8 * i)));
    }
    void f64(double d) {
      align(8);
      char b[8];
      std::memcpy(b, &d, 8);
      m.append(b, 8);
    }
    void str(const std::string& s) {
      u32(static_cast<uint32_t>(s.size() + 1));
      m += s;
      m.push_back('\0');
    }
  };

  void connection(int fd) {
    for (;;) {
      std::string header(12, '\0');
      if (!readAll(fd, &header[0], 12) || header.compare(0, 4, "GIOP") != 0) break;
      const bool little = (header[6] & 1) != 0;
      const int type = header[7];
      Reader sizeReader{header, little, 8};
      const uint32_t size = sizeReader.u32();
      std::string message = header + std::string(size, '\0');
      if (!readAll(fd, &message[12], size)) break;
      if (type != 0 && type != 3) {
        if (type == 5) break;  // CloseConnection
        continue;
      }
      try {
        Reader r{message, little, 12};
        const uint32_t id = r.u32();
        Writer w;
        w.m = std::string("GIOP\x01\x02\x01", 7);
        if (type == 3) {  // LocateRequest: the object is here
          w.m.push_back('\x04');
          w.u32(0);
          w.u32(id);
          w.u32(1);
        } else {
          const unsigned char responseFlags = static_cast<unsigned char>(message[r.at]);
          r.at += 4;
          r.at = (r.at + 1) & ~size_t(1);
          r.at += 2;  // KeyAddr
          r.bytes();  // object key
          std::string op = r.bytes();
          op = op.c_str();
          ++calls_;
          if ((responseFlags & 3) == 0) continue;
          w.m.push_back('\x01');
          w.u32(0);
          w.u32(id);
          w.u32(0);  // NO_EXCEPTION
          w.u32(0);  // no service contexts
          w.align(8);
          if (op == "getUniqueName") w.str(uniqueName_);
          else if (op == "getPrettyName") w.str("raw.plt");
          else if (op == "getMimeType") w.str("image/hpgl");
          else if (op == "getTimestamp") w.f64(1000000000.0);
          else if (op == "getStreamSize" || op == "readBlock") w.u32(0);
          else if (op == "_non_existent") w.m.push_back('\0');
          else if (op == "_is_a") w.m.push_back('\1');
        }
        const uint32_t body = static_cast<uint32_t>(w.m.size() - 12);
        for (int i = 0; i < 4; ++i) w.m[8 + i] = static_cast<char>(body >> (8 * i));
        if (write(fd, w.m.data(), w.m.size()) != static_cast<ssize_t>(w.m.size())) break;
      } catch (const std::exception&) {
        break;
      }
    }
    shutdown(fd, SHUT_RDWR);
  }

  std::string uniqueName_;
  std::mutex mutex_;
  std::vector<int> connections_;  // closed when the handlers have ended
  std::vector<std::thread> handlers_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
};

// A unique name with a NUL byte inside would name the input of the text before it: it is
// refused like the other control characters, before a job exists.
TEST_F(IdentityE2ETest, NulByteInAUniqueNameIsRefused) {
  RawGiopStream raw(std::string("victim\0.plt", 11));
  preview::IMimeInputStream_var input = raw.ref();
  EXPECT_EQ(answerOf(renderer_, Op::kPng72, input.in()), "IOError: A text holds a NUL byte.");
  EXPECT_GT(raw.calls(), 0);
  // the same server with a plain name reaches the renderer: only the NUL was refused
  RawGiopStream plain("victim");
  preview::IMimeInputStream_var plainInput = plain.ref();
  EXPECT_EQ(answerOf(renderer_, Op::kPng72, plainInput.in()),
            "VEKTError: Bounding box is empty.");
}

}  // namespace
}  // namespace QuorTest
