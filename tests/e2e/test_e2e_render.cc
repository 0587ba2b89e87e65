// The rendering daemon end to end: a real omniNames, a real quorveld process and this
// program as the client, with streams of its own.  Covers the naming path, the load
// factor, the three PNG operations, stamp and annotations, the cache, failures, the
// busy pool and the threads renders draw on.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "daemonsuite.h"
#include "e2eclient.h"
#include "orbtestenv.h"
#include "quorveldprocess.h"

namespace QuorTest {
namespace {

// Generous: rendering never decides a test by its speed.
constexpr int startMillis = 30000;

// The tests share one daemon and therefore its cache. Drawings are told apart by the stream names
// the tests choose, so a new test needs a name of its own unless it means to meet a cached result.
class RenderTest : public DaemonSuite<RenderTest> {
 protected:
  static void SetUpTestSuite() {
    // Without a border the image size follows from the plot alone: 100 mm are 283.5 points, which
    // is why about 284 pixels are expected at 72 dpi.
    startDaemon({{"quorveld_pdf_border", "0"}},
                {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "20"}});
  }
  static void TearDownTestSuite() { stopDaemon(); }

  // Renders `stream` at `dpi` and decodes the PNG; a CORBA exception becomes a
  // std::runtime_error that names it.
  Image byResolution(preview::IMimeInputStream_ptr stream, double dpi, long angle = 0,
                     const char* stamp = "",
                     const preview::AnnotationSeq& annotations = preview::AnnotationSeq()) {
    return described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPngByResolution(stream, dpi, false, angle, stamp, annotations);
      // The result is fetched and decoded inside the lambda, while `result` still holds the
      // reference; only the finished image leaves it.
      return fetchAndDecode(result.in());
    });
  }
  Image byPixelSize(preview::IMimeInputStream_ptr stream, unsigned long px, long angle = 0,
                    const char* stamp = "",
                    const preview::AnnotationSeq& annotations = preview::AnnotationSeq()) {
    // Works as byResolution does, except that `px` sets the longer side of the image and the
    // resolution follows from it.
    return described([&] {
      preview::IMimeInputStream_var result =
          renderer_->renderPngByPixelSize(stream, px, false, angle, stamp, annotations);
      return fetchAndDecode(result.in());
    });
  }
  Image fetchAndDecode(preview::IMimeInputStream_ptr result) {
    // Each call overwrites the same file, so a test that looks at result.png afterwards sees its
    // latest image only.
    const std::string path = inst_->dir() + "/result.png";
    fetchResult(result, path);
    return decodePng(path);
  }
};

// The margins leave out blended edge pixels: green mixed half with white is about (128, 255, 128)
// and does not count.
bool isGreen(uint8_t r, uint8_t g, uint8_t b) { return g > 200 && r < 80 && b < 80; }
bool isRed(uint8_t r, uint8_t g, uint8_t b) { return r > 200 && g < 80 && b < 80; }
// Equal channels strictly between 30 and 240 leave out near-black and near-white pixels, so that
// plain lines and paper do not count as grey.
bool isMidGrey(uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b && r > 30 && r < 240; }

TEST_F(RenderTest, FoundUnderItsNamingPathWithTheLoadFactorOfTheProcessors) {
  // The daemon runs on this machine, so both sides see the same processors; four of them online
  // give 400.
  EXPECT_EQ(renderer_->getLoadFactor(), 100 * sysconf(_SC_NPROCESSORS_ONLN));
}

TEST_F(RenderTest, ResolutionScalesTheImageAndIsRecordedInIt) {
  auto stream = clientStream("res", rectangleHpgl());
  Image at72 = byResolution(stream->ref(), 72.0);
  Image at144 = byResolution(stream->ref(), 144.0);
  // Colour type 2 is PNG truecolour, three samples a pixel and no alpha channel.
  EXPECT_EQ(at72.colorType, 2);
  // 100 mm x 50 mm and the pen's width around it.
  EXPECT_NEAR(at72.width, 284.0, 3.0);
  // 50 mm are 141.7 points, to which the pen's width is added.
  EXPECT_NEAR(at72.height, 143.0, 3.0);
  // The measured size is doubled rather than the nominal one, because the pen's width scales too;
  // one pixel is left for rounding.
  EXPECT_NEAR(at144.width, 2.0 * at72.width, 1.0);
  EXPECT_NEAR(at144.height, 2.0 * at72.height, 1.0);
  // PNG records whole pixels per metre, so 144 dpi is stored as 5669 and reads back as 143.99.
  EXPECT_NEAR(at144.xdpi, 144.0, 0.1);
  std::string out;
  // result.png holds the 144 dpi image here, the last one rendered.
  EXPECT_EQ(runProgram({"pngcheck", inst_->dir() + "/result.png"}, &out), 0) << out;
}

TEST_F(RenderTest, PixelSizeFitsTheLongerSideAndTheAngleTurnsThePage) {
  auto stream = clientStream("px", rectangleHpgl());
  Image plain = byPixelSize(stream->ref(), 500);
  EXPECT_EQ(plain.width, 500u);
  EXPECT_NEAR(plain.height, 250.0, 3.0);
  Image turned = byPixelSize(stream->ref(), 500, 90);
  // Turned by 90 degrees, the 100 to 50 plot stands upright, so the 500 pixels now apply to its
  // height.
  EXPECT_EQ(turned.height, 500u);
  EXPECT_NEAR(turned.width, 250.0, 3.0);
}

TEST_F(RenderTest, TileIsRenderedAtItsOwnSizeAndAngle) {
  auto stream = clientStream("tile", rectangleHpgl());
  // Tiles are given in points, 72 to the inch: 100 by 50 points at 144 dpi make 200 by 100 pixels,
  // and a turn by 90 degrees swaps the two sides.
  struct Case {
    double dpi;
    double urx;
    long angle;
    uint32_t width, height;
  } cases[] = {{72.0, 100.0, 0, 100, 50},
               {144.0, 100.0, 0, 200, 100},
               {72.0, 100.0, 90, 50, 100},
               // One point wide is two pixels from 108 dpi on.
               {108.0, 1.0, 0, 2, 75}};
  for (const Case& c : cases) {
    // The angle travels inside the box, not as an argument of its own. The cast is needed because
    // brace initialisation refuses to narrow a long to a CORBA::Long.
    preview::BoundingBox tile{0.0, 0.0, c.urx, 50.0, static_cast<CORBA::Long>(c.angle)};
    Image image = described([&] {
      preview::IMimeInputStream_var result = renderer_->renderPngTileByResolution(
          stream->ref(), c.dpi, true, tile, "", preview::AnnotationSeq());
      return fetchAndDecode(result.in());
    });
    EXPECT_EQ(image.width, c.width) << c.dpi << " dpi, " << c.angle << " deg";
    EXPECT_EQ(image.height, c.height) << c.dpi << " dpi, " << c.angle << " deg";
  }
  // One point at 107 dpi is 1.49 pixels and rounds to 1, which is refused as empty; at 108 dpi it
  // is 1.5 and rounds to 2, as in the last case above.
  preview::BoundingBox narrow{0.0, 0.0, 1.0, 50.0, 0};
  try {
    renderer_->renderPngTileByResolution(stream->ref(), 107.0, false, narrow, "",
                                         preview::AnnotationSeq());
    ADD_FAILURE() << "a tile one pixel wide was rendered";
  } catch (const preview::VEKTError& e) {
    EXPECT_STREQ(e.message.in(), "Bounding box is empty.");
  }
}

TEST_F(RenderTest, StampIsPaintedInGreyAndKeptApartInTheCache) {
  auto stream = clientStream("stamp", rectangleHpgl());
  // The order matters: the third request differs from the second only by the stamp. A cache that
  // overlooked the stamp could answer it with the stamped image, and the comparison of pixels
  // below would fail.
  Image plain = byPixelSize(stream->ref(), 400);
  Image stamped = byPixelSize(stream->ref(), 400, 0, "CONFIDENTIAL");
  Image plainAgain = byPixelSize(stream->ref(), 400);
  // The plain image can have grey pixels of its own at blended edges, so the stamp must add to
  // that number and not just reach a fixed one.
  EXPECT_GT(stamped.count(isMidGrey), plain.count(isMidGrey) + 500);
  EXPECT_EQ(plain.rgb, plainAgain.rgb);
}

TEST_F(RenderTest, OnlyDrawnAnnotationsArePaintedInTheirColour) {
  auto stream = clientStream("annotated", rectangleHpgl());
  const std::string ink = readFile(std::string(QUOR_SOURCE_DIR) + "/tests/data/fdf/ink.fdf");
  ASSERT_FALSE(ink.empty());
  // Renders the same drawing with the same ink each time; only the kind and the colour differ, so
  // a difference between two images comes from these.
  auto annotate = [&](preview::AnnotationKind kind, const char* color) {
    // Annotations are fetched anew by every job, and a client stream is read once.
    auto fdf = clientStream("ink.fdf", ink, 1000000000.0, "application/vnd.fdf");
    preview::AnnotationSeq annotations;
    annotations.length(1);
    // The sequence member takes over the reference it is given and releases it later, so it needs
    // a duplicate; `fdf` keeps its own.
    annotations[0].stream = preview::IMimeInputStream::_duplicate(fdf->ref());
    annotations[0].paramA = CORBA::string_dup("tester");
    annotations[0].paramB = CORBA::string_dup("ink1");
    annotations[0].color = CORBA::string_dup(color);
    annotations[0].kind = kind;
    return byPixelSize(stream->ref(), 400, 0, "", annotations);
  };
  Image green = annotate(preview::ANNOTATION_DRAWN, "#00ff00");
  EXPECT_GT(green.count(isGreen), 100u);
  // An empty colour makes the ink red. That no green is left also shows that the result of the
  // request before was not reused.
  Image red = annotate(preview::ANNOTATION_DRAWN, "");
  EXPECT_GT(red.count(isRed), 100u);
  EXPECT_EQ(red.count(isGreen), 0u);
  Image editable = annotate(preview::ANNOTATION_MODE_0, "#00ff00");
  Image locked = annotate(preview::ANNOTATION_MODE_3, "#00ff00");
  // The reference image has no annotations at all. Both undrawn kinds must match it pixel for
  // pixel, so even a faint trace of ink fails the test.
  Image none = byPixelSize(stream->ref(), 400);
  EXPECT_EQ(editable.rgb, none.rgb);
  EXPECT_EQ(locked.rgb, none.rgb);
}

TEST_F(RenderTest, IdenticalRequestIsACacheHitAndANewerTimestampRendersAgain) {
  auto first = clientStream("cached", rectangleHpgl(), 2000000000.0);
  preview::IMimeInputStream_var r1 = described([&] {
    return renderer_->renderPngByResolution(first->ref(), 96.0, true, 0, "",
                                            preview::AnnotationSeq());
  });
  const std::string bytes1 = fetchResult(r1.in(), inst_->dir() + "/c1.png");
  // Shows that the call counter does record a read, without which the zeros expected of the second
  // stream would prove nothing.
  EXPECT_GT(first->servant().calls("readBlock"), 0);

  // A new stream with the same name, data and timestamp has its own counters. Zero calls for data
  // or size mean the answer came without reading this drawing.
  auto second = clientStream("cached", rectangleHpgl(), 2000000000.0);
  preview::IMimeInputStream_var r2 = renderer_->renderPngByResolution(
      second->ref(), 96.0, true, 0, "", preview::AnnotationSeq());
  EXPECT_EQ(fetchResult(r2.in(), inst_->dir() + "/c2.png"), bytes1);
  EXPECT_EQ(second->servant().calls("readBlock"), 0);
  EXPECT_EQ(second->servant().calls("getStreamSize"), 0);

  // Another drawing under the same name, one second newer.
  std::string wider = "IN;SP1;PU0,0;PD8000,0,8000,2000,0,2000,0,0;PU;SP0;";
  // HPGL has 40 units to the millimetre, so 8000 units are 200 mm, twice the width of the first
  // drawing. An old cached image is thus told from a new one by its size.
  auto newer = clientStream("cached", wider, 2000000001.0);
  preview::IMimeInputStream_var r3 = renderer_->renderPngByResolution(
      newer->ref(), 96.0, true, 0, "", preview::AnnotationSeq());
  fetchResult(r3.in(), inst_->dir() + "/c3.png");
  EXPECT_GT(newer->servant().calls("readBlock"), 0);
  // The pen's width is added once to each plot and does not double with it; the tolerance of three
  // pixels covers that.
  EXPECT_NEAR(decodePng(inst_->dir() + "/c3.png").width,
              2.0 * decodePng(inst_->dir() + "/c1.png").width, 3.0);
}

TEST_F(RenderTest, FailuresReachTheClientAndTheDaemonServesOn) {
  // A `px` other than 0 selects the call by pixel size; with 0 the case goes by `dpi`.
  struct Case {
    const char* name;
    std::string data;
    double dpi;
    unsigned long px;
    const char* message;  // a VEKTError text, or null for any
  } cases[] = {
      {"garbage", std::string("\x01\x02\xff\xfe garbage \x1b%-12345X @PJL", 30), 72.0, 0,
       nullptr},
      {"empty", "IN;", 72.0, 0, "Bounding box is empty."},
      {"onepixel", rectangleHpgl(), 0.0, 1, "Bounding box is empty."},
      {"huge", rectangleHpgl(), 1.0e7, 0, "Image size"},
      {"nan", rectangleHpgl(), std::nan(""), 0, "Invalid resolution"},
  };
  for (const Case& c : cases) {
    auto stream = clientStream(c.name, c.data);
    try {
      preview::IMimeInputStream_var result =
          c.px != 0 ? renderer_->renderPngByPixelSize(stream->ref(), c.px, false, 0, "",
                                                      preview::AnnotationSeq())
                    : renderer_->renderPngByResolution(stream->ref(), c.dpi, false, 0, "",
                                                       preview::AnnotationSeq());
      ADD_FAILURE() << c.name << ": no VEKTError";
    } catch (const preview::VEKTError& e) {
      if (c.message != nullptr) {
        // The expected text need only occur somewhere in the message, so "Image size" matches
        // whatever details surround it.
        EXPECT_NE(std::string(e.message.in()).find(c.message), std::string::npos)
            << c.name << ": " << e.message.in();
      }
    }
  }
  // The failures above went to this same daemon, so a normal render now shows that none of them
  // stopped it or left it unable to work.
  auto good = clientStream("afterfailures", rectangleHpgl());
  EXPECT_EQ(byPixelSize(good->ref(), 300).width, 300u);
}

TEST_F(RenderTest, OutOfRangeAnnotationKindIsRefusedBeforeTheServantRuns) {
  auto stream = clientStream("badkind", rectangleHpgl());
  auto fdf = clientStream("badkind.fdf", "%FDF-1.2\n", 1000000000.0, "application/vnd.fdf");
  preview::AnnotationSeq annotations;
  annotations.length(1);
  annotations[0].stream = preview::IMimeInputStream::_duplicate(fdf->ref());
  annotations[0].paramA = CORBA::string_dup("");
  annotations[0].paramB = CORBA::string_dup("");
  annotations[0].color = CORBA::string_dup("");
  // The stubs marshal the number as it stands; the daemon's ORB must refuse it.
  annotations[0].kind = static_cast<preview::AnnotationKind>(7);
  EXPECT_THROW(renderer_->renderPngByResolution(stream->ref(), 72.0, false, 0, "",
                                                annotations),
               CORBA::MARSHAL);
  // The servant never ran: it would have asked the client's stream for its identity.
  EXPECT_EQ(stream->servant().totalCalls(), 0);
  EXPECT_EQ(fdf->servant().totalCalls(), 0);
  // A refused request must not spoil the daemon for the next one, so an ordinary render follows.
  auto good = clientStream("afterbadkind", rectangleHpgl());
  EXPECT_EQ(byPixelSize(good->ref(), 200).width, 200u);
}

TEST_F(RenderTest, OnlyExactlyApplicationPdfIsPdf) {
  // Anything else goes to the HPGL job.
  for (const char* type : {"application/PDF", "application/pdf; x=1", "application/pd"}) {
    // The data is HPGL, so it renders only if the type was not taken for PDF. The type is part of
    // the name, which keeps the three requests apart.
    auto almost = clientStream(std::string("almost ") + type, rectangleHpgl(), 1000000000.0, type);
    EXPECT_EQ(byPixelSize(almost->ref(), 200).width, 200u) << type;
  }
}

// A client stream whose readBlock waits until the test lets it go.
class GatedStream : public MemoryMimeInputStream {
 public:
  explicit GatedStream(const MemoryStreamContent& content) : MemoryMimeInputStream(content) {}
  // Reports that the daemon has begun to read, then holds the call. Once open() has run the gate
  // stays open, so later blocks pass without waiting.
  preview::OctetSeq* readBlock(CORBA::Long maxSize) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // The wait releases the mutex, so open() and waitEntered() can go on meanwhile. The
      // condition covers spurious wake-ups and a gate that was opened before the call came.
      changed_.wait(lock, [this] { return open_; });
    }
    return MemoryMimeInputStream::readBlock(maxSize);
  }
  // Returns false when no read began within `limit`. A read that began earlier counts as well,
  // since `entered_` is not reset.
  bool waitEntered(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  // Guards both flags, which the ORB's threads and the test's thread share; `changed_` announces a
  // change of either.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST(BusyPoolTest, SecondDistinctRequestTimesOutWhileTheOnlyWorkerIsBusy) {
  // This test needs a daemon of its own: with a single worker, one held render is enough to fill
  // the pool.
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_job_nWorkers", "1"}, {"quorveld_job_renderTimeout", "30"}}, "busy");
  QuorveldProcess daemon(inst, {"-a", "busy", "-n", "--stderr"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("busy", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();

  MemoryStreamContent content;
  content.uniqueName = "gated";
  content.data = rectangleHpgl();
  // The servant is reference counted: the POA takes a reference on activation, and the one from
  // `new` stays with the test until the _remove_ref at the end.
  GatedStream* gated = new GatedStream(content);
  PortableServer::ObjectId_var id = rootPoa()->activate_object(gated);
  preview::IMimeInputStream_var gatedRef = gated->_this();

  // Stays -1 until the call returns; atomic because the client thread writes it.
  std::atomic<int> firstOutcome{-1};  // 0 result, 1 exception
  // The call does not return before the gate opens, so it needs a thread of its own while this one
  // sends the second request.
  std::thread first([&] {
    try {
      preview::IMimeInputStream_var result = renderer->renderPngByResolution(
          gatedRef.in(), 72.0, false, 0, "", preview::AnnotationSeq());
      result->close();
      firstOutcome = 0;
    } catch (const CORBA::Exception&) {
      firstOutcome = 1;
    }
  });
  // Once readBlock was entered the only worker is surely taken. Without this wait the second
  // request could arrive first and be served.
  ASSERT_TRUE(gated->waitEntered(std::chrono::seconds(30)));

  auto other = clientStream("other", rectangleHpgl());
  EXPECT_THROW(renderer->renderPngByResolution(other->ref(), 72.0, false, 0, "",
                                               preview::AnnotationSeq()),
               preview::Timeout);
  EXPECT_TRUE(daemon.waitForLog("Too many concurrent requests (max workers 1).", 10000));

  // The gate must open before the join, since the thread waits for a render that itself waits for
  // the gate.
  gated->open();
  first.join();
  // The held request must end with a result: turning the second one away may not disturb the job
  // already running.
  EXPECT_EQ(firstOutcome.load(), 0);
  // The worker is free again.
  preview::IMimeInputStream_var result = renderer->renderPngByResolution(
      other->ref(), 72.0, false, 0, "", preview::AnnotationSeq());
  result->close();
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
  // The daemon is stopped by now, so it sends no more calls to the servant. Deactivation makes the
  // POA give up its reference, and the next line drops the test's own.
  rootPoa()->deactivate_object(id.in());
  gated->_remove_ref();
}

// Threads of a process, or -1 when it is gone.
int threadCount(pid_t pid) {
  // Linux keeps one entry per thread in this directory. Opening it fails once the process has
  // gone.
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return -1;
  // Entries that begin with a dot, "." and "..", are no threads and add 0.
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// `n` long pseudo-random vectors over a 250 mm square: seconds to draw at 4000 px.
std::string randomVectorsHpgl(int n, unsigned seed) {
  // A linear congruential generator: the same seed gives the same sequence, and unsigned overflow
  // simply wraps. The low eight bits are dropped because they repeat soon; the remainder lies in 0
  // to 10000, which is 250 mm at 40 units each.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return std::to_string((seed >> 8) % 10001);
  };
  std::string s = "IN;SP1;";
  for (int i = 0; i < n; ++i) s += "PU" + next() + "," + next() + ";PD" + next() + "," + next() + ";";
  return s;
}

// On two CPUs with two workers each render gets one drawing thread: two large renders at
// once add hardly a thread to the idle daemon, whatever the machine's CPUs.
TEST(RenderThreadsTest, TwoRendersOnTwoCpusAddFewThreads) {
  Installation inst(e2eNaming().port(), {},
                    {{"quorveld_job_nWorkers", "2"}, {"quorveld_job_renderTimeout", "300"}},
                    "threads");
  // taskset binds the daemon to CPUs 0 and 1, so the expected number of threads does not depend on
  // the machine that runs the test.
  QuorveldProcess daemon(inst, {"-a", "threads", "-n", "--stderr"}, {"taskset", "-c", "0,1"});
  ASSERT_TRUE(daemon.start());
  preview::IHPGLRenderer_var renderer = waitForRenderer("threads", startMillis);
  ASSERT_FALSE(CORBA::is_nil(renderer.in())) << daemon.log();
  // A first small render brings up what every request uses (connections, their threads).
  auto warm = clientStream("warm", rectangleHpgl());
  preview::IMimeInputStream_var warmed = renderer->renderPngByPixelSize(
      warm->ref(), 100, false, 0, "", preview::AnnotationSeq());
  warmed->close();
  // Counted only after the warm-up, so threads that any first request starts belong to the
  // baseline and not to the growth.
  const int idle = threadCount(daemon.pid());
  ASSERT_GT(idle, 0);

  // Each client counts itself out at its end, after a CORBA exception too, so the sampling loop
  // below comes to an end.
  std::atomic<int> running{2};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    // `i` is copied because the loop changes it while the thread may still be starting. The rest
    // is captured by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, i] {
      // Names and seeds differ (7 and 8), so the two requests are different drawings and neither
      // can be answered with the other's result.
      auto stream = clientStream("large" + std::to_string(i), randomVectorsHpgl(20000, 7 + i));
      try {
        preview::IMimeInputStream_var result = renderer->renderPngByPixelSize(
            stream->ref(), 4000, false, 0, "", preview::AnnotationSeq());
        result->close();
      } catch (const CORBA::Exception&) {
        failures.fetch_add(1);
      }
      running.fetch_sub(1);
    });
  }
  // Starting from the idle count keeps the growth at 0 or more, and a reading of -1 from a process
  // that has gone never becomes the maximum.
  int most = idle;
  while (running.load() > 0) {
    most = std::max(most, threadCount(daemon.pid()));
    // The count is sampled every 5 ms or so. Renders that take seconds give many samples, though a
    // thread that lives for less may be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0) << daemon.log();
  // One drawing thread for each render makes two; the limit of four leaves room for a few others.
  EXPECT_LE(most - idle, 4) << idle << " threads idle, " << most << " while rendering";
  // The thread count alone could be low for other reasons, so the log must also show the share the
  // daemon worked out: two CPUs over two workers is one.
  EXPECT_TRUE(daemon.waitForLog("2 workers on 2 CPUs: 1 drawing threads per render.", 1000))
      << daemon.log();
  EXPECT_EQ(daemon.stop(SIGTERM, startMillis), 0) << daemon.log();
}

}  // namespace
}  // namespace QuorTest
