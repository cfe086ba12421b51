#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "geom/Plane.h"
#include "geom/Quadric.h"
#include "geom/Sphere.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const Vec3 i = Vec3::i, j = Vec3::j, k = Vec3::k, zero = Vec3::zero;

template <typename T>
std::string Text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Counts the evaluations Project makes of another surface.
class Counting : public Implicit {
public:
  explicit Counting(const Implicit& f) : f(f) {}
  float operator()(const Vec3& p) const override {
    ++values;
    return f(p);
  }
  Vec3 Grad(const Vec3& p) const override {
    ++grads;
    return f.Grad(p);
  }
  const Implicit& f;
  mutable int values = 0, grads = 0;
};

TEST(Plane, ValueProjectionAndHalfSpaces) {
  Plane p(Vec3(0, 0, 2), Vec3(0, 0, 2));  // z = 2, normal of length 2
  EXPECT_EQ(p.d, -4);
  EXPECT_EQ(p(Vec3(5, 5, 3)), 2);
  EXPECT_EQ(p.Grad(Vec3(7, 8, 9)), Vec3(0, 0, 2));
  EXPECT_EQ(p.Project(Vec3(1, 2, 7)), Vec3(1, 2, 2));
  EXPECT_TRUE(p.inHalfSpace(Vec3(0, 0, 2.5f)));
  EXPECT_FALSE(p.inHalfSpace(Vec3(0, 0, 2)));  // strictly
  EXPECT_FALSE(Plane(zero, zero).Project(i).x == 1);  // a zero normal: not finite

  EXPECT_EQ(Plane::XYPlane.normal, k);
  EXPECT_EQ(Plane::YZPlane.normal, i);
  EXPECT_EQ(Plane::XZPlane.normal, j);
  EXPECT_EQ(Text(Plane::XYPlane), "0 0 1 -0");
  EXPECT_EQ(Text(Plane(Vec3(0, 0, 0.5f), Vec3(0, 0, 2))), "0 0 2 -1");
}

TEST(Plane, RayIntersection) {
  struct Case {
    Vec3 origin, direction;
    float t;  // GetIntersection
    bool hit;  // Intersects
  } cases[] = {
      {Vec3(0, 0, 5), -k, 5, true},
      {Vec3(0, 0, 5), Vec3(0, 0, -2), 2.5f, true},
      {Vec3(0, 0, 5), k, -5, false},  // behind: reported, but no hit
      {Vec3(0, 0, 5), i, kInf, false},  // parallel
      {Vec3(0, 0, 5), Vec3(1, 0, 1e-8f), kInf, false},
  };
  for (const auto& c : cases) {
    Ray r(c.origin, c.direction);
    SCOPED_TRACE(Text(r));
    EXPECT_EQ(Plane::XYPlane.GetIntersection(r), c.t);
    float t = 123;
    EXPECT_EQ(Plane::XYPlane.Intersects(r, t), c.hit);
    EXPECT_EQ(t, c.t == kInf ? 123 : c.t);  // untouched for a parallel ray
  }
}

TEST(Sphere, ValueGradientAndText) {
  Sphere s(Vec3(1, 0, 0), 2);
  EXPECT_EQ(s(Vec3(4, 0, 0)), 1);
  EXPECT_EQ(s(Vec3(1, 0, 0)), -2);
  EXPECT_EQ(s.Grad(Vec3(1, 5, 0)), j);
  Vec3 g = s.Grad(Vec3(1, 0, 0));
  EXPECT_TRUE(std::isnan(g.x) && std::isnan(g.y) && std::isnan(g.z));
  EXPECT_EQ(Text(Sphere(zero, 1)), "Sphere(Vec3(0, 0, 0), 1)");
  for (int n = 0; n < 20; ++n) {
    Vec3 p = s.RandomSample();
    EXPECT_NEAR((p - s.center).GetLength(), 2, 1e-5);
  }
  EXPECT_EQ(Sphere(i, 0).RandomSample(), i);
}

TEST(Sphere, RayIntersection) {
  struct Case {
    Sphere s;
    Vec3 origin, direction;
    bool hit;
    float t;
  } cases[] = {
      {Sphere(zero, 1), Vec3(-5, 0, 0), i, true, 4},
      {Sphere(zero, 1), Vec3(-5, 2, 0), i, false, 0},
      // From the center the near root is negative: the far one is taken.
      {Sphere(zero, 1), zero, i, true, 1},
      // Grazing (a zero discriminant) misses.
      {Sphere(zero, 1), Vec3(-5, 1, 0), i, false, 0},
      // On the surface: pointing out, only t = 0 (ignored); pointing in, the far side.
      {Sphere(zero, 1), Vec3(-1, 0, 0), -i, false, 0},
      {Sphere(zero, 1), Vec3(-1, 0, 0), i, true, 2},
      // Behind the origin.
      {Sphere(zero, 1), Vec3(5, 0, 0), i, false, 0},
      // Radius 0.1 keeps the fixed threshold: discriminant 4(0.01 - 0.0098) < 0.001.
      {Sphere(zero, 0.1f), Vec3(-5, 0.099f, 0), i, false, 0},
      {Sphere(zero, 0.1f), Vec3(-5, 0, 0), i, true, 4.9f},
      // Rays through the center of small spheres hit them.
      {Sphere(zero, 0.01f), Vec3(-5, 0, 0), i, true, 4.99f},
      {Sphere(Vec3(3, 3, 3), 0.001f), Vec3(3, 3, 0), k, true, 2.999f},
      {Sphere(zero, 0.001f), Vec3(-5, 0, 0), Vec3(0.5f, 0, 0), true, 9.998f},
      // ... and still miss when they pass beside them.
      {Sphere(zero, 0.001f), Vec3(-5, 0.002f, 0), i, false, 0},
  };
  for (const auto& c : cases) {
    Ray r(c.origin, c.direction);
    SCOPED_TRACE(Text(c.s) + " " + Text(r));
    float t = -7;
    EXPECT_EQ(c.s.Intersect(r, &t), c.hit);
    if (c.hit) EXPECT_NEAR(t, c.t, 1e-3);  // float cancellation for tiny spheres
    else EXPECT_EQ(t, -7);  // written on a hit only
  }
}

TEST(Implicit, Projection) {
  Sphere unit(zero, 1);
  // Already on the surface: returned as it is, after one evaluation.
  Counting on(unit);
  EXPECT_EQ(on.Project(Vec3(0, 1.00005f, 0)), Vec3(0, 1.00005f, 0));
  EXPECT_EQ(on.values, 1);
  EXPECT_EQ(on.grads, 0);
  // From (3, 0, 0): eleven steps of five values and four gradients, then the test.
  Counting far(unit);
  Vec3 p = far.Project(Vec3(3, 0, 0));
  EXPECT_LE(std::fabs(unit(p)), 1e-4);
  EXPECT_TRUE(p.IsCloseTo(i));
  EXPECT_EQ(far.values, 11 * 5 + 1);
  EXPECT_EQ(far.grads, 11 * 4);
  // The plane's own projection is orthogonal and exact.
  EXPECT_EQ(Plane::XYPlane.Project(Vec3(1, 2, 3)), Vec3(1, 2, 0));
  // A zero set of one point is approached ever more slowly: no convergence.
  try {
    Quadric(zero).Project(i);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "max iterations exceeded, failed to converge");
  }
  // A NaN value stops the flow where it is.
  Counting nan(unit);
  Vec3 q(NAN, 0, 0);
  EXPECT_TRUE(std::isnan(nan.Project(q).x));
  EXPECT_EQ(nan.values, 1);
}

TEST(Quadric, PlanesAndPoints) {
  Quadric K(Plane(zero, i), 1);
  EXPECT_EQ(K(i), 1.0f);
  EXPECT_EQ(K(j), 0.0f);
  EXPECT_EQ(K(2 * i), 4.0f);
  Vec3 v(9, 9, 9);
  EXPECT_FALSE(K.Optimize(v));
  EXPECT_EQ(v, Vec3(9, 9, 9));  // unchanged

  Quadric sum;
  sum += Quadric(Plane(zero, i), 1);
  sum += Quadric(Plane(zero, j), 1);
  sum += Quadric(Plane(zero, k), 1);
  EXPECT_TRUE(sum.Optimize(v));
  EXPECT_EQ(v, zero);
  EXPECT_EQ(sum.weight, 3);

  Quadric Kp(zero);
  EXPECT_EQ(Kp(zero), 0.0f);
  EXPECT_EQ(Kp(i), 1.0f);
  Kp += Quadric(i);
  EXPECT_EQ(Kp(i), 1.0f);
  EXPECT_EQ(Kp(zero), 1.0f);
  Kp += Quadric(j);
  Kp += Quadric(k);
  EXPECT_EQ(Kp(zero), 3.0f);
  EXPECT_TRUE(Kp.Optimize(v));
  EXPECT_EQ(v, Vec3(.25f, .25f, .25f));

  // The weight is carried, not applied.
  Quadric unitPlane(Plane(Vec3(0, 0, 2), k), 5);
  EXPECT_EQ(unitPlane(Vec3(3, 4, 5)), 9.0f);
  EXPECT_EQ(unitPlane.weight, 5);
}

TEST(Quadric, GradientAndArithmetic) {
  Quadric q = Quadric(Vec3(1, 2, 3)) + Quadric(Plane(Vec3(0, 1, 0), Vec3(1, 1, 0)), 2) * 3.0f;
  EXPECT_EQ(q.weight, 2);  // scaling leaves the weight
  // The gradient is the derivative of the value.
  Vec3 p(0.5f, -1, 2);
  Vec3 g = q.Grad(p);
  for (int a = 0; a < 3; ++a) {
    Vec3 h;
    h[a] = 1e-2f;
    float numeric = (q(p + h) - q(p - h)) / 2e-2f;
    EXPECT_NEAR(g[a], numeric, 1e-2) << a;
  }
  EXPECT_EQ(q.tensor()(0, 1), q.xy);
  EXPECT_EQ(q.tensor()(1, 0), q.xy);
  EXPECT_EQ(q.vector(), Vec3(q.xw, q.yw, q.zw));
  Quadric back = q - Quadric(Vec3(1, 2, 3));
  EXPECT_EQ(back(p), (Quadric(Plane(Vec3(0, 1, 0), Vec3(1, 1, 0)), 2) * 3.0f)(p));
  Quadric copy;
  copy = q;
  EXPECT_EQ(copy(p), q(p));
  EXPECT_EQ(copy.weight, q.weight);
}

}  // namespace

#include "geom/ThinPlateSpline.h"

namespace {

TEST(ThinPlateSpline, InterpolatesItsCenters) {
  Array<Vec3> centers;
  Array<float> values;
  const Vec3 pts[] = {zero, i, j, k, Vec3(1, 1, 1), Vec3(0.5f, 2, -1)};
  const float vals[] = {0, 1, -1, 2, 0.5f, 3};
  for (int n = 0; n < 6; ++n) {
    centers.push_back(pts[n]);
    values.push_back(vals[n]);
  }
  ThinPlateSpline f(centers, values);
  f.solve();
  EXPECT_EQ(f.weights.rows(), 10u);
  EXPECT_EQ(f.weights.cols(), 1u);
  for (int n = 0; n < 6; ++n) EXPECT_NEAR(f(pts[n]), vals[n], 1e-4) << n;
  // The gradient is the derivative of the value, also next to a center.
  for (Vec3 p : {Vec3(0.3f, 0.2f, 0.7f), Vec3(1.01f, 0, 0)}) {
    Vec3 g = f.Grad(p);
    for (int a = 0; a < 3; ++a) {
      Vec3 h;
      h[a] = 1e-3f;
      EXPECT_NEAR(g[a], (f(p + h) - f(p - h)) / 2e-3f, 2e-2) << a;
    }
  }
  // Affine data is reproduced by the affine part alone.
  Array<float> planar;
  for (const Vec3& c : centers) planar.push_back(2 * c.x - c.y + 3);
  ThinPlateSpline g(centers, planar);
  g.solve();
  EXPECT_NEAR(g(Vec3(5, 5, 5)), 8, 1e-3);
  EXPECT_TRUE(g.Grad(Vec3(-3, 2, 1)).IsCloseTo(Vec3(2, -1, 0)));
}

TEST(ThinPlateSpline, Failures) {
  ThinPlateSpline none;
  EXPECT_THROW(none.solve(), std::runtime_error);  // no centers: singular
  Array<Vec3> centers;
  centers.push_back(zero);
  Array<float> noValues;
  ThinPlateSpline missing(centers, noValues);
  EXPECT_DEATH(missing.solve(), "invalid array index");
  ThinPlateSpline unsolved(centers, noValues);
  EXPECT_DEATH(unsolved(zero), "i < _rows \\* _cols");
}

}  // namespace
