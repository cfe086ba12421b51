// Self-check "testQuaternion": the identity, a quarter turn about x and its
// reverse, the rotation between two directions, and the rotation matrices,
// printed one per line.
#include <cassert>
#include <cmath>

#include "math/Math.h"
#include "math/Quaternion.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

static void testTransform(Quat q, Vec3 a, Vec3 b) {
  VB_ASSERT(q.Transform(a).IsCloseTo(b));
  VB_ASSERT(q.inv().Transform(b).IsCloseTo(a));
  AssertClose(q.GetMatrix().Transform(a), b);
}

static void testQuaternion() {
  Quat ident;
  Println("%", ident);
  Println("%", ident.GetAxis());
  Println("%", ident.GetAngle());

  Quat rot90(0.70710677f, Vec3(0.70710677f, 0, 0));
  testTransform(rot90, Vec3::i, Vec3::i);
  testTransform(rot90, Vec3::j, Vec3::k);
  testTransform(rot90, Vec3::k, -Vec3::j);
  Println("%", rot90.GetAngle());
  Println("%", rot90.GetAxis());
  Println("%", rot90.inv().GetAngle());
  Println("%", rot90.inv().GetAxis());

  Quat q(Vec3::i, Vec3::j);
  assert(Close( q.GetAngle(), M_PI/2.0 ));
  assert(Close( q.GetAxis(), Vec3::k ));
  Println("ident.GetMatrix(): %", ident.GetMatrix());
  Println("rot90.GetMatrix(): %", rot90.GetMatrix());
  assert(Close( q.Transform(Vec3::i), Vec3::j ));
}

static TestRegistration registration("testQuaternion", testQuaternion);
