// The infinite 3-D line origin + t * direction. The direction is kept as
// given: unnormalised, possibly zero.
#pragma once

#include <ostream>

#include "geom/Ray.h"
#include "math/Vec.h"

class Line {
public:
  Line() = default;
  Line(const Vec3& origin, const Vec3& direction) : origin(origin), direction(direction) {}

  // The parameter of the point nearest to p; not finite for a zero direction.
  float FindClosestPoint(const Vec3& p) const;
  // Squared distance from p; |p - origin|^2 for a zero direction.
  float MinDistanceSquared(const Vec3& p) const;

  // The parameters of the mutually closest points, t0 on l0 and t1 on l1.
  // False (outputs untouched) for parallel lines or a (nearly) zero
  // direction: the 2 x 2 system is solved with an absolute pivot tolerance.
  static bool FindClosestPoints(const Line& l0, const Line& l1, float* t0, float* t1);
  // The same against the ray's line, keeping t1 >= 0: when the closest point
  // would lie behind the ray's origin, t0 is the point of l nearest to that
  // origin and t1 = 0.
  static bool FindClosestPoints(const Line& l, const Ray& r, float* t0, float* t1);
  // Squared distance between the lines (for parallel lines, from l1's origin
  // to l0).
  static float MinDistanceSquared(const Line& l0, const Line& l1);

  Vec3 origin;
  Vec3 direction;
};

// "Line(Vec3(0, 0, 0) -> Vec3(1, 0, 0))"
inline std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "Line(" << l.origin << " -> " << l.direction << ")";
}
