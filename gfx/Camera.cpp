/*
 * Turns an eye position, a look-at point and an up vector into view and projection matrices, and
 * moves the eye. Both matrices are rebuilt from the current fields on each call, so a move needs
 * no refresh. Project goes through their product and UnProject through its inverse, sharing Divide
 * for the perspective division; GetRay builds on UnProject.
 */
#include "gfx/Camera.h"

#include <cmath>

#include "util/Error.h"

namespace {

// Row i of m applied to (p, 1) for i = 0, 1, 2, each divided by row 3's.
Vec3 Divide(const Mat4& m, float x, float y, float z) {
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = m(i, 0) * x + m(i, 1) * y + m(i, 2) * z + m(i, 3);
  return Vec3(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

}  // namespace

void Camera::Pan(const Vec3& v) {
  _position += v;
  _lookAt += v;
}

void Camera::Zoom(double d) {
  const Vec3 direction = (_lookAt - _position).GetNormalized();
  _position = _position + direction * float(d);
}

void Camera::Orbit(const quat& q) {
  AssertClose(q.norm(), 1.0);
  const Vec3 r = _position - _lookAt;
  _position = _lookAt + q.Transform(r);
  _up = q.Transform(_up);
}

quat Camera::OrbitQuaternion(float angle) const {
  const float h = angle * 0.5f;
  const float s = float(std::sin(double(h)));
  const float c = float(std::cos(double(h)));
  // Unit only while _up is: an up of length 2 at angle pi gives norm 2, which fails the check in
  // Orbit.
  return quat(c, _up * s);
}

void Camera::Orbit(float angle) { Orbit(OrbitQuaternion(angle)); }

void Camera::Elevate(float angle) {
  const Vec3 axis = cross(_up, _position - _lookAt).GetNormalized();
  const float h = angle * 0.5f;
  const quat q(float(std::cos(double(h))), axis * float(std::sin(double(h))));
  // Orbit turns _up along with the eye, so it is saved here and put back afterwards.
  const Vec3 up = _up;
  Orbit(q);
  _up = up;
}

Mat4 Camera::GetProjectionMatrix() const {
  // Half the field of view in radians: the default 40 degrees gives t = tan 20° = 0.364 and f =
  // 2.747.
  const double t = std::tan(_fieldOfView / 180 * 3.141592653589793 * 0.5);
  const double f = 1 / t;
  Mat4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = 0;
  m(0, 0) = float(f / _aspect);
  m(1, 1) = float(f);
  // With row 3 giving w = -z, a point at z = -_near divides out to -1 and one at z = -_far to 1.
  m(2, 2) = float((_far + _near) / (_near - _far));
  m(2, 3) = float((2 * _far * _near) / (_near - _far));
  m(3, 2) = -1;
  return m;
}

Mat4 Camera::GetLookAtMatrix() const {
  const Vec3 f = (_lookAt - _position).GetNormalized();
  const Vec3 u = _up.GetNormalized();
  const Vec3 s = cross(f, u);
  const Vec3 sn = s.GetNormalized();
  // Rebuilt from s and f, so an _up tilted towards the view direction still gives perpendicular
  // axes.
  const Vec3 v = cross(s, f).GetNormalized();
  Mat4 r = Mat4::Identity();
  for (int c = 0; c < 3; ++c) {
    r(0, c) = sn[c];
    r(1, c) = v[c];
    r(2, c) = -f[c];
  }
  Mat4 t = Mat4::Identity();
  for (int c = 0; c < 3; ++c) t(c, 3) = -_position[c];
  return r * t;
}

Mat4 Camera::GetMatrix() const { return GetProjectionMatrix() * GetLookAtMatrix(); }

Vec3 Camera::Project(const Vec3& p) const { return Divide(GetMatrix(), p.x, p.y, p.z); }

Vec3 Camera::UnProject(const Vec3& s) const {
  const Mat4 inverse = GetMatrix().Inv();
  return Divide(inverse, s.x, s.y, 2 * s.z - 1);
}

Ray Camera::GetRay(const Vec2& s) const {
  const Vec3 far = UnProject(Vec3(s.x, s.y, 1));
  return Ray(_position, (far - _position).GetNormalized());
}
