// Self-check of boxes: ray casts, triangle overlap, intersections, bounds
// through matrices and the union with the empty box.

// The ray casts and the union use the C library assertion in every build.
#undef NDEBUG
#include <cassert>

#include "geom/Box.h"
#include "geom/Triangle.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

const Box box(Vec3(-1, -1, -1), Vec3(1, 1, 1));

void TestBoxRayCast() {
  const Vec3 &i = Vec3::i, &j = Vec3::j, &k = Vec3::k, &zero = Vec3::zero;
  // Origin inside the box.
  assert(box.Intersects(Ray(zero, i)));
  assert(box.Intersects(Ray(zero, j)));
  assert(box.Intersects(Ray(zero, k)));
  assert(box.Intersects(Ray(zero, -i)));
  assert(box.Intersects(Ray(zero, -j)));
  assert(box.Intersects(Ray(zero, -k)));
  // Outside, pointing at the box.
  assert(box.Intersects(Ray(2 * i, -i)));
  assert(box.Intersects(Ray(2 * j, -j)));
  assert(box.Intersects(Ray(2 * k, -k)));
  // Inside, pointing out.
  assert(box.Intersects(Ray(.5 * i, i)));
  assert(box.Intersects(Ray(.5 * j, j)));
  assert(box.Intersects(Ray(.5 * k, k)));
  assert(box.Intersects(Ray(1.5 * i, -i)));
  assert(box.Intersects(Ray(1.5 * j, -j)));
  assert(box.Intersects(Ray(1.5 * k, -k)));
  // Outside, pointing away.
  assert(!box.Intersects(Ray(2 * i, i)));
  assert(!box.Intersects(Ray(2 * j, j)));
  assert(!box.Intersects(Ray(2 * k, k)));
  // Entry and exit parameters.
  Interval ival;
  assert(box.Intersects(Ray(zero, i), &ival));
  assert(ival == Interval(-1, 1));
  // Triangles.
  assert(box.Intersects(Triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))));
  assert(!box.Intersects(Triangle(Vec3(2, 2, 2), Vec3(3, 2, 2), Vec3(2, 3, 3))));
}

void TestBoxIntersect() {
  VB_ASSERT(box.IntersectWith(Box(Vec3(0, 0, 0), Vec3(2, 2, 2))) ==
            Box(Vec3(0, 0, 0), Vec3(1, 1, 1)));
  VB_ASSERT(box.IntersectWith(Box(Vec3(0, 2, 2), Vec3(3, 3, 3))).IsEmpty());
}

void TestBoxTransform() {
  Mat4 m = Mat4::Identity();
  VB_ASSERT(box.BoundTransform(m) == box);
  m(0, 3) = 1;
  VB_ASSERT(box.BoundTransform(m) == Box(Vec3(0, -1, -1), Vec3(2, 1, 1)));
  Mat4 s = Mat4::Identity();
  s(0, 0) = s(1, 1) = s(2, 2) = 0.5f;
  VB_ASSERT(box.BoundTransform(s) == Box(Vec3(-.5f, -.5f, -.5f), Vec3(.5f, .5f, .5f)));
}

void testBox() {
  TestBoxRayCast();
  TestBoxIntersect();
  TestBoxTransform();
  Box extended = box.Add(Box());
  assert(extended == box);
}

TestRegistration boxRegistration("testBox", testBox);

}  // namespace
