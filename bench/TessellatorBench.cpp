// The path tessellator per point (100, 1k and 10k points, open and closed)
// against a plain C++ loop of the same per-point arithmetic into reserved
// vectors. Items are points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sg/PathTessellator.h"

namespace {

// A wavy outline: no repeated points, no reversals.
Array<Vec2> Outline(int n) {
  Array<Vec2> points;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n;
    float r = 100 + 10 * float(std::sin(7 * a));
    points.push_back(Vec2(r * float(std::cos(a)), r * float(std::sin(a))));
  }
  return points;
}

void BM_TessellatorUpdateArrays(benchmark::State& state) {
  Array<Vec2> points = Outline(int(state.range(0)));
  bool closed = state.range(1) != 0;
  for (auto _ : state) {
    SgPathTessellator t;
    t.SetPoints(points);
    t.SetWidth(2);
    t.SetClosed(closed);
    t.UpdateArrays();
    benchmark::DoNotOptimize(t.GetTriStrip().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TessellatorUpdateArrays)
    ->ArgNames({"points", "closed"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}});

// The baseline: directions, mitre offsets and scales and the strip, computed
// straight from the points with the same float recipes, into vectors
// reserved to their final size (a copy of the points first, as the
// tessellator takes one).
struct P2 {
  float x, y;
};

void BM_PlainTessellateLoop(benchmark::State& state) {
  Array<Vec2> source = Outline(int(state.range(0)));
  bool closed = state.range(1) != 0;
  for (auto _ : state) {
    std::vector<P2> pts(source.size());
    for (size_t i = 0; i < source.size(); ++i) pts[i] = {source[i].x, source[i].y};
    size_t n = pts.size(), c = closed ? 1 : 0;
    std::vector<P2> strip, offsets;
    std::vector<float> scales;
    strip.reserve(2 * (n + c));
    offsets.reserve(n + c);
    scales.reserve(n + c);
    auto dir = [&](size_t a, size_t b) {
      float dx = pts[b].x - pts[a].x, dy = pts[b].y - pts[a].y;
      float inv = 1 / std::sqrt(dx * dx + dy * dy);
      return P2{dx * inv, dy * inv};
    };
    P2 prev = closed ? dir(n - 1, 0) : dir(0, 1);
    for (size_t i = 1; i <= n + c; ++i) {
      size_t k = (i - 1) % n;
      P2 cur = dir(k, i % n);
      P2 off;
      float scale = 1;
      if (!closed && i == n) {
        off = {-prev.y, prev.x};
      } else {
        float d = prev.x * cur.x + prev.y * cur.y;
        float angle = std::fabs(d) >= 1 ? 0.0f : std::acos(d);
        float sx = prev.x + cur.x, sy = prev.y + cur.y;
        float inv = 1 / std::sqrt(sx * sx + sy * sy);
        off = {-(sy * inv), sx * inv};
        float q = float(1 / std::cos(double(angle) * 0.5));
        scale = q < 2 ? q : 2.0f;
      }
      scales.push_back(scale);
      offsets.push_back(off);
      float hx = off.x * 2.0f * 0.5f * scale, hy = off.y * 2.0f * 0.5f * scale;
      strip.push_back({pts[k].x + hx, pts[k].y + hy});
      strip.push_back({pts[k].x - hx, pts[k].y - hy});
      prev = cur;
    }
    float sx = 0, sy = 0;
    for (const P2& p : pts) sx = sx + p.x, sy = sy + p.y;
    float inv = 1 / float(double(n));
    P2 centroid{sx * inv, sy * inv};
    benchmark::DoNotOptimize(strip.data());
    benchmark::DoNotOptimize(centroid);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PlainTessellateLoop)
    ->ArgNames({"points", "closed"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}});

}  // namespace
