#include "geom/Line2.h"

// Native preconditions use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

#include "math/Mat.h"
#include "util/Error.h"

bool Line2::Intersect(const Line2& other, Vec2* t) const {
  TraceScope scope("bool Line2::Intersect(const Line2 &, Vec2 *) const");
  assert(t);
  const Vec2& d = direction;
  const Vec2& e = other.direction;
  Mat2 m{{d.x, -e.x}, {d.y, -e.y}};
  bool singular = false;
  Mat2 inv = m.Inv(&singular);
  *t = inv * (other.point - point);
  return !singular;
}

bool Line2::CrossesRightward(const Vec2& a, const Vec2& b, const Vec2& p) {
  if ((a.y > p.y) == (b.y > p.y)) return false;
  // The ends straddle the line y = p.y, so b.y - a.y is not zero however
  // short the edge (where a pivot tolerance would call the system singular).
  float x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
  return x >= p.x;
}

bool PointInPolygon(const Vec2* points, size_t count, const Vec2& p) {
  bool inside = false;
  for (size_t i = 0; i < count; ++i) {
    const Vec2& a = points[i];
    const Vec2& b = points[i + 1 == count ? 0 : i + 1];
    if (Line2::CrossesRightward(a, b, p)) inside = !inside;
  }
  return inside;
}
