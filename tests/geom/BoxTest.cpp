#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "geom/Box.h"
#include "geom/Interval.h"
#include "geom/Plane.h"
#include "geom/Ray.h"
#include "geom/Sphere.h"
#include "geom/Triangle.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const Vec3 i = Vec3::i, j = Vec3::j, k = Vec3::k, zero = Vec3::zero;
const Box unit(Vec3(-1, -1, -1), Vec3(1, 1, 1));

template <typename T>
std::string Text(const T& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(Ray, DerivesInverseDirectionAndSigns) {
  struct Case {
    Vec3 direction;
    Vec3 inv;
    int sign[3];
  } cases[] = {
      {i, {1, kInf, kInf}, {0, 0, 0}},
      {Vec3(-2, -0.0f, 4), {-0.5f, -kInf, 0.25f}, {1, 1, 0}},
      {Vec3(NAN, 1, -1), {NAN, 1, -1}, {0, 0, 1}},
  };
  for (const auto& c : cases) {
    Ray r(Vec3(1, 2, 3), c.direction);
    SCOPED_TRACE(Text(r));
    for (int a = 0; a < 3; ++a) {
      EXPECT_TRUE(Same(r.inv_direction[a], c.inv[a])) << a;
      EXPECT_EQ(r.sign[a], c.sign[a]) << a;
    }
  }
  Ray r(zero, i);
  EXPECT_EQ(r.value(2), Vec3(2, 0, 0));
  EXPECT_EQ(Text(r), "Ray(Vec3(0, 0, 0), Vec3(1, 0, 0))");
}

// The slab test over the default range, with rays through, out of, away
// from and along the faces of the unit box.
TEST(Box, RaySlabTest) {
  struct Case {
    Vec3 origin, direction;
    bool hit;
  } cases[] = {
      // Origin inside, every axis direction.
      {zero, i, true}, {zero, j, true}, {zero, k, true},
      {zero, -i, true}, {zero, -j, true}, {zero, -k, true},
      // Outside, pointing at the box; inside pointing out; outside pointing away.
      {2 * i, -i, true}, {2 * j, -j, true}, {2 * k, -k, true},
      {.5 * i, i, true}, {.5 * j, j, true}, {.5 * k, k, true},
      {1.5 * i, -i, true}, {1.5 * j, -j, true}, {1.5 * k, -k, true},
      {2 * i, i, false}, {2 * j, j, false}, {2 * k, k, false},
      // On a face, pointing out (exit parameter 0) or in.
      {i, i, false}, {i, -i, true}, {-j, -j, false}, {-j, j, true},
      // Parallel to a slab: inside it, outside it.
      {Vec3(-5, 0.5f, 0.5f), i, true}, {Vec3(-5, 1.5f, 0), i, false},
      {Vec3(0, -5, 2), j, false}, {Vec3(0.5f, -5, -0.5f), Vec3(-0.0f, 1, 0), true},
      // Origin exactly in a face plane, moving along it: y and z faces hit,
      // x faces miss, for either sign of the zero.
      {Vec3(0, 1, 0), i, true}, {Vec3(0, -1, 0), Vec3(1, -0.0f, 0), true},
      {Vec3(0, 0, 1), j, true}, {Vec3(0, 0, -1), Vec3(0, 1, -0.0f), true},
      {Vec3(1, 0, 0), j, false}, {Vec3(-1, 0, 0), j, false},
      {Vec3(1, 0, 0), Vec3(-0.0f, 1, 0), false}, {Vec3(-1, 0, 0), Vec3(-0.0f, 1, 0), false},
      // Zero direction: inside hits, outside misses.
      {zero, zero, true}, {3 * i, zero, false},
      // Entered at parameter 10000: beyond the default range.
      {Vec3(-2, 0, 0), Vec3(0.0001f, 0, 0), false},
      {Vec3(-2, 0, 0), Vec3(0.001f, 0, 0), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unit.Intersects(Ray(c.origin, c.direction)), c.hit)
        << Text(Ray(c.origin, c.direction));
}

TEST(Box, RayEntryAndExit) {
  struct Case {
    Vec3 origin, direction;
    bool result;
    bool written;
    float tnear, tfar;
  } cases[] = {
      {zero, i, true, true, -1, 1},
      {Vec3(-3, 0, 0), i, true, true, 2, 4},
      {Vec3(0, 0, 5), Vec3(0, 0, -2), true, true, 2, 3},
      // Box behind the origin: written, but false.
      {Vec3(3, 0, 0), i, false, true, -4, -2},
      // Missed slabs: nothing written.
      {Vec3(3, 3, 0), i, false, false, 0, 0},
      // No upper limit on the parameters.
      {Vec3(-2, 0, 0), Vec3(0.0001f, 0, 0), true, true, 10000, 30000},
      // In the face plane x = min.x with +0 (and x = max.x with -0): a NaN
      // entry and true; the other two pairings are refused.
      {Vec3(-1, 0, 0), j, true, true, NAN, 1},
      {Vec3(1, 0, 0), Vec3(-0.0f, 1, 0), true, true, NAN, 1},
      {Vec3(1, 0, 0), j, false, true, -1, NAN},
      // The y face agrees with the plain test.
      {Vec3(0, 1, 0), i, true, true, -1, 1},
  };
  for (const auto& c : cases) {
    Ray r(c.origin, c.direction);
    SCOPED_TRACE(Text(r));
    Interval ival;
    EXPECT_EQ(unit.Intersects(r, &ival), c.result);
    if (c.written) {
      EXPECT_TRUE(Same(ival.a, c.tnear)) << ival.a;
      EXPECT_TRUE(Same(ival.b, c.tfar)) << ival.b;
    } else {
      EXPECT_EQ(ival, Interval());
    }
  }
}

TEST(Box, UnionIntersectionAndContainment) {
  Box empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(Box(i, i).IsEmpty());  // a point
  EXPECT_FALSE(Box(zero, Vec3(1, 0, 1)).IsEmpty());  // flat
  EXPECT_EQ(unit.Add(Box()), unit);
  EXPECT_EQ(Box().Add(unit), unit);
  EXPECT_TRUE(Box().Add(Box()).IsEmpty());
  // An inverted (empty) b on any axis leaves the box as it is.
  EXPECT_EQ(unit.Add(Box(Vec3(5, 5, 5), Vec3(6, 6, 4))), unit);
  EXPECT_EQ(unit.Add(Box(Vec3(0, 0, 0), Vec3(3, 0.5f, 0.5f))),
            Box(Vec3(-1, -1, -1), Vec3(3, 1, 1)));
  Box grown;
  EXPECT_EQ(grown.Extend(Vec3(1, 2, 3)), Box(Vec3(1, 2, 3), Vec3(1, 2, 3)));
  EXPECT_EQ(grown.Extend(Vec3(-1, 5, 0)), Box(Vec3(-1, 2, 0), Vec3(1, 5, 3)));

  EXPECT_EQ(unit.IntersectWith(Box(zero, Vec3(2, 2, 2))), Box(zero, Vec3(1, 1, 1)));
  EXPECT_TRUE(unit.IntersectWith(Box(Vec3(0, 2, 2), Vec3(3, 3, 3))).IsEmpty());
  EXPECT_TRUE(Box().IntersectWith(unit).IsEmpty());
  EXPECT_TRUE(unit.IntersectWith(Box()).IsEmpty());
  // Sharing a face: they intersect, and the overlap is flat but not empty.
  Box right(Vec3(1, -1, -1), Vec3(3, 1, 1));
  EXPECT_TRUE(unit.Intersects(right));
  EXPECT_EQ(unit.IntersectWith(right), Box(Vec3(1, -1, -1), Vec3(1, 1, 1)));
  EXPECT_FALSE(unit.Intersects(Box(Vec3(1.5f, 0, 0), Vec3(2, 1, 1))));
  EXPECT_TRUE(unit.Contains(unit));
  EXPECT_TRUE(unit.Contains(Box(zero, i)));
  EXPECT_FALSE(unit.Contains(right));
}

// NaN handling follows the literal "smaller of" and "larger of" rules: the
// second operand survives a NaN. In the union that is this box's corner, so
// a NaN in b.min is dropped while a NaN in this box is kept.
TEST(Box, NaNSurvivesAsTheRulesSay) {
  Box nanMin(Vec3(NAN, 0, 0), Vec3(1, 1, 1));
  Box sum = unit.Add(Box(Vec3(NAN, -2, -2), Vec3(0, 0, 0)));
  EXPECT_EQ(sum, Box(Vec3(-1, -2, -2), Vec3(1, 1, 1)));
  EXPECT_TRUE(std::isnan(nanMin.Add(unit).min.x));
  // The overlap of an axis with NaN ends is empty on that axis.
  EXPECT_TRUE(unit.IntersectWith(nanMin).IsEmpty());
  EXPECT_EQ(LargerOf(NAN, 1), 1);
  EXPECT_TRUE(std::isnan(LargerOf(1, NAN)));
  EXPECT_EQ(SmallerOf(NAN, 1), 1);
  EXPECT_TRUE(std::isnan(SmallerOf(1, NAN)));
}

TEST(Box, BoundTransform) {
  Mat4 I = Mat4::Identity();
  EXPECT_EQ(unit.BoundTransform(I), unit);
  Mat4 t = I;
  t(0, 3) = 1;
  EXPECT_EQ(unit.BoundTransform(t), Box(Vec3(0, -1, -1), Vec3(2, 1, 1)));
  Mat4 s = I;
  s(0, 0) = s(1, 1) = s(2, 2) = 0.5f;
  EXPECT_EQ(unit.BoundTransform(s), Box(Vec3(-.5f, -.5f, -.5f), Vec3(.5f, .5f, .5f)));
  // A quarter turn about z swaps the extents of x and y.
  Mat4 rz = I;
  rz(0, 0) = 0, rz(0, 1) = -1, rz(1, 0) = 1, rz(1, 1) = 0;
  Box flat(Vec3(0, 0, 0), Vec3(2, 1, 1));
  EXPECT_EQ(flat.BoundTransform(rz), Box(Vec3(-1, 0, 0), Vec3(0, 2, 1)));
  // Perspective divide: w = 2 halves everything.
  Mat4 w = I;
  w(3, 3) = 2;
  EXPECT_EQ(unit.BoundTransform(w), Box(Vec3(-.5f, -.5f, -.5f), Vec3(.5f, .5f, .5f)));
  // The empty box stays empty (every corner coordinate is NaN or -infinity).
  EXPECT_EQ(Box().BoundTransform(t), Box());
  EXPECT_EQ(Box().BoundTransform(rz), Box());
}

TEST(Box, MoveInside) {
  Box bounds(Vec3(1, 1, 1), Vec3(5, 5, 5));
  struct Case {
    float lo, hi, offset;
  } cases[] = {{0, 2, 1}, {4, 6, -1}, {0, 10, -4}, {2, 3, 0}, {1, 5, 0}};
  for (const auto& c : cases) {
    Box b(Vec3(c.lo, 2, 2), Vec3(c.hi, 3, 3));
    EXPECT_EQ(b.MoveInside(bounds), Vec3(c.offset, 0, 0)) << c.lo << " " << c.hi;
  }
}

TEST(Box, HalfSpace) {
  EXPECT_TRUE(unit.intersectHalfSpace(Plane(Vec3(0.5f, 0, 0), i)));
  EXPECT_TRUE(unit.intersectHalfSpace(Plane(Vec3(0.99f, 0, 0), i)));
  // Touching the plane from the negative side with a face: outside.
  EXPECT_FALSE(unit.intersectHalfSpace(Plane(Vec3(1, 0, 0), i)));
  EXPECT_FALSE(unit.intersectHalfSpace(Plane(Vec3(0, -1, 0), -j)));
  EXPECT_TRUE(unit.intersectHalfSpace(Plane(Vec3(0, -0.9f, 0), -j)));
}

TEST(Box, CornersEdgesAndOctants) {
  EXPECT_EQ(unit.GetCorner(0), Vec3(-1, -1, -1));
  EXPECT_EQ(unit.GetCorner(7), Vec3(1, 1, 1));
  EXPECT_EQ(unit.GetCorner(4), Vec3(1, -1, -1));
  EXPECT_EQ(unit.GetCorner(1), Vec3(-1, -1, 1));
  EXPECT_EQ(unit.octant(0), Box(Vec3(-1, -1, -1), zero));
  EXPECT_EQ(unit.octant(7), Box(zero, Vec3(1, 1, 1)));
  EXPECT_EQ(unit.octant(2), Box(Vec3(-1, 0, -1), Vec3(0, 1, 0)));
  auto e0 = unit.GetEdge(0);
  EXPECT_EQ(e0.first, Vec3(-1, -1, -1));
  EXPECT_EQ(e0.second, Vec3(-1, -1, 1));
  // Every edge joins two corners that differ on exactly one axis.
  for (unsigned long e = 0; e < 12; ++e) {
    auto [p, q] = unit.GetEdge(e);
    int differing = (p.x != q.x) + (p.y != q.y) + (p.z != q.z);
    EXPECT_EQ(differing, 1) << e;
  }
  // The default box's corners: NaN where the factor is 0, -infinity where 1.
  Vec3 c = Box().GetCorner(3);
  EXPECT_TRUE(std::isnan(c.x));
  EXPECT_EQ(c.y, -kInf);
  EXPECT_EQ(c.z, -kInf);
  EXPECT_EQ(unit.GetWidth(), 2.0);
  EXPECT_EQ(Box(zero, Vec3(1, 2, 3)).center(), Vec3(.5f, 1, 1.5f));
  EXPECT_EQ(Box(zero, Vec3(1, 2, 3)).size(), Vec3(1, 2, 3));
}

TEST(BoxDeathTest, IndexPreconditions) {
  EXPECT_DEATH(unit.GetCorner(8), "i<8");
  EXPECT_DEATH(unit.octant(8), "i<8");
  EXPECT_DEATH(unit.GetEdge(12), "i<12");
}

TEST(Box, TextForms) {
  EXPECT_EQ(Text(unit), "Box(Vec3(-1, -1, -1), Vec3(1, 1, 1))");
  EXPECT_EQ(Text(Interval(1, 2)), "[1, 2]");
  EXPECT_EQ(Interval::RealLine, Interval(-kInf, kInf));
  EXPECT_EQ(Interval(), Interval(3.4028235e38f, -3.4028235e38f));
  EXPECT_EQ(Sphere(Vec3(1, 2, 3), 0.5f).box(), Box(Vec3(.5f, 1.5f, 2.5f), Vec3(1.5f, 2.5f, 3.5f)));
}

TEST(Box, TriangleOverlap) {
  struct Case {
    Triangle t;
    bool overlaps;
  } cases[] = {
      {Triangle(zero, i, j), true},
      {Triangle(Vec3(2, 2, 2), Vec3(3, 2, 2), Vec3(2, 3, 3)), false},
      // One vertex inside, two far outside; only the third vertex inside.
      {Triangle(zero, Vec3(10, 10, 0), Vec3(10, -10, 5)), true},
      {Triangle(Vec3(10, 10, 0), Vec3(10, -10, 5), Vec3(0.5f, 0.5f, 0.5f)), true},
      // Cutting through the box with every vertex outside.
      {Triangle(Vec3(-5, -5, 0), Vec3(5, -5, 0), Vec3(0, 5, 0)), true},
      // Plane clear of the box, but its bounds overlap it.
      {Triangle(Vec3(4, 0, 0), Vec3(0, 4, 0), Vec3(0, 0, 4)), false},
      // ... and touching the corner (1, 1, 1) with the plane.
      {Triangle(Vec3(3, 0, 0), Vec3(0, 3, 0), Vec3(0, 0, 3)), true},
      // Separated only by a cross axis: bounds and plane both meet the box.
      {Triangle(Vec3(0.5f, 2, 0), Vec3(2, 0.5f, 0), Vec3(2, 2, 0)), false},
      // Touching a face counts.
      {Triangle(Vec3(1, 0, 0), Vec3(3, 1, 0), Vec3(3, -1, 0)), true},
  };
  for (const auto& c : cases) EXPECT_EQ(unit.Intersects(c.t), c.overlaps) << Text(c.t);
  EXPECT_TRUE(unit.Contains(Triangle(zero, i, j)));
  EXPECT_TRUE(unit.Contains(Triangle(-i, i, Vec3(1, 1, 1))));  // equal bounds
  EXPECT_FALSE(unit.Contains(Triangle(zero, 2 * i, j)));
}

}  // namespace
