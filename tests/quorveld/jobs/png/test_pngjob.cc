// The PNG output jobs without an ORB: the unique tag, the thin-alpha setting and the
// output names.
#include <gtest/gtest.h>

#include <string>

#include "quorexception.h"
#include "vektpngrendererjob.h"

namespace Quorvel {
namespace {

// One row of the table: the parameters and the tag they must give. The tile is read just where
// tiled is set, so the empty braces of the other rows never reach the options.
struct TagCase {
  uint32_t px;
  double dpi;
  bool antialias;
  int32_t angle;
  bool tiled;
  preview::BoundingBox tile;
  const char* expected;
};

TEST(PngJobTag, FollowsTheParametersInTheirOrder) {
  // Sizes print with at most six significant digits, so 96.123456 becomes 96.1235; the antialias
  // word appears when the flag is set, while the angle is written even when it is 0.
  const TagCase cases[] = {
      {0, 72.0, true, 90, false, {}, "72dpi,antialias,90deg"},
      {640, 0.0, false, 0, false, {}, "640px,0deg"},
      {0, 96.123456, false, 0, false, {}, "96.1235dpi,0deg"},
      {0, 150.0, false, 0, true, {0.0, 0.0, 297.5, 210.0, 0}, "150dpi,0llx,0lly,297.5urx,210ury,0deg"},
      // The tile's own angle stands in for the angle.
      {0, 150.0, true, 45, true, {-1.5, 2.0, 3.0, 4.25, 270},
       "150dpi,-1.5llx,2lly,3urx,4.25ury,antialias,270deg"},
      {1000, 0.0, false, -90, false, {}, "1000px,-90deg"},
  };
  for (const TagCase& c : cases) {
    Quorvel::PngJobOptions options;
    options.pixelSize = c.px;
    options.resolution = c.dpi;
    options.antialias = c.antialias;
    options.angle = c.angle;
    if (c.tiled) options.tile = c.tile;
    EXPECT_EQ(VEKTPngRendererJob::makeUniqueTag(options, preview::AnnotationSeq()), c.expected);
  }
}

TEST(PngJobThinAlpha, AcceptsTheClosedIntervalAndKeepsTheValueOnRejection) {
  VEKTPngRendererJob::setThinAlpha(0.001);
  EXPECT_EQ(VEKTPngRendererJob::getThinAlpha(), 0.001);
  VEKTPngRendererJob::setThinAlpha(1.0);
  EXPECT_EQ(VEKTPngRendererJob::getThinAlpha(), 1.0);
  const struct {
    double value;
    const char* message;
  } rejected[] = {
      {0.0009, "Thin alpha 0.0009 does not lie in the interval [0.001,1.0]."},
      {1.5, "Thin alpha 1.5 does not lie in the interval [0.001,1.0]."},
      {-1.0, "Thin alpha -1 does not lie in the interval [0.001,1.0]."},
  };
  for (const auto& r : rejected) {
    try {
      VEKTPngRendererJob::setThinAlpha(r.value);
      // A non-fatal failure, so the remaining values and the reset at the end still run.
      ADD_FAILURE() << r.value << " accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), r.message);
      EXPECT_EQ(e.getFacility(), 0x10);
      EXPECT_EQ(e.getPriority(), 3);
    }
    // The 1.0 stored before the loop must survive each refused value.
    EXPECT_EQ(VEKTPngRendererJob::getThinAlpha(), 1.0);
  }
  // The setting is static and outlives this test, so the limit value 1.0 is not left behind for
  // later tests.
  VEKTPngRendererJob::setThinAlpha(0.5);
}

}  // namespace
}  // namespace Quorvel
