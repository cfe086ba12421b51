// Voronoi diagrams of 1,000, 10,000 and 100,000 random sites.
//
// Counters per size:
//   vs_sort      time of Voronoi over the time of sorting the same sites by
//                (y, x) with std::sort, measured in the same run: an
//                n log n baseline, so a flat ratio means n log n growth
//   growth       time over the time of the size ten times smaller (after the
//                first size)
//   nlogn_growth the growth n log n predicts for that step, for comparison
//   peak_MB      the generator's peak memory (site array, pools, tables,
//                output list), plus the coordinate scratch arrays and the
//                result array of Voronoi
//   bytes_site   that peak per site
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "geom/Voronoi.h"
#include "geom/VoronoiDiagramGenerator.h"

namespace {

Array<Vec2> RandomSites(int n) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(0, 1000);
  Array<Vec2> sites;
  sites.reserve(n);
  for (int i = 0; i < n; ++i) sites.push_back(Vec2(u(rng), u(rng)));
  return sites;
}

// Seconds per call of body, the best of a few repetitions.
template <typename F>
double BestSeconds(F&& body, int repetitions) {
  double best = 1e300;
  for (int r = 0; r < repetitions; ++r) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

std::map<int, double>& TimeBySize() {
  static std::map<int, double> times;
  return times;
}

void BM_Voronoi(benchmark::State& state) {
  const int n = int(state.range(0));
  Array<Vec2> sites = RandomSites(n);
  const Vec2 lo(0, 0), hi(1000, 1000);

  size_t segments = 0;
  for (auto _ : state) {
    Array<LineSegment> result = Voronoi(sites, lo, hi);
    segments = result.size();
    benchmark::DoNotOptimize(result.data());
  }

  const int reps = n >= 100000 ? 3 : 10;
  double voronoiTime = BestSeconds([&] { benchmark::DoNotOptimize(Voronoi(sites, lo, hi).data()); }, reps);
  double sortTime = BestSeconds(
      [&] {
        std::vector<Vec2> copy(sites.begin(), sites.end());
        std::sort(copy.begin(), copy.end(),
                  [](const Vec2& a, const Vec2& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
        benchmark::DoNotOptimize(copy.data());
      },
      reps);

  std::vector<float> xs(n), ys(n);
  for (int i = 0; i < n; ++i) xs[i] = sites[i].x, ys[i] = sites[i].y;
  VoronoiDiagramGenerator generator;
  generator.generateVoronoi(xs.data(), ys.data(), n, lo.x, hi.x, lo.y, hi.y, 0);
  double peak = double(generator.peakBytes()) + 2.0 * n * sizeof(float) + double(segments) * sizeof(LineSegment);

  state.counters["segments"] = double(segments);
  state.counters["vs_sort"] = voronoiTime / sortTime;
  state.counters["peak_MB"] = peak / (1024.0 * 1024.0);
  state.counters["bytes_site"] = peak / n;
  auto& times = TimeBySize();
  times[n] = voronoiTime;
  if (times.count(n / 10)) {
    double m = n / 10;
    state.counters["growth"] = voronoiTime / times[n / 10];
    state.counters["nlogn_growth"] = (n * std::log(double(n))) / (m * std::log(m));
  }
}

}  // namespace

BENCHMARK(BM_Voronoi)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
