/*
 * Computes ray hits, level-set segments, bounds, a four-way split and a sampled integral for a
 * triangle. The ray tests share one path: Hit hands the coordinates to intersect_triangle, and
 * Accepted then refuses parameters at, behind or very near the origin. They differ only in which
 * results they report.
 */
#include "geom/Triangle.h"

// Native preconditions use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

namespace {

constexpr float EPSILON = 1.1920929e-7f;  // 2^-23

inline void Cross(float* d, const float* v1, const float* v2) {
  d[0] = v1[1] * v2[2] - v1[2] * v2[1];
  d[1] = v1[2] * v2[0] - v1[0] * v2[2];
  d[2] = v1[0] * v2[1] - v1[1] * v2[0];
}
inline float Dot(const float* v1, const float* v2) {
  return v1[0] * v2[0] + v1[1] * v2[1] + v1[2] * v2[2];
}
inline void Sub(float* d, const float* v1, const float* v2) {
  d[0] = v1[0] - v2[0];
  d[1] = v1[1] - v2[1];
  d[2] = v1[2] - v2[2];
}

// Ray against triangle without back-face culling: 1 on a hit at any t, also
// negative. u and v are written as soon as they are known.
int intersect_triangle(const float orig[3], const float dir[3], const float vert0[3],
                       const float vert1[3], const float vert2[3], float* t, float* u, float* v) {
  float edge1[3], edge2[3], tvec[3], pvec[3], qvec[3];
  Sub(edge1, vert1, vert0);
  Sub(edge2, vert2, vert0);
  Cross(pvec, dir, edge2);
  float det = Dot(edge1, pvec);
  // Parallel to the triangle's plane, or a degenerate triangle.
  if (det > -EPSILON && det < EPSILON) return 0;
  // For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and a ray from (0.25, 0.25, 1) along (0, 0,
  // -1), det is 1, u and v are 0.25 and t is 1.
  float inv_det = 1.0f / det;
  Sub(tvec, orig, vert0);
  *u = Dot(tvec, pvec) * inv_det;
  if (*u < 0.0f || *u > 1.0f) return 0;
  Cross(qvec, tvec, edge1);
  *v = Dot(dir, qvec) * inv_det;
  if (*v < 0.0f || *u + *v > 1.0f) return 0;
  *t = Dot(edge2, qvec) * inv_det;
  return 1;
}

inline int Hit(const Triangle& tri, const Ray& r, float* t, float* u, float* v) {
  // Relies on x, y and z lying next to each other in Vec3, so that &x serves as a float[3].
  return intersect_triangle(&r.origin.x, &r.direction.x, &tri.a.x, &tri.b.x, &tri.c.x, t, u, v);
}

inline bool Accepted(float t) { return double(t) > 0.0001; }

inline Vec3 Mid(const Vec3& x, const Vec3& y) { return (x + y) * 0.5f; }

}  // namespace

Box Triangle::box() const {
  Box r;
  for (int k = 0; k < 3; ++k) {
    r.min[k] = SmallerOf(SmallerOf(a[k], b[k]), c[k]);
    r.max[k] = LargerOf(LargerOf(a[k], b[k]), c[k]);
  }
  return r;
}

// The pieces keep this triangle's orientation. Neither t0 nor t1 may be this triangle itself, as b
// or c would change before being read.
void Triangle::subdivide(Triangle& t0, Triangle& t1, Triangle& t2, Triangle& t3) const {
  Vec3 mab = Mid(a, b), mbc = Mid(b, c), mca = Mid(c, a);
  t0 = Triangle(a, mab, mca);
  t1 = Triangle(b, mbc, mab);
  t2 = Triangle(c, mca, mbc);
  t3 = Triangle(mab, mbc, mca);
}

bool Triangle::GetContour(const Implicit& f, LineSegment* segment, float level) const {
  assert(segment);
  LineSegment s(Vec3::zero, Vec3::zero);
  Vec3* ends[2] = {&s.a, &s.b};
  int i = 0;
  const Vec3* vs[3] = {&a, &b, &c};
  for (int e = 0; e < 3; ++e) {
    const Vec3& p = *vs[e];
    const Vec3& q = *vs[(e + 1) % 3];
    float fp = f(p), fq = f(q);
    // Going round three vertices the side changes either never or twice, so two ends suffice.
    // Differing sides also mean fp != fq: values -1 and 3 at level 0 give t = 0.25.
    if ((level > fp) != (level > fq)) {
      assert(i<2);
      float t = (level - fp) / (fq - fp);
      *ends[i] = p + (q - p) * t;
      ++i;
    }
  }
  *segment = s;
  return i > 0;
}

float Triangle::integrate(const Implicit& f, unsigned n) const {
  if (n == 0) return 0;
  float inv = float(1.0 / double(n));
  float sum = 0;
  unsigned count = 0;
  Vec3 e1 = b - a, e2 = c - a;
  for (unsigned i = 0; i <= n; ++i)
    for (unsigned j = 0; i + j <= n; ++j) {
      sum = sum + f(a + e1 * (float(i) * inv) + e2 * (float(j) * inv));
      ++count;
    }
  return area() * (sum / float(count));
}

bool Triangle::intersect(const Ray& r) const {
  Vec3 p;
  float t;
  return intersect(r, p, t);
}

bool Triangle::intersect(const Ray& r, Vec3& p, float& t) const {
  float u, v;
  if (!Hit(*this, r, &t, &u, &v) || !Accepted(t)) return false;
  p = a + (b - a) * u + (c - a) * v;
  return true;
}

bool Triangle::intersect(const Ray& r, float& u, float& v, float& t) const {
  // Hit may return before writing t, so Accepted must come second.
  return Hit(*this, r, &t, &u, &v) && Accepted(t);
}

bool Triangle::Intersect(const Ray& r, float* t) const {
  float u, v;
  return Hit(*this, r, t, &u, &v) && Accepted(*t);
}
