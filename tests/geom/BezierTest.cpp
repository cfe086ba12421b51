/*
 * Checks cubic Bézier curves and 4×4 patches against known values and closed forms. The plain
 * tests compare points, derivatives, halves and twist points in object space. The drawing tests
 * share a fixture that gives each test its own GL context, in which window x and y equal object x
 * and y. Captured feedback vertices and pixels can therefore be compared directly with what the
 * evaluators return.
 */
#include "geom/BezierCurve.h"
#include "geom/BezierPatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "GLFeedback.h"
#include "platform/HeadlessGL.h"

namespace {

void ExpectNear(const Vec3& a, const Vec3& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol) << a << " vs " << b;
  EXPECT_NEAR(a.y, b.y, tol) << a << " vs " << b;
  EXPECT_NEAR(a.z, b.z, tol) << a << " vs " << b;
}

// Compares x and y only, since those are the coordinates the projection keeps equal to object
// space. The tolerance is looser than in ExpectNear because the vertex has been through the GL
// transform.
void ExpectVertex(const FeedbackVertex& v, const Vec3& p, float tol = 1e-3f) {
  EXPECT_NEAR(v.x, p.x, tol);
  EXPECT_NEAR(v.y, p.y, tol);
}

const BezierCurve kCurve(Vec3(0, 0, 0), Vec3(1, 2, 0), Vec3(3, 3, 1), Vec3(4, 0, 2));

// The patch whose control points are (c, r, c·r) scaled: a bilinear surface,
// so its value at (u, v) is (3u, 3v, 9uv) times the scale.
BezierPatch Bilinear(float scale, float offset = 0) {
  // Evenly spaced control values 0, 1, 2, 3 make a cubic linear, which gives 3u along a row and 3v
  // across rows. Scale and offset act on x and y alone; z stays c·r whatever they are.
  BezierPatch p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.P[r][c] = Vec3(offset + scale * c, offset + scale * r, float(c * r));
  return p;
}

// Drawing happens in a headless context whose window coordinates equal
// object x and y.
class BezierDrawing : public testing::Test {
protected:
  // The shapes drawn below stay between 10 and 190, so the window edges clip none of them.
  static constexpr int kSize = 200;
  void SetUp() override {
    std::string error;
    gl = HeadlessGL::Create(kSize, kSize, &error);
    // A fatal failure here keeps the test body from running, so no GL call is made without a
    // context.
    ASSERT_TRUE(gl) << error;
    WindowProjection(kSize, kSize);
  }
  std::unique_ptr<HeadlessGL> gl;
};

}  // namespace

TEST(BezierCurve, ValuesAndDerivatives) {
  struct Case {
    const char* what;
    Vec3 got, expected;
  };
  // The expected values follow from the Bernstein weights. At t = 2 these are -1, 6, -12 and 8, so
  // y = 6·2 - 12·3 + 8·0 = -24.
  const Case cases[] = {
      {"B(0) = P0", kCurve(0), Vec3(0, 0, 0)},
      {"B(1) = P3", kCurve(1), Vec3(4, 0, 2)},
      {"B(1/2)", kCurve(0.5f), Vec3(2, 1.875f, 0.625f)},
      {"B(2), t not clamped", kCurve(2), Vec3(2, -24, 4)},
      {"D(0) = 3 (P1 - P0)", kCurve.D(0), Vec3(3, 6, 0)},
      {"D(1) = 3 (P3 - P2)", kCurve.D(1), Vec3(3, -9, 3)},
      {"D(1/2)", kCurve.D(0.5f), Vec3(4.5f, 0.75f, 2.25f)},
      {"DD(0) = 6 (P0 - 2 P1 + P2)", kCurve.DD(0), Vec3(6, -6, 6)},
      {"DD(1) = 6 (P1 - 2 P2 + P3)", kCurve.DD(1), Vec3(-6, -24, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectNear(c.got, c.expected);
  }
  // Built from an array of points, and called through the base class.
  const Vec3 points[4] = {kCurve.P0, kCurve.P1, kCurve.P2, kCurve.P3};
  // Binding the temporary to a const reference keeps it alive until the end of the test.
  const Curve& curve = BezierCurve(points);
  ExpectNear(curve(0.25f), kCurve(0.25f));
  ExpectNear(curve.D(0.25f), kCurve.D(0.25f));
}

TEST(BezierCurve, HalvesMeetInTheMiddleAndFollowTheCurve) {
  BezierCurve line(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0));
  BezierCurve r = line.right();
  EXPECT_EQ(r.P0, Vec3(1.5f, 0, 0));
  EXPECT_EQ(r.P1, Vec3(2, 0, 0));
  EXPECT_EQ(r.P2, Vec3(2.5f, 0, 0));
  EXPECT_EQ(r.P3, Vec3(3, 0, 0));

  BezierCurve left = kCurve.left(), right = kCurve.right();
  EXPECT_EQ(left.P0, kCurve.P0);
  EXPECT_EQ(left.P3, right.P0);
  EXPECT_EQ(right.P3, kCurve.P3);
  // At s = 0.2 the left half must match the whole curve at 0.1 and the right half at 0.6.
  for (float s : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    ExpectNear(left(s), kCurve(s / 2));
    ExpectNear(right(s), kCurve((1 + s) / 2));
    // Each half runs at half the speed.
    ExpectNear(left.D(s), kCurve.D(s / 2) * 0.5f, 1e-4f);
  }
}

TEST_F(BezierDrawing, CurveIsALineStripOfNSegments) {
  BezierCurve curve(Vec3(10, 10, 0), Vec3(60, 190, 0), Vec3(140, 190, 0), Vec3(190, 10, 0));
  auto lines = CaptureFeedback([&] { curve.draw(4); });
  ASSERT_EQ(lines.size(), 4u);  // five vertices, at t = 0, 1/4, 1/2, 3/4, 1
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].kind, GLenum(GL_LINE_TOKEN));
    ExpectVertex(lines[i].vertices[0], curve(i / 4.0f));
    ExpectVertex(lines[i].vertices[1], curve((i + 1) / 4.0f));
  }
  // A negative segment count must draw nothing and leave no GL error behind.
  EXPECT_TRUE(CaptureFeedback([&] { curve.draw(-1); }).empty());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(BezierPatch, EvaluatesRowsAlongUThenAcrossV) {
  BezierPatch p = Bilinear(1);
  for (auto [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 0.5f}, {0.8f, 0.3f}}) {
    ExpectNear(p(u, v), Vec3(3 * u, 3 * v, 9 * u * v));
    const Patch& base = p;
    ExpectNear(base(Vec2(u, v)), p(u, v));
  }
}

TEST(BezierPatch, ZeroTwistFlattensAPlanarBoundary) {
  // The twelve boundary points on the plane z = x + 2y + 1, the inner four
  // off it.
  BezierPatch p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float x = float(c) + 0.1f * r * r, y = float(r) - 0.2f * c;
      bool inner = r >= 1 && r <= 2 && c >= 1 && c <= 2;
      p.P[r][c] = Vec3(x, y, x + 2 * y + 1 + (inner ? 5.0f : 0.0f));
    }
  // The patch is changed in place and returned by reference, so p itself holds the result.
  BezierPatch& same = p.zeroTwist();
  EXPECT_EQ(&same, &p);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      const Vec3& q = p.P[r][c];
      EXPECT_NEAR(q.z, q.x + 2 * q.y + 1, 1e-4f) << r << ", " << c;
    }
  // Each inner point becomes its two edge neighbours minus the corner, a sum that stays on the
  // plane. Here (0.4, 2, 5.4) + (1.9, 2.8, 8.5) - (0.9, 3, 7.9) = (1.4, 1.8, 6), where z was 11
  // before.
  EXPECT_EQ(p.P[2][1], p.P[2][0] + p.P[3][1] - p.P[3][0]);
  EXPECT_EQ(p.P[1][2], p.P[0][2] + p.P[1][3] - p.P[0][3]);
}

TEST_F(BezierDrawing, PatchFillsItsSurfaceThroughTheEvaluator) {
  // A flat patch over the square 50 … 150 drawn white on black.
  BezierPatch p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) p.P[r][c] = Vec3(50 + 100.0f * c / 3, 50 + 100.0f * r / 3, 0);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1, 1, 1);
  p.draw(4);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const HeadlessGL::Pixel white{255, 255, 255, 255}, black{0, 0, 0, 255};
  // The probes sit five pixels or more from the edges, so rasterization at the border cannot
  // decide the result.
  for (auto [x, y] : {std::pair{100, 100}, {55, 55}, {145, 55}, {55, 145}, {145, 145}})
    EXPECT_EQ(gl->ReadPixel(x, y), white) << x << ", " << y;
  for (auto [x, y] : {std::pair{45, 100}, {155, 100}, {100, 45}, {100, 155}, {10, 190}})
    EXPECT_EQ(gl->ReadPixel(x, y), black) << x << ", " << y;
  // Drawing must switch its evaluator state off again, or it would leak into later drawing.
  EXPECT_FALSE(glIsEnabled(GL_MAP2_VERTEX_3));
  EXPECT_FALSE(glIsEnabled(GL_AUTO_NORMAL));
}

TEST_F(BezierDrawing, ControlPointsAndMesh) {
  BezierPatch p = Bilinear(50, 20);
  auto points = CaptureFeedback([&] { p.drawControl(); });
  // This is an assert because the loop indexes all sixteen entries.
  ASSERT_EQ(points.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(points[i].kind, GLenum(GL_POINT_TOKEN));
    ExpectVertex(points[i].vertices[0], p.P[i / 4][i % 4]);
  }
  auto lines = CaptureFeedback([&] { p.drawControlMesh(); });
  // Four rows of three segments come first, then twelve segments joining neighbouring rows. The
  // first and last of each run are checked.
  ASSERT_EQ(lines.size(), 24u);
  auto expectLine = [&](int i, const Vec3& a, const Vec3& b) {
    SCOPED_TRACE(i);
    ExpectVertex(lines[i].vertices[0], a);
    ExpectVertex(lines[i].vertices[1], b);
  };
  expectLine(0, p.P[0][0], p.P[0][1]);
  expectLine(11, p.P[3][2], p.P[3][3]);
  expectLine(12, p.P[0][0], p.P[1][0]);
  expectLine(23, p.P[2][3], p.P[3][3]);
}

TEST_F(BezierDrawing, UniformTesselationHalvesTheParameterTriangle) {
  BezierPatch p = Bilinear(60, 10);  // (u, v) ↦ (10 + 180u, 10 + 180v)
  Vec2 a(0, 0), b(1, 0), c(0, 1);
  auto triangles = [&](int depth) {
    return CaptureFeedback([&] {
      // The caller opens and closes the primitive; uniformTesselate only emits vertices inside it.
      glBegin(GL_TRIANGLES);
      p.uniformTesselate(a, b, c, depth);
      glEnd();
    });
  };
  // Depth zero or below ends the recursion, so the triangle comes out whole.
  for (int depth : {0, -1}) {
    auto one = triangles(depth);
    ASSERT_EQ(one.size(), 1u) << depth;
    ASSERT_EQ(one[0].vertices.size(), 3u);
    ExpectVertex(one[0].vertices[0], p(a));
    ExpectVertex(one[0].vertices[1], p(b));
    ExpectVertex(one[0].vertices[2], p(c));
  }
  auto four = triangles(2);
  ASSERT_EQ(four.size(), 4u);
  double area = 0;
  for (const auto& t : four) {
    ASSERT_EQ(t.vertices.size(), 3u);
    const auto& v = t.vertices;
    // Half the absolute cross product gives the area whichever way a leaf winds.
    area += std::fabs((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y)) / 2;
  }
  EXPECT_NEAR(area, 180.0 * 180.0 / 2, 1e-2);  // together they cover the triangle once
  // The first leaf: (c, a, m) split again at the middle of c and a.
  Vec2 m = (a + b) / 2;
  // With m = (0.5, 0), this leaf's window corners are (100, 10), (10, 190) and (10, 100). The
  // order matters, because each split cuts the edge between the first two corners.
  ExpectVertex(four[0].vertices[0], p(m));
  ExpectVertex(four[0].vertices[1], p(c));
  ExpectVertex(four[0].vertices[2], p((c + a) / 2));
}
