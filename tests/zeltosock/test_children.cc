// Worker children: the words a child is started with, and the respawn pause of a slot
// (doubling while children fail at start-up, the limit, the start over once a child has
// served, and the settings' bounds).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zeltochildren.h"

namespace {

using Zelto::Sock::childArguments;
using Zelto::Sock::kShortLivedMs;
using Zelto::Sock::RespawnBackoff;
using Zelto::Sock::setRespawnPause;

// Put back the defaults after a test that changed them (first in the file, the defaults
// test sees them as the library sets them).
class RespawnBackoffTest : public ::testing::Test {
 protected:
  void TearDown() override { setRespawnPause(1000, 60000); }
};

TEST_F(RespawnBackoffTest, DefaultsAreOneSecondDoublingUpToAMinute) {
  RespawnBackoff backoff;
  const int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int64_t pause : expected) EXPECT_EQ(backoff.next(0), pause);
  EXPECT_EQ(backoff.next(kShortLivedMs), 0);
  EXPECT_EQ(backoff.next(kShortLivedMs - 1), 1000);
}

struct Case {
  const char* what;
  int64_t firstMs, maxMs;
  std::vector<int64_t> lived;   // how long each child lived, in order
  std::vector<int64_t> pauses;  // the pause expected after each
};

TEST_F(RespawnBackoffTest, PausesFollowHowLongChildrenLived) {
  const int64_t s = kShortLivedMs;
  const Case cases[] = {
      {"a child that served starts the doubling over", 1000, 60000,
       {0, s - 1, 0, s, 0, s + 1, 100000, 1},
       {1000, 2000, 4000, 0, 1000, 0, 0, 1000}},
      {"a small first pause", 100, 800, {1, 1, 1, 1, 1, 1, s, 1}, {100, 200, 400, 800, 800, 800, 0, 100}},
      {"a limit that is not a power of two times the first", 300, 1000, {0, 0, 0, 0}, {300, 600, 1000, 1000}},
      {"no first pause is shorter than 1 ms", 0, 4, {0, 0, 0, 0}, {1, 2, 4, 4}},
      {"a limit below the first pause is the first pause", 500, 10, {0, 0}, {500, 500}},
      {"a huge limit never overflows", std::numeric_limits<int64_t>::max() / 4 + 1,
       std::numeric_limits<int64_t>::max(), {0, 0, 0, 0},
       {std::numeric_limits<int64_t>::max() / 4 + 1, (std::numeric_limits<int64_t>::max() / 4 + 1) * 2,
        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}},
  };
  for (const Case& c : cases) {
    setRespawnPause(c.firstMs, c.maxMs);
    RespawnBackoff backoff;
    ASSERT_EQ(c.lived.size(), c.pauses.size()) << c.what;
    for (size_t i = 0; i < c.lived.size(); ++i)
      EXPECT_EQ(backoff.next(c.lived[i]), c.pauses[i]) << c.what << ", child " << i + 1;
  }
}

TEST_F(RespawnBackoffTest, EachSlotDoublesOnItsOwn) {
  RespawnBackoff a, b;
  EXPECT_EQ(a.next(0), 1000);
  EXPECT_EQ(a.next(0), 2000);
  EXPECT_EQ(b.next(0), 1000);
  EXPECT_EQ(a.next(0), 4000);
  EXPECT_EQ(b.next(kShortLivedMs), 0);
  EXPECT_EQ(a.next(0), 8000);
}

TEST(ChildArgumentsTest, ChildGetsWhatItsMasterAcceptedButTheLogSink) {
  struct Case {
    std::vector<std::string> given, expected;
  } cases[] = {
      {{"-aX", "-v", "quor,zeltosock", "-fquorveld", "--quorveld_png_thin_alpha=5", "-n"},
       {"-aX", "-v", "quor,zeltosock", "-fquorveld", "--quorveld_png_thin_alpha=5", "-n"}},
      {{"--stderr", "-aX", "--syslog", "--stderr-plain"}, {"-aX"}},
      // The value of a setting is no switch, as the master's parsers saw it.
      {{"--key=", "--stderr", "--other=", "--a=", "--syslog"}, {"--key=", "--stderr", "--other=", "--a="}},
      {{"--stderr=1", "--stderrx", "-stderr"}, {"--stderr=1", "--stderrx", "-stderr"}},
      {{"--last="}, {"--last="}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(childArguments(c.given), c.expected);
}

}  // namespace
