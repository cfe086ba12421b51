/*
 * Draws debugging shapes through the fixed-function pipeline, with unit size and the origin as
 * centre, so the current matrices decide their place and scale.
 */
#include "gl/Guide.h"

#include <cmath>

#include "gfx/Color.h"
#include "gl/GL.h"
#include "math/Vec.h"

namespace {

constexpr double kStep = 0.06283185307179587;  // 2 pi / 100

void Axis(const Color& c, const Vec3& to) {
  glColor3f(c.r, c.g, c.b);
  glVertex3f(Vec3::zero.x, Vec3::zero.y, Vec3::zero.z);
  glVertex3f(to.x, to.y, to.z);
}

}  // namespace

void gfxGuideDrawAxes() {
  glBegin(GL_LINES);
  Axis(Red, Vec3::i);
  Axis(Green, Vec3::j);
  Axis(Blue, Vec3::k);
  glEnd();
}

void gfxGuideDrawRing(double a0, double a1) {
  glBegin(GL_LINE_STRIP);
  // From 0 to 0.1 this emits t = 0 and about 0.0628; the vertex after the loop adds 0.1 exactly.
  for (double t = a0; t <= a1; t += kStep) glVertex3d(std::cos(t), std::sin(t), 0);
  glVertex3d(std::cos(a1), std::sin(a1), 0);
  glEnd();
}

void gfxGuideDrawCone() {
  glBegin(GL_TRIANGLE_FAN);
  glVertex3d(0, 0, 1);
  // The summed steps carry rounding error, so the vertex after the loop closes the rim whether or
  // not the last step reaches 2 pi.
  for (double t = 0; t <= 6.283185307179586; t += kStep) glVertex3d(std::cos(t), std::sin(t), 0);
  glVertex3d(1, -2.4492935982947064e-16, 0);  // cos and sin of 2 pi in double
  glEnd();
}
