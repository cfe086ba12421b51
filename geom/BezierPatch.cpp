/*
 * Evaluates a 4 × 4 control grid by reducing it to curves, and sends the surface or its control
 * points to OpenGL. Filled drawing hands the grid to the evaluators, while tessellation computes
 * each vertex here through the virtual point operation. The tessellation emits bare vertices, so
 * its caller must have a primitive open.
 */
#include "geom/BezierPatch.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "geom/BezierCurve.h"

Vec3 BezierPatch::operator()(float u, float v) const {
  Vec3 q[4];
  for (int r = 0; r < 4; ++r) q[r] = BezierCurve(P[r])(u);
  return BezierCurve(q)(v);
}

BezierPatch& BezierPatch::zeroTwist() {
  // Only border points are read and only inner ones written, so the order is free and a second
  // call repeats the same sums.
  P[1][1] = P[0][1] + P[1][0] - P[0][0];
  P[1][2] = P[0][2] + P[1][3] - P[0][3];
  P[2][1] = P[2][0] + P[3][1] - P[3][0];
  P[2][2] = P[2][3] + P[3][2] - P[3][3];
  return *this;
}

void BezierPatch::draw(int n) const {
  // Column by column: the evaluator's first parameter walks down a column
  // (the row index), its second across the columns.
  GLfloat points[48];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 3; ++k) points[c * 12 + r * 3 + k] = P[r][c][k];
  // Strides count floats: 3 to the next row, 12 to the next column, so P[2][1].y sits at 12 + 6 +
  // 1 = 19.
  glMap2f(GL_MAP2_VERTEX_3, 0, 1, 3, 4, 0, 1, 12, 4, points);
  glEnable(GL_MAP2_VERTEX_3);
  glEnable(GL_AUTO_NORMAL);
  glMapGrid2f(n, 0, 1, n, 0, 1);
  glEvalMesh2(GL_FILL, 0, n, 0, n);
  glDisable(GL_MAP2_VERTEX_3);
  glDisable(GL_AUTO_NORMAL);
}

void BezierPatch::drawControl() const {
  glBegin(GL_POINTS);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) glVertex3f(P[r][c].x, P[r][c].y, P[r][c].z);
  glEnd();
}

void BezierPatch::drawControlMesh() const {
  auto vertex = [](const Vec3& p) { glVertex3f(p.x, p.y, p.z); };
  glBegin(GL_LINES);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) vertex(P[r][c]), vertex(P[r][c + 1]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) vertex(P[r][c]), vertex(P[r + 1][c]);
  glEnd();
}

void BezierPatch::uniformTesselate(const Vec2& a, const Vec2& b, const Vec2& c, int depth) const {
  if (depth <= 0) {
    const Patch& surface = *this;
    for (const Vec2* uv : {&a, &b, &c}) {
      Vec3 p = surface(*uv);
      glVertex3f(p.x, p.y, p.z);
    }
    return;
  }
  // Splitting edge a-b and passing its midpoint last makes the children split c-a and b-c next,
  // and both keep the parent's winding.
  Vec2 m = (a + b) / 2;
  uniformTesselate(c, a, m, depth - 1);
  uniformTesselate(b, c, m, depth - 1);
}
