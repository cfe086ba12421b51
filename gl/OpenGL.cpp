/*
 * Wraps fixed-function GL and GLU calls in the program's own matrix, vector, ray and plane types.
 * Projection and picking read the matrices and viewport from the GL at each call, so the caller
 * must have the view's state loaded at that moment. Window y counts from the bottom, as GL and GLU
 * have it.
 */
#include "gl/OpenGL.h"

#include "util/Error.h"

void CheckGLErrors() {}

namespace {

Mat4 ReadMatrix(GLenum which) {
  float values[16];
  glGetFloatv(which, values);
  Mat4 m;
  // Translation along x, for example, sits in GL element 12 and lands in m(0, 3).
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = values[c * 4 + r];
  return m;
}

// The current matrices (as doubles) and viewport, as GLU takes them.
struct Projection {
  GLdouble modelview[16], projection[16];
  GLint viewport[4];
  Projection() {
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
  }
};

}  // namespace

Mat4 glGetModelviewMatrix() { return ReadMatrix(GL_MODELVIEW_MATRIX); }

Mat4 glGetProjectionMatrix() { return ReadMatrix(GL_PROJECTION_MATRIX); }

void glLoadMatrix(const Mat4& m) {
  float values[16];
  ColumnMajor(m, values);
  glLoadMatrixf(values);
}

Vec3 project(Vec3 p) {
  Projection s;
  GLdouble x = 0, y = 0, z = 0;
  gluProject(p.x, p.y, p.z, s.modelview, s.projection, s.viewport, &x, &y, &z);
  return Vec3(float(x), float(y), float(z));
}

Vec3 unProject(Vec3 p) {
  Projection s;
  GLdouble x = 0, y = 0, z = 0;
  gluUnProject(p.x, p.y, p.z, s.modelview, s.projection, s.viewport, &x, &y, &z);
  return Vec3(float(x), float(y), float(z));
}

Ray rayCast(float x, float y) {
  GLdouble nearPoint[3] = {0, 0, 0}, farPoint[3] = {0, 0, 0};
  {
    Projection s;
    gluUnProject(x, y, -1, s.modelview, s.projection, s.viewport, &nearPoint[0], &nearPoint[1],
                 &nearPoint[2]);
  }
  {
    Projection s;
    gluUnProject(x, y, 1, s.modelview, s.projection, s.viewport, &farPoint[0], &farPoint[1],
                 &farPoint[2]);
  }
  const Vec3 origin{float(nearPoint[0]), float(nearPoint[1]), float(nearPoint[2])};
  // Each coordinate rounded to float before the subtraction.
  const Vec3 direction{float(farPoint[0]) - float(nearPoint[0]),
                       float(farPoint[1]) - float(nearPoint[1]),
                       float(farPoint[2]) - float(nearPoint[2])};
  return Ray(origin, direction);
}

// Index 66051 (0x010203) becomes 1, 2, 3, and colorToIndex gives 65536 + 512 + 3 back. The
// unsigned copy keeps the shifts well defined for a negative index.
void indexToColor(int index, unsigned char* rgb) {
  const unsigned bits = unsigned(index);
  rgb[0] = (bits >> 16) & 0xff;
  rgb[1] = (bits >> 8) & 0xff;
  rgb[2] = bits & 0xff;
}

int colorToIndex(unsigned char* rgb) { return rgb[0] * 65536 + rgb[1] * 256 + rgb[2]; }

// A read that raises a GL error leaves rgb at zero, so the result 0 can mean index 0, a black
// pixel or a failed read.
int readPixelIndex(int x, int y) {
  unsigned char rgb[3] = {0, 0, 0};
  glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);  // one row: no padding
  return colorToIndex(rgb);
}

// The colour must reach the pixel unaltered for readPixelIndex to recover the index, so lighting,
// blending, dithering and smoothing have to be off.
void setIndex(int idx) {
  unsigned char color[3];
  indexToColor(idx, color);
  glColor3ubv(color);
  // Index 16777216 would come back as 0, and -1 as 16777215.
  VB_ASSERT(colorToIndex(color) == idx);
}

void dirtyRect(int x0, int y0, int x1, int y1) {
  GLint viewport[4];
  // Read before glViewport replaces it: the pick matrix is relative to the old viewport. In an 800
  // x 600 viewport at the origin, (100, 100) to (300, 200) has centre (200, 150) and is magnified
  // 4 times in x and 6 in y.
  glGetIntegerv(GL_VIEWPORT, viewport);
  gluPickMatrix(float((x0 + x1) * 0.5), float((y0 + y1) * 0.5), x1 - x0, y1 - y0, viewport);
  glViewport(x0, y0, x1 - x0, y1 - y0);
}

// The GL transforms the equation by the inverse of the modelview matrix current at this call, so p
// is in the object coordinates of that moment.
void glClipPlane(unsigned int plane, const Plane& p) {
  const GLdouble equation[4] = {p.normal.x, p.normal.y, p.normal.z, p.d};
  glClipPlane(GLenum(plane), equation);
}
