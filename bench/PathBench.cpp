// Building a path of k = 10, 100 and 1000 cubic curves with CurveTo (each
// flattened into 100 points as it is appended) against AppendPolyline of the
// same points, already flattened. Items are points.
//
// fresh:0 rebuilds one path after Clear, as the patch cable and the scope
// node rebuild theirs (the arrays keep their capacity); fresh:1 builds a new
// path each time, so the arrays grow from nothing (CurveTo's growth by
// doubling against AppendPolyline's single allocation).
#include <benchmark/benchmark.h>

#include "sg/Path.h"

namespace {

// Curve i bends up or down along the x axis, so no two points repeat.
void BuildWithCurves(SgPath& path, int k) {
  path.LineTo(Vec2(0, 0));
  for (int i = 0; i < k; ++i) {
    float x = float(i) * 3, bend = (i % 2 ? -2.0f : 2.0f);
    path.CurveTo(Vec2(x + 1, bend), Vec2(x + 2, bend), Vec2(x + 3, 0));
  }
}

// The path to build into: the kept one, emptied, or a new one.
std::shared_ptr<SgPath> Target(std::shared_ptr<SgPath>& kept, bool fresh) {
  if (fresh) return SgPath::New();
  kept->Clear();
  return kept;
}

void BM_PathCurveTo(benchmark::State& state) {
  int k = int(state.range(0));
  bool fresh = state.range(1) != 0;
  std::shared_ptr<SgPath> kept = SgPath::New();
  size_t points = 0;
  for (auto _ : state) {
    std::shared_ptr<SgPath> path = Target(kept, fresh);
    BuildWithCurves(*path, k);
    points = path->GetPoints().size();
    benchmark::DoNotOptimize(path->GetPoints().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points));
}
BENCHMARK(BM_PathCurveTo)->ArgNames({"curves", "fresh"})->ArgsProduct({{10, 100, 1000}, {0, 1}});

void BM_PathAppendPolyline(benchmark::State& state) {
  int k = int(state.range(0));
  bool fresh = state.range(1) != 0;
  std::shared_ptr<SgPath> source = SgPath::New();
  BuildWithCurves(*source, k);
  const Array<Vec2> flattened = source->GetPoints();
  std::shared_ptr<SgPath> kept = SgPath::New();
  for (auto _ : state) {
    std::shared_ptr<SgPath> path = Target(kept, fresh);
    path->AppendPolyline(flattened);
    benchmark::DoNotOptimize(path->GetPoints().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(flattened.size()));
}
BENCHMARK(BM_PathAppendPolyline)->ArgNames({"curves", "fresh"})->ArgsProduct({{10, 100, 1000}, {0, 1}});

}  // namespace
