// Self-check of ray-triangle intersection on the triangle (-i, i, j).

// The checks use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

#include "geom/Triangle.h"
#include "util/TestRegistry.h"

namespace {

void testTriangle() {
  const Vec3 &i = Vec3::i, &j = Vec3::j, &k = Vec3::k, &zero = Vec3::zero;
  Triangle tri(-i, i, j);
  Vec3 p;
  float t;
  // Straight down and straight up through the plane.
  assert(tri.intersect(Ray(.5 * k, -k), p, t));
  assert(p == zero && t == .5f);
  assert(tri.intersect(Ray(.5 * k + .5 * i, -k), p, t));
  assert(p == .5 * i && t == .5f);
  assert(tri.intersect(Ray(-.5 * k, k), p, t));
  assert(p == zero && t == .5f);
  // Rays lying in the triangle's plane.
  assert(!tri.intersect(Ray(2 * i, i), p, t));
  assert(!tri.intersect(Ray(2 * j, j), p, t));
  // Pointing away, and starting on the triangle.
  assert(!tri.intersect(Ray(2 * k, k), p, t));
  assert(!tri.intersect(Ray(zero, k), p, t));
}

TestRegistration triangleRegistration("testTriangle", testTriangle);

}  // namespace
