// Self-check of the planes' half-space test.
#include "geom/Plane.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

void testPlane() {
  // The arguments are a point and a normal, and the half-space lies on the side the normal points
  // to: i is inside this plane, −i outside.
  Plane p0(Vec3::zero, Vec3(1, 0, 0));
  VB_ASSERT(p0.inHalfSpace(Vec3::i));
  VB_ASSERT(! p0.inHalfSpace(-Vec3::i ));
  Plane p1(Vec3::zero, Vec3(0, 1, 0));
  VB_ASSERT(p1.inHalfSpace(Vec3::j));
  VB_ASSERT(! p1.inHalfSpace(-Vec3::j ));
  Plane p2(Vec3::zero, Vec3(0, 0, 1));
  VB_ASSERT(p2.inHalfSpace(Vec3::k));
  VB_ASSERT(! p2.inHalfSpace(-Vec3::k ));
}

TestRegistration planeRegistration("testPlane", testPlane);

}  // namespace
