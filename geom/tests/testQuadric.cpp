// Self-check of quadric error forms: values and minimisers.

// The checks use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

#include "geom/Quadric.h"
#include "util/TestRegistry.h"

namespace {

void TestQuadricEval() {
  Quadric K(Plane(Vec3::zero, Vec3(1, 0, 0)), 1);
  assert(K(Vec3::i) == 1.0);
  assert(K(Vec3::j) == 0.0);
  // The value is the squared distance to the plane x = 0, so doubling the offset from 1 to 2 gives
  // 4.
  assert(K(2*Vec3::i) == 4.0);
  Quadric Kp(Vec3::zero);
  assert(Kp(Vec3::zero) == 0.0);
  assert(Kp(Vec3::i) == 1.0);
  assert(Kp(Vec3::j) == 1.0);
}

void TestQuadricOptimize() {
  Vec3 v;
  Quadric K(Plane(Vec3::zero, Vec3(1, 0, 0)), 1);
  // Every point with x = 0 has zero error against a single plane, so there is no unique minimiser
  // and Optimize returns false.
  assert(!K.Optimize(v));
  Quadric sum;
  sum += Quadric(Plane(Vec3::zero, Vec3(1, 0, 0)), 1);
  sum += Quadric(Plane(Vec3::zero, Vec3(0, 1, 0)), 1);
  sum += Quadric(Plane(Vec3::zero, Vec3(0, 0, 1)), 1);
  assert(sum.Optimize(v));
  assert(v == Vec3::zero);

  Quadric Kp(Vec3::zero);
  Kp += Quadric(Vec3(1, 0, 0));
  assert(Kp(Vec3::i) == 1.0);
  assert(Kp(Vec3::zero) == 1.0);
  Kp += Quadric(Vec3(0, 1, 0));
  Kp += Quadric(Vec3(0, 0, 1));
  assert(Kp(Vec3::zero) == 3.0);
  assert(Kp.Optimize(v));
  // The summed squared distance to the origin, i, j and k is least at their mean, (0 + 1 + 0 + 0)
  // / 4 on each axis.
  assert(v == Vec3(.25, .25, .25));
}

void testQuadric() {
  TestQuadricEval();
  TestQuadricOptimize();
}

TestRegistration quadricRegistration("testQuadric", testQuadric);

}  // namespace
