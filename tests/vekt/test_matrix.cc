// Matrices of the vekt library: mapping, inversion, composition and box bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "vekt.h"

namespace {

TEST(VektMatrix, IdentityAndMapping) {
  double m[6];
  vekt_matrix_set_identity(m);
  // The first two entries are the translation; the other four are the linear part, row by row, so
  // the identity has its ones at 2 and 5.
  const double expect[6] = {0, 0, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], expect[i]);
  const double t[6] = {10, 20, 2, 3, 4, 5};  // x' = 10 + 2x + 3y, y' = 20 + 4x + 5y
  const double p[2] = {1, 2};
  double out[2];
  vekt_matrix_xform(out, p, t);
  EXPECT_DOUBLE_EQ(out[0], 18);
  EXPECT_DOUBLE_EQ(out[1], 34);
  // The dxform call leaves the translation out, as suits a distance: 2*1 + 3*2 = 8 and 4*1 + 5*2 =
  // 14.
  vekt_matrix_dxform(out, p, t);
  EXPECT_DOUBLE_EQ(out[0], 8);
  EXPECT_DOUBLE_EQ(out[1], 14);
}

TEST(VektMatrix, InverseMapsBack) {
  const double t[6] = {10, 20, 2, 3, 4, 5};
  const double p[2] = {-7.5, 3.25};
  double q[2], back[2];
  vekt_matrix_xform(q, p, t);
  ASSERT_EQ(vekt_matrix_ixform(back, q, t), 0);
  EXPECT_NEAR(back[0], p[0], 1e-12);
  EXPECT_NEAR(back[1], p[1], 1e-12);
  double inv[6], both[6];
  ASSERT_EQ(vekt_matrix_invert(inv, t), 0);
  vekt_matrix_multiply(both, t, inv);
  const double id[6] = {0, 0, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(both[i], id[i], 1e-12);
}

TEST(VektMatrix, SingularIsRefused) {
  // The linear part has determinant 1*4 - 2*2 = 0, so no inverse exists.
  const double s[6] = {1, 2, 1, 2, 2, 4};
  const double p[2] = {3, 4};
  double out[2] = {0, 0};
  EXPECT_NE(vekt_matrix_ixform(out, p, s), 0);
  EXPECT_STREQ(vekt_get_error(), "Matrix is singular.");
  // Even on failure the output is written: out began as zeros and now holds the x of p, so callers
  // must check the result code.
  EXPECT_EQ(out[0], 3);
  double inv[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_NE(vekt_matrix_invert(inv, s), 0);
  EXPECT_EQ(inv[0], 9);  // unchanged
}

TEST(VektMatrix, MultiplyAppliesFirstThenSecond) {
  double a[6], b[6], ab[6];
  vekt_matrix_set_identity(a);
  vekt_matrix_translate(a, 5, 0);  // move right by 5
  vekt_matrix_set_identity(b);
  vekt_matrix_rotate(b, 90);  // then a quarter turn counter-clockwise
  // The point (1, 0) moves to (6, 0), then turns to (0, 6); the opposite order would give (5, 1).
  vekt_matrix_multiply(ab, a, b);
  const double p[2] = {1, 0};
  double out[2];
  vekt_matrix_xform(out, p, ab);
  EXPECT_NEAR(out[0], 0, 1e-12);
  EXPECT_NEAR(out[1], 6, 1e-12);
}

TEST(VektMatrix, BoxBoundsOfRotatedBox) {
  struct Case {
    double angle;
    double expect[4];
  } cases[] = {
      {0, {0, 0, 100, 50}},
      {90, {-50, 0, 0, 100}},
      {180, {-100, -50, 0, 0}},
      {270, {0, -100, 50, 0}},
  };
  const double box[4] = {0, 0, 100, 50};
  for (const Case& c : cases) {
    double m[6], out[4];
    vekt_matrix_set_identity(m);
    vekt_matrix_rotate(m, c.angle);
    vekt_matrix_xform_bbox(out, m, box);
    // Boxes are min x, min y, max x, max y. EXPECT_DOUBLE_EQ allows almost no error around 0, so
    // quarter turns need exact sines and cosines: a cosine of 6e-17 times 100 would already fail.
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(out[i], c.expect[i]) << c.angle << " " << i;
  }
  // 45 degrees: the corners spread to the diagonal.
  double m[6], out[4];
  vekt_matrix_set_identity(m);
  vekt_matrix_rotate(m, 45);
  const double sq[4] = {0, 0, 1, 1};
  vekt_matrix_xform_bbox(out, m, sq);
  // Corner (0, 1) gives the least x, (1, 0) the greatest, and (1, 1) lands on (0, sqrt 2), the
  // top.
  EXPECT_NEAR(out[0], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(out[2], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(out[3], std::sqrt(2.0), 1e-12);
}

TEST(VektMatrix, TileMappingOfRotatedPage) {
  // The 90-degree page matrix of an A4 portrait page maps a tile onto the rotated page.
  const double m[6] = {842, -0.0, 0, -1, 1, 0};
  const double tile[4] = {0, 0, 100, 50};
  double out[4];
  vekt_matrix_xform_bbox(out, m, tile);
  // Here x' = 842 - y and y' = x, so y from 0 to 50 becomes x' from 792 to 842, and the tile's
  // width becomes its height.
  EXPECT_DOUBLE_EQ(out[0], 792);
  EXPECT_DOUBLE_EQ(out[1], 0);
  EXPECT_DOUBLE_EQ(out[2], 842);
  EXPECT_DOUBLE_EQ(out[3], 100);
}

}  // namespace
