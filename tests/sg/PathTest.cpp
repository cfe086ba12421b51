/*
 * Holds a path to exact float recipes for its curves and arcs, then follows its points into hit
 * tests, fills, ray casts, stroke areas and the copy a drawing thread reads. The recipes and
 * outline builders at the top are shared, so a change to one shifts what several tests expect.
 * EXPECT_EQ is used where the arithmetic must agree to the last bit, EXPECT_NEAR where rounding
 * blurs a known position. Tests of the drawing side open a RenderScope on another thread, and
 * appended points show there after the root's Commit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "StrokeAreas.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/PathFill.h"
#include "sg/PathTessellator.h"

namespace {

// ---- The float recipes, written out from their definitions ----

Vec2 CubicAt(const Vec2& p0, const Vec2& c1, const Vec2& c2, const Vec2& p3, float t) {
  // The casts and the nesting of the sums are part of the recipe. Weights are worked out in double
  // and rounded to float, but t * t is multiplied in float first, and float addition is not
  // associative, so a tidier form could differ in the last bit and fail EXPECT_EQ.
  double s = 1.0 - double(t);
  float w0 = float(s * s * s), w1 = float(double(t) * (s * s)), w2 = float(double(t * t) * s);
  float w3 = t * t * t;
  auto one = [&](float a, float b, float c, float d) { return d * w3 + (3 * c * w2 + (a * w0 + 3 * b * w1)); };
  return Vec2(one(p0.x, c1.x, c2.x, p3.x), one(p0.y, c1.y, c2.y, p3.y));
}

Vec2 QuadraticAt(const Vec2& p0, const Vec2& c, const Vec2& p2, float t) {
  double s = 1.0 - double(t);
  float w0 = float(s * s), w1 = float(double(t) * s);
  auto one = [&](float a, float b, float d) { return d * (t * t) + (a * w0 + 2 * b * w1); };
  return Vec2(one(p0.x, c.x, p2.x), one(p0.y, c.y, p2.y));
}

// Finds point i by multiplying the rounded step by i, not by adding the step repeatedly, so errors
// do not build up along the arc. A half circle in 10 steps has a step of about 0.314, and i = 5
// lands near a quarter turn.
Vec2 ArcAt(const Vec2& c, float r, float a0, float a1, unsigned long steps, unsigned long i) {
  float step = float(double(a1 - a0) / double(steps));
  float angle = float(i) * step + a0;
  return Vec2(float(std::cos(double(angle))) * r + c.x, float(std::sin(double(angle))) * r + c.y);
}

std::shared_ptr<SgPath> PathThrough(std::initializer_list<Vec2> points) {
  std::shared_ptr<SgPath> path = SgPath::New();
  for (const Vec2& p : points) path->LineTo(p);
  return path;
}

using Segment = SgPath::Segment;

TEST(SgPath, CurvesAppendOneHundredExactPoints) {
  const Vec2 p0(1, 2), c1(3, 7), c2(8, -4), end(10, 1);
  std::shared_ptr<SgPath> path = PathThrough({p0});
  path->CurveTo(c1, c2, end);
  const Array<Vec2>& points = path->GetPoints();
  ASSERT_EQ(points.size(), 101u);
  // The start keeps index 0 and is not repeated; the curve adds t = 0.01 to 1 as indices 1 to 100.
  // In float 100 * 0.01f rounds to exactly 1, so the last point is the end itself.
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(points[i], CubicAt(p0, c1, c2, end, float(i) * 0.01f)) << i;
  EXPECT_EQ(points.back(), end);
  // In float 50 * 0.01f rounds to 0.5, where the weights are 1, 3, 3 and 1 eighths, giving (5.5,
  // 1.5). This check does not go through CubicAt, so a mistake shared by recipe and path would
  // show.
  EXPECT_EQ(points[50], Vec2((1 + 9 + 24 + 10) / 8.0f, (2 + 21 - 12 + 1) / 8.0f));
  // The cubic counts 3 because its start is already the last point of the run before it: two
  // control points and the end are new. The counts add up to the 4 control points checked next.
  EXPECT_EQ(path->GetSegments(), (Array<Segment>{{Segment::Polyline, 1}, {Segment::Cubic, 3}}));
  EXPECT_EQ(path->GetControlPoints(), (Array<Vec2>{p0, c1, c2, end}));

  // The quadratic flattens the same way and records neither segment nor
  // control points.
  path->QuadraticCurveTo(Vec2(0, 0), Vec2(-5, 5));
  ASSERT_EQ(path->GetPoints().size(), 201u);
  for (int i = 1; i <= 100; ++i)
    EXPECT_EQ(path->GetPoints()[100 + i], QuadraticAt(end, Vec2(0, 0), Vec2(-5, 5), float(i) * 0.01f)) << i;
  EXPECT_EQ(path->GetSegments().size(), 2u);
  EXPECT_EQ(path->GetControlPoints().size(), 4u);

  // A curve's start may be a point of the path's own array.
  path->CurveTo(path->GetPoints()[0], path->GetPoints()[1], path->GetPoints()[2]);
  // The arguments refer into the array that CurveTo grows, so their values must be taken before
  // the storage moves, or the curve would be worked out from freed memory.
  EXPECT_EQ(path->GetPoints().back(), Vec2(path->GetPoints()[2]));
}

TEST(SgPath, SegmentsMergePolylineRuns) {
  std::shared_ptr<SgPath> path = PathThrough({Vec2(0, 0), Vec2(4, 0), Vec2(4, 4)});
  EXPECT_EQ(path->GetSegments(), (Array<Segment>{{Segment::Polyline, 3}}));
  EXPECT_EQ(path->GetControlPoints().size(), 3u);
  path->AppendPolyline({Vec2(5, 5), Vec2(6, 6)});
  EXPECT_EQ(path->GetSegments(), (Array<Segment>{{Segment::Polyline, 5}}));
  path->CurveTo(Vec2(1, 1), Vec2(2, 2), Vec2(3, 3));
  int version = path->GetPointsVersion();
  path->AppendPolyline({});  // an empty run after a curve still starts a run
  EXPECT_EQ(path->GetPointsVersion(), version + 1);
  EXPECT_EQ(path->GetSegments(),
            (Array<Segment>{{Segment::Polyline, 5}, {Segment::Cubic, 3}, {Segment::Polyline, 0}}));
  // A run of the path's own points.
  size_t n = path->GetPoints().size();
  // Source and target are the same array, so the length and the values must be taken before it
  // grows. A loop that checked the size as it appended would never reach the end.
  path->AppendPolyline(path->GetPoints());
  EXPECT_EQ(path->GetPoints().size(), 2 * n);
}

TEST(SgPath, ArcsAndMakers) {
  const Vec2 c(2, 3);
  struct Case {
    const char* name;
    float a0, a1;
    unsigned long steps;
    size_t count;
  };
  // An arc has steps + 1 points, but a full turn in either direction drops the last, which would
  // repeat the first. So 100 steps give 101 points on a half circle and 100 on a full one, and one
  // step on a full circle gives a single point. A count of 0 or above kMaxSteps gives none; ~0ul
  // is tried because adding 1 to it wraps to 0.
  const Case cases[] = {
      {"half circle", 0, 3.1415927f, 100, 101},
      {"full circle", 0, 6.2831855f, 100, 100},
      {"full circle clockwise", 0, -6.2831855f, 100, 100},
      {"ten steps", 0, 3.1415927f, 10, 11},
      {"one step on a full circle", 1, 1 + 6.2831855f, 1, 1},
      {"no steps", 0, 1, 0, 0},
      {"too many steps", 0, 1, SgPath::kMaxSteps + 1, 0},
      {"the largest count", 0, 1, ~0ul, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::shared_ptr<SgPath> path = SgPath::Semicircle(c, 1.5f, k.a0, k.a1, k.steps);
    const Array<Vec2>& points = path->GetPoints();
    ASSERT_EQ(points.size(), k.count);
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i], ArcAt(c, 1.5f, k.a0, k.a1, k.steps, i));
  }
  std::shared_ptr<SgPath> arc = SgPath::New();
  arc->AppendArc(c, 1.5f, 0, 3.1415927f);
  ASSERT_EQ(arc->GetPoints().size(), 101u);
  EXPECT_EQ(arc->GetPoints()[0], Vec2(3.5f, 3));
  EXPECT_NEAR(arc->GetPoints()[100].x, 0.5f, 1e-6);
  EXPECT_NEAR(arc->GetPoints()[100].y, 3, 1e-6);
  EXPECT_EQ(arc->GetSegments(), (Array<Segment>{{Segment::Polyline, 101}}));

  // Bezier makers: n + 1 points from the recipe with t = i * float(1 / n);
  // n = 0 gives p0 alone, a count above the limit gives nothing.
  const Vec2 p0(0, 0), c1(1, 3), c2(4, 3), p3(5, 0);
  std::shared_ptr<SgPath> bezier = SgPath::Bezier(p0, c1, c2, p3, 7);
  ASSERT_EQ(bezier->GetPoints().size(), 8u);
  float step = float(1.0 / 7);
  for (int i = 0; i <= 7; ++i) EXPECT_EQ(bezier->GetPoints()[i], CubicAt(p0, c1, c2, p3, float(i) * step));
  EXPECT_EQ(bezier->GetPoints()[0], p0);
  std::shared_ptr<SgPath> quadratic = SgPath::QuadraticBezier(p0, c1, p3, 4);
  ASSERT_EQ(quadratic->GetPoints().size(), 5u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(quadratic->GetPoints()[i], QuadraticAt(p0, c1, p3, float(i) * 0.25f));
  EXPECT_EQ(SgPath::Bezier(p0, c1, c2, p3, 0)->GetPoints(), Array<Vec2>{p0});
  EXPECT_EQ(SgPath::QuadraticBezier(p0, c1, p3, 0)->GetPoints(), Array<Vec2>{p0});
  EXPECT_TRUE(SgPath::Bezier(p0, c1, c2, p3, SgPath::kMaxSteps + 1)->GetPoints().empty());

  // Rectangles: closed, counter-clockwise from their first corner.
  std::shared_ptr<SgPath> rect = SgPath::Rect(Vec2(1, 2), Vec2(3, 5));
  EXPECT_TRUE(rect->GetClosed());
  EXPECT_EQ(rect->GetPoints(), (Array<Vec2>{Vec2(1, 2), Vec2(3, 2), Vec2(3, 5), Vec2(1, 5)}));
  EXPECT_EQ(rect->GetSegments(), (Array<Segment>{{Segment::Polyline, 4}}));
  std::shared_ptr<SgPath> round = SgPath::RoundRect(30, 20, 5);
  EXPECT_TRUE(round->GetClosed());
  const Array<Vec2>& points = round->GetPoints();
  // Four corners of 20 steps have 21 points each, 4 * 21 = 84, and the straight sides are the gaps
  // between one corner's last point and the next one's first. Index 83 therefore ends the last
  // corner, at (0, h - r) = (0, 15).
  ASSERT_EQ(points.size(), 84u);
  EXPECT_NEAR(points[0].x, 0, 1e-5);
  EXPECT_NEAR(points[0].y, 5, 1e-5);
  EXPECT_NEAR(points[20].x, 5, 1e-5);   // the first corner ends at (r, 0)
  EXPECT_NEAR(points[20].y, 0, 1e-5);
  EXPECT_NEAR(points[21].x, 25, 1e-5);  // the second starts at (w - r, 0)
  EXPECT_NEAR(points[83].x, 0, 1e-5);
  EXPECT_NEAR(points[83].y, 15, 1e-5);
  EXPECT_EQ(points[1], ArcAt(Vec2(5, 5), 5, 3.1415927f, 4.712389f, 20, 1));
}

// Outlines that turn, touch and cross: a circle made of arcs, a U, a closed
// zig-zag whose valleys touch its base, a ten-point star and a pentagram
// drawn in one stroke (its middle is outside by the even-odd rule).
std::shared_ptr<SgPath> Circle(Vec2 centre, float radius) {
  std::shared_ptr<SgPath> path = SgPath::New();
  path->AppendArc(centre, radius, 0, float(2 * M_PI));
  return path;
}

// Starts with a tip straight up and goes counter-clockwise. A positive inner radius doubles the
// vertex count and puts the odd vertices on it; 0 leaves just the tips. With 5 tips and stride 2
// the order is 0, 2, 4, 1, 3, the pentagram. The stride must share no factor with n, or some
// vertices repeat and others are left out.
std::shared_ptr<SgPath> Star(Vec2 centre, int tips, float outer, float inner, int stride = 1) {
  std::shared_ptr<SgPath> path = SgPath::New();
  const int n = inner > 0 ? 2 * tips : tips;
  for (int k = 0; k < n; ++k) {
    const int i = (k * stride) % n;
    const float r = inner > 0 && i % 2 == 1 ? inner : outer;
    const double a = M_PI / 2 + 2 * M_PI * i / n;
    path->LineTo(Vec2(centre.x + r * float(std::cos(a)), centre.y + r * float(std::sin(a))));
  }
  return path;
}

std::shared_ptr<SgPath> U() {
  return PathThrough({Vec2(0, 0), Vec2(3, 0), Vec2(3, 3), Vec2(2, 3), Vec2(2, 1), Vec2(1, 1),
                      Vec2(1, 3), Vec2(0, 3)});
}

// Even indices lie at y = 60 and odd ones at y = 160. The closing side runs back from (290, 60) to
// (200, 60), straight through the valleys at x = 230 and x = 260, where the outline touches
// itself.
std::shared_ptr<SgPath> ZigZag() {
  std::shared_ptr<SgPath> path = SgPath::New();
  for (int i = 0; i <= 6; ++i) path->LineTo(Vec2(200 + 15 * i, i % 2 == 0 ? 60 : 160));
  return path;
}

// Inside is the even-odd rule over a rightward ray with half-open edges,
// the outline always closed.
TEST(SgPath, InsideCountsCrossings) {
  const std::shared_ptr<SgPath> square = SgPath::Rect(Vec2(0, 0), Vec2(1, 1));
  const std::shared_ptr<SgPath> diamond = PathThrough({Vec2(1, 0), Vec2(2, 1), Vec2(1, 2), Vec2(0, 1)});
  const std::shared_ptr<SgPath> openTriangle = PathThrough({Vec2(0, 0), Vec2(4, 0), Vec2(0, 4)});
  const std::shared_ptr<SgPath> two = PathThrough({Vec2(0, 0), Vec2(2, 2)});
  const std::shared_ptr<SgPath> one = PathThrough({Vec2(1, 1)});
  const std::shared_ptr<SgPath> none = SgPath::New();
  const std::shared_ptr<SgPath> circle = Circle(Vec2(5, 5), 4);
  const std::shared_ptr<SgPath> u = U();
  const std::shared_ptr<SgPath> star = Star(Vec2(0, 0), 5, 10, 4);
  const std::shared_ptr<SgPath> pentagram = Star(Vec2(0, 0), 5, 10, 0, 2);
  struct Case {
    const char* name;
    const SgPath& path;
    Vec2 p;
    bool inside;
  };
  // Half-open edges put the left and lower sides inside and the right and upper sides outside, so
  // a point on a side shared by two squares belongs to one of them. From (0.5, 1) the ray meets
  // the diamond's vertex (2, 1), where two edges must count as one crossing. The pentagram's
  // centre has two crossings to its right, so it is outside; (0, 8) has one.
  const Case cases[] = {
      {"centre", *square, Vec2(0.5f, 0.5f), true},
      {"right of it", *square, Vec2(2, 0), false},
      {"beyond the bounds", *square, Vec2(0.5f, 1.5f), false},
      {"NaN", *square, Vec2(NAN, 0.5f), false},
      {"left side", *square, Vec2(0, 0.5f), true},
      {"right side", *square, Vec2(1, 0.5f), false},
      {"lower side", *square, Vec2(0.5f, 0), true},
      {"upper side", *square, Vec2(0.5f, 1), false},
      {"diamond off its vertices", *diamond, Vec2(1, 0.5f), true},
      {"diamond level with a vertex", *diamond, Vec2(0.5f, 1), true},
      {"diamond centre", *diamond, Vec2(1, 1), true},
      {"circle centre", *circle, Vec2(5, 5), true},
      {"circle centre row, left", *circle, Vec2(2, 5), true},
      {"circle centre row, right", *circle, Vec2(8.5f, 5), true},
      {"circle corner of its bounds", *circle, Vec2(1.5f, 1.5f), false},
      {"U arm", *u, Vec2(0.5f, 2), true},
      {"U notch", *u, Vec2(1.5f, 2), false},
      {"U base", *u, Vec2(1.5f, 0.5f), true},
      {"U notch floor", *u, Vec2(1.5f, 1), false},
      {"star centre", *star, Vec2(0, 0), true},
      {"star between tips", *star, Vec2(0, -5.5f), false},
      {"pentagram centre", *pentagram, Vec2(0, 0), false},
      {"pentagram tip", *pentagram, Vec2(0, 8), true},
      {"open outline as a triangle", *openTriangle, Vec2(1, 1), true},
      {"two points", *two, Vec2(1, 1), false},
      {"one point", *one, Vec2(1, 1), false},
      {"no points", *none, Vec2(0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.Inside(c.p), c.inside) << c.name;
}

// The fill's triangles cover exactly what Inside holds: every sample point
// of the bounds lies in one triangle when inside and in none when outside.
TEST(SgPathFill, TrianglesCoverTheEvenOddArea) {
  struct Case {
    const char* name;
    std::shared_ptr<SgPath> path;
    bool convex;
  };
  const Case cases[] = {
      {"square", SgPath::Rect(Vec2(0, 0), Vec2(3, 2)), true},
      {"clockwise square", PathThrough({Vec2(0, 0), Vec2(0, 2), Vec2(3, 2), Vec2(3, 0)}), true},
      {"square with a point twice and one on a side",
       PathThrough({Vec2(0, 0), Vec2(0, 0), Vec2(1.5f, 0), Vec2(3, 0), Vec2(3, 2), Vec2(0, 2)}), true},
      {"circle", Circle(Vec2(5, 5), 4), true},
      {"diamond", PathThrough({Vec2(1, 0), Vec2(2, 1), Vec2(1, 2), Vec2(0, 1)}), true},
      {"U", U(), false},
      {"zig-zag touching its base", ZigZag(), false},
      {"ten-point star", Star(Vec2(0, 0), 5, 10, 4), false},
      {"pentagram", Star(Vec2(0, 0), 5, 10, 0, 2), false},
      {"bow tie", PathThrough({Vec2(0, 0), Vec2(4, 3), Vec2(4, 0), Vec2(0, 3)}), false},
      {"line", PathThrough({Vec2(0, 0), Vec2(1, 1), Vec2(2, 2)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array<Vec2>& points = c.path->GetPoints();
    // Neither the outline's direction nor a repeated point nor one in the middle of a side spoils
    // convexity, but a line without area does not count as convex.
    EXPECT_EQ(SgPathFill::IsConvex(points), c.convex);
    Array<SgPathFill::Corner> corners;
    SgPathFill::AppendTriangles(points, &corners);
    ASSERT_EQ(corners.size() % 3, 0u);
    for (const SgPathFill::Corner& corner : corners) {
      ASSERT_GE(corner.edge, 0);
      ASSERT_LT(size_t(corner.edge), points.size());
    }
    const Box b = c.path->GetUntransformedBounds();
    int wrong = 0, inside = 0;
    for (int i = 0; i < 97; ++i) {
      for (int j = 0; j < 89; ++j) {
        // With offsets of 0.5 the middle row and column would fall on the centre lines of
        // symmetric shapes, where triangles may meet. A sample on such a seam passes in both
        // neighbours and would count as covered twice.
        const Vec2 p(b.min.x + (b.max.x - b.min.x) * (i + 0.3719f) / 97,
                     b.min.y + (b.max.y - b.min.y) * (j + 0.6131f) / 89);
        int covering = 0;
        for (size_t t = 0; t < corners.size(); t += 3) {
          const Vec2 a = corners[t].point, q = corners[t + 1].point, r = corners[t + 2].point;
          auto side = [&](Vec2 u, Vec2 v) { return (v.x - u.x) * (p.y - u.y) - (v.y - u.y) * (p.x - u.x); };
          // A point inside a triangle passes the three tests when the corners run
          // counter-clockwise. The fill must therefore wind its triangles that way even for a
          // clockwise outline such as the second case, or its inner samples would count as
          // uncovered.
          if (side(a, q) >= 0 && side(q, r) >= 0 && side(r, a) >= 0) ++covering;
        }
        const bool in = c.path->Inside(p);
        inside += in;
        if (covering != (in ? 1 : 0)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    // If Inside were false everywhere and the fill empty, wrong would still be 0, so shapes with
    // an area must also show samples inside.
    if (std::string(c.name) != "line") { EXPECT_GT(inside, 100); }
  }
}

TEST(SgPath, RayCastHitsThePlaneBehindTheOrigin) {
  std::shared_ptr<SgPath> path = SgPath::Rect(Vec2(0, 0), Vec2(1, 1));
  double t = 7;
  EXPECT_EQ(path->RayCast(Ray(Vec3(0.5f, 0.5f, 2), Vec3(0, 0, 1)), &t), path);
  // The result is measured in lengths of the direction and may be negative: from z = 2 along (0,
  // 0, 1) the plane z = 0 is at -2, and along (0, 0, -0.5) it is at 4.
  EXPECT_EQ(t, -2);
  EXPECT_EQ(path->RayCast(Ray(Vec3(0.5f, 0.5f, 2), Vec3(0, 0, -0.5f)), &t), path);
  EXPECT_EQ(t, 4);
  EXPECT_FALSE(path->RayCast(Ray(Vec3(0.5f, 0.5f, 2), Vec3(1, 0, 0)), &t));  // parallel
  EXPECT_EQ(t, INFINITY);
  // Through a parent group: the ray reaches the path in its own space.
  std::shared_ptr<SgGroup> group = SgGroup::New();
  group->Insert(path);
  path->SetTranslate(Vec3(10, 0, 0));
  // The path is moved by 10, so x = 10.5 becomes 0.5 in its own space and hits, while x = 0.5
  // becomes -9.5 and misses.
  EXPECT_EQ(group->RayCast(Ray(Vec3(10.5f, 0.5f, -1), Vec3(0, 0, 1)), &t), path);
  EXPECT_FALSE(group->RayCast(Ray(Vec3(0.5f, 0.5f, -1), Vec3(0, 0, 1)), &t));
}

// Which changes raise the points version, the drawable's version, and the
// bounds' staleness.
TEST(SgPath, VersionsAndInvalidation) {
  std::shared_ptr<SgPath> path = SgPath::New();
  EXPECT_EQ(path->GetDebugName(), "Untitled Path");
  EXPECT_FALSE(path->GetClosed() || path->GetFilled() || path->GetHairline());
  EXPECT_TRUE(path->GetStrokeWidth() == 1 && path->GetStrokeOpacity() == 1 && path->GetFillOpacity() == 1);
  EXPECT_TRUE(path->GetStrokeColor() == Black && path->GetFillColor() == Black);

  struct Step {
    const char* name;
    void (*apply)(SgPath&);
    int points;   // rise of the points version
    int drawable; // rise of the drawable's version
  };
  // The steps run in order on one path and build on each other: "SetStrokeWidth unchanged" needs
  // the 2 set by the row above it, so moving or dropping a row can change the expected rises. NaN
  // does not equal itself, which is why setting it again still counts as a change. The last Clear
  // has points to remove, unlike the first.
  const Step steps[] = {
      {"Clear on an empty path", [](SgPath& p) { p.Clear(); }, 0, 0},
      {"LineTo", [](SgPath& p) { p.LineTo(Vec2(1, 1)); }, 1, 0},
      {"AppendPolyline", [](SgPath& p) { p.AppendPolyline({Vec2(2, 2), Vec2(3, 1)}); }, 1, 0},
      {"AppendArc, one per point", [](SgPath& p) { p.AppendArc(Vec2(0, 0), 1, 0, 1); }, 101, 0},
      {"AppendColor", [](SgPath& p) { p.AppendColor(Color(1, 0, 0)); }, 1, 0},
      {"CurveTo", [](SgPath& p) { p.CurveTo(Vec2(0, 0), Vec2(1, 0), Vec2(1, 1)); }, 1, 1},
      {"QuadraticCurveTo", [](SgPath& p) { p.QuadraticCurveTo(Vec2(0, 0), Vec2(1, 0)); }, 1, 1},
      {"SetStrokeWidth", [](SgPath& p) { p.SetStrokeWidth(2); }, 1, 1},
      {"SetStrokeWidth unchanged", [](SgPath& p) { p.SetStrokeWidth(2); }, 0, 0},
      {"SetStrokeWidth NaN", [](SgPath& p) { p.SetStrokeWidth(NAN); }, 1, 1},
      {"SetStrokeWidth NaN again", [](SgPath& p) { p.SetStrokeWidth(NAN); }, 1, 1},
      {"SetClosed", [](SgPath& p) { p.SetClosed(true); }, 0, 1},
      {"SetClosed unchanged", [](SgPath& p) { p.SetClosed(true); }, 0, 0},
      {"SetFilled", [](SgPath& p) { p.SetFilled(true); }, 0, 1},
      {"SetStrokeColor", [](SgPath& p) { p.SetStrokeColor(Color(0, 0, 1)); }, 0, 1},
      {"SetStrokeColor unchanged", [](SgPath& p) { p.SetStrokeColor(Color(0, 0, 1)); }, 0, 0},
      {"SetFillColor NaN", [](SgPath& p) { p.SetFillColor(Color(NAN, 0, 0)); }, 0, 1},
      {"SetFillColor NaN again", [](SgPath& p) { p.SetFillColor(Color(NAN, 0, 0)); }, 0, 1},
      {"SetStrokeOpacity", [](SgPath& p) { p.SetStrokeOpacity(0.5); }, 0, 1},
      {"SetFillOpacity unchanged", [](SgPath& p) { p.SetFillOpacity(1); }, 0, 0},
      {"SetHairline", [](SgPath& p) { p.SetHairline(true); }, 0, 1},
      {"SetHairline unchanged", [](SgPath& p) { p.SetHairline(true); }, 0, 0},
      {"Clear", [](SgPath& p) { p.Clear(); }, 1, 1},
  };
  for (const Step& s : steps) {
    int points = path->GetPointsVersion();
    unsigned long drawable = path->GetVersion();
    s.apply(*path);
    EXPECT_EQ(path->GetPointsVersion() - points, s.points) << s.name;
    EXPECT_EQ(path->GetVersion() - drawable, (unsigned long)s.drawable) << s.name;
  }
  EXPECT_TRUE(path->GetPoints().empty() && path->GetSegments().empty() && path->GetControlPoints().empty());
  EXPECT_TRUE(path->GetColors().empty());
  EXPECT_TRUE(path->GetHairline());

  // The width leaves the bounds alone: stale stays stale, fresh stays fresh.
  path->LineTo(Vec2(1, 1));
  EXPECT_TRUE(path->_IsBoundsDirty());
  path->SetStrokeWidth(3);
  EXPECT_TRUE(path->_IsBoundsDirty());
  // Asking for the bounds computes them and ends the staleness. The box is the bare point although
  // the stroke is 3 wide, which is why a new width need not make the bounds stale.
  EXPECT_EQ(path->GetUntransformedBounds(), Box(Vec3(1, 1, 0), Vec3(1, 1, 0)));
  EXPECT_FALSE(path->_IsBoundsDirty());
  path->SetStrokeWidth(4);
  EXPECT_FALSE(path->_IsBoundsDirty());
}

// Points appended without an invalidation still reach the drawing side at
// the root's next commit; each side's bounds come from its own points.
TEST(SgPath, LineToInACommittedSceneReachesTheDrawingSide) {
  std::shared_ptr<SgGroup> root = SgGroup::New(), inner = SgGroup::New();
  std::shared_ptr<SgPath> path = PathThrough({Vec2(0, 0), Vec2(1, 0), Vec2(1, 1)});
  root->Insert(inner);
  inner->Insert(path);
  root->Commit();
  // Reads the path as a drawing thread does: the scope marks the thread, so the getters return the
  // committed copy. The join comes before the results are used, so plain locals are enough to
  // carry them back.
  auto drawn = [&](size_t* count, int* version, bool* inside) {
    std::thread([&] {
      SgStateBase::RenderScope scope;
      *count = path->GetPoints().size();
      *version = path->GetPointsVersion();
      *inside = path->Inside(Vec2(1.5f, 0.1f));
    }).join();
  };
  size_t count = 0;
  int version = 0;
  bool inside = true;
  drawn(&count, &version, &inside);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(inside);

  unsigned long rootVersion = root->GetVersion();
  // The new point turns (1.5, 0.1) from outside to inside: at y = 0.1 the side from (1, 1) to (2,
  // 0) lies at x = 1.9, one crossing to the right.
  path->LineTo(Vec2(2, 0));
  EXPECT_EQ(root->GetVersion(), rootVersion);  // no climb of versions
  drawn(&count, &version, &inside);
  EXPECT_EQ(count, 3u);  // not before the commit
  EXPECT_TRUE(path->_IsBoundsDirty());  // the drawing side's bounds left ours stale
  EXPECT_TRUE(path->Inside(Vec2(1.5f, 0.1f)));

  root->Commit();
  drawn(&count, &version, &inside);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(version, path->GetPointsVersion());
  EXPECT_TRUE(inside);

  // An arc and a colour, committed alike.
  path->AppendArc(Vec2(0, 0), 1, 0, 1);
  path->AppendColor(Color(1, 1, 1));
  root->Commit();
  drawn(&count, &version, &inside);
  EXPECT_EQ(count, 105u);
  EXPECT_EQ(version, path->GetPointsVersion());
}

// The style has one copy: a drawing thread reads it while the owning side
// sets it, and reads the points of the last commit while the owning side
// appends and commits (run under ThreadSanitizer by scripts/tsan.sh).
TEST(SgThreads, PathStyleAndPointsWhileTheOwnerEdits) {
  std::shared_ptr<SgGroup> root = SgGroup::New();
  std::shared_ptr<SgPath> path = PathThrough({Vec2(0, 0), Vec2(1, 0)});
  path->SetStrokeColor(Color(0, 0.5f, 1));
  root->Insert(path);
  root->Commit();
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  bool consistent = true;
  std::thread drawing([&] {
    while (!done.load()) {
      SgStateBase::RenderScope scope;
      double width = path->GetStrokeWidth();
      Color c = path->GetStrokeColor();
      (void)(path->GetClosed() || path->GetFilled() || path->GetHairline());
      size_t n = path->GetPoints().size();
      Box b = path->GetUntransformedBounds();
      // These limits hold at any moment of the loop below: the width is 1 + i % 7, so 1 to 7;
      // green is 0.5 in every colour set, also before the thread starts; and the first commit
      // already has 2 points reaching x = 1.
      consistent = consistent && width >= 1 && width <= 7 && c.g == 0.5f && n >= 2 && b.max.x >= 1;
      frames.fetch_add(1);
    }
  });
  // The 300 edits could be over before the thread has drawn much, so the loop goes on until 10
  // frames are counted and the two sides have overlapped.
  for (int i = 0; i < 300 || frames.load() < 10; ++i) {
    path->SetStrokeWidth(1 + i % 7);
    path->SetStrokeColor(Color(float(i % 3), 0.5f, 1));
    path->SetClosed(i % 2);
    path->SetHairline(i % 3 == 0);
    path->SetFillOpacity(i * 0.01);
    path->LineTo(Vec2(float(i), 1));
    if (i % 10 == 0) root->Commit();
  }
  done.store(true);
  drawing.join();
  EXPECT_TRUE(consistent);
}

struct Recorder : SgPath::Listener {
  Array<const SgPath*> deleted;
  void PathDeleted(WeakPtr<SgPath> path) override { deleted.push_back(path._UncheckedObject()); }
};

TEST(SgPath, ListenersHearOfTheDeath) {
  Recorder live;
  std::shared_ptr<SgPath> path = SgPath::New();
  const SgPath* address = path.get();
  path->AddListener(&live);
  path->AddListener(&live);
  {
    Recorder dead;
    // This listener is destroyed before the path, so the path must not call it later. The other
    // one was added twice and must still hear of the death once.
    path->AddListener(&dead);
  }
  path.reset();
  EXPECT_EQ(live.deleted, Array<const SgPath*>{address});
  EXPECT_EQ(SgPathGeometry::New({}, {}), nullptr);
}

// A kind that overrides LineTo sees every point the arcs append.
TEST(SgPath, BuildingGoesThroughTheVirtualTable) {
  // Counts each call and passes it on, so the points are still stored. The arc makes 101 calls and
  // AppendPoint one; if either wrote to the array directly, the total would fall short of 102.
  struct Counting : SgPath {
    int lines = 0;
    void LineTo(const Vec2& p) override {
      ++lines;
      SgPath::LineTo(p);
    }
  };
  std::shared_ptr<Counting> path(new Counting);
  path->AppendArc(Vec2(0, 0), 1, 0, 1);
  path->AppendPoint(Vec2(3, 3));
  EXPECT_EQ(path->lines, 102);
}

// A curve starts at the path's last point, so on an empty path it must end the process. The
// expected text is a regular expression, hence the escaped parentheses.
TEST(SgPathDeathTest, CurvesNeedAStartPoint) {
  EXPECT_DEATH(SgPath::New()->CurveTo(Vec2(0, 0), Vec2(1, 1), Vec2(2, 2)), "points.size\\(\\)");
  EXPECT_DEATH(SgPath::New()->QuadraticCurveTo(Vec2(0, 0), Vec2(1, 1)), "points.size\\(\\)");
}

// ---- Measured areas of what the renderer draws ----

TEST(SgPath, StrokeAndFillAreasMatchTheShapes) {
  const double r = 5, pi = M_PI;
  std::shared_ptr<SgPath> circle = SgPath::New();
  circle->AppendArc(Vec2(0, 0), 50, 0, 6.2831855f);
  circle->SetClosed(true);
  struct Case {
    const char* name;
    std::shared_ptr<SgPath> path;
    double area;  // 0: open, no fill measured
  };
  // Each rounded corner keeps a quarter circle of its 5 by 5 square, so the four lose (4 - pi) *
  // 25, about 21.5, and leave 578.5 of the 600.
  const Case cases[] = {
      {"open corner", PathThrough({Vec2(0, 0), Vec2(4, 0), Vec2(4, 4)}), 0},
      {"rectangle", SgPath::Rect(Vec2(0, 0), Vec2(30, 20)), 600},
      {"rounded rectangle", SgPath::RoundRect(30, 20, r), 600 - (4 - pi) * r * r},
      {"circle", circle, pi * 50 * 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array<Vec2>& points = c.path->GetPoints();
    const double width = 2;
    SgPathTessellator stroke;
    stroke.SetPoints(points);
    stroke.SetWidth(width);
    stroke.SetClosed(c.path->GetClosed());
    stroke.UpdateArrays();
    double length = OutlineLength(points, c.path->GetClosed());
    EXPECT_NEAR(StripArea(stroke.GetTriStrip()), length * width, length * width * 1e-3);
    if (c.area == 0) continue;
    SgPathTessellator fill;
    fill.SetPoints(points);
    fill.SetWidth(width);
    fill.SetClosed(true);
    fill.UpdateArrays();
    // The outlines are polygons, so the tolerance must take in the slivers between chord and arc:
    // the circle's 100 chords enclose about 0.07% less than pi * 50 * 50, within the 0.1% allowed.
    EXPECT_NEAR(FanArea(points, fill.GetCentroid()), c.area, c.area * 1e-3);
  }
}

}  // namespace
