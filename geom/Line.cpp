/*
 * Finds nearest points and squared distances for lines whose directions need not be unit length.
 * Line pairs go through one 2 × 2 solve, and its failure sends the distance query to the
 * point-to-line form.
 */
#include "geom/Line.h"

// Native preconditions use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

#include "math/Mat.h"

float Line::FindClosestPoint(const Vec3& p) const {
  return (dot(p, direction) - dot(origin, direction)) / dot(direction, direction);
}

float Line::MinDistanceSquared(const Vec3& p) const {
  Vec3 n = direction;
  // A zero direction skips normalising, leaving m at 0 and e equal to w.
  if (n.x != 0 || n.y != 0 || n.z != 0) n = n.GetNormalized();
  Vec3 w = p - origin;
  float m = dot(w, n);
  Vec3 e = w - n * m;
  return dot(e, e);
}

bool Line::FindClosestPoints(const Line& l0, const Line& l1, float* t0, float* t1) {
  assert(t0);
  assert(t1);
  const Vec3& d0 = l0.direction;
  const Vec3& d1 = l1.direction;
  Vec3 w = l0.origin - l1.origin;
  float d01 = dot(d0, d1);
  // The rows state that the connecting vector w + t0 d0 - t1 d1 is perpendicular to d0 and to d1.
  Mat2 m{{-dot(d0, d0), d01}, {-d01, dot(d1, d1)}};
  bool singular = false;
  Mat2 inv = m.Inv(&singular);
  if (singular) return false;
  float wd0 = dot(w, d0), wd1 = dot(w, d1);
  *t0 = inv(0, 0) * wd0 + inv(0, 1) * wd1;
  *t1 = inv(1, 0) * wd0 + inv(1, 1) * wd1;
  return true;
}

bool Line::FindClosestPoints(const Line& l, const Ray& r, float* t0, float* t1) {
  if (!FindClosestPoints(l, Line(r.origin, r.direction), t0, t1)) return false;
  if (*t1 < 0) {
    *t0 = l.FindClosestPoint(r.origin);
    *t1 = 0;
  }
  return true;
}

float Line::MinDistanceSquared(const Line& l0, const Line& l1) {
  float t0, t1;
  if (FindClosestPoints(l0, l1, &t0, &t1)) {
    Vec3 e = (l0.origin + l0.direction * t0) - (l1.origin + l1.direction * t1);
    return dot(e, e);
  }
  // Parallel lines keep a constant distance, so one point of l1 is enough.
  return l0.MinDistanceSquared(l1.origin);
}
