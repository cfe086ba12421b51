#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "geom/Line.h"
#include "geom/Line2.h"
#include "geom/LineSegment.h"
#include "geom/Plane.h"
#include "geom/Sphere.h"
#include "geom/Triangle.h"

namespace {

const Vec3 i = Vec3::i, j = Vec3::j, k = Vec3::k, zero = Vec3::zero;

template <typename T>
std::string Text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

TEST(Line, ClosestPointsAndDistances) {
  Line x(zero, i), skew(Vec3(3, 2, 0), Vec3(0, 0, 4));  // meets z at (3, 2, t)
  EXPECT_EQ(x.FindClosestPoint(Vec3(2, 5, 5)), 2);
  EXPECT_EQ(Line(zero, 2 * i).FindClosestPoint(Vec3(2, 5, 5)), 1);  // in units of the direction
  EXPECT_EQ(x.MinDistanceSquared(Vec3(7, 3, 4)), 25);
  EXPECT_EQ(Line(i, zero).MinDistanceSquared(Vec3(1, 3, 4)), 25);  // zero direction
  EXPECT_TRUE(std::isnan(Line(i, zero).FindClosestPoint(j)));

  float t0 = 99, t1 = 99;
  ASSERT_TRUE(Line::FindClosestPoints(x, skew, &t0, &t1));
  EXPECT_FLOAT_EQ(t0, 3);
  EXPECT_FLOAT_EQ(t1, 0);
  EXPECT_FLOAT_EQ(Line::MinDistanceSquared(x, skew), 4);
  // Parallel lines, a line with itself, a zero direction: false, outputs untouched.
  for (const Line& other : {Line(j, 2 * i), x, Line(j, zero), Line(j, Vec3(1e-5f, 0, 0))}) {
    t0 = t1 = 99;
    EXPECT_FALSE(Line::FindClosestPoints(x, other, &t0, &t1)) << Text(other);
    EXPECT_EQ(t0, 99);
    EXPECT_EQ(t1, 99);
  }
  EXPECT_EQ(Line::MinDistanceSquared(x, Line(Vec3(5, 3, 4), -i)), 25);  // parallel

  // Against a ray: a closest point behind the ray's origin is replaced by
  // the ray's origin itself.
  ASSERT_TRUE(Line::FindClosestPoints(x, Ray(Vec3(3, 2, 1), k), &t0, &t1));
  EXPECT_FLOAT_EQ(t0, 3);
  EXPECT_EQ(t1, 0);
  ASSERT_TRUE(Line::FindClosestPoints(x, Ray(Vec3(3, 2, -1), k), &t0, &t1));
  EXPECT_FLOAT_EQ(t1, 1);
  EXPECT_EQ(Text(x), "Line(Vec3(0, 0, 0) -> Vec3(1, 0, 0))");
}

TEST(LineSegment, ClosestPoints) {
  struct Case {
    LineSegment s0, s1;
    bool found;
    float t0, t1, distanceSquared;
  } cases[] = {
      // The supporting lines meet outside s0: its end b against s1's middle.
      {{zero, i}, {Vec3(2, -1, 0), Vec3(2, 1, 0)}, true, 1, 0.5f, 1},
      // End a of s0 against the interior of s1.
      {{j, 2 * j}, {Vec3(-10, 0, 0), Vec3(10, 0, 0)}, true, 0, 0.5f, 1},
      // Crossing at interior points.
      {{Vec3(-1, 0, 0), Vec3(1, 0, 0)}, {Vec3(0, -1, 0), Vec3(0, 3, 0)}, true, 0.5f, 0.25f, 0},
      // Skew, closest inside both.
      {{Vec3(-1, 0, 0), Vec3(1, 0, 0)}, {Vec3(0, -1, 2), Vec3(0, 1, 2)}, true, 0.5f, 0.5f, 4},
      // End to end.
      {{zero, i}, {Vec3(2, 1, 0), Vec3(3, 2, 0)}, true, 1, 0, 2},
      // Parallel: no pair, but a distance.
      {{zero, i}, {Vec3(-5, 1, 0), Vec3(5, 1, 0)}, false, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.s0) + " " + Text(c.s1));
    float t0 = 99, t1 = 99;
    EXPECT_EQ(LineSegment::FindClosestPoints(c.s0, c.s1, &t0, &t1), c.found);
    if (c.found) {
      EXPECT_FLOAT_EQ(t0, c.t0);
      EXPECT_FLOAT_EQ(t1, c.t1);
    } else {
      EXPECT_EQ(t0, 99);
    }
    EXPECT_NEAR(LineSegment::MinDistanceSquared(c.s0, c.s1), c.distanceSquared, 1e-6);
  }
}

TEST(LineSegment, PointsAndRays) {
  LineSegment s(Vec3(1, 0, 0), Vec3(3, 0, 0));
  EXPECT_EQ(s.FindClosestPoint(Vec3(9, 1, 0)), 1);
  EXPECT_EQ(s.FindClosestPoint(Vec3(-9, 1, 0)), 0);
  EXPECT_EQ(s.FindClosestPoint(Vec3(2.5f, 7, 0)), 0.75f);
  EXPECT_EQ(s.GetPoint(2), Vec3(5, 0, 0));
  EXPECT_EQ(s.MinDistanceSquared(Vec3(5, 1, 0)), 5);
  EXPECT_EQ(s.MinDistanceSquared(Vec3(2, 1, 0)), 1);
  // Against a ray, each parameter is limited on its own.
  float t0, t1;
  ASSERT_TRUE(LineSegment::FindClosestPoints(s, Ray(Vec3(5, 2, 1), -k), &t0, &t1));
  EXPECT_EQ(t0, 1);
  EXPECT_FLOAT_EQ(t1, 1);
  ASSERT_TRUE(LineSegment::FindClosestPoints(s, Ray(Vec3(2, 2, 1), k), &t0, &t1));
  EXPECT_FLOAT_EQ(t0, 0.5f);
  EXPECT_EQ(t1, 0);
  EXPECT_FALSE(LineSegment::FindClosestPoints(s, Ray(j, i), &t0, &t1));
  EXPECT_EQ(Text(LineSegment(zero, i)), "LineSegment(Vec3(0, 0, 0), Vec3(1, 0, 0))");
}

TEST(Line2, Intersect) {
  Line2 xAxis(Vec2(0, 0), Vec2(1, 0)), yAxis(Vec2(0, 0), Vec2(0, 1));
  struct Case {
    Line2 a, b;
    bool result;
    Vec2 t;
  } cases[] = {
      {xAxis, yAxis, true, {0, 0}},
      {xAxis, Line2(Vec2(1, 0), Vec2(0, 1)), true, {1, 0}},
      {xAxis, Line2(Vec2(0, 1), Vec2(1, 0)), false, {0, 0}},  // parallel
      {Line2(Vec2(1, 0), Vec2(0, 1)), Line2(Vec2(0.5f, 0.5f), Vec2(1, 0)), true, {.5f, .5f}},
      {Line2(Vec2(0, 0), Vec2(2, 2)), Line2(Vec2(4, 0), Vec2(-1, 1)), true, {1, 2}},
  };
  for (const auto& c : cases) {
    Vec2 t(7, 7);
    EXPECT_EQ(c.a.Intersect(c.b, &t), c.result) << Text(c.a) << Text(c.b);
    EXPECT_EQ(t, c.t) << Text(c.a) << Text(c.b);
  }
}

TEST(Line2, PointInPolygon) {
  // A triangle with a vertex at (2, 1): rays from points level with it pass
  // through that vertex, which must count once (or not at all), never twice.
  const Vec2 tri[] = {{0, 0}, {2, 1}, {0, 2}};
  // A diamond whose left and right vertices lie on the line y = 0.
  const Vec2 diamond[] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
  struct Case {
    const Vec2* poly;
    Vec2 p;
    bool inside;
  } cases[] = {
      {tri, {1, 1}, true},   {tri, {-1, 1}, false}, {tri, {3, 1}, false},
      {tri, {0.5f, 0.5f}, true}, {tri, {1, 1.9f}, false},
      {diamond, {0, 0}, true}, {diamond, {-2, 0}, false}, {diamond, {0.5f, 0}, true},
      {diamond, {2, 0}, false}, {diamond, {-0.5f, 0}, true}, {diamond, {0, 1}, false},
  };
  for (const auto& c : cases) {
    size_t n = c.poly == tri ? 3 : 4;
    EXPECT_EQ(PointInPolygon(c.poly, n, c.p), c.inside) << Text(c.p);
  }
  // A horizontal edge never counts.
  EXPECT_FALSE(Line2::CrossesRightward(Vec2(1, 0), Vec2(3, 0), Vec2(0, 0)));
}

TEST(Triangle, RayHitsAndMisses) {
  Triangle tri(-i, i, j);
  struct Case {
    Vec3 origin, direction;
    bool hit;
    Vec3 p;
    float t;
  } cases[] = {
      {.5 * k, -k, true, zero, .5f},
      {.5 * k + .5 * i, -k, true, .5 * i, .5f},
      {-.5 * k, k, true, zero, .5f},  // no back-face culling
      {2 * i, i, false},                // in the plane
      {2 * j, j, false},
      {2 * k, k, false},                // behind: t = -2
      {zero, k, false},                 // t = 0 is refused
      {Vec3(0.9f, 0.9f, 1), -k, false}, // beside the triangle
      {Vec3(0, 0.5f, -3), Vec3(0, 0, 2), true, Vec3(0, 0.5f, 0), 1.5f},
  };
  for (const auto& c : cases) {
    Ray r(c.origin, c.direction);
    SCOPED_TRACE(Text(r));
    Vec3 p(7, 7, 7);
    float t = 7;
    EXPECT_EQ(tri.intersect(r, p, t), c.hit);
    EXPECT_EQ(tri.intersect(r), c.hit);
    float t2;
    EXPECT_EQ(tri.Intersect(r, &t2), c.hit);
    if (c.hit) {
      EXPECT_EQ(p, c.p);
      EXPECT_EQ(t, c.t);
      EXPECT_EQ(t2, c.t);
    } else {
      EXPECT_EQ(p, Vec3(7, 7, 7));  // p only on acceptance
    }
  }
  // t is reported for a refused hit behind the origin.
  Vec3 p;
  float t = 7;
  EXPECT_FALSE(tri.intersect(Ray(2 * k, k), p, t));
  EXPECT_EQ(t, -2);
  // Barycentrics: u weighs b, v weighs c.
  float u, v;
  ASSERT_TRUE(tri.intersect(Ray(Vec3(0, 0.5f, 1), -k), u, v, t));
  EXPECT_FLOAT_EQ(u, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.5f);
  // Collinear vertices are never hit.
  Triangle flat(zero, i, 2 * i);
  for (const Ray& r : {Ray(Vec3(0.5f, 0, 1), -k), Ray(Vec3(0.5f, 1, 0), -j), Ray(Vec3(-1, 0, 0), i)})
    EXPECT_FALSE(flat.intersect(r)) << Text(r);
}

TEST(Triangle, DerivedQuantities) {
  Triangle tri(-i, i, j);
  EXPECT_EQ(tri.normal(), Vec3(0, 0, -2));
  EXPECT_EQ(tri.area(), 1);
  Plane p = tri.plane();
  EXPECT_EQ(p.normal, Vec3(0, 0, -2));
  EXPECT_EQ(p.d, 0);
  EXPECT_EQ(Triangle(Vec3(1, 1, 1), Vec3(2, 1, 1), Vec3(1, 2, 1)).plane().d, 1);
  EXPECT_EQ(tri.box(), Box(Vec3(-1, 0, 0), Vec3(1, 1, 0)));
  EXPECT_EQ(Text(Triangle(Vec3(-1, 0, 0), i, j)), "Triangle(Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))");

  Triangle t0, t1, t2, t3;
  Triangle big(zero, 2 * i, 2 * j);
  big.subdivide(t0, t1, t2, t3);
  EXPECT_EQ(Text(t0), Text(Triangle(zero, i, j)));
  EXPECT_EQ(Text(t1), Text(Triangle(2 * i, i + j, i)));
  EXPECT_EQ(Text(t2), Text(Triangle(2 * j, j, i + j)));
  EXPECT_EQ(Text(t3), Text(Triangle(i, i + j, j)));
  EXPECT_EQ(t0.area() + t1.area() + t2.area() + t3.area(), big.area());

  // The mean of a linear function over the symmetric grid is its value at
  // the centroid: the integral is exact.
  Plane linear(Vec3(1, 0, 0), 0);  // f = x
  Triangle tri2(zero, Vec3(3, 0, 0), Vec3(0, 3, 0));
  EXPECT_NEAR(tri2.integrate(linear, 6), 4.5f * 1.0f, 1e-4);
  EXPECT_EQ(tri2.integrate(linear, 0), 0);
}

TEST(Triangle, Contours) {
  Plane height(k, 0);  // f = z
  Triangle tri(Vec3(0, 0, 0), Vec3(2, 0, 2), Vec3(0, 2, 2));
  LineSegment s(i, i);
  ASSERT_TRUE(tri.GetContour(height, &s, 1));
  EXPECT_EQ(s.a, Vec3(1, 0, 1));  // on a->b
  EXPECT_EQ(s.b, Vec3(0, 1, 1));  // on c->a
  // All on one side: false and two zero points.
  s = LineSegment(i, i);
  EXPECT_FALSE(tri.GetContour(height, &s, 5));
  EXPECT_EQ(s.a, zero);
  EXPECT_EQ(s.b, zero);
  // Through a vertex: a vertex on the level counts as above it, so it is
  // found from the edge to a vertex below, at that vertex itself.
  Triangle through(Vec3(0, 0, 1), Vec3(2, 0, 0), Vec3(0, 2, 2));
  ASSERT_TRUE(through.GetContour(height, &s, 1));
  EXPECT_EQ(s.a, Vec3(0, 0, 1));
  EXPECT_EQ(s.b, Vec3(1, 1, 1));
  // A contour of a curved function.
  Sphere ball(zero, 1);
  ASSERT_TRUE(Triangle(zero, 2 * i, 2 * j).GetContour(ball, &s, 0));
  EXPECT_EQ(s.a, i);
  EXPECT_EQ(s.b, j);
}

}  // namespace

namespace {

// An edge too short for a pivot tolerance still counts when it straddles
// the line.
TEST(Line2, ShortEdgesStillCross) {
  const Vec2 sliver[] = {{0, 0}, {4, 0}, {4, 1e-8f}, {0, 2e-8f}};
  EXPECT_TRUE(PointInPolygon(sliver, 4, Vec2(2, 5e-9f)));
  EXPECT_FALSE(PointInPolygon(sliver, 4, Vec2(5, 5e-9f)));
}

}  // namespace
