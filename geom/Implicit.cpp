/*
 * Pulls a point onto the zero set by descending half the squared function value, whose negative
 * gradient is the flow followed here.
 */
#include "geom/Implicit.h"

#include <cmath>
#include <stdexcept>

Vec3 Implicit::Project(const Vec3& p) const {
  // One stage of the flow: -f(s) grad f(s), the gradient evaluated first.
  auto stage = [this](const Vec3& s) {
    Vec3 g = Grad(s);
    float f = (*this)(s);
    return g * -f;
  };
  Vec3 x = p;
  for (int step = 0; step < kMaxProjectSteps; ++step) {
    float f = (*this)(x);
    // A NaN value also ends the search, returning the current point instead of throwing.
    if (std::fabs(double(f)) <= 1e-4 || std::isnan(f)) return x;
    Vec3 k1 = stage(x);
    Vec3 k2 = stage(x + k1 * 0.5f);
    Vec3 k3 = stage(x + k2 * 0.5f);
    Vec3 k4 = stage(x + k3);
    x = x + (k1 + k2 * 2.0f + k3 * 2.0f + k4) * 0.16666667f;
  }
  throw std::runtime_error("max iterations exceeded, failed to converge");
}
