// Quaternions: a scalar part w and a Vec3 vector part v.
//
// Nothing keeps a quaternion normalised; the operations that assume a unit
// quaternion (GetMatrix, Transform, GetAngle) say so.
#pragma once

#include <cmath>
#include <ostream>

#include "math/Mat.h"
#include "math/Vec.h"

class quat {
public:
  // The identity rotation.
  quat() = default;
  quat(float w, const Vec3& v) : w(w), v(v) {}

  // The rotation taking the direction `from` to the direction `to`, always a
  // unit quaternion: the cosine of the angle is clamped to [-1, 1], the axis
  // is normalised, parallel directions give the identity and opposite ones a
  // half turn about an axis perpendicular to them.
  quat(const Vec3& from, const Vec3& to) {
    Vec3 a = from.GetNormalized(), b = to.GetNormalized();
    double c = dot(a, b);
    c = c < -1 ? -1 : (c > 1 ? 1 : c);
    float theta = float(std::acos(c));
    Vec3 axis = cross(a, b);
    if (double(axis.GetSquaredLength()) < 1e-12) {
      if (c > 0) return;  // parallel: the identity
      // Opposite: any axis perpendicular to the direction.
      axis = cross(a, Vec3::j);
      if (double(axis.GetSquaredLength()) < .001) axis = cross(a, Vec3::i);
    }
    axis = axis.GetNormalized();
    double half = double(theta) / 2;
    w = float(std::cos(half));
    v = axis * float(std::sin(half));
  }

  // Sets this to the rotation by angle (radians) about axis, taken as given
  // (a unit axis gives a unit quaternion), and returns the new value.
  quat SetAxisRadian(float angle, const Vec3& axis) {
    float half = angle * 0.5f;
    float s = float(std::sin(double(half)));
    float c = float(std::cos(double(half)));
    v = Vec3(axis.x * s, axis.y * s, axis.z * s);
    w = c;
    return *this;
  }
  quat SetAxisDegree(float degrees, const Vec3& axis) {
    float radians = float(double(degrees / 180.0f) * M_PI);
    return SetAxisRadian(radians, axis);
  }

  // The rotation as a Mat4, by the unit-quaternion formula (no normalising).
  Mat4 GetMatrix() const {
    float x = v.x, y = v.y, z = v.z;
    Mat4 m;
    m(0, 0) = 1 - 2 * (y * y + z * z);
    m(0, 1) = 2 * (x * y - w * z);
    m(0, 2) = 2 * (x * z + w * y);
    m(1, 0) = 2 * (x * y + w * z);
    m(1, 1) = 1 - 2 * (x * x + z * z);
    m(1, 2) = 2 * (y * z - w * x);
    m(2, 0) = 2 * (x * z - w * y);
    m(2, 1) = 2 * (y * z + w * x);
    m(2, 2) = 1 - 2 * (x * x + y * y);
    m(3, 3) = 1;
    return m;
  }

  // Exact: NaN is never equal, -0 equals 0.
  bool operator==(const quat& o) const { return w == o.w && v == o.v; }

  float norm() const { return std::sqrt(w * w + v.x * v.x + v.y * v.y + v.z * v.z); }

  quat conjugate() const { return quat(w, -v); }

  // The conjugate divided by the squared norm.
  quat inv() const {
    float n2 = w * w + v.x * v.x + v.y * v.y + v.z * v.z;
    return quat(w / n2, Vec3(-v.x / n2, -v.y / n2, -v.z / n2));
  }

  quat operator*(const quat& b) const {
    return quat(w * b.w - dot(v, b.v), w * b.v + b.w * v + cross(v, b.v));
  }

  // The vector part of q (0, p) q*, with the conjugate rather than the
  // inverse: for a quaternion that is not unit the result is also scaled by
  // the squared norm.
  Vec3 Transform(const Vec3& p) const { return ((*this) * quat(0, p) * conjugate()).v; }

  // 2 acos(w), for a unit quaternion.
  double GetAngle() const { return 2 * std::acos(double(w)); }

  // The unit rotation axis, or (1, 0, 0) when the vector part is shorter
  // than 1e-4.
  Vec3 GetAxis() const {
    float length = v.GetLength();
    if (double(length) < 1e-4) return Vec3::i;
    return v * (1 / length);
  }

  float w = 1;
  Vec3 v;
};

using Quat = quat;

// "Quaternion(1, Vec3(0, 0, 0))"
inline std::ostream& operator<<(std::ostream& os, const quat& q) {
  return os << "Quaternion(" << q.w << ", " << q.v << ")";
}
