#include "geom/Sphere.h"

#include <cmath>
#include <memory>
#include <random>

Box Sphere::box() const {
  return Box(Vec3(center.x - radius, center.y - radius, center.z - radius),
             Vec3(center.x + radius, center.y + radius, center.z + radius));
}

bool Sphere::Intersect(const Ray& r, float* t) const {
  Vec3 w = r.origin - center;
  const Vec3& u = r.direction;
  float a = dot(u, u);
  float b = 2.0f * dot(w, u);
  float c = dot(w, w) - radius * radius;
  double disc = double(b * b - 4.0f * a * c);
  // A grazing ray is one whose discriminant is small next to the one of a
  // ray through the center, 4 |u|^2 radius^2. For spheres of radius 0.1 and
  // more the threshold is the fixed 0.001; smaller spheres scale it down with
  // their squared radius (and a direction shorter than unit length), so a ray
  // through the center of any sphere of positive size hits it.
  double rr = double(radius) * double(radius);
  double threshold = 0.001;
  if (rr < 0.01) threshold = 0.1 * rr * std::fmin(1.0, double(a));
  if (disc < threshold) return false;
  double root = std::sqrt(disc);
  float t1 = float((-double(b) - root) / (2.0 * double(a)));
  if (double(t1) > 0.001) {
    *t = t1;
    return true;
  }
  float t2 = float((-double(b) + root) / (2.0 * double(a)));
  if (double(t2) > 0.001) {
    *t = t2;
    return true;
  }
  return false;
}

Vec3 Sphere::RandomSample() const {
  // A direction uniform on the unit sphere: three normal deviates, normalised
  // (redrawn in the vanishingly rare case of a near-zero vector).
  // The engine's 5000 bytes live on the heap: thread-locals of the library
  // take room in the static TLS block, of which a library that plug-in hosts
  // load with dlopen gets only a little.
  thread_local std::unique_ptr<std::mt19937> engine;
  if (!engine) engine = std::make_unique<std::mt19937>(std::random_device{}());
  std::normal_distribution<float> normal(0.0f, 1.0f);
  Vec3 d;
  do d = Vec3(normal(*engine), normal(*engine), normal(*engine));
  while (d.GetSquaredLength() < 1e-12f);
  return center + d.GetNormalized() * radius;
}
