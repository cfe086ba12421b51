#include "geom/Box.h"

// Native preconditions use the C library assertion in every build.
#undef NDEBUG
#include <cassert>
#include <cmath>

#include "geom/Plane.h"
#include "geom/Triangle.h"

const float Box::_octants[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                   {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};

const std::pair<uint32_t, uint32_t> Box::_edges[12] = {
    {0, 1}, {1, 3}, {3, 2}, {2, 0},  // around the face x = min.x
    {4, 5}, {5, 7}, {7, 6}, {6, 4},  // around the face x = max.x
    {0, 4}, {1, 5}, {2, 6}, {3, 7},  // joining the two
};

namespace {
// Corner i by the one formula every corner walk uses.
inline Vec3 Corner(const Vec3& min, const Vec3& max, unsigned int i) {
  const float* f = Box::_octants[i];
  return Vec3((max.x - min.x) * f[0] + min.x, (max.y - min.y) * f[1] + min.y,
              (max.z - min.z) * f[2] + min.z);
}
}  // namespace

Vec3 Box::GetCorner(unsigned int i) const {
  assert(i<8);
  return Corner(min, max, i);
}

std::pair<Vec3, Vec3> Box::GetEdge(unsigned long i) const {
  assert(i<12);
  return {Corner(min, max, _edges[i].first), Corner(min, max, _edges[i].second)};
}

Box Box::octant(unsigned int i) const {
  assert(i<8);
  Vec3 h((max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f);
  const float* f = _octants[i];
  Vec3 lo(f[0] * h.x + min.x, f[1] * h.y + min.y, f[2] * h.z + min.z);
  return Box(lo, lo + h);
}

bool Box::Contains(const Box& b) const {
  return b.min.x >= min.x && b.max.x <= max.x && b.min.y >= min.y && b.max.y <= max.y &&
         b.min.z >= min.z && b.max.z <= max.z;
}

bool Box::Intersects(const Box& b) const {
  return max.x >= b.min.x && b.max.x >= min.x && max.y >= b.min.y && b.max.y >= min.y &&
         max.z >= b.min.z && b.max.z >= min.z;
}

Box& Box::Extend(const Vec3& p) {
  for (int c = 0; c < 3; ++c) {
    if (p[c] < min[c]) min[c] = p[c];
    if (p[c] > max[c]) max[c] = p[c];
  }
  return *this;
}

Box Box::Add(const Box& b) const {
  Box r = *this;
  if (b.min.x > b.max.x || b.min.y > b.max.y || b.min.z > b.max.z) return r;
  for (int c = 0; c < 3; ++c) {
    r.min[c] = SmallerOf(b.max[c], SmallerOf(b.min[c], min[c]));
    r.max[c] = LargerOf(b.max[c], LargerOf(b.min[c], max[c]));
  }
  return r;
}

Box Box::IntersectWith(const Box& b) const {
  Box r;
  for (int c = 0; c < 3; ++c) {
    if (b.min[c] <= max[c] && b.max[c] >= min[c]) {
      r.min[c] = LargerOf(b.min[c], min[c]);
      r.max[c] = SmallerOf(b.max[c], max[c]);
    } else {
      r.min[c] = kHuge;
      r.max[c] = -kHuge;
    }
  }
  return r;
}

Box Box::BoundTransform(const Mat4& m) const {
  Box r;
  for (unsigned int i = 0; i < 8; ++i) {
    Vec3 q = Corner(min, max, i);
    float w = (((0.0f + m(3, 0) * q.x) + m(3, 1) * q.y) + m(3, 2) * q.z) + m(3, 3);
    float rw = 1.0f / w;
    for (int k = 0; k < 3; ++k) {
      float v = ((((0.0f + m(k, 0) * q.x) + m(k, 1) * q.y) + m(k, 2) * q.z) + m(k, 3)) * rw;
      if (v < r.min[k]) r.min[k] = v;
      if (v > r.max[k]) r.max[k] = v;
    }
  }
  return r;
}

Vec3 Box::MoveInside(const Box& bounds) const {
  Vec3 offset;
  for (int c = 0; c < 3; ++c) {
    float lo = bounds.min[c] - min[c];
    float o = lo > 0 ? lo : 0.0f;
    float hi = max[c] - bounds.max[c];
    if (hi > 0) o = o - hi;
    offset[c] = o;
  }
  return offset;
}

bool Box::intersectHalfSpace(const Plane& p) const {
  const Vec3& n = p.normal;
  for (unsigned int i = 0; i < 8; ++i) {
    Vec3 q = Corner(min, max, i);
    float s = ((0.0f + n.x * q.x) + n.y * q.y) + n.z * q.z + p.d;
    if (s > 0) return true;
  }
  return false;
}

bool Box::Contains(const Triangle& t) const { return Contains(t.box()); }

bool Box::Intersects(const Triangle& t) const {
  // Separating axes with the box as center and half-size.
  Vec3 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f);
  Vec3 h((max.x - min.x) * 0.5f, (max.y - min.y) * 0.5f, (max.z - min.z) * 0.5f);
  Vec3 v0 = t.a - c, v1 = t.b - c, v2 = t.c - c;

  // The box's own axes.
  for (int k = 0; k < 3; ++k) {
    float lo = SmallerOf(SmallerOf(v0[k], v1[k]), v2[k]);
    float hi = LargerOf(LargerOf(v0[k], v1[k]), v2[k]);
    if (lo > h[k] || -h[k] > hi) return false;
  }

  // The triangle's plane.
  Vec3 e0 = v1 - v0, e1 = v2 - v1, e2 = v0 - v2;
  Vec3 n = e0 ^ e1;
  Vec3 vmin, vmax;
  for (int k = 0; k < 3; ++k) {
    if (n[k] > 0) {
      vmin[k] = -h[k];
      vmax[k] = h[k];
    } else {
      vmin[k] = h[k];
      vmax[k] = -h[k];
    }
  }
  float nd = dot(n, v0);
  if (dot(n, vmin) - nd > 0) return false;
  if (!(dot(n, vmax) - nd >= 0)) return false;

  // The nine cross axes: each edge crossed with x, y and z. On each axis two
  // of the three vertices project apart and the third coincides with one of
  // them, so two projections suffice; pa is the lone vertex, pb the pair.
  auto axisTest = [](float p0, float p1, float rad) {
    float lo = p0 < p1 ? p0 : p1;
    float hi = p0 < p1 ? p1 : p0;
    return !(lo > rad || hi < -rad);
  };
  const Vec3* vs[3] = {&v0, &v1, &v2};
  const Vec3 edges[3] = {e0, e1, e2};
  for (int e = 0; e < 3; ++e) {
    const Vec3& ed = edges[e];
    // The vertex opposite edge e (edge e runs from vertex e to vertex e+1).
    const Vec3& pa = *vs[(e + 2) % 3];
    const Vec3& pb = *vs[e];
    float fx = std::fabs(ed.x), fy = std::fabs(ed.y), fz = std::fabs(ed.z);
    // x axis: projection onto (0, -e.z, e.y).
    if (!axisTest(ed.z * pa.y - ed.y * pa.z, ed.z * pb.y - ed.y * pb.z, fz * h.y + fy * h.z))
      return false;
    // y axis: projection onto (e.z, 0, -e.x).
    if (!axisTest(-ed.z * pa.x + ed.x * pa.z, -ed.z * pb.x + ed.x * pb.z, fz * h.x + fx * h.z))
      return false;
    // z axis: projection onto (-e.y, e.x, 0).
    if (!axisTest(ed.y * pa.x - ed.x * pa.y, ed.y * pb.x - ed.x * pb.y, fy * h.x + fx * h.y))
      return false;
  }
  return true;
}
