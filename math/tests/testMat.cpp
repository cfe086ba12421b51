// Self-check "testMat": identities of every order from 2 to 6, the frames
// built by basis3 and frame, and a singular inverse.
#include <cassert>

#include "math/Math.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

template <int N>
static void test_mat() {
  using M = Mat<float, N>;
  M I = M::Identity();
  bool singular = true;
  assert(I.Transpose() == I);
  assert(I.Inv(&singular) == I);
  assert(I*I == I);
}

static void testMat() {
  test_mat<2>();
  test_mat<3>();
  test_mat<4>();
  test_mat<5>();
  test_mat<6>();
  assert((basis3(Vec3::i) * Vec3::j).IsUnit());
  assert((basis3(Vec3::j) * Vec3::k).IsUnit());
  assert((basis3(Vec3::k) * Vec3::i).IsUnit());
  assert((basis3(Vec3::i + Vec3::j) * (Vec3::i + Vec3::j).Normalize()).IsUnit());
  VB_ASSERT(Close( frame(Vec3::i, Vec3::i) * Vec4(0,0,0,1), Vec4(1,0,0,0) ));
  bool singular = false;
  Mat4().Inv(&singular);
  VB_ASSERT(singular);
}

static TestRegistration registration("testMat", testMat);
