// A thin-plate spline: the radial-basis interpolant
//   f(p) = sum_i w_i phi(|p - c_i|) + w_n x + w_n+1 y + w_n+2 z + w_n+3,
// phi(r) = r^2 ln r, through given values at given centers.
#pragma once

#include "geom/Implicit.h"
#include "math/Matrix.h"
#include "util/Array.h"

class ThinPlateSpline : public Implicit {
public:
  ThinPlateSpline() = default;
  // The centers and the value wanted at each; call solve() before use.
  ThinPlateSpline(const Array<Vec3>& centers, const Array<float>& values)
      : centers(centers), values(values) {}

  // Fits the weights: a dense (n + 4)^2 system, O(n^3). Throws "singular
  // matrix" (std::runtime_error) for a system without a solution, such as
  // one without centers; a center without a value is a fatal index error.
  void solve();

  // The interpolant and its gradient; both need solve() to have run (the
  // weight matrix's checked access fails otherwise).
  float operator()(const Vec3& p) const override;
  Vec3 grad(const Vec3& p) const;
  Vec3 Grad(const Vec3& p) const override { return grad(p); }

  Array<Vec3> centers;
  Array<float> values;
  Matrix weights;  // n + 4 rows, one column once solved
};
