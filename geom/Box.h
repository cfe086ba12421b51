// The axis-aligned box {min, max}: the bounds type of the scene graph, the
// redraw manager and the frustum test, and the target of ray slab tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

#include "geom/Interval.h"
#include "geom/Ray.h"
#include "math/Mat.h"
#include "math/Vec.h"

class Plane;
class Triangle;

// The comparison rules every box operation is written with; they fix which
// operand survives a NaN (std::max and std::min do not match them).
// The larger of p and q: p when p > q, otherwise q.
inline float LargerOf(float p, float q) { return p > q ? p : q; }
// The smaller of p and q: p when p < q, otherwise q.
inline float SmallerOf(float p, float q) { return p < q ? p : q; }

class Box {
public:
  // The largest finite float: the default box runs from +kHuge to -kHuge, so
  // the first Extend or Add makes it equal to what is added.
  static constexpr float kHuge = 3.4028235e38f;

  // The empty box.
  constexpr Box() : min(kHuge, kHuge, kHuge), max(-kHuge, -kHuge, -kHuge) {}
  // Both corners as given; nothing reorders them.
  constexpr Box(const Vec3& min, const Vec3& max) : min(min), max(max) {}

  Vec3 GetMin() const { return min; }
  Vec3 GetMax() const { return max; }
  Vec3 center() const {
    return Vec3((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f);
  }
  Vec3 GetCenter() const { return center(); }
  Vec3 size() const { return max - min; }
  double GetWidth() const { return max.x - min.x; }
  double GetHeight() const { return max.y - min.y; }
  double GetDepth() const { return max.z - min.z; }

  // Empty when min > max on some axis; a point or a flat box is not empty.
  bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
  bool operator==(const Box& b) const { return min == b.min && max == b.max; }

  // Corner i takes x from max when bit 2 of i is set, y when bit 1 is, z
  // when bit 0 is: (max.c - min.c) * factor + min.c per axis.
  Vec3 GetCorner(unsigned int i) const;
  // The two end corners of edge i (0 to 11): edges 0-3 run around the face
  // x = min.x, 4-7 around x = max.x, 8-11 join the two.
  std::pair<Vec3, Vec3> GetEdge(unsigned long i) const;
  // The eighth of the box at corner i.
  Box octant(unsigned int i) const;

  // b lies inside this box (equal boxes contain each other).
  bool Contains(const Box& b) const;
  // min <= p <= max on every axis (a NaN coordinate is outside).
  bool Contains(const Vec3& p) const {
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z &&
           p.z <= max.z;
  }
  // The boxes overlap or touch.
  bool Intersects(const Box& b) const;
  // Grows this box in place to hold p.
  Box& Extend(const Vec3& p);
  // The union; an empty b leaves the copy as it is, and an empty this box is
  // replaced by b.
  Box Add(const Box& b) const;
  // The overlap; empty (the default corners on the failing axes) when the
  // boxes are apart. Boxes that only touch give a flat, non-empty box.
  Box IntersectWith(const Box& b) const;
  // Bounds of the eight corners taken through m as points (with the
  // perspective divide, unclipped).
  Box BoundTransform(const Mat4& m) const;
  // The offset that moves this box into bounds, per axis.
  Vec3 MoveInside(const Box& bounds) const;
  // Some corner lies strictly on the positive side of the plane.
  bool intersectHalfSpace(const Plane& p) const;

  // The slab test over the parameter range 0 to 10000: hit when the ray
  // leaves the box at a positive parameter and enters it below 10000 (a ray
  // starting inside hits).
  bool Intersects(const Ray& r) const { return Intersects(r, 0.0f, 10000.0f); }
  // The slab test: hit when the exit parameter exceeds t0 and the entry
  // parameter is below t1.
  bool Intersects(const Ray& r, float t0, float t1) const;
  // The slab test reporting entry and exit parameters. Returns false without
  // writing anything when the ray misses the slabs; otherwise writes both
  // (the entry may be negative) and returns *tfar > 0.
  bool Intersects(const Ray& r, float* tnear, float* tfar) const;
  bool Intersects(const Ray& r, Interval* ival) const { return Intersects(r, &ival->a, &ival->b); }

  // The triangle's bounding box lies inside this box.
  bool Contains(const Triangle& t) const;
  // The triangle and the box overlap (separating-axis test; touching counts).
  bool Intersects(const Triangle& t) const;

  // Corner factors (x, y, z) of corners 0 to 7, and the twelve edges.
  static const float _octants[8][3];
  static const std::pair<uint32_t, uint32_t> _edges[12];

  Vec3 min;
  Vec3 max;

private:
  // B[0] = min and B[1] = max, chosen by index rather than by comparing.
  const Vec3& _Bound(int32_t s) const { return this->*kBounds[s]; }
  bool _Slabs(const Ray& r, float* tnear, float* tfar) const;
  static constexpr Vec3 Box::*kBounds[2] = {&Box::min, &Box::max};
};

// "Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))"
inline std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "Box(" << b.min << ", " << b.max << ")";
}

// ---- The slab tests, inline: picking runs them for every box it meets. ----

// Entry and exit parameters of the ray through the slabs; false when the
// slabs do not overlap (the outputs are then left as they were).
inline bool Box::_Slabs(const Ray& r, float* tnear, float* tfar) const {
  const Vec3& o = r.origin;
  const Vec3& inv = r.inv_direction;
  const int32_t* s = r.sign;
  float tmin = (_Bound(s[0]).x - o.x) * inv.x;
  float tymax = (_Bound(1 - s[1]).y - o.y) * inv.y;
  if (tmin > tymax) return false;
  float tymin = (_Bound(s[1]).y - o.y) * inv.y;
  float tmax = (_Bound(1 - s[0]).x - o.x) * inv.x;
  if (tymin > tmax) return false;
  tmin = LargerOf(tymin, tmin);
  float tzmax = (_Bound(1 - s[2]).z - o.z) * inv.z;
  if (tmin > tzmax) return false;
  tmax = SmallerOf(tymax, tmax);
  float tzmin = (_Bound(s[2]).z - o.z) * inv.z;
  if (tzmin > tmax) return false;
  *tnear = LargerOf(tzmin, tmin);
  *tfar = SmallerOf(tzmax, tmax);
  return true;
}

inline bool Box::Intersects(const Ray& r, float t0, float t1) const {
  float tnear, tfar;
  return _Slabs(r, &tnear, &tfar) && t1 > tnear && tfar > t0;
}

inline bool Box::Intersects(const Ray& r, float* tnear, float* tfar) const {
  return _Slabs(r, tnear, tfar) && *tfar > 0;
}
