#include "geom/Frustum.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "platform/HeadlessGL.h"

namespace {

class FrustumFromGL : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    gl = HeadlessGL::Create(8, 8, &error);
    ASSERT_TRUE(gl) << error;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  // Whether p is inside all six planes.
  bool Inside(const Frustum& f, const Vec3& p) {
    for (const Plane& plane : f.planes)
      if (!(dot(plane.normal, p) + plane.d > 0)) return false;
    return true;
  }

  std::unique_ptr<HeadlessGL> gl;
};

}  // namespace

// With identity matrices the frustum is the cube from −1 to 1, every plane
// with a unit normal pointing inwards and offset 1.
TEST_F(FrustumFromGL, IdentityMatricesGiveTheUnitCube) {
  Frustum f;
  f.fromGL();
  const Vec3 normals[6] = {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 1, 0),
                           Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)};
  for (int side = 0; side < 6; ++side) {
    EXPECT_EQ(f.planes[side].normal, normals[side]) << side;
    EXPECT_EQ(f.planes[side].d, 1) << side;
  }
  EXPECT_TRUE(f.intersect(Box(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f))));
  EXPECT_FALSE(f.intersect(Box(Vec3(2, 2, 2), Vec3(3, 3, 3))));
  EXPECT_TRUE(f.intersect(Box(Vec3(0.9f, 0, 0), Vec3(3, 0.1f, 0.1f))));  // straddles the right plane
  EXPECT_FALSE(f.intersect(Box(Vec3(1, -3, -3), Vec3(3, 3, 3))));       // touching is outside
}

// A perspective projection of a camera five units back: the planes are read
// from projection × model-view, in the model's own coordinates.
TEST_F(FrustumFromGL, PerspectiveSeenThroughTheModelView) {
  glMatrixMode(GL_PROJECTION);
  glFrustum(-1, 1, -1, 1, 1, 10);  // |x|, |y| ≤ distance, distance from 1 to 10
  glMatrixMode(GL_MODELVIEW);
  glTranslatef(0, 0, -5);
  Frustum f;
  f.fromGL();
  for (const Plane& plane : f.planes) EXPECT_NEAR(plane.normal.GetLength(), 1, 1e-6f);

  struct Case {
    Vec3 p;
    bool inside;
  };
  const Case points[] = {
      {Vec3(0, 0, 0), true},      {Vec3(4.9f, 0, 0), true},   {Vec3(5.1f, 0, 0), false},
      {Vec3(0, -4.9f, 0), true},  {Vec3(0, -5.1f, 0), false}, {Vec3(0, 0, 3.9f), true},
      {Vec3(0, 0, 4.1f), false},  {Vec3(0, 0, -4.9f), true},  {Vec3(0, 0, -5.1f), false},
      {Vec3(0.8f, 0.8f, 3.9f), true}, {Vec3(1.2f, 0, 3.9f), false},
  };
  for (const Case& c : points) EXPECT_EQ(Inside(f, c.p), c.inside) << c.p;

  const struct {
    Box box;
    bool hit;
  } boxes[] = {
      {Box(Vec3(-1, -1, -1), Vec3(1, 1, 1)), true},
      {Box(Vec3(6.5f, -1, -1), Vec3(7, 1, 1)), false},    // beyond the right side
      {Box(Vec3(-1, -1, 4.5f), Vec3(1, 1, 8)), false},    // behind the near plane
      {Box(Vec3(-1, -1, -9), Vec3(1, 1, -6)), false},     // beyond the far plane
      {Box(Vec3(-0.5f, -0.5f, 3), Vec3(0.5f, 0.5f, 8)), true},  // through the near plane
      {Box(Vec3(-100, -100, -1), Vec3(100, 100, 1)), true},     // around the whole frustum
  };
  for (const auto& b : boxes) EXPECT_EQ(f.intersect(b.box), b.hit) << b.box;
}

// The box test is conservative: with the view turned 45° about z, the
// frustum's cross-section is a diamond, and a box just outside its right
// corner, with corners beyond two different planes, still counts as inside.
TEST_F(FrustumFromGL, BoxOutsideACornerMayCountAsInside) {
  glRotatef(45, 0, 0, 1);
  Frustum f;
  f.fromGL();
  Box nearCorner(Vec3(1.5f, -0.2f, -0.5f), Vec3(2, 0.2f, 0.5f));  // x ≥ 1.5 > √2: outside
  EXPECT_TRUE(f.intersect(nearCorner));
  EXPECT_FALSE(f.intersect(Box(Vec3(1.5f, 0.5f, -0.5f), Vec3(2, 1, 0.5f))));  // wholly beyond one plane
  EXPECT_TRUE(f.intersect(Box(Vec3(1.2f, -0.1f, -0.5f), Vec3(1.3f, 0.1f, 0.5f))));
}
