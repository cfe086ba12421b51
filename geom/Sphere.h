// A sphere as an implicit surface: |p - center| - radius.
#pragma once

#include <ostream>

#include "geom/Box.h"
#include "geom/Implicit.h"
#include "geom/Ray.h"

class Sphere : public Implicit {
public:
  Sphere() = default;
  Sphere(const Vec3& center, float radius) : center(center), radius(radius) {}

  float operator()(const Vec3& p) const override { return (p - center).GetLength() - radius; }
  // (p - center) / |p - center|; NaN components at the center itself.
  Vec3 Grad(const Vec3& p) const override {
    Vec3 w = p - center;
    return w * (1.0f / w.GetLength());
  }

  // min = center - radius, max = center + radius per axis.
  Box box() const;

  // The nearest hit beyond 0.001 along the ray (the far one when the ray
  // starts inside). A ray that only grazes the sphere misses; t is written
  // on a hit only.
  bool Intersect(const Ray& r, float* t) const;

  // A point drawn uniformly from the sphere's surface (the center for a
  // radius of 0). Each thread draws from its own generator.
  Vec3 RandomSample() const;

  Vec3 center;
  float radius = 0;
};

// "Sphere(Vec3(0, 0, 0), 1)"
inline std::ostream& operator<<(std::ostream& os, const Sphere& s) {
  return os << "Sphere(" << s.center << ", " << s.radius << ")";
}
