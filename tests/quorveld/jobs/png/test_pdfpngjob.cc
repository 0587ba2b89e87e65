// The PDF page's PNG without an ORB: the image size of a page box and the matrix that
// carries a tile onto the turned page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pngimagesize.h"
#include "vekt.h"
#include "vektpdfpngrendererjob.h"

namespace Quorvel {
namespace {

TEST(PngImageSize, FitsTheBoxAndRefusesWhatCannotBeAnImage) {
  const double landscape[4] = {0.0, 0.0, 800.0, 400.0};
  PngImageSize size;
  ASSERT_EQ(fitPngImage(landscape, 1000, 0.0, 1, &size), 0);
  EXPECT_DOUBLE_EQ(size.resolution, 90.0);
  EXPECT_EQ(size.width, 1000);
  EXPECT_EQ(size.height, 500);
  // A4 at 150 dpi: 1239.6 x 1754.2 pixels, rounded to the nearest.
  const double a4[4] = {0.0, 0.0, 595.0, 842.0};
  ASSERT_EQ(fitPngImage(a4, 0, 150.0, 1, &size), 0);
  EXPECT_EQ(size.width, 1240);
  EXPECT_EQ(size.height, 1754);

  // A strip fitted into one or two pixels keeps one pixel across.
  const double strip[4] = {0.0, 0.0, 1.0, 32767.0};
  for (uint32_t px : {1u, 2u}) {
    ASSERT_EQ(fitPngImage(strip, px, 0.0, 1, &size), 0) << px << ": " << vekt_get_error();
    EXPECT_EQ(size.width, 1) << px;
    EXPECT_EQ(size.height, static_cast<int>(px));
  }

  const double nan = std::nan("");
  const struct {
    double box[4];
    uint32_t px;
    double dpi;
    const char* error;
  } refused[] = {
      {{0, 0, 0, 100}, 0, 72.0, "Bounding box is empty."},
      {{0, 0, 100, -5}, 0, 72.0, "Bounding box is empty."},
      {{0, nan, 100, 100}, 0, 72.0, "Bounding box is empty."},
      {{0, 0, 100, 100}, 0, 0.3, "Bounding box is empty."},  // below one pixel
      {{0, 0, 100, 100}, 0, nan, "Invalid resolution nan."},
      {{0, 0, 595, 842}, 0, 3000.0, "Image size 24792 x 35083 is too large."},
      {{0, 0, 100, 100}, 0, 1.0e30, "Image size"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(fitPngImage(r.box, r.px, r.dpi, 1, &size), -1) << r.error;
    EXPECT_EQ(std::string(vekt_get_error()).rfind(r.error, 0), 0u) << vekt_get_error();
  }
}

TEST(PdfPngTile, IsCarriedOntoThePageTurnedByItsAngle) {
  const double page[4] = {0.0, 0.0, 595.0, 842.0};
  const double tile[4] = {0.0, 0.0, 100.0, 50.0};
  const struct {
    int angle;
    double box[4];
  } cases[] = {
      {90, {792, 0, 842, 100}},
      {-270, {792, 0, 842, 100}},
      {180, {495, 792, 595, 842}},
      {-180, {495, 792, 595, 842}},
      {270, {0, 495, 50, 595}},
      {-90, {0, 495, 50, 595}},
      // Other angles turn the page but leave the tile as given.
      {0, {0, 0, 100, 50}},
      {45, {0, 0, 100, 50}},
  };
  for (const auto& c : cases) {
    double m[6];
    double box[4];
    VEKTPdfPngRendererJob::turnedPageMatrix(page, c.angle, m);
    vekt_matrix_xform_bbox(box, m, tile);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(box[i], c.box[i]) << c.angle << " deg, " << i;
  }
  // A crop box away from the origin lands at the origin once turned.
  const double shifted[4] = {10.0, 20.0, 110.0, 220.0};
  double m[6];
  double box[4];
  VEKTPdfPngRendererJob::turnedPageMatrix(shifted, 90, m);
  vekt_matrix_xform_bbox(box, m, shifted);
  EXPECT_DOUBLE_EQ(box[0], 0.0);
  EXPECT_DOUBLE_EQ(box[1], 0.0);
  EXPECT_DOUBLE_EQ(box[2], 200.0);
  EXPECT_DOUBLE_EQ(box[3], 100.0);
}

}  // namespace
}  // namespace Quorvel
