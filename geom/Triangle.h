// The 3-D triangle (a, b, c). Its orientation: normal = (c - a) x (b - a).
#pragma once

#include <ostream>

#include "geom/Box.h"
#include "geom/Implicit.h"
#include "geom/LineSegment.h"
#include "geom/Plane.h"
#include "geom/Ray.h"
#include "math/Vec.h"

class Triangle {
public:
  Triangle() = default;
  Triangle(const Vec3& a, const Vec3& b, const Vec3& c) : a(a), b(b), c(c) {}

  // (c - a) x (b - a), not normalised.
  Vec3 normal() const { return (c - a) ^ (b - a); }
  // The plane with that normal through a.
  Plane plane() const {
    Vec3 n = normal();
    return Plane(n, -dot(n, a));
  }
  float area() const { return 0.5f * normal().GetLength(); }
  // The componentwise bounds of the three vertices.
  Box box() const;

  // The midpoint split: t0 = (a, mab, mca), t1 = (b, mbc, mab),
  // t2 = (c, mca, mbc), t3 = (mab, mbc, mca).
  void subdivide(Triangle& t0, Triangle& t1, Triangle& t2, Triangle& t3) const;

  // The piece of the level set f = level inside the triangle, from the edges
  // a->b, b->c, c->a in that order. False (and two zero points) when no edge
  // crosses. A vertex exactly on the level counts as above it.
  bool GetContour(const Implicit& f, LineSegment* segment, float level) const;

  // The integral of f over the triangle, estimated as the area times the
  // mean of f on the triangular grid of (n + 1)(n + 2) / 2 points
  // a + (b - a) i/n + (c - a) j/n, i + j <= n. Zero for n = 0.
  float integrate(const Implicit& f, unsigned n) const;

  // Ray tests, both faces, accepting hits at parameters t > 0.0001.
  bool intersect(const Ray& r) const;
  // On a hit p is the hit point; t is written whenever the ray's line meets
  // the triangle, also when the hit lies behind the origin and is refused.
  bool intersect(const Ray& r, Vec3& p, float& t) const;
  // Barycentric u (weight of b), v (weight of c) and the parameter t.
  bool intersect(const Ray& r, float& u, float& v, float& t) const;
  bool Intersect(const Ray& r, float* t) const;

  Vec3 a;
  Vec3 b;
  Vec3 c;
};

// "Triangle(Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))"
inline std::ostream& operator<<(std::ostream& os, const Triangle& t) {
  return os << "Triangle(" << t.a << ", " << t.b << ", " << t.c << ")";
}
