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
  Vec2 t;
  if (!Line2(a, b - a).Intersect(Line2(p, Vec2(1, 0)), &t)) return false;
  return t.y >= 0;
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
