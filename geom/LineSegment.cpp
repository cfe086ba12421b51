#include "geom/LineSegment.h"

// Native preconditions use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

namespace {
// Clamps to [0, 1]; a non-finite t from a zero-length segment passes.
inline float Clamp01(float t) {
  if (t < 0) return 0;
  if (t > 1) return 1;
  return t;
}

inline bool InUnit(float t) { return t >= 0 && t <= 1; }
}  // namespace

float LineSegment::FindClosestPoint(const Vec3& p) const {
  return Clamp01(GetLine().FindClosestPoint(p));
}

float LineSegment::MinDistanceSquared(const Vec3& p) const {
  Vec3 e = GetPoint(FindClosestPoint(p)) - p;
  return dot(e, e);
}

bool LineSegment::FindClosestPoints(const LineSegment& s0, const LineSegment& s1, float* t0,
                                    float* t1) {
  assert(t0);
  assert(t1);
  float u, v;
  if (!Line::FindClosestPoints(s0.GetLine(), s1.GetLine(), &u, &v)) return false;
  if (InUnit(u) && InUnit(v)) {
    *t0 = u;
    *t1 = v;
    return true;
  }
  // The closest pair has an end point in it: try each end against the other
  // segment.
  float ua = s0.FindClosestPoint(s1.a), ub = s0.FindClosestPoint(s1.b);
  float va = s1.FindClosestPoint(s0.a), vb = s1.FindClosestPoint(s0.b);
  float dA1 = (s1.a - s0.GetPoint(ua)).GetLength();
  float dB1 = (s1.b - s0.GetPoint(ub)).GetLength();
  float dA0 = (s0.a - s1.GetPoint(va)).GetLength();
  float dB0 = (s0.b - s1.GetPoint(vb)).GetLength();
  float m = dA1;
  if (dB1 < m) m = dB1;
  if (dA0 < m) m = dA0;
  if (dB0 < m) m = dB0;
  // Later matches win ties: s0.b, then s0.a, then s1.b, then s1.a.
  if (dA1 == m) *t0 = ua, *t1 = 0;
  if (dB1 == m) *t0 = ub, *t1 = 1;
  if (dA0 == m) *t0 = 0, *t1 = va;
  if (dB0 == m) *t0 = 1, *t1 = vb;
  return true;
}

bool LineSegment::FindClosestPoints(const LineSegment& s, const Ray& r, float* t0, float* t1) {
  if (!Line::FindClosestPoints(s.GetLine(), Line(r.origin, r.direction), t0, t1)) return false;
  *t0 = Clamp01(*t0);
  if (*t1 < 0) *t1 = 0;
  return true;
}

float LineSegment::MinDistanceSquared(const LineSegment& s0, const LineSegment& s1) {
  float u, v;
  if (Line::FindClosestPoints(s0.GetLine(), s1.GetLine(), &u, &v) && InUnit(u) && InUnit(v)) {
    Vec3 e = s0.GetPoint(u) - s1.GetPoint(v);
    return dot(e, e);
  }
  float m = s0.MinDistanceSquared(s1.a);
  float d = s0.MinDistanceSquared(s1.b);
  if (d < m) m = d;
  d = s1.MinDistanceSquared(s0.a);
  if (d < m) m = d;
  d = s1.MinDistanceSquared(s0.b);
  if (d < m) m = d;
  return m;
}
