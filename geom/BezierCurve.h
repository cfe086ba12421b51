// Cubic Bezier curves in space, with their derivatives, halving at the
// middle and drawing as an immediate-mode line strip.
#pragma once

#include "math/Vec.h"

// A curve over the parameter range 0 … 1.
class Curve {
public:
  virtual ~Curve() = default;
  // The point at t.
  virtual Vec3 operator()(float t) const = 0;
  // The first derivative at t.
  virtual Vec3 D(float t) const = 0;
};

class BezierCurve : public Curve {
public:
  BezierCurve(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3)
      : P0(p0), P1(p1), P2(p2), P3(p3) {}
  // From four control points in order; they are copied.
  explicit BezierCurve(const Vec3* points) : P0(points[0]), P1(points[1]), P2(points[2]), P3(points[3]) {}

  // With s = 1 − t: s³ P0 + 3 t s² P1 + 3 t² s P2 + t³ P3; t is not clamped.
  Vec3 operator()(float t) const override;
  Vec3 D(float t) const override;
  Vec3 DD(float t) const;

  // The halves over [0, 1/2] and [1/2, 1], each on its own range 0 … 1.
  BezierCurve left() const;
  BezierCurve right() const;

  // Draws n segments as one GL_LINE_STRIP: the n + 1 points at t = i / n,
  // through the virtual point operation, in the context current on the
  // calling thread. A negative n issues only glBegin and glEnd.
  void draw(int n) const;

  Vec3 P0, P1, P2, P3;
};
