// The path renderer's rebuild of a patch cable (a cubic curve of 101
// points, stroked 3 wide and filled as any path is) against the tessellator
// alone making the stroke strip of the same points: the renderer's cost
// over the geometry it cannot avoid is the fill run, the records and the
// uploads. Runs on a headless context.
#include <benchmark/benchmark.h>

#include <memory>

#include "BenchGL.h"
#include "gl/GLPathRenderer.h"
#include "sg/Path.h"
#include "sg/PathTessellator.h"
#include "util/Resources.h"

namespace {

std::shared_ptr<SgPath> Cable() {
  auto path = SgPath::New();
  path->LineTo(Vec2(20, 300));
  path->CurveTo(Vec2(20, 150), Vec2(400, 250), Vec2(400, 60));  // 100 more points
  path->SetStrokeWidth(3);
  return path;
}

void BM_PathRendererRebuildCable(benchmark::State& state) {
  if (!BenchGLContext()) {
    state.SkipWithError("no headless GL context");
    return;
  }
  auto context = std::make_shared<GLContext>();
  auto program = GLProgram::New(ReadResource("path.vs"), ReadResource("path.fs"), "");
  RefPtr<GLPathRenderer> renderer = GLPathRenderer::New(context, program, false);
  auto path = Cable();
  const Array<Vec2> points = path->GetPoints();
  const GLPathRenderer::Style style = GLPathRenderer::Style::Of(*path);
  GLPathRenderer::PathInfo info;
  for (auto _ : state) {
    // What a draw does when the points version moved.
    info.strokePointsSize = info.fillPointsSize = info.hairlinePointsSize = 0;
    renderer->_UpdateHairlineVBO(points, style, info);
    renderer->_UpdateFillVBO(points, style, info);
    renderer->_UpdateStrokeVBO(points, style, info);
    benchmark::DoNotOptimize(info.strokePointsSize);
  }
  glFinish();
  const GLuint buffers[] = {info.fillVBO.GetBuffer(), info.strokeVBO.GetBuffer(),
                            info.hairlineVBO.GetBuffer()};
  glDeleteBuffers(3, buffers);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
}
BENCHMARK(BM_PathRendererRebuildCable);

// The baseline: one tessellator run over the same points.
void BM_PathRendererRebuildCableTessellatorOnly(benchmark::State& state) {
  auto path = Cable();
  const Array<Vec2> points = path->GetPoints();
  for (auto _ : state) {
    SgPathTessellator t;
    t.SetPoints(points);
    t.SetWidth(3);
    t.UpdateArrays();
    benchmark::DoNotOptimize(t.GetTriStrip().data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points.size()));
}
BENCHMARK(BM_PathRendererRebuildCableTessellatorOnly);

}  // namespace
