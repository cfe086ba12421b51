// Implicit surfaces: a scalar function of a point whose zero set is the
// surface, its gradient, and the projection of a point onto the surface.
#pragma once

#include "math/Vec.h"

class Implicit {
public:
  virtual ~Implicit() = default;

  // The function value at p.
  virtual float operator()(const Vec3& p) const = 0;
  // Its gradient at p.
  virtual Vec3 Grad(const Vec3& p) const = 0;
  // A point of the zero set reached from p by following the flow
  // x' = -f(x) grad f(x) with fourth-order Runge-Kutta steps of size 1; p
  // itself when |f(p)| <= 1e-4. Throws std::runtime_error("max iterations
  // exceeded, failed to converge") when 102 steps do not get there.
  virtual Vec3 Project(const Vec3& p) const;

  // The step limit of Project.
  static constexpr int kMaxProjectSteps = 102;
};
