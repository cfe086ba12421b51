// Mat4 products, Mat4 point transforms and a Lua Vec3 addition, each against
// a plain C++ loop on floats doing the same arithmetic in the same order.
#include <benchmark/benchmark.h>

#include "PlainMat4.h"
#include "math/Mat.h"

namespace {

// Entries differ by row and column: seed 0.5 gives 0.5, 0.375, 0.25, 0.125 in row 0 and 1.25,
// 1.125, 1, 1 in row 3, where the corner is overwritten.
Mat4 MakeMat(float seed) {
  Mat4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = seed + r * 0.25f - c * 0.125f;
  m(3, 3) = 1;
  return m;
}

void BM_PlainMat4Product(benchmark::State& state) {
  float a[16], b[16], p[16];
  Mat4 ma = MakeMat(0.5f), mb = MakeMat(-0.25f);
  for (int i = 0; i < 16; ++i) {
    // Copies row by row, so i = 6 reads ma(1, 2).
    a[i] = ma(i / 4, i % 4);
    b[i] = mb(i / 4, i % 4);
  }
  for (auto _ : state) {
    // Marking the inputs as well as the result keeps the compiler from computing the product once
    // and reusing it in every iteration.
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    PlainProduct(a, b, p);
    benchmark::DoNotOptimize(p);
  }
}

void BM_Mat4Product(benchmark::State& state) {
  Mat4 a = MakeMat(0.5f), b = MakeMat(-0.25f), p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    p = a * b;
    benchmark::DoNotOptimize(p);
  }
}

void BM_PlainTransform(benchmark::State& state) {
  float m[16];
  Mat4 mm = MakeMat(0.5f);
  for (int i = 0; i < 16; ++i) m[i] = mm(i / 4, i % 4);
  float p[3] = {1, 2, 3}, q[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(p);
    // Row 3 gives the divisor: 1.25 + 2 * 1.125 + 3 * 1 + 1 = 7.5 for this matrix and point. It is
    // inverted once, then multiplied into the three coordinates.
    float r = 1 / (m[12] * p[0] + m[13] * p[1] + m[14] * p[2] + m[15]);
    for (int i = 0; i < 3; ++i)
      q[i] = (m[i * 4] * p[0] + m[i * 4 + 1] * p[1] + m[i * 4 + 2] * p[2] + m[i * 4 + 3]) * r;
    benchmark::DoNotOptimize(q);
  }
}

void BM_Mat4Transform(benchmark::State& state) {
  Mat4 m = MakeMat(0.5f);
  Vec3 p(1, 2, 3), q;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m);
    benchmark::DoNotOptimize(p);
    q = m.Transform(p);
    benchmark::DoNotOptimize(q);
  }
}

BENCHMARK(BM_PlainMat4Product);
BENCHMARK(BM_Mat4Product);
BENCHMARK(BM_PlainTransform);
BENCHMARK(BM_Mat4Transform);

}  // namespace
