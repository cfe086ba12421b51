// A perspective camera value: an eye position, the point it looks at, an up
// vector and a symmetric viewing frustum (vertical field of view in degrees,
// aspect, near and far). It yields the projection, view and combined
// matrices in the GL's convention (row-major Mat4 transforming column
// vectors), maps world points to normalised device coordinates and back,
// turns a screen point into a picking ray, and moves the eye by orbiting,
// elevating, zooming and panning.
//
// Nothing checks the limits callers keep: the position differs from the
// look-at point, the up vector is neither zero nor parallel to the view
// direction, and for Orbit by an angle it has unit length. Outside them the
// results are not numbers.
#pragma once

#include "geom/Ray.h"
#include "math/Mat.h"
#include "math/Vec.h"
#include "math/quat.h"

class Camera {
public:
  Camera() = default;

  void SetAspect(double aspect) { _aspect = aspect; }

  Vec3 GetPosition() const { return _position; }
  void SetPosition(Vec3 p) { _position = p; }
  Vec3 GetLookAt() const { return _lookAt; }
  void SetLookAt(Vec3 p) { _lookAt = p; }
  Vec3 GetUp() const { return _up; }
  // Stored as given, not normalised.
  void SetUp(Vec3 up) { _up = up; }
  // Look-at minus position, not normalised.
  Vec3 GetDirection() const { return _lookAt - _position; }

  // Adds v to the position and to the look-at point.
  void Pan(const Vec3& v);
  // Moves the position towards the look-at point by d (through it when d is
  // longer than the distance; away from it when d is negative).
  void Zoom(double d);
  // Rotates the position about the look-at point, and the up vector, by q.
  // q must be a unit quaternion (norm within 1e-4 of 1): another is fatal.
  void Orbit(const quat& q);
  // Orbits about the up vector by the angle (radians).
  void Orbit(float angle);
  // Orbits about up x (position - look-at) by the angle, keeping the up
  // vector.
  void Elevate(float angle);

  // The quaternion Orbit(angle) turns by: (cos h, sin h x up), h = angle / 2,
  // with the up vector as stored.
  quat OrbitQuaternion(float angle) const;

  Mat4 GetProjectionMatrix() const;
  Mat4 GetLookAtMatrix() const;
  // Projection times view.
  Mat4 GetMatrix() const;

  // The world point in normalised device coordinates (z from -1 at the near
  // plane to 1 at the far plane).
  Vec3 Project(const Vec3& p) const;
  // The world point under (x, y) in normalised device coordinates at depth
  // z, read from 0 (near plane) to 1 (far plane): not Project's inverse in z.
  Vec3 UnProject(const Vec3& s) const;
  // The ray from the eye through the far-plane point under s, with a unit
  // direction.
  Ray GetRay(const Vec2& s) const;

private:
  Vec3 _position{0, 0, 1};
  Vec3 _up{0, 1, 0};
  Vec3 _lookAt{0, 0, 0};
  double _fieldOfView = 40;
  double _aspect = 1;
  double _near = 0.01;
  double _far = 100;
};
