/*
 * Builds, combines and minimises quadratic error forms; sums of planes and points stay a single
 * form, so evaluation costs the same however many went in.
 */
#include "geom/Quadric.h"

Quadric::Quadric(const Plane& plane, float weight) : weight(weight) {
  float nx = plane.normal.x, ny = plane.normal.y, nz = plane.normal.z, d = plane.d;
  xx = nx * nx, xy = nx * ny, xz = nx * nz, xw = nx * d;
  yy = ny * ny, yz = ny * nz, yw = ny * d;
  zz = nz * nz, zw = nz * d;
  ww = d * d;
}

// Expands |v - p|^2: for p = (1, 2, 3), ww is 14, and the value at p is 14 - 28 + 14 = 0.
Quadric::Quadric(const Vec3& p) {
  xx = yy = zz = 1;
  xw = -p.x, yw = -p.y, zw = -p.z;
  ww = dot(p, p);
}

Mat3 Quadric::tensor() const { return Mat3{{xx, xy, xz}, {xy, yy, yz}, {xz, yz, zz}}; }

Vec3 Quadric::vector() const { return Vec3(xw, yw, zw); }

float Quadric::operator()(const Vec3& v) const {
  float x = v.x, y = v.y, z = v.z;
  return xx * x * x + 2 * xy * x * y + 2 * xz * x * z + 2 * xw * x + yy * y * y +
         2 * yz * y * z + 2 * yw * y + zz * z * z + 2 * zw * z + ww;
}

Vec3 Quadric::Grad(const Vec3& v) const {
  float x = v.x, y = v.y, z = v.z;
  return Vec3(2 * (xx * x + xy * y + xz * z + xw), 2 * (xy * x + yy * y + yz * z + yw),
              2 * (xz * x + yz * y + zz * z + zw));
}

Quadric& Quadric::operator+=(const Quadric& q) {
  xx += q.xx, xy += q.xy, xz += q.xz, xw += q.xw;
  yy += q.yy, yz += q.yz, yw += q.yw;
  zz += q.zz, zw += q.zw;
  ww += q.ww;
  weight += q.weight;
  return *this;
}

// Undoes an earlier += up to rounding, the weight included.
Quadric& Quadric::operator-=(const Quadric& q) {
  xx -= q.xx, xy -= q.xy, xz -= q.xz, xw -= q.xw;
  yy -= q.yy, yz -= q.yz, yw -= q.yw;
  zz -= q.zz, zw -= q.zw;
  ww -= q.ww;
  weight -= q.weight;
  return *this;
}

Quadric& Quadric::operator*=(float s) {
  xx *= s, xy *= s, xz *= s, xw *= s;
  yy *= s, yz *= s, yw *= s;
  zz *= s, zw *= s;
  ww *= s;
  return *this;
}

// Solves for the point where Grad is zero. That is a minimum for sums of planes and points;
// subtraction or a negative scale can turn it into another stationary point. A single plane's
// tensor has rank one, so it determines no unique point.
bool Quadric::Optimize(Vec3& v) const {
  bool singular = false;
  Mat3 inv = tensor().Inv(&singular);
  if (singular) return false;
  v = -(inv * vector());
  return true;
}
