// The quadratic error form of a set of planes and points: the value at v is
// [v 1] Q [v 1]^T = v^T A v + 2 b . v + c for a symmetric 4 x 4 Q, kept as
// its upper triangle; the weight is carried alongside through sums.
#pragma once

#include "geom/Implicit.h"
#include "geom/Plane.h"
#include "math/Mat.h"

class Quadric : public Implicit {
public:
  // All ten coefficients and the weight 0.
  Quadric() = default;
  // The squared (unnormalised) distance to the plane: p p^T with
  // p = (normal, d). The weight is carried, not applied.
  Quadric(const Plane& plane, float weight);
  // The squared distance to the point p; weight 0.
  explicit Quadric(const Vec3& p);

  // The symmetric 3 x 3 block A and the column b.
  Mat3 tensor() const;
  Vec3 vector() const;

  float operator()(const Vec3& v) const override;
  // 2 (A v + b).
  Vec3 Grad(const Vec3& v) const override;

  Quadric& operator+=(const Quadric& q);
  Quadric& operator-=(const Quadric& q);
  // Scales the coefficients; the weight is unchanged.
  Quadric& operator*=(float s);
  Quadric operator+(const Quadric& q) const { return Quadric(*this) += q; }
  Quadric operator-(const Quadric& q) const { return Quadric(*this) -= q; }
  Quadric operator*(float s) const { return Quadric(*this) *= s; }

  // The point minimising the quadric, v = -A^-1 b. False (v unchanged) when
  // A is singular.
  bool Optimize(Vec3& v) const;

  float xx = 0, xy = 0, xz = 0, xw = 0;
  float yy = 0, yz = 0, yw = 0;
  float zz = 0, zw = 0;
  float ww = 0;
  float weight = 0;
};
