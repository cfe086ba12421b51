/*
 * Checks small GL helpers by their visible results: captured feedback vertices for the guide
 * shapes, pixels read back for drawn colours, and queried state for matrices, viewport and clip
 * plane. The fixture starts each of its tests from the fixed-function pipeline, unblended drawing,
 * a window projection and a black picture. Tests that switch the matrix mode return to
 * GL_MODELVIEW before they end, because later calls act on whichever matrix is current. The index
 * colour round trip is plain arithmetic and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "GLFeedback.h"
#include "GLTestKit.h"
#include "gl/Guide.h"
#include "gl/OpenGL.h"

namespace {

using Pixel = HeadlessGL::Pixel;

class HelpersTest : public ::testing::Test {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    glUseProgram(0);
    // Blending would mix colours with the background, and index colours must reach the buffer
    // unchanged.
    glDisable(GL_BLEND);
    WindowProjection(gl->Width(), gl->Height());
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Some tests leave their own projection behind, so the window projection is set again.
  void TearDown() override { WindowProjection(gl->Width(), gl->Height()); }
  // Window coordinates: the unit circle 100 pixels wide around (128, 128).
  void ScaledAroundCentre() {
    // GL applies the later call to the vertex first: (1, 0) is scaled to (100, 0), then moved to
    // (228, 128).
    glTranslated(128, 128, 0);
    glScaled(100, 100, 100);
  }
  HeadlessGL* gl = nullptr;
};

double Radius(const FeedbackVertex& v) { return std::hypot(v.x - 128.0, v.y - 128.0); }

TEST_F(HelpersTest, RingVerticesFollowTheArcToItsEnd) {
  ScaledAroundCentre();
  // (0, 0): both vertices at (1, 0, 0).
  auto zero = CaptureFeedback([] { gfxGuideDrawRing(0, 0); });
  ASSERT_EQ(zero.size(), 1u);
  for (const FeedbackVertex& v : zero[0].vertices) {
    EXPECT_NEAR(v.x, 228, 1e-3);
    EXPECT_NEAR(v.y, 128, 1e-3);
  }
  // a1 < a0: the end point alone draws nothing.
  EXPECT_TRUE(CaptureFeedback([] { gfxGuideDrawRing(1, 0); }).empty());

  // A quarter turn: segments of 2 pi / 100 on the circle, ending at pi / 2.
  auto quarter = CaptureFeedback([] { gfxGuideDrawRing(0, M_PI / 2); });
  // A quarter turn is 25 steps of 2 pi / 100. The upper bound leaves room for one extra, very
  // short line if rounding stops the last step just before pi / 2.
  ASSERT_GE(quarter.size(), 25u);
  ASSERT_LE(quarter.size(), 26u);
  for (size_t i = 0; i < quarter.size(); ++i) {
    const FeedbackPrimitive& line = quarter[i];
    ASSERT_EQ(line.kind, GLenum(GL_LINE_TOKEN));
    for (const FeedbackVertex& v : line.vertices) EXPECT_NEAR(Radius(v), 100, 1e-3);
    const double a = std::atan2(line.vertices[0].y - 128.0, line.vertices[0].x - 128.0);
    EXPECT_NEAR(a, i * 2 * M_PI / 100, 1e-5) << i;
  }
  EXPECT_NEAR(quarter.back().vertices[1].x, 128, 1e-3);
  EXPECT_NEAR(quarter.back().vertices[1].y, 228, 1e-3);
}

TEST_F(HelpersTest, ConeIsAFanOf103VerticesFromTheApex) {
  ScaledAroundCentre();
  auto cone = CaptureFeedback([] { gfxGuideDrawCone(); });
  // 103 fan vertices make 101 triangles: apex, rim vertex i, rim vertex i + 1.
  ASSERT_EQ(cone.size(), 101u);
  for (size_t i = 0; i < cone.size(); ++i) {
    const auto& t = cone[i].vertices;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(t[0].x, 128, 1e-3);
    EXPECT_NEAR(t[0].y, 128, 1e-3);
    EXPECT_NEAR(Radius(t[1]), 100, 1e-3);
    EXPECT_NEAR(Radius(t[2]), 100, 1e-3);
    EXPECT_LT(t[0].z, t[1].z);  // the apex at z = 1 is nearer the viewer: less depth
  }
  // The first and last rim vertices coincide at angle 0, which closes the cone without a gap.
  EXPECT_NEAR(cone.front().vertices[1].x, 228, 1e-3);
  EXPECT_NEAR(cone.back().vertices[2].x, 228, 1e-3);
  EXPECT_NEAR(cone.back().vertices[2].y, 128, 1e-3);
}

TEST_F(HelpersTest, AxesInTheirColours) {
  // Without the half pixel the axes would run along the border between two pixel rows or columns,
  // and which one gets lit would depend on rasterisation rules.
  glTranslated(128.5, 128.5, 0);  // through the pixels' centres
  glScaled(100, 100, 100);
  gfxGuideDrawAxes();
  // x runs right in red, y up in green; z points at the viewer, a dot.
  const Pixel red{255, 0, 0, 255}, green{0, 255, 0, 255}, black{0, 0, 0, 255};
  for (int d : {10, 50, 90}) {
    EXPECT_EQ(gl->ReadPixel(128 + d, 128), red) << d;
    EXPECT_EQ(gl->ReadPixel(128, 128 + d), green) << d;
    EXPECT_EQ(gl->ReadPixel(128 - d, 128), black) << d;
    EXPECT_EQ(gl->ReadPixel(128 + d, 128 + d), black) << d;
  }
}

TEST_F(HelpersTest, MatricesRoundTripAndProject) {
  Mat4 m;
  // Eighths are exact in a float, so the matrices can be compared with ==. The 16 values all
  // differ, so a transposed copy would fail: m(0, 3) is 0.5 but m(3, 0) is 1.625.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = float(1 + r * 4 + c) / 8;
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrix(m);
  EXPECT_EQ(glGetModelviewMatrix(), m);
  float column[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, column);
  EXPECT_EQ(column[12], m(0, 3));  // the GL's element c * 4 + r
  glLoadMatrix(glGetModelviewMatrix());
  EXPECT_EQ(glGetModelviewMatrix(), m);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrix(m);
  EXPECT_EQ(glGetProjectionMatrix(), m);
  glMatrixMode(GL_MODELVIEW);

  // Both matrices still hold m, so they must be replaced before project can give window
  // coordinates.
  WindowProjection(gl->Width(), gl->Height());
  const Vec3 window = project(Vec3(10, 20, 0));
  // Depth 0.5 is the middle of the default depth range 0 to 1.
  EXPECT_EQ(window, Vec3(10, 20, 0.5f));
  EXPECT_EQ(unProject(window), Vec3(10, 20, 0));
}

TEST_F(HelpersTest, RayCastWithIdentityMatrices) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float w = float(gl->Width()), h = float(gl->Height());
  Ray centre = rayCast(w / 2, h / 2);
  EXPECT_EQ(centre.origin, Vec3(0, 0, -3));
  // Origin plus direction gives z = -3 + 4 = 1. The inverse direction is taken per component: 1 /
  // 4 = 0.25, while the zero x gives infinity.
  EXPECT_EQ(centre.direction, Vec3(0, 0, 4));
  EXPECT_EQ(centre.inv_direction[2], 0.25f);
  EXPECT_TRUE(std::isinf(centre.inv_direction[0]));
  EXPECT_EQ(centre.sign[0] + centre.sign[1] + centre.sign[2], 0);
  // The window's left edge is x = -1 in clip space.
  Ray left = rayCast(0, h / 2);
  EXPECT_EQ(left.origin, Vec3(-1, 0, -3));
  EXPECT_EQ(left.direction, Vec3(0, 0, 4));
}

TEST(IndexColorTest, EveryIndexRoundTrips) {
  unsigned char rgb[3];
  for (int index = 0; index < (1 << 24); ++index) {
    indexToColor(index, rgb);
    // FAIL returns from the test, so a broken conversion reports its first bad index and not
    // millions of them.
    if (colorToIndex(rgb) != index) FAIL() << index;
  }
  // A round trip would also pass with the bytes swapped, so this pins the order: red holds the
  // highest byte.
  indexToColor(0x010203, rgb);
  EXPECT_EQ(rgb[0], 1);
  EXPECT_EQ(rgb[1], 2);
  EXPECT_EQ(rgb[2], 3);
  indexToColor(0x7f010203, rgb);  // only the low 24 bits have a colour
  EXPECT_EQ(colorToIndex(rgb), 0x010203);
}

TEST_F(HelpersTest, ReadPixelIndexGivesWhatSetIndexDrew) {
  const int indices[] = {0, 1, 0x0000ff, 0x00ff00, 0xabcdef, 0xffffff};
  for (int i = 0; i < 6; ++i) {
    setIndex(indices[i]);
    // Rectangles are 20 wide with gaps of 10: for i = 2 one spans x 70 to 90 and is sampled at 80.
    const float x0 = 10.0f + 30 * i;
    glRectf(x0, 10, x0 + 20, 30);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(readPixelIndex(20 + 30 * i, 20), indices[i]) << i;
  // The black background reads as index 0, the same as a shape drawn with index 0.
  EXPECT_EQ(readPixelIndex(5, 5), 0);
}

TEST(IndexColorDeathTest, IndexBeyond24BitsIsFatal) {
  // The statement runs in a child process, so the abort doesn't end the test run. 1 << 24 is the
  // first index whose low 24 bits lose information: they are all zero.
  EXPECT_DEATH(
      {
        gl_test::Context();
        setIndex(1 << 24);
      },
      "Assertion failed: colorToIndex\\(color\\) == idx");
}

TEST_F(HelpersTest, DirtyRectNarrowsViewportAndMatrix) {
  glMatrixMode(GL_PROJECTION);
  // Starting from the identity leaves the pick matrix alone in the projection, so its elements can
  // be read directly.
  glLoadIdentity();
  dirtyRect(10, 20, 50, 100);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 10);
  EXPECT_EQ(viewport[1], 20);
  // The arguments are two corners, while the viewport holds a size: 50 - 10 = 40 and 100 - 20 =
  // 80.
  EXPECT_EQ(viewport[2], 40);
  EXPECT_EQ(viewport[3], 80);
  // The pick matrix maps the rectangle, seen through the old 256 x 256
  // viewport, onto the whole new one: scale 256/40 and 256/80, centred on
  // (30, 60).
  const Mat4 pick = glGetProjectionMatrix();
  EXPECT_FLOAT_EQ(pick(0, 0), 256.0f / 40);
  EXPECT_FLOAT_EQ(pick(1, 1), 256.0f / 80);
  // This is 4.9. The centre x = 30 was at 30 / 128 - 1 = -0.765625, and -0.765625 * 6.4 + 4.9 = 0,
  // the middle of the new viewport.
  EXPECT_FLOAT_EQ(pick(0, 3), (256.0f - 2 * 30) / 40);
  EXPECT_FLOAT_EQ(pick(1, 3), (256.0f - 2 * 60) / 80);
  glMatrixMode(GL_MODELVIEW);
}

TEST_F(HelpersTest, ClipPlaneKeepsItsHalfSpace) {
  // GL transforms a plane by the inverse of the modelview matrix current at this call, so the
  // coefficients come back unchanged only under the identity.
  glClipPlane(GL_CLIP_PLANE0, Plane(Vec3(1, 2, 3), 4));
  double equation[4];
  glGetClipPlane(GL_CLIP_PLANE0, equation);  // in eye space: identity modelview
  EXPECT_EQ(equation[0], 1);
  EXPECT_EQ(equation[1], 2);
  EXPECT_EQ(equation[2], 3);
  EXPECT_EQ(equation[3], 4);

  // x - 128 >= 0 is kept.
  glClipPlane(GL_CLIP_PLANE0, Plane(Vec3(1, 0, 0), -128));
  glEnable(GL_CLIP_PLANE0);
  glColor3f(1, 1, 1);
  glRectf(0, 0, 256, 256);
  glDisable(GL_CLIP_PLANE0);
  // Column 100 gives 100 - 128 < 0 and stays black; column 150 gives a positive value and is
  // painted. The parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(gl->ReadPixel(100, 50), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(gl->ReadPixel(150, 50), (Pixel{255, 255, 255, 255}));
}

}  // namespace
