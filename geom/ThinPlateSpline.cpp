/*
 * Fits a thin-plate spline in solve and evaluates it and its gradient from the stored weights. The
 * evaluators take n from centers at call time, so a change to centers needs a new solve.
 */
#include "geom/ThinPlateSpline.h"

#include <cmath>

namespace {
// r^2 ln r, with r and r^2 in float and the logarithm in double; 0 at 0.
inline float Phi(float r) {
  // Without this, 0 times the logarithm's -infinity would give NaN on the diagonal of K.
  if (r == 0) return 0;
  float r2 = r * r;
  return float(double(r2) * std::log(double(r)));
}
}  // namespace

void ThinPlateSpline::solve() {
  uint n = uint(centers.size());
  Matrix K(n + 4, n + 4);
  K.SetZero();
  for (uint i = 0; i < n; ++i) {
    for (uint j = 0; j < n; ++j) K(i, j) = Phi((centers[i] - centers[j]).GetLength());
    const Vec3& c = centers[i];
    double affine[4] = {c.x, c.y, c.z, 1};
    for (uint a = 0; a < 4; ++a) {
      K(i, n + a) = affine[a];
      K(n + a, i) = affine[a];
    }
  }
  Matrix rhs(n + 4, 1);
  rhs.SetZero();
  // The last four entries stay 0: the weights and their moments in x, y and z must sum to zero.
  for (uint j = 0; j < n; ++j) rhs(j, 0) = values[j];
  weights = K.Inverse() * rhs;
}

float ThinPlateSpline::operator()(const Vec3& p) const {
  uint n = uint(centers.size());
  float sum = 0;
  for (uint i = 0; i < n; ++i) sum = sum + float(weights(i)) * Phi((p - centers[i]).GetLength());
  sum = sum + float(weights(n)) * p.x;
  sum = sum + float(weights(n + 1)) * p.y;
  sum = sum + float(weights(n + 2)) * p.z;
  return sum + float(weights(n + 3));
}

Vec3 ThinPlateSpline::grad(const Vec3& p) const {
  uint n = uint(centers.size());
  Vec3 g;
  for (uint i = 0; i < n; ++i) {
    Vec3 d = p - centers[i];
    float r = d.GetLength();
    // The term tends to zero here, but the logarithm does not.
    if (r == 0) continue;
    float s = float(weights(i)) * float(2.0 * std::log(double(r)) + 1.0);
    g = g + d * s;
  }
  return g + Vec3(float(weights(n)), float(weights(n + 1)), float(weights(n + 2)));
}
