// The pattern-seek job's process-wide settings without an ORB: the seek size that must
// be a power of two and resets the label size, and the label size below it.
#include <gtest/gtest.h>

#include <string>

#include "quorexception.h"
#include "vektpngseekjob.h"

namespace Quorvel {
namespace {

std::string refusal(void (*set)(unsigned), unsigned value) {
  try {
    set(value);
  } catch (const Exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(SeekJobSettings, SeekSizeIsAPowerOfTwoAndHalvesIntoTheLabelSize) {
  VEKTPngSeekJob::setRenderSize(1024);
  EXPECT_EQ(VEKTPngSeekJob::getRenderSize(), 1024u);
  EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 512u);
  const struct {
    unsigned value;
    const char* message;
  } refused[] = {{0, "Dimension 0 is less than 2."},
                 {1, "Dimension 1 is less than 2."},
                 {1536, "Dimension 1536 is not a power of 2."}};
  for (const auto& r : refused) {
    EXPECT_EQ(refusal(VEKTPngSeekJob::setRenderSize, r.value), r.message);
    EXPECT_EQ(VEKTPngSeekJob::getRenderSize(), 1024u);
    EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 512u);
  }
  VEKTPngSeekJob::setRenderSize(2);
  EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 1u);
  VEKTPngSeekJob::setRenderSize(1024);
}

TEST(SeekJobSettings, LabelSizeStaysBelowTheSeekSizeAndZeroMeansHalf) {
  VEKTPngSeekJob::setRenderSize(1024);
  VEKTPngSeekJob::setLabelRenderSize(0);
  EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 512u);
  VEKTPngSeekJob::setLabelRenderSize(1023);
  EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 1023u);
  for (unsigned value : {1024u, 5000u}) {
    EXPECT_EQ(refusal(VEKTPngSeekJob::setLabelRenderSize, value),
              "label_render_size is greater than render_size.");
    EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 1023u);
  }
  // A new seek size resets the label size.
  VEKTPngSeekJob::setRenderSize(256);
  EXPECT_EQ(VEKTPngSeekJob::getLabelRenderSize(), 128u);
  VEKTPngSeekJob::setRenderSize(1024);
}

}  // namespace
}  // namespace Quorvel
