#include "geom/Frustum.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cmath>

void Frustum::fromGL() {
  // Both arrive column by column: element (row i, column j) is at j * 4 + i.
  GLdouble m[16], p[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, m);
  glGetDoublev(GL_PROJECTION_MATRIX, p);
  double clip[4][4];  // clip = projection × model-view, row by row
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += p[k * 4 + i] * m[j * 4 + k];
      clip[i][j] = s;
    }
  // left R3 + R0, right R3 − R0, bottom R3 + R1, top R3 − R1, near R3 + R2,
  // far R3 − R2.
  for (int side = 0; side < 6; ++side) {
    const double* row = clip[side / 2];
    double sign = side % 2 == 0 ? 1 : -1;
    double a = clip[3][0] + sign * row[0];
    double b = clip[3][1] + sign * row[1];
    double c = clip[3][2] + sign * row[2];
    double d = clip[3][3] + sign * row[3];
    double length = std::sqrt(a * a + b * b + c * c);
    planes[side] = Plane(Vec3(float(a / length), float(b / length), float(c / length)), float(d / length));
  }
}

bool Frustum::intersect(const Box& box) const {
  for (const Plane& plane : planes)
    if (!box.intersectHalfSpace(plane)) return false;
  return true;
}
