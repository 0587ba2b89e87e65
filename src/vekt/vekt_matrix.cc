// Affine matrices of the vekt library: (x0, y0, mxx, mxy, myx, myy) mapping (x, y) to
// (x0 + mxx*x + mxy*y, y0 + myx*x + myy*y).
#include "vekt/vekt_internal.h"

#include <cmath>
#include <cstring>

namespace {

// A determinant this small relative to the coefficients cannot be inverted usefully.
bool singular(const double m[6], double det) {
  // Det is a product of two coefficients, so it is compared with the square of their sum, and
  // scaling the whole matrix leaves the verdict unchanged. Diagonal (1, 1e-16) has scale about 1
  // and det 1e-16, below 1e-15, so it counts as singular.
  double scale = std::fabs(m[2]) + std::fabs(m[3]) + std::fabs(m[4]) + std::fabs(m[5]);
  // A NaN determinant would fail every comparison here, so it needs the explicit finiteness test.
  return !std::isfinite(det) || scale == 0.0 || std::fabs(det) <= 1e-300 ||
         std::fabs(det) < scale * scale * 1e-15;
}

}  // namespace

extern "C" void vekt_matrix_set_identity(double m[6]) {
  m[0] = m[1] = 0.0;
  m[2] = 1.0;
  m[3] = m[4] = 0.0;
  m[5] = 1.0;
}

extern "C" void vekt_matrix_xform(double out[2], const double pt[2], const double m[6]) {
  double x = pt[0], y = pt[1];
  out[0] = m[0] + m[2] * x + m[3] * y;
  out[1] = m[1] + m[4] * x + m[5] * y;
}

// Maps a displacement: the translation m[0], m[1] is left out.
extern "C" void vekt_matrix_dxform(double out[2], const double v[2], const double m[6]) {
  double x = v[0], y = v[1];
  out[0] = m[2] * x + m[3] * y;
  out[1] = m[4] * x + m[5] * y;
}

extern "C" double vekt_matrix_det(const double m[6]) { return m[2] * m[5] - m[3] * m[4]; }

// On failure out is left untouched.
extern "C" int vekt_matrix_invert(double out[6], const double m[6]) {
  double det = vekt_matrix_det(m);
  if (singular(m, det)) return vekt_set_error("Matrix is singular.");
  double r[6];
  r[2] = m[5] / det;
  r[3] = -m[3] / det;
  r[4] = -m[4] / det;
  r[5] = m[2] / det;
  // The inverse translation must send m's own translation back to the origin. With scale 2 and x
  // offset 10, r[2] is 0.5 and r[0] is -5, so 16 maps back to 3.
  r[0] = -(r[2] * m[0] + r[3] * m[1]);
  r[1] = -(r[4] * m[0] + r[5] * m[1]);
  memcpy(out, r, sizeof r);
  return 0;
}

extern "C" int vekt_matrix_ixform(double out[2], const double pt[2], const double m[6]) {
  double inv[6];
  if (vekt_matrix_invert(inv, m) != 0) {
    // A singular matrix still leaves out defined, as the unchanged point.
    out[0] = pt[0];
    out[1] = pt[1];
    return -1;
  }
  vekt_matrix_xform(out, pt, inv);
  return 0;
}

extern "C" void vekt_matrix_xform_bbox(double out[4], const double m[6], const double box[4]) {
  // Rotation or skew can make any corner extreme, so all four are mapped. A quarter turn takes box
  // (0, 0, 2, 1) to (-1, 0, 0, 2).
  const double corners[4][2] = {
      {box[0], box[1]}, {box[2], box[1]}, {box[0], box[3]}, {box[2], box[3]}};
  double r[4];
  for (int i = 0; i < 4; ++i) {
    double p[2];
    vekt_matrix_xform(p, corners[i], m);
    if (i == 0) {
      r[0] = r[2] = p[0];
      r[1] = r[3] = p[1];
    } else {
      r[0] = std::fmin(r[0], p[0]);
      r[1] = std::fmin(r[1], p[1]);
      r[2] = std::fmax(r[2], p[0]);
      r[3] = std::fmax(r[3], p[1]);
    }
  }
  memcpy(out, r, sizeof r);
}

extern "C" void vekt_matrix_multiply(double out[6], const double a[6], const double b[6]) {
  // out(p) = b(a(p)): linear part B*A, translation B*ta + tb.
  double r[6];
  r[2] = b[2] * a[2] + b[3] * a[4];
  r[3] = b[2] * a[3] + b[3] * a[5];
  r[4] = b[4] * a[2] + b[5] * a[4];
  r[5] = b[4] * a[3] + b[5] * a[5];
  r[0] = b[0] + b[2] * a[0] + b[3] * a[1];
  r[1] = b[1] + b[4] * a[0] + b[5] * a[1];
  // Written last because out may be a or b; scale and rotate below pass m as both.
  memcpy(out, r, sizeof r);
}

extern "C" void vekt_matrix_translate(double m[6], double tx, double ty) {
  m[0] += tx;
  m[1] += ty;
}

extern "C" void vekt_matrix_scale(double m[6], double sx, double sy) {
  // Applied after m, so the translation scales too: an x offset of 10 with sx 2 becomes 20.
  const double s[6] = {0.0, 0.0, sx, 0.0, 0.0, sy};
  vekt_matrix_multiply(m, m, s);
}

extern "C" void vekt_matrix_rotate(double m[6], double degrees) {
  // Exact values at the quarter turns keep axis-parallel boxes exact.
  double a = std::fmod(degrees, 360.0);
  // fmod keeps the sign of degrees, so -90 becomes 270 and reaches the exact case below.
  if (a < 0) a += 360.0;
  double c, s;
  if (a == 0.0) {
    c = 1; s = 0;
  } else if (a == 90.0) {
    c = 0; s = 1;
  } else if (a == 180.0) {
    c = -1; s = 0;
  } else if (a == 270.0) {
    c = 0; s = -1;
  } else {
    double rad = a * M_PI / 180.0;
    c = std::cos(rad);
    s = std::sin(rad);
  }
  const double r[6] = {0.0, 0.0, c, -s, s, c};
  vekt_matrix_multiply(m, m, r);
}
