// Self-check "testVec": the Vec3 constants form a right-handed unit basis on
// which projection, rejection and reflection are exact.
#include "math/Vec.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

static void testVec2() { VB_TRACE(); }

static void testVec3() {
  VB_TRACE();
  const Vec3 &i = Vec3::i, &j = Vec3::j, &k = Vec3::k, &zero = Vec3::zero;
  VB_ASSERT(i.GetLength() == 1);
  VB_ASSERT(j.GetLength() == 1);
  VB_ASSERT(k.GetLength() == 1);
  VB_ASSERT(i.IsUnit());
  VB_ASSERT(j.IsUnit());
  VB_ASSERT(k.IsUnit());
  // The products follow the cycle i, j, k, so each comes out positive; swapping the arguments
  // would negate it.
  VB_ASSERT(cross(i,j) == k);
  VB_ASSERT(cross(j,k) == i);
  VB_ASSERT(cross(k,i) == j);
  VB_ASSERT(proj(i,i) == i);
  VB_ASSERT(proj(j,j) == j);
  VB_ASSERT(proj(k,k) == k);
  VB_ASSERT(orth(i,i) == zero);
  VB_ASSERT(orth(j,j) == zero);
  VB_ASSERT(orth(k,k) == zero);
  // Perpendicular axes have nothing along each other, so rejection returns the first argument
  // untouched.
  VB_ASSERT(orth(i,j) == i);
  VB_ASSERT(orth(j,k) == j);
  VB_ASSERT(orth(k,i) == k);
  VB_ASSERT(reflect(-i,i) == i);
  // Only the part along the second argument changes sign: (-1, -1, 0) mirrored along i becomes (1,
  // -1, 0).
  VB_ASSERT(reflect(-i-j,i) == i-j);
}

static void testVec() {
  testVec2();
  testVec3();
}

static TestRegistration registration("testVec", testVec);
