// The 3-D segment a + t * (b - a), t in [0, 1]: t = 0 is a, t = 1 is b.
#pragma once

#include <ostream>

#include "geom/Line.h"
#include "geom/Ray.h"
#include "math/Vec.h"

class LineSegment {
public:
  LineSegment() = default;
  LineSegment(const Vec3& a, const Vec3& b) : a(a), b(b) {}

  // The supporting line: origin a, direction b - a.
  Line GetLine() const { return Line(a, b - a); }
  // a + t * (b - a); t is not clamped.
  Vec3 GetPoint(float t) const { return a + (b - a) * t; }
  // The parameter in [0, 1] of the segment point nearest to p.
  float FindClosestPoint(const Vec3& p) const;
  float MinDistanceSquared(const Vec3& p) const;

  // The closest pair, t0 on s0 and t1 on s1, both in [0, 1]. False (outputs
  // untouched) for parallel or degenerate segments.
  static bool FindClosestPoints(const LineSegment& s0, const LineSegment& s1, float* t0,
                                float* t1);
  // The closest points of the two supporting lines with t0 clamped to
  // [0, 1] and t1 raised to 0, each independently.
  static bool FindClosestPoints(const LineSegment& s, const Ray& r, float* t0, float* t1);
  static float MinDistanceSquared(const LineSegment& s0, const LineSegment& s1);

  Vec3 a;
  Vec3 b;
};

// "LineSegment(Vec3(0, 0, 0), Vec3(1, 0, 0))"
inline std::ostream& operator<<(std::ostream& os, const LineSegment& s) {
  return os << "LineSegment(" << s.a << ", " << s.b << ")";
}
