// Reader-level behaviour: frames and their callbacks, how far the input has been consumed
// when a frame ends, rewinding, new streams and devices, the dynamic page, page callback,
// stamps, labels, errors on bad input, interrupts and the order of destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_hpgl_recorder.h"
#include "vekt_test_env.h"

namespace {

using hpgltest::join;
using hpgltest::newRecorder;
using hpgltest::record;
using QuorTest::newVektMemoryIStream;

// Drives whole reads through the public reader functions and looks at what surrounds the drawing:
// callbacks, stream position, page layout, errors and interrupts. Rig joins a counting stream, a
// recording device and a frame callback to one reader; the callback notes the stream position, pen
// and matrices and puts a marker into the same list as the device operations, so their order can
// be compared. Other tests build a reader by hand to replace single device functions or the
// callbacks. The reader takes over its stream and device, so destroying it releases both, and the
// lists they write to must outlive it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new vekttest::VektEnv);

// Points per plotter unit: 1016 units are one inch, or 72 points.
constexpr double kPt = 72.0 / 1016.0;

// An input stream over a string that counts what has been consumed and checks that
// never more than one byte is put back between two reads.
struct CountingStream {
  // Must stay the first member: self() turns a pointer to it back into a pointer to the whole
  // object.
  vekt_istream base;
  std::string data;
  size_t pos = 0;
  // Bytes put back since the last read or seek; a second one in a row is refused and remembered in
  // tooManyPutBacks.
  int pushedBack = 0;
  bool tooManyPutBacks = false;
  // Makes reads fail once half of the data has been consumed.
  bool failRead = false;
  std::vector<std::string>* log = nullptr;

  static CountingStream* self(vekt_istream* is) { return reinterpret_cast<CountingStream*>(is); }
  // The functions are listed by position, so their order must match the members of
  // vekt_istream_ops: read, put back, close, tell, end of input, seek, error, block read.
  static const vekt_istream_ops* ops() {
    static const vekt_istream_ops o = {
        [](vekt_istream* is) -> int {
          CountingStream* s = self(is);
          s->pushedBack = 0;
          // Returns the same -1 as the end of input. Only the error function further down, which
          // tests the same halfway point, lets the reader tell the two apart.
          if (s->failRead && s->pos >= s->data.size() / 2) return -1;
          if (s->pos >= s->data.size()) return -1;
          // The cast keeps a 0xFF byte at 255, distinct from the -1 that means no byte.
          return static_cast<unsigned char>(s->data[s->pos++]);
        },
        [](vekt_istream* is, int c) -> int {
          CountingStream* s = self(is);
          if (++s->pushedBack > 1 || s->pos == 0) {
            s->tooManyPutBacks = true;
            return -1;
          }
          // Only the position moves back, so the next read returns the byte from data and not c.
          --s->pos;
          return c;
        },
        [](vekt_istream* is) -> int {
          CountingStream* s = self(is);
          if (s->log) s->log->push_back("close stream");
          // The object was built by placement new in malloc'd memory, so it is destroyed and freed
          // in two steps. The log entry comes first because log is a member.
          s->~CountingStream();
          std::free(s);
          return 0;
        },
        [](vekt_istream* is) -> long long { return static_cast<long long>(self(is)->pos); },
        [](vekt_istream* is) -> int { return self(is)->pos >= self(is)->data.size(); },
        [](vekt_istream* is, long long p) -> int {
          // The put-back count starts again as well, since a rewind begins a new run of reads.
          self(is)->pos = static_cast<size_t>(p);
          self(is)->pushedBack = 0;
          return 0;
        },
        [](vekt_istream* is) -> int {
          return self(is)->failRead && self(is)->pos >= self(is)->data.size() / 2;
        },
        [](vekt_istream*, void*, size_t, size_t) -> size_t { return 0; },
    };
    return &o;
  }
  static CountingStream* make(const std::string& text) {
    void* mem = std::malloc(sizeof(CountingStream));
    // Placement new is needed to construct the string member, which raw malloc memory would leave
    // unusable. The caller hands the result to a reader, and closing the stream frees it.
    CountingStream* s = new (mem) CountingStream;
    s->base.ops = ops();
    s->data = text;
    return s;
  }
};

// What one frame callback saw. The arrays are copied so that the tests can look at them after the
// read.
struct FrameCall {
  int number;
  double box[4];
  double m1[6];
  double m2[6];
  // Stream position at the moment of the callback, which shows how far the reader had gone when it
  // ended the frame.
  size_t consumed;
  int pen;
  std::string lastColor;
};

// Context of recordFrame: where to store the calls and what to look at while one runs. Stream,
// reader and ops may be null, and a nonzero result makes the callback refuse the frame.
struct FrameLog {
  std::vector<FrameCall> calls;
  CountingStream* stream = nullptr;
  vekt_reader* reader = nullptr;
  std::vector<std::string>* ops = nullptr;
  int result = 0;
};

int recordFrame(void* ctx, vekt_device*, const double* m1, const double* m2, const double* box,
                int number) {
  FrameLog* log = static_cast<FrameLog*>(ctx);
  // Zeroed first, so m2 holds zeros when the callback gets none.
  FrameCall c{};
  c.number = number;
  std::memcpy(c.box, box, sizeof c.box);
  std::memcpy(c.m1, m1, sizeof c.m1);
  if (m2) std::memcpy(c.m2, m2, sizeof c.m2);
  c.consumed = log->stream ? log->stream->pos : 0;
  c.pen = log->reader ? vekt_reader_get_current_pen(log->reader) : -1;
  if (log->ops) {
    // Searches from the back for the latest colour, which is the one in force when the frame
    // ended.
    for (auto it = log->ops->rbegin(); it != log->ops->rend(); ++it) {
      if (it->compare(0, 6, "color ") == 0) {
        c.lastColor = *it;
        break;
      }
    }
    // The marker goes into the device's own list, so a test can see which operations came before
    // and after the end of the frame.
    log->ops->push_back("frame " + std::to_string(number));
  }
  log->calls.push_back(c);
  // The text lets FailingCallbackFailsTheRead check that the callback's message comes through
  // unchanged.
  if (log->result != 0) vekt_set_error("frame refused");
  return log->result;
}

// A reader with its stream, recorder and frame callback, ready to read. The stream and device
// belong to the reader, so the destructor destroys only that; ops and frames are still alive then,
// as members go after the destructor body.
struct Rig {
  std::vector<std::string> ops;
  FrameLog frames;
  vekt_reader* reader = nullptr;
  CountingStream* stream = nullptr;

  explicit Rig(const std::string& hpgl) {
    stream = CountingStream::make(hpgl);
    // The reader is made before frames is filled in, because the callback asks it for the current
    // pen.
    reader = vekt_new_reader(&stream->base, newRecorder(&ops), 0, 1);
    frames.stream = stream;
    frames.reader = reader;
    frames.ops = &ops;
    vekt_reader_set_frame_asset_func(reader, &frames, recordFrame);
  }
  ~Rig() { vekt_destroy_reader(reader); }
  int read() { return vekt_read(reader, 1); }
};

TEST(HpglFrames, FramesGoSideBySideWithTheirExtent) {
  Rig s("IN;PA0,0;PD1016,1016;PG;PU0,0;PD1016,1016;");
  ASSERT_EQ(s.read(), 0) << vekt_get_error();
  ASSERT_EQ(s.frames.calls.size(), 2u);
  // 14 units are 0.992 points, so the ink reaches 0.496 points beyond the line's ends on each
  // side.
  const double pad = 14 * kPt / 2;  // half the default pen width
  const FrameCall& f0 = s.frames.calls[0];
  EXPECT_EQ(f0.number, 0);
  EXPECT_NEAR(f0.box[0], -pad, 1e-9);
  EXPECT_NEAR(f0.box[1], -pad, 1e-9);
  EXPECT_NEAR(f0.box[2], 72 + pad, 1e-9);
  EXPECT_NEAR(f0.box[3], 72 + pad, 1e-9);
  const FrameCall& f1 = s.frames.calls[1];
  EXPECT_EQ(f1.number, 1);
  // A frame is as wide as its ink, 72.992 points here. The second box begins at width - pad, which
  // equals 72 + pad, the right edge of the first, so the frames touch without overlapping. In
  // plotter units the shift is 1016 + 14 = 1030.
  const double width = 72 + 2 * pad;
  EXPECT_NEAR(f1.box[0], width - pad, 1e-9);
  EXPECT_NEAR(f1.box[2], width + 72 + pad, 1e-9);
  // The second frame's line is drawn shifted by the first frame's width.
  EXPECT_EQ(join(s.ops, {"M", "frame"}),
            "M 0 0|frame 0|M " + hpgltest::num(width / kPt) + " 0|frame 1");
  // m1 is the page matrix (identity here).
  const double id[6] = {0, 0, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(f0.m1[i], id[i]);
}

// PG and FR end a frame even when it is empty, so "IN;PG;PG;" gives two calls. The end of input
// adds one only if something was drawn since the last frame ended, which is why a final PG doesn't
// cause a second call.
TEST(HpglFrames, EndOfInputCallsOnlyForANonEmptyLastFrame) {
  struct Row {
    std::string hpgl;
    size_t calls;
  } rows[] = {
      {"IN;PA0,0;PD10,10;", 1},
      {"IN;PA0,0;PD10,10;PG;", 1},
      {"IN;PG;PG;", 2},
      {"IN;FR;PD10,10;", 2},
      {"IN;", 0},
  };
  for (const Row& r : rows) {
    Rig s(r.hpgl);
    ASSERT_EQ(s.read(), 0) << r.hpgl;
    EXPECT_EQ(s.frames.calls.size(), r.calls) << r.hpgl;
  }
}

// A frame must be reported as soon as its instruction is complete, with nothing of the next one
// consumed. A caller that follows the stream position could otherwise assign input to the wrong
// frame.
TEST(HpglFrames, ActsAfterTheTerminatorBeforeReadingOn) {
  struct Row {
    std::string before;  // input up to the point where the frame must end
    std::string after;
  } rows[] = {
      {"IN;PD10,10;PG;", "IN;"},
      {"IN;PD10,10;PG", "\nIN;"},  // no terminator: the next letter is put back
      {"IN;PD10,10;PG ;", "PD20,20;"},
      {"IN;PD10,10;FR12 ;", "X"},
      {"IN;PD10,10;FR", ""},
      {"IN;PD10,10;PG1;", "PA0,0;"},
  };
  for (const Row& r : rows) {
    std::string in = r.before + r.after;
    Rig s(in);
    ASSERT_EQ(s.read(), 0) << in;
    // Rows that draw again after the frame end get a further call at the end of input; only the
    // first call matters here.
    ASSERT_GE(s.frames.calls.size(), 1u) << in;
    size_t expected = r.before.size();
    if (r.after.size() > 0 && r.after[0] == '\n') expected += 1;  // the white space is read
    EXPECT_EQ(s.frames.calls[0].consumed, expected) << in;
    EXPECT_FALSE(s.stream->tooManyPutBacks) << in;
  }
}

// The callback runs after SP5 although nothing was drawn with that pen, so pen and colour must be
// current without waiting for a stroke. One user unit is 1016 plotter units here, so m2 takes 1,1
// to 72,72 points.
TEST(HpglFrames, CallbackSeesPenColourAndUserUnits) {
  Rig s("IN;IP0,0,1016,1016;SC0,1,0,1;SP3;PA0,0;PD1,1;SP5;PG;");
  ASSERT_EQ(s.read(), 0);
  ASSERT_EQ(s.frames.calls.size(), 1u);
  const FrameCall& f = s.frames.calls[0];
  EXPECT_EQ(f.pen, 5);
  EXPECT_EQ(f.lastColor, "color 0 0 1");  // reported before the frame ends, without drawing
  double p[2] = {1, 1}, out[2];
  vekt_matrix_xform(out, p, f.m2);
  EXPECT_NEAR(out[0], 72, 1e-9);
  EXPECT_NEAR(out[1], 72, 1e-9);
  EXPECT_EQ(vekt_reader_get_current_pen(s.reader), 5);
}

TEST(HpglFrames, UserUnitsFollowRotation) {
  Rig s("IN;RO90;PA1016,0;PD0,0;PG;");
  ASSERT_EQ(s.read(), 0);
  ASSERT_EQ(s.frames.calls.size(), 1u);
  // One inch along x runs up the page from the origin of the rotated system, the lower
  // right corner of the default page (11880 units wide).
  double p[2] = {1016, 0}, out[2];
  // Under RO90 the point 1016,0 lies at 11880,1016 plotter units, which is about 841.89,72 in
  // points.
  vekt_matrix_xform(out, p, s.frames.calls[0].m2);
  EXPECT_NEAR(out[0], 11880 * 72.0 / 1016, 1e-9);
  EXPECT_NEAR(out[1], 72, 1e-9);
}

// The callback changes the device without the reader knowing. If the reader still relied on the
// values it had sent before, the next stroke would come out green, 127 units wide and with raster
// operation 0.
TEST(HpglFrames, StateIsReportedAgainAfterACallbackThatDrew) {
  std::vector<std::string> ops;
  const std::string hpgl = "IN;SP2;PA0,0;PD10,0;PG;PD20,0;";
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()),
                                   newRecorder(&ops), 0, 1);
  vekt_reader_set_frame_asset_func(
      r, &ops, [](void* ctx, vekt_device* dev, const double*, const double*, const double*, int) {
        static_cast<std::vector<std::string>*>(ctx)->push_back("frame");
        const double green[3] = {0, 1, 0};
        // These calls go straight to the device. The width of 9 points is recorded in plotter
        // units, 9 * 1016 / 72 = 127.
        dev->type->setrgbcolor(dev, green);
        dev->type->setlinewidth(dev, 9);
        dev->type->setrop3(dev, 0, 0, 0);
        return 0;
      });
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  std::string seq = join(ops, {"frame", "color", "width", "rop", "S"});
  size_t f = seq.find("frame|");
  ASSERT_NE(f, std::string::npos) << seq;
  // After the callback's own green, the drawing's red, width and raster operation return.
  EXPECT_EQ(seq.substr(f),
            "frame|color 0 1 0|width 127|rop 0 0 0|color 1 0 0|rop 252 1 1|width 14|S|"
            "frame|color 0 1 0|width 127|rop 0 0 0")
      << seq;
}

TEST(HpglFrames, FailingCallbackFailsTheRead) {
  Rig s("IN;PD10,10;PG;PD20,20;");
  s.frames.result = -1;
  EXPECT_LT(s.read(), 0);
  EXPECT_STREQ(vekt_get_error(), "frame refused");
  // The read stops at PG, so the second line never leads to a frame of its own.
  EXPECT_EQ(s.frames.calls.size(), 1u);
}

// Reads the same input twice with one reader. The lists also contain the frame markers, so
// equality means that frame numbers, pen, position and label state start afresh as well.
TEST(HpglReader, RereadRewindsAndRepeatsExactly) {
  Rig s("IN;SP2;PA0,0;PD100,100;CI50;LBAB\x03");
  ASSERT_EQ(s.read(), 0);
  std::vector<std::string> first = s.ops;
  s.ops.clear();
  ASSERT_EQ(s.read(), 0);
  EXPECT_EQ(s.ops, first);
}

TEST(HpglReader, AttachAndImbueSwitchInputAndDevice) {
  std::vector<std::string> a, b;
  const std::string one = "IN;PA0,0;PD10,0;", two = "IN;PA0,0;PD0,10;";
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(one.data(), one.size()),
                                   newRecorder(&a), 0, 1);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(vekt_read(r, 1), 0);
  // The first list must receive nothing from here on, which the final comparison of both lists
  // shows.
  ASSERT_EQ(vekt_reader_imbue(r, newRecorder(&b)), 0);
  ASSERT_EQ(vekt_reader_attach(r, newVektMemoryIStream(two.data(), two.size())), 0);
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  EXPECT_EQ(join(a, {"L"}), "L 10 0");
  EXPECT_EQ(join(b, {"L"}), "L 0 10");
}

// The second row, traced: turning 100 by 50 by 90 degrees gives 50 by 100, and a border of 5 on
// each side makes 60 by 110. The point 72,0 turns to 0,72; moving the turned box back into view
// adds 50 to x, and the border adds 5 to both, giving 55,77. In the third row the width limit of
// 50 halves everything.
TEST(HpglReader, DynamicPageRotatesShiftsAndScales) {
  struct Row {
    double angle, maxW, border;
    double box[4];       // expected rewritten box
    double plot[2];      // a plot point (points) ...
    double device[2];    // ... and where it lands
  } rows[] = {
      {0, 1000, 0, {0, 0, 100, 50}, {72, 0}, {72, 0}},
      {90, 1000, 5, {0, 0, 60, 110}, {72, 0}, {55, 77}},
      {0, 50, 0, {0, 0, 50, 25}, {72, 0}, {36, 0}},
      {180, 1000, 0, {0, 0, 100, 50}, {72, 0}, {28, 50}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> ops;
    const std::string hpgl = "IN;PA0,0;PD1016,0;";
    vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()),
                                     newRecorder(&ops, 1.0), 0, 1);
    // Passed in as the plot's box and rewritten in place as the laid-out page box.
    double box[4] = {0, 0, 100, 50};
    ASSERT_EQ(vekt_reader_set_dynamic_page(r, box, row.maxW, 1000, row.border, row.angle), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], row.box[i], 1e-9) << row.angle;
    ASSERT_EQ(vekt_read(r, 1), 0);
    vekt_destroy_reader(r);
    EXPECT_EQ(join(ops, {"L"}),
              "L " + hpgltest::num(row.device[0]) + " " + hpgltest::num(row.device[1]))
        << row.angle;
  }
}

TEST(HpglReader, DynamicPageRefusesInvertedEmptyAndNonFiniteBoxes) {
  std::vector<std::string> ops;
  const std::string hpgl = "IN;PA0,0;PD1016,0;";
  vekt_reader* r =
      vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()), newRecorder(&ops, 1.0), 0, 1);
  // An empty box (the plot of a drawing without ink, or of a line along an axis drawn
  // without width) has no page to lay out.
  const struct {
    double box[4];
    const char* error;
  } refused[] = {
      {{10, 0, 0, 10}, "Page box is inverted."},
      {{0, 0, NAN, 1}, "Page box is not finite."},
      {{0, 0, 0, 0}, "Bounding box is empty."},
      {{0, 5, 100, 5}, "Bounding box is empty."},
      {{7, 0, 7, 100}, "Bounding box is empty."},
  };
  for (const auto& row : refused) {
    double box[4];
    std::copy(row.box, row.box + 4, box);
    // Clears the previous row's message, so that the text checked below comes from this call.
    vekt_set_error(nullptr);
    // The border of 3 and the quarter turn would visibly change the box if any part of the layout
    // were applied before the refusal.
    EXPECT_NE(vekt_reader_set_dynamic_page(r, box, 100, 100, 3, 90), 0) << row.error;
    EXPECT_STREQ(vekt_get_error(), row.error);
    for (int i = 0; i < 4; ++i) {
      // NaN is unequal even to itself, so that entry can't be compared.
      if (!std::isnan(row.box[i])) {
        EXPECT_EQ(box[i], row.box[i]) << "the box is left as it was";
      }
    }
  }
  // Nothing was laid out: the drawing lands in plot coordinates.
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  EXPECT_EQ(join(ops, {"L"}), "L " + hpgltest::num(72) + " " + hpgltest::num(0));
}

// Context of the page callback below: how often it ran, and what it was given.
struct PageCall {
  int calls = 0;
  double box[4];
  bool m2Null = false;
  size_t opsBefore = 0;
  std::vector<std::string>* ops = nullptr;
};

TEST(HpglReader, PageCallbackRunsOnceAfterTheDrawingBeforeShowpage) {
  std::vector<std::string> ops;
  PageCall pc;
  pc.ops = &ops;
  // PG splits the drawing into two frames, yet the page callback may run only once, for the page
  // as a whole.
  const std::string hpgl = "IN;PA0,0;PD1016,0;PG;PD1016,1016;";
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()),
                                   newRecorder(&ops), 0, 1);
  double box[4] = {0, 0, 200, 100};
  ASSERT_EQ(vekt_reader_set_dynamic_page(r, box, 1000, 1000, 0, 0), 0);
  vekt_reader_set_page_asset_func(
      r, &pc, [](void* ctx, vekt_device*, const double*, const double* m2, const double* b, int n) {
        PageCall* p = static_cast<PageCall*>(ctx);
        ++p->calls;
        std::memcpy(p->box, b, sizeof p->box);
        p->m2Null = m2 == nullptr;
        p->opsBefore = p->ops->size();
        p->ops->push_back("page " + std::to_string(n));
        return 0;
      });
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  EXPECT_EQ(pc.calls, 1);
  EXPECT_TRUE(pc.m2Null);
  EXPECT_EQ(pc.box[2], 200);  // the page box as given, in plot coordinates
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops[ops.size() - 2], "page 0");
  EXPECT_EQ(ops.back(), "showpage");
}

TEST(HpglReader, StampIsDrawnBeforeTheDrawing) {
  std::vector<std::string> ops;
  const std::string hpgl = "IN;PA0,0;PD1016,0;";
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()),
                                   newRecorder(&ops), 0, 1);
  const double box[4] = {0, 0, 200, 100};
  ASSERT_EQ(vekt_reader_stamp(r, box, "Draft", "utf-8", 40), 0);
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  // The size of the list stands for "not found". Without any fill the comparison below fails,
  // since firstStroke can't be larger than that.
  size_t firstFill = ops.size(), firstStroke = ops.size();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].compare(0, 1, "F") == 0 && firstFill == ops.size()) firstFill = i;
    if (ops[i] == "S" && firstStroke == ops.size()) firstStroke = i;
  }
  EXPECT_LT(firstFill, firstStroke);
}

// Bounds of the moves and lines recorded (plotter units).
void bounds(const std::vector<std::string>& ops, double b[4]) {
  // Starts inside out, so the first point sets all four values; without points the bounds stay
  // inverted.
  b[0] = b[1] = 1e300;
  b[2] = b[3] = -1e300;
  for (const auto& op : ops) {
    // Kinds are told apart by their capital letter, so "miter" doesn't count as a move. Curves are
    // left out.
    if (op[0] != 'M' && op[0] != 'L') continue;
    double x, y;
    if (sscanf(op.c_str() + 2, "%lf %lf", &x, &y) != 2) continue;
    b[0] = std::min(b[0], x);
    b[1] = std::min(b[1], y);
    b[2] = std::max(b[2], x);
    b[3] = std::max(b[3], y);
  }
}

// Two characters cover 120 + 80 = 200 units, because the gap after the last one has no ink. LO5
// centres those 200 by 120 units on the point, giving 900 to 1100 and 940 to 1060; LO9 puts their
// top right corner there. CR LF goes back to the start and 240 units down, from 1000 to 760.
TEST(HpglLabels, SizeOriginDirectionAndPenPosition) {
  // SI 0.2 cm x 0.3 cm: characters 80 wide and 120 tall, cells 120 wide.
  struct Row {
    const char* name;
    std::string hpgl;
    double lo[2], hi[2];  // expected bounds of the strokes, within tolerance
  } rows[] = {
      {"LO1", "IN;SI0.2,0.3;PA1000,1000;LBHH\x03", {1000, 1000}, {1200, 1120}},
      {"LO5", "IN;SI0.2,0.3;LO5;PA1000,1000;LBHH\x03", {900, 940}, {1100, 1060}},
      {"LO9", "IN;SI0.2,0.3;LO9;PA1000,1000;LBHH\x03", {800, 880}, {1000, 1000}},
      {"DI up", "IN;SI0.2,0.3;DI0,1;PA1000,1000;LBHH\x03", {880, 1000}, {1000, 1200}},
      {"DT", "IN;SI0.2,0.3;DT#;PA1000,1000;LBHH#", {1000, 1000}, {1200, 1120}},
      {"CR LF", "IN;SI0.2,0.3;PA1000,1000;LBH\r\nH\x03", {1000, 760}, {1080, 1120}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> ops;
    ASSERT_EQ(record(row.hpgl, &ops), 0) << row.name;
    double b[4];
    bounds(ops, b);
    const double tol = 12;  // the stroke font's own side bearings
    EXPECT_NEAR(b[0], row.lo[0], tol) << row.name;
    EXPECT_NEAR(b[1], row.lo[1], tol) << row.name;
    EXPECT_NEAR(b[2], row.hi[0], tol) << row.name;
    EXPECT_NEAR(b[3], row.hi[1], tol) << row.name;
  }
  // After a label the pen stands at the next character cell.
  {
    std::vector<std::string> ops;
    ASSERT_EQ(record("IN;SI0.2,0.3;PA0,0;LBAB\x03PD;PU;", &ops), 0);
    // The list ends with the line, its stroke and showpage, so the line is third from the end. PD
    // without coordinates draws a dot where the pen stands: two cells of 120 along.
    EXPECT_EQ(ops[ops.size() - 3], "L 240 0");
  }
  // CP moves by character cells (120 wide) and lines (240 apart).
  {
    std::vector<std::string> ops;
    ASSERT_EQ(record("IN;SI0.2,0.3;PA0,0;CP2,1;PD;PU;", &ops), 0);
    EXPECT_EQ(ops[ops.size() - 3], "L 240 240");
  }
  // A slant leans the tops of the characters to the right.
  {
    std::vector<std::string> upright, slanted;
    ASSERT_EQ(record("IN;SI0.2,0.3;PA0,0;LBI\x03", &upright), 0);
    ASSERT_EQ(record("IN;SI0.2,0.3;SL1;PA0,0;LBI\x03", &slanted), 0);
    double a[4], b[4];
    bounds(upright, a);
    bounds(slanted, b);
    // SL1 is a slant with tangent 1, so a top 120 units up moves 120 to the right, while the foot
    // stays in place.
    EXPECT_NEAR(b[2] - a[2], 120, 12);  // the top moves right by its height
  }
  // Symbol mode marks every point with the character, centred.
  {
    std::vector<std::string> ops;
    ASSERT_EQ(record("IN;SI0.2,0.3;SM+;PA1000,1000;", &ops), 0);
    double b[4];
    bounds(ops, b);
    EXPECT_NEAR((b[0] + b[2]) / 2, 1000, 5);
    EXPECT_NEAR((b[1] + b[3]) / 2, 1000, 5);
  }
  // A Latin-1 letter with an accent is its base letter with the accent's strokes added.
  {
    std::vector<std::string> accented, plain;
    ASSERT_EQ(record("IN;SD1,14;SI0.2,0.3;PA0,0;LB\xc4\x03", &accented), 0);
    ASSERT_EQ(record("IN;SI0.2,0.3;PA0,0;LBA\x03", &plain), 0);
    const std::string a = join(accented, {"M", "L"}), p = join(plain, {"M", "L"});
    // The accented letter's operations must begin with those of the plain A, so the accent may
    // only be added after them.
    EXPECT_EQ(a.compare(0, p.size(), p), 0) << a;
    // Rules out a label that merely dropped the accent, which would pass the prefix check.
    EXPECT_GT(a.size(), p.size() + 20) << a;
  }
  // With another label terminator the pen still ends one cell on.
  std::vector<std::string> ops;
  ASSERT_EQ(record("IN;SI0.2,0.3;DT*;PA0,0;LBA*PD;PU;", &ops), 0);
  EXPECT_EQ(ops[ops.size() - 3], "L 120 0");
}

// Input that breaks off or holds extreme numbers must still finish without an error; input without
// a single HPGL instruction must fail. Empty input counts as an empty drawing and succeeds.
TEST(HpglErrors, BadInputEndsInAnErrorOrACleanRender) {
  struct Row {
    const char* name;
    std::string input;
    bool ok;
  } rows[] = {
      {"empty", "", true},
      {"binary", std::string("\x00\x01\x02\xff\xfe\x10\x11", 7), false},
      {"truncated parameters", "IN;PA10,", true},
      {"truncated label", "IN;LBabc", true},
      {"truncated PE", "IN;PE\xbf", true},
      {"truncated escape", "IN;\x1b*b99999999W", true},
      {"huge coordinates", "IN;PA99999999999999999999,5;PD-99999999999999999999,1e99;CI1e30;",
       true},
      {"degenerate scaling", "IN;SC0,0,0,0;SC5,5,1,1,1;IP0,0,0,0;PA1,1;PD2,2;", true},
      {"zero hatch", "IN;FT3,0.0000001;PA0,0;RA100000000,100000000;", true},
      {"tiny dashes", "IN;LT2,0.00001,1;PA0,0;PD1000000000,0;", true},
      {"open polygon", "IN;PM0;PD1,1;PM0;PM1;PM2;FP;EP;", true},
      {"stray letters", "Q;;1,2,3;X", false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> ops;
    int rc = record(row.input, &ops);
    if (row.ok) {
      EXPECT_EQ(rc, 0) << row.name << ": " << vekt_get_error();
    } else {
      EXPECT_LT(rc, 0) << row.name;
      EXPECT_STRNE(vekt_get_error(), "") << row.name;
    }
  }
  std::vector<std::string> ops;
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  ASSERT_LT(record(std::string("\x00\x01\x02", 3), &ops), 0);
  EXPECT_STREQ(vekt_get_error(), "No HPGL instructions found in the input.");
}

TEST(HpglErrors, DashAndHatchWorkHasABudgetPerRead) {
  // Each stroke needs 80,000 dashes; each fill 20,000 hatch lines. Early ones keep their
  // pattern, later ones are drawn solid once the read's budget is spent.
  std::string hpgl = "IN;LT2,1,1;PA0,0;";
  // Changing the pen each time ends the path, so each line becomes a stroke of its own instead of
  // joining one long path.
  for (int i = 0; i < 200; ++i) hpgl += i % 2 ? "SP1;PD1600000,0;" : "SP2;PD0,0;";
  hpgl += "LT;FT3,1;";
  for (int i = 0; i < 200; ++i) hpgl += "PA0,0;RA20000,20000;";
  // Points are not written down here: there are millions of them.
  static vekt_device_type quiet;
  // Changes a copy of the recorder's function table, so the other tests keep the full one.
  quiet = *hpgltest::recorderType();
  quiet.moveto = [](vekt_device*, const double*) { return 0; };
  quiet.lineto = [](vekt_device*, const double*) { return 0; };
  std::vector<std::string> ops;
  vekt_device* dev = newRecorder(&ops);
  dev->type = &quiet;
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()), dev, 0, 1);
  ASSERT_EQ(vekt_read(r, 1), 0) << vekt_get_error();
  vekt_destroy_reader(r);
  std::string dashes = join(ops, {"dash"});
  EXPECT_EQ(dashes.substr(0, 14), "dash 20 20 @0|");
  EXPECT_EQ(dashes.substr(dashes.size() - 7), "dash @0");
  const std::string fills = join(ops, {"F", "clip"});
  EXPECT_EQ(fills.substr(0, 7), "clip 1|");
  // The last fills are plain ones instead of clipped hatching, while the check above shows that
  // the first was still hatched.
  EXPECT_EQ(fills.substr(fills.size() - 7), "F 1|F 1");
}

TEST(HpglErrors, StreamErrorFailsTheRead) {
  std::vector<std::string> ops;
  // The text is 33 bytes long, so reading fails after 16 of them, just before the semicolon that
  // ends the first PD.
  CountingStream* s = CountingStream::make("IN;PA0,0;PD10,10;PD20,20;PD30,30;");
  s->failRead = true;
  vekt_reader* r = vekt_new_reader(&s->base, newRecorder(&ops), 0, 1);
  EXPECT_LT(vekt_read(r, 1), 0);
  EXPECT_STREQ(vekt_get_error(), "Read error in the drawing input.");
  vekt_destroy_reader(r);
}

TEST(HpglErrors, DeviceFailureFailsTheRead) {
  static vekt_device_type failing;
  failing = *hpgltest::recorderType();
  // The stroke function sets a message and returns the failure; the reader must pass on this
  // message and not replace it with one of its own.
  failing.stroke = [](vekt_device*) { return vekt_set_error("disk full"); };
  std::vector<std::string> ops;
  vekt_device* dev = newRecorder(&ops);
  dev->type = &failing;
  const std::string hpgl = "IN;PA0,0;PD10,10;";
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()), dev, 0, 1);
  EXPECT_LT(vekt_read(r, 1), 0);
  EXPECT_STREQ(vekt_get_error(), "disk full");
  vekt_destroy_reader(r);
}

// The destroy function gets no context and a lambda without captures can't reach a local, so the
// log is found through this pointer. It is valid only while the test that sets it runs.
std::vector<std::string>* gDestroyLog = nullptr;

// Stream and device write to the same log, which makes the order of their release visible.
TEST(HpglReader, StreamsCloseBeforeDevicesAreDestroyed) {
  std::vector<std::string> log;
  gDestroyLog = &log;
  static vekt_device_type noting;
  noting = *hpgltest::recorderType();
  noting.destroy = [](vekt_device*) { gDestroyLog->push_back("destroy device"); };
  CountingStream* s = CountingStream::make("IN;");
  s->log = &log;
  std::vector<std::string> ops;
  vekt_device* dev = newRecorder(&ops);
  dev->type = &noting;
  vekt_reader* r = vekt_new_reader(&s->base, dev, 0, 1);
  ASSERT_EQ(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
  EXPECT_EQ(join(log, {}), "close stream|destroy device");
}

TEST(HpglInterrupt, ReadStopsEarlyFromAnotherThread) {
  // Every instruction strokes (alternating pens), and each stroke takes a millisecond:
  // the whole read would take about 20 s.
  static vekt_device_type slow;
  slow = *hpgltest::recorderType();
  slow.stroke = [](vekt_device*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  };
  std::string hpgl = "IN;PA0,0;";
  for (int i = 0; i < 20000; ++i) hpgl += i % 2 ? "SP1;PD10,10;" : "SP2;PD0,0;";
  std::vector<std::string> ops;
  ops.reserve(1 << 20);
  vekt_device* dev = newRecorder(&ops);
  dev->type = &slow;
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()), dev, 0, 1);
  // The reader must outlive this thread, so the thread is joined before the reader is destroyed.
  std::thread stopper([r] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vekt_reader_interrupt(r);
  });
  auto t0 = std::chrono::steady_clock::now();
  int rc = vekt_read(r, 1);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  stopper.join();
  EXPECT_LT(rc, 0);
  EXPECT_STREQ(vekt_get_error(), "Interrupted.");
  // Half of the uninterrupted time, and far above the 200 ms delay, so a slow machine doesn't fail
  // the test.
  EXPECT_LT(secs, 10.0);
  // An interrupted reader stays interrupted.
  EXPECT_LT(vekt_read(r, 1), 0);
  vekt_destroy_reader(r);
}

// Checking for an interrupt only between instructions would not be enough here, since the drawing
// is practically a single instruction. Its 123 pieces would take about 6 s, and the interrupt
// comes after 200 ms.
TEST(HpglInterrupt, LongParameterListsAreInterruptedToo) {
  // One PD with a million points, handed on in pieces that each take 50 ms to stroke: the
  // whole instruction would take several seconds, and the interrupt lands inside it.
  static vekt_device_type slow;
  slow = *hpgltest::recorderType();
  slow.stroke = [](vekt_device*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
  };
  std::string hpgl = "IN;PA0,0;PD";
  for (int i = 0; i < 1000000; ++i) hpgl += i % 2 ? "1,1," : "0,0,";
  // Ends the list with a complete pair, because the loop leaves a comma behind.
  hpgl += "0,0;";
  std::vector<std::string> ops;
  vekt_device* dev = newRecorder(&ops);
  dev->type = &slow;
  vekt_reader* r = vekt_new_reader(newVektMemoryIStream(hpgl.data(), hpgl.size()), dev, 0, 1);
  std::thread stopper([r] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vekt_reader_interrupt(r);
  });
  int rc = vekt_read(r, 1);
  stopper.join();
  EXPECT_LT(rc, 0);
  EXPECT_STREQ(vekt_get_error(), "Interrupted.");
  size_t strokes = 0;
  for (const auto& op : ops) strokes += op == "N";  // each piece starts a new path
  EXPECT_LT(strokes, 100u);  // far from the 123 pieces of the whole instruction
  vekt_destroy_reader(r);
}

}  // namespace
