/*
 * Projects points onto the plane and intersects rays with it, treating near-zero denominators as
 * having no answer.
 */
#include "geom/Plane.h"

#include <cmath>
#include <limits>

namespace {
constexpr float kTiny = 1.1920929e-7f;  // 2^-23
constexpr float kInfinity = std::numeric_limits<float>::infinity();
}  // namespace

// The Vec3 constants are constant-initialised, so these may read them here.
const Plane Plane::XYPlane(Vec3::zero, Vec3::k);
const Plane Plane::YZPlane(Vec3::zero, Vec3::i);
const Plane Plane::XZPlane(Vec3::zero, Vec3::j);

// Moves p along the normal by -(n . p + d) / |n|^2: for n = (0, 0, 2), d = -4 and z = 5 the step
// is -1.5, which gives z = 2.
Vec3 Plane::Project(const Vec3& p) const {
  float nn = dot(normal, normal);
  float h = std::fabs(nn) < kTiny ? kInfinity : (dot(normal, p) + d) / -nn;
  return p + normal * h;
}

float Plane::GetIntersection(const Ray& r) const {
  float den = -dot(normal, r.direction);
  if (std::fabs(den) < kTiny) return kInfinity;
  return (dot(normal, r.origin) + d) / den;
}

bool Plane::Intersects(const Ray& r, float& t) const {
  float den = -dot(normal, r.direction);
  if (std::fabs(den) < kTiny) return false;
  t = (dot(normal, r.origin) + d) / den;
  return t > 0;
}
