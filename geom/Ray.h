// A ray: an origin and a direction, with the reciprocal direction and the
// per-axis signs precomputed for the box slab test.
#pragma once

#include <cstdint>
#include <ostream>

#include "math/Vec.h"

class Ray {
public:
  // From the origin along the zero direction (every inverse component
  // +infinity, every sign 0). Rays are normally built from both vectors.
  Ray() : Ray(Vec3(), Vec3()) {}

  // Copies both and derives inv_direction.c = 1 / direction.c (IEEE: +0
  // gives +infinity, -0 gives -infinity) and sign[c] = 1 exactly when
  // inv_direction.c < 0 (so -0 gives 1 and NaN gives 0). The direction is not
  // normalised: parameters are in units of its length.
  Ray(const Vec3& origin, const Vec3& direction) : origin(origin), direction(direction) {
    for (int c = 0; c < 3; ++c) {
      inv_direction[c] = 1.0f / direction[c];
      sign[c] = inv_direction[c] < 0 ? 1 : 0;
    }
  }

  // The point at parameter t: t * direction.c + origin.c per axis.
  Vec3 value(float t) const {
    return Vec3(t * direction.x + origin.x, t * direction.y + origin.y, t * direction.z + origin.z);
  }

  // Only the constructor derives inv_direction and sign: changing origin or
  // direction afterwards leaves them as they were. Build a new ray instead.
  Vec3 origin;
  Vec3 direction;
  Vec3 inv_direction;
  int32_t sign[3];
};

// "Ray(Vec3(0, 0, 0), Vec3(1, 0, 0))"; inv_direction and sign are not written.
inline std::ostream& operator<<(std::ostream& os, const Ray& r) {
  return os << "Ray(" << r.origin << ", " << r.direction << ")";
}
