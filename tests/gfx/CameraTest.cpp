/*
 * Checks a camera's matrices, point mappings, picking rays and movements against known values. The
 * tests start from the default camera, whose eye is at (0, 0, 1), looking at the origin with (0,
 * 1, 0) up, change it through its public calls and read the state back. An orbit by a bad
 * quaternion aborts the process, so those calls run in a child whose output is examined.
 */
#include "gfx/Camera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ChildProcess.h"

namespace {

void ExpectNear(const Vec3& actual, const Vec3& expected, double tolerance = 1e-5) {
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(actual[c], expected[c], tolerance) << "component " << c << " of " << actual;
}

TEST(CameraTest, DefaultMatricesAndProjection) {
  const Camera camera;
  ExpectNear(camera.GetDirection(), Vec3(0, 0, -1), 0);
  const Mat4 p = camera.GetProjectionMatrix();
  // The entries fit a 40 degree field of view, aspect 1 and planes at 0.01 and 100: 1 / tan(20°) =
  // 2.74748, -100.01 / 99.99 = -1.0002 and -2 / 99.99 = -0.020002.
  EXPECT_NEAR(p(0, 0), 2.7474775, 1e-6);
  EXPECT_NEAR(p(1, 1), 2.7474775, 1e-6);
  EXPECT_NEAR(p(2, 2), -1.0002, 1e-6);
  EXPECT_NEAR(p(2, 3), -0.020002, 1e-7);
  EXPECT_EQ(p(3, 2), -1.0f);
  for (auto [r, c] : {std::pair{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 2}, {1, 3}, {2, 0}, {2, 1},
                      {3, 0}, {3, 1}, {3, 3}})
    EXPECT_EQ(p(r, c), 0.0f) << r << ", " << c;
  // The default view only moves the world one unit away from the eye.
  const Mat4 view = camera.GetLookAtMatrix();
  Mat4 expected = Mat4::Identity();
  expected(2, 3) = -1;
  EXPECT_EQ(view, expected);

  // The origin is 1 unit from the eye, so its z is 1.0002 - 0.020002 / 1 = 0.980198. Depths 0 and
  // 1 are the near and far planes, 0.01 and 100 units in front of z = 1.
  ExpectNear(camera.Project(Vec3(0, 0, 0)), Vec3(0, 0, 0.980198f));
  ExpectNear(camera.UnProject(Vec3(0, 0, 0)), Vec3(0, 0, 0.99f));
  ExpectNear(camera.UnProject(Vec3(0, 0, 1)), Vec3(0, 0, -99), 0.05);  // float inverse
}

TEST(CameraTest, UnProjectReadsDepthFromZeroToOne) {
  Camera camera;
  camera.SetPosition(Vec3(1, 2, 5));
  camera.SetLookAt(Vec3(0.5f, -0.5f, 0));
  camera.SetAspect(1.5);
  for (const Vec3& p : {Vec3(0, 0, 0), Vec3(0.3f, -0.2f, 0.4f), Vec3(-1, 1, -2)}) {
    const Vec3 ndc = camera.Project(p);
    // Project gives z from -1 to 1, hence the remapping. With the default camera, the origin's
    // 0.980198 passed on unchanged would come back about half a unit from the eye instead of one.
    ExpectNear(camera.UnProject(Vec3(ndc.x, ndc.y, (ndc.z + 1) / 2)), p, 2e-3);
    // Project's own z is not what UnProject reads.
    const Vec3 wrong = camera.UnProject(ndc);
    EXPECT_GT((wrong - p).GetLength(), 0.1f);
  }
}

TEST(CameraTest, PickingRay) {
  const Ray ray = Camera().GetRay(Vec2(0, 0));
  ExpectNear(ray.origin, Vec3(0, 0, 1), 0);
  ExpectNear(ray.direction, Vec3(0, 0, -1), 1e-6);
  // The direction has zero x and y, whose reciprocals are infinite; either sign of infinity
  // passes.
  EXPECT_TRUE(std::isinf(ray.inv_direction.x) && std::isinf(ray.inv_direction.y));
  EXPECT_NEAR(ray.inv_direction.z, -1, 1e-6);
  EXPECT_EQ(ray.sign[2], 1);
  // Off the axis: towards the far-plane point under the screen point.
  Camera camera;
  const Ray corner = camera.GetRay(Vec2(1, 1));
  EXPECT_NEAR(corner.direction.GetLength(), 1, 1e-6);
  const Vec3 far = camera.UnProject(Vec3(1, 1, 1));
  ExpectNear(corner.direction, (far - camera.GetPosition()).GetNormalized(), 1e-6);
  EXPECT_GT(corner.direction.x, 0);
  EXPECT_EQ(corner.sign[0], 0);
}

TEST(CameraTest, Movements) {
  struct Case {
    const char* name;
    void (*move)(Camera&);
    // Expected state after one move of a default camera. Zoom covers a fraction of the way to the
    // look-at point: 0.5 stops at z = 0.5, 2 overshoots to -1 and -1 backs off to 2.
    Vec3 position, up, lookAt;
  } cases[] = {
      {"orbit by a quarter turn", [](Camera& c) { c.Orbit(float(M_PI / 2)); }, Vec3(1, 0, 0),
       Vec3(0, 1, 0), Vec3(0, 0, 0)},
      {"orbit by the identity", [](Camera& c) { c.Orbit(quat(1, Vec3(0, 0, 0))); },
       Vec3(0, 0, 1), Vec3(0, 1, 0), Vec3(0, 0, 0)},
      {"orbit about z turns the up vector",
       [](Camera& c) { c.Orbit(quat().SetAxisRadian(float(M_PI / 2), Vec3(0, 0, 1))); },
       Vec3(0, 0, 1), Vec3(-1, 0, 0), Vec3(0, 0, 0)},
      {"elevate by a quarter turn", [](Camera& c) { c.Elevate(float(M_PI / 2)); },
       Vec3(0, -1, 0), Vec3(0, 1, 0), Vec3(0, 0, 0)},
      {"zoom by 0.5", [](Camera& c) { c.Zoom(0.5); }, Vec3(0, 0, 0.5f), Vec3(0, 1, 0),
       Vec3(0, 0, 0)},
      {"zoom through the look-at point", [](Camera& c) { c.Zoom(2); }, Vec3(0, 0, -1),
       Vec3(0, 1, 0), Vec3(0, 0, 0)},
      {"zoom out", [](Camera& c) { c.Zoom(-1); }, Vec3(0, 0, 2), Vec3(0, 1, 0), Vec3(0, 0, 0)},
      {"pan", [](Camera& c) { c.Pan(Vec3(1, 2, 3)); }, Vec3(1, 2, 4), Vec3(0, 1, 0),
       Vec3(1, 2, 3)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Camera camera;
    k.move(camera);
    ExpectNear(camera.GetPosition(), k.position);
    ExpectNear(camera.GetUp(), k.up);
    ExpectNear(camera.GetLookAt(), k.lookAt);
  }
  Camera panned;
  panned.Pan(Vec3(1, 2, 3));
  EXPECT_EQ(panned.GetDirection(), Camera().GetDirection());
  // A zoom through the look-at point reverses the direction.
  Camera through;
  through.Zoom(2);
  ExpectNear(through.GetDirection(), Vec3(0, 0, 1));
}

TEST(CameraTest, UpVectorIsStoredAsGiven) {
  Camera camera;
  camera.SetUp(Vec3(0, 2, 0));
  EXPECT_EQ(camera.GetUp(), Vec3(0, 2, 0));
  // The view normalises its own copy.
  EXPECT_EQ(camera.GetLookAtMatrix(), Camera().GetLookAtMatrix());
  // Orbit by an angle then builds a quaternion of norm 2.
  EXPECT_NEAR(camera.OrbitQuaternion(1.0f).norm(), std::sqrt(std::pow(std::cos(0.5), 2) +
                                                             4 * std::pow(std::sin(0.5), 2)),
              1e-6);
}

TEST(CameraTest, OrbitByANonUnitQuaternionIsFatal) {
  auto r = RunInChild([] { Camera().Orbit(quat(2, Vec3(0, 0, 0))); });
  EXPECT_TRUE(r.Aborted());
  // The file name and the message are searched separately, so the text between them is not pinned.
  EXPECT_NE(r.out.find("Camera.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": assertion failed 'AssertClose(q.norm()=2, 1.0=1)'\n"), std::string::npos)
      << r.out;
  // An angle with an up vector that is not a unit vector.
  r = RunInChild([] {
    Camera tilted;
    // An up vector of length 2 scales only the quaternion's vector part: for angle 1 the norm is
    // sqrt(0.770 + 4 * 0.230), about 1.30, well off 1.
    tilted.SetUp(Vec3(0, 2, 0));
    tilted.Orbit(1.0f);
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("assertion failed 'AssertClose(q.norm()="), std::string::npos) << r.out;
  // Within 1e-4 of 1 is accepted.
  Camera camera;
  // The wider tolerance leaves room for scaling by the norm: 1.00005 squared is about 1.0001, off
  // by ten times the default 1e-5.
  camera.Orbit(quat(1.00005f, Vec3(0, 0, 0)));
  ExpectNear(camera.GetPosition(), Vec3(0, 0, 1), 1e-3);
}

}  // namespace
