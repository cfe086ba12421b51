// The ray-box slab test and Box::BoundTransform, each against a plain C++
// loop on floats doing the same arithmetic in the same order.
#include <benchmark/benchmark.h>

#include <vector>

#include "geom/Box.h"

namespace {

// Times two box operations, ray intersection and bounds under a matrix, each beside a hand-written
// float version fed the same data. Rays, boxes and matrices are built before the timed loops.
// DoNotOptimize on the inputs keeps the compiler from computing results ahead, and on the results
// keeps the work from being dropped.
constexpr int kRays = 256;

std::vector<Ray> MakeRays() {
  std::vector<Ray> rays;
  for (int n = 0; n < kRays; ++n) {
    // Subtracting the integer part leaves a fraction, so y directions span -0.5 to 0.5 and z
    // directions -0.25 to 0.75. The x direction cycles through 1, 0.5, 0 and -0.5, so
    // axis-parallel cases occur too.
    float a = n * 0.37f, b = n * 0.11f;
    rays.emplace_back(Vec3(-4 + (n % 7), -3 + (n % 5) * 0.5f, -5 + (n % 3)),
                      Vec3(1 - (n % 4) * 0.5f, a - int(a) - 0.5f, b - int(b) - 0.25f));
  }
  return rays;
}

// The same ray as bare floats: origin, inverse direction, signs.
struct PlainRay {
  float o[3], inv[3];
  int s[3];
};

// Narrows [tmin, tmax] axis by axis; s must be 0 or 1, as it picks the entry plane's row in b. For
// the box from -1 to 1, origin (-4, -2, -2) and inverse (1, 2, 2), x gives 3 to 5 and y and z give
// 2 to 6, so 3 to 5 remains: a hit.
bool PlainSlab(const float b[2][3], const PlainRay& r, float t0, float t1) {
  float tmin = (b[r.s[0]][0] - r.o[0]) * r.inv[0];
  float tymax = (b[1 - r.s[1]][1] - r.o[1]) * r.inv[1];
  if (tmin > tymax) return false;
  float tymin = (b[r.s[1]][1] - r.o[1]) * r.inv[1];
  float tmax = (b[1 - r.s[0]][0] - r.o[0]) * r.inv[0];
  if (tymin > tmax) return false;
  tmin = tymin > tmin ? tymin : tmin;
  float tzmax = (b[1 - r.s[2]][2] - r.o[2]) * r.inv[2];
  if (tmin > tzmax) return false;
  tmax = tymax < tmax ? tymax : tmax;
  float tzmin = (b[r.s[2]][2] - r.o[2]) * r.inv[2];
  if (tzmin > tmax) return false;
  tmin = tzmin > tmin ? tzmin : tmin;
  // Written as a negation so that a NaN tmin counts as a miss.
  if (!(t1 > tmin)) return false;
  tmax = tzmax < tmax ? tzmax : tmax;
  return tmax > t0;
}

void BM_PlainRayBox(benchmark::State& state) {
  std::vector<PlainRay> rays;
  for (const Ray& r : MakeRays()) {
    PlainRay p;
    // Inverses and signs are copied from Ray, so neither side's timed loop pays for the division.
    for (int c = 0; c < 3; ++c) p.o[c] = r.origin[c], p.inv[c] = r.inv_direction[c], p.s[c] = r.sign[c];
    rays.push_back(p);
  }
  float b[2][3] = {{-1, -1, -1}, {1, 1, 1}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    int hits = 0;
    for (const PlainRay& r : rays) hits += PlainSlab(b, r, 0, 10000);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}

void BM_BoxRay(benchmark::State& state) {
  std::vector<Ray> rays = MakeRays();
  Box box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(box);
    int hits = 0;
    for (const Ray& r : rays) hits += box.Intersects(r);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRays);
}

// A rotation about z with a translation and a projective last row: w = 2 - 0.1 * z. Over the box's
// z range of -3 to 6 it stays between 1.4 and 2.3, so the division by w is well defined.
Mat4 MakeMat() {
  Mat4 m = Mat4::Identity();
  m(0, 0) = 0.8f, m(0, 1) = -0.6f, m(1, 0) = 0.6f, m(1, 1) = 0.8f;
  m(0, 3) = 3, m(1, 3) = -2, m(2, 3) = 0.5f;
  m(3, 2) = -0.1f, m(3, 3) = 2;
  return m;
}

void BM_PlainBoundTransform(benchmark::State& state) {
  Mat4 mm = MakeMat();
  float m[4][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = mm(r, c);
  float lo[3] = {-1, -2, -3}, hi[3] = {4, 5, 6}, outLo[3], outHi[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
    // The bounds start inverted at the float limits, so the first corner replaces both.
    for (int c = 0; c < 3; ++c) outLo[c] = 3.4028235e38f, outHi[c] = -3.4028235e38f;
    for (int i = 0; i < 8; ++i) {
      // The bits of i choose the corner: i = 5 gives f = (1, 0, 1) and q = (4, -2, 6), where w is
      // 1.4 and the transformed x is 7.4 / 1.4, about 5.29.
      float f[3] = {float(i >> 2 & 1), float(i >> 1 & 1), float(i & 1)};
      float q[3];
      for (int c = 0; c < 3; ++c) q[c] = (hi[c] - lo[c]) * f[c] + lo[c];
      float w = (((0.0f + m[3][0] * q[0]) + m[3][1] * q[1]) + m[3][2] * q[2]) + m[3][3];
      float rw = 1.0f / w;
      for (int k = 0; k < 3; ++k) {
        float v = ((((0.0f + m[k][0] * q[0]) + m[k][1] * q[1]) + m[k][2] * q[2]) + m[k][3]) * rw;
        if (v < outLo[k]) outLo[k] = v;
        if (v > outHi[k]) outHi[k] = v;
      }
    }
    benchmark::DoNotOptimize(outLo);
    benchmark::DoNotOptimize(outHi);
  }
}

void BM_BoxBoundTransform(benchmark::State& state) {
  Mat4 m = MakeMat();
  Box box(Vec3(-1, -2, -3), Vec3(4, 5, 6)), out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(box);
    out = box.BoundTransform(m);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_PlainRayBox);
BENCHMARK(BM_BoxRay);
BENCHMARK(BM_PlainBoundTransform);
BENCHMARK(BM_BoxBoundTransform);

}  // namespace
