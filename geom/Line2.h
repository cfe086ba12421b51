// The 2-D line point + t * direction, and the even-odd point-in-polygon test
// built on its intersection.
#pragma once

#include <cstddef>
#include <ostream>

#include "math/Vec.h"

class Line2 {
public:
  Line2() = default;
  Line2(const Vec2& point, const Vec2& direction) : point(point), direction(direction) {}

  // Solves point + t.x * direction = other.point + t.y * other.direction.
  // t is written in every case; parallel lines (a singular system) give
  // t = (0, 0) and false.
  bool Intersect(const Line2& other, Vec2* t) const;

  // Whether the edge a -> b counts as a crossing of the rightward horizontal
  // ray from p under the even-odd rule: exactly one end lies strictly above
  // p (half-open, so a vertex level with p is counted once, for one of its
  // two edges, and horizontal edges never count), and the crossing lies at
  // or to the right of p.
  static bool CrossesRightward(const Vec2& a, const Vec2& b, const Vec2& p);

  Vec2 point;
  Vec2 direction;
};

// Even-odd rule over the closed polygon of count points (the last joins the
// first).
bool PointInPolygon(const Vec2* points, size_t count, const Vec2& p);

// "Line2(Vec2(0, 0), Vec2(1, 0))"
inline std::ostream& operator<<(std::ostream& os, const Line2& l) {
  return os << "Line2(" << l.point << ", " << l.direction << ")";
}
