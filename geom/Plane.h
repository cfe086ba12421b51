// A plane as an implicit surface: normal . p + d = 0. The normal is kept as
// given (not normalised), so values are distances only for unit normals.
#pragma once

#include <ostream>

#include "geom/Implicit.h"
#include "geom/Ray.h"

class Plane : public Implicit {
public:
  // The degenerate plane: zero normal, d = 0.
  Plane() = default;
  // Through the point with the normal: d = -(point . normal).
  Plane(const Vec3& point, const Vec3& normal) : normal(normal), d(-dot(point, normal)) {}
  // From the normal and the offset directly.
  Plane(const Vec3& normal, float d) : normal(normal), d(d) {}

  float operator()(const Vec3& p) const override { return dot(normal, p) + d; }
  Vec3 Grad(const Vec3&) const override { return normal; }
  // Orthogonal projection onto the plane; not finite when the normal's
  // squared length is below 2^-23.
  Vec3 Project(const Vec3& p) const override;

  // Strictly on the side the normal points to.
  bool inHalfSpace(const Vec3& q) const { return dot(normal, q) + d > 0; }

  // The ray parameter where the ray meets the plane, negative ones included;
  // +infinity for a ray parallel to the plane.
  float GetIntersection(const Ray& r) const;
  // The same with a verdict: false (t untouched) for a parallel ray, else t
  // is stored and the result is t > 0.
  bool Intersects(const Ray& r, float& t) const;

  // Through the origin: normal k, i and j respectively.
  static const Plane XYPlane, YZPlane, XZPlane;

  Vec3 normal;
  float d = 0;
};

// The normal's components and d separated by single spaces: "0 0 1 -0".
inline std::ostream& operator<<(std::ostream& os, const Plane& p) {
  return os << p.normal.x << " " << p.normal.y << " " << p.normal.z << " " << p.d;
}
