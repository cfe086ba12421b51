// Frame time of 200 static node groups (a filled, outlined rounded body, a
// title and four round ports) through the GL renderer at 1280 x 800 on the
// headless context, against the same groups without the texture-cache hint
// (the baseline): hinted and drawn from their textures (changing:0), and
// hinted with one group changing every frame (changing:1). Each iteration
// draws one frame of each scene, timed apart (clear, draw, glFinish), so the
// figures come from the same stretch of a noisy machine: counters
// unhinted_ms, hinted_ms and hinted/unhinted (frame time over the
// baseline's). Each scene is committed every frame, as the editor commits
// before drawing, and the hinted scene is warmed until its groups are
// cached. Only one hinted scene lives at a time: Mesa's software rasterizer
// slows down sharply with many hundreds of live textures and programs.
// GroupCacheFramesShort is the form ctest runs (10 nodes, a few frames).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "gl/GL.h"
#include "gl/GLRenderer.h"
#include "platform/HeadlessGL.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"
#include "BenchGL.h"
#include "util/Resources.h"

namespace {

constexpr int kWidth = kBenchEditorWidth, kHeight = kBenchEditorHeight;

// Nodes on the cells of a 20 x 10 grid over the frame, row by row; the first
// node's first port is returned in *moving.
std::shared_ptr<SgGroup> NodeScene(int nodes, bool hinted, std::shared_ptr<SgPath>* moving) {
  auto root = SgGroup::New();
  const int columns = 20, rows = 10;
  const float cellW = float(kWidth) / columns, cellH = float(kHeight) / rows;
  const float bodyW = 48, bodyH = 56;
  for (int i = 0; i < nodes && i < columns * rows; ++i) {
    auto node = SgGroup::New();
    node->SetTextureCacheHint(hinted);
    node->SetTranslate2(Vec2(-kWidth / 2.0f + cellW * float(i % columns) + 8,
                             -kHeight / 2.0f + cellH * float(i / columns) + 12));
    BenchNodeBody(*node, bodyW, bodyH, "N" + std::to_string(i));
    for (int p = 0; p < 2; ++p) {
      const float y = bodyH * (0.25f + 0.3f * float(p));
      auto in = BenchDisc(Vec2(0, y), 4, Color(0.35f, 0.75f, 0.95f));
      if (i == 0 && p == 0 && moving) *moving = in;
      node->Insert(in);
      node->Insert(BenchDisc(Vec2(bodyW, y), 4, Color(0.98f, 0.65f, 0.25f)));
    }
    root->Insert(node);
  }
  return root;
}

using Clock = std::chrono::steady_clock;

// Frames of the unhinted scene and of the hinted one (with one group
// changing every frame when `changing`), alternated.
void RunFrames(benchmark::State& state, int nodes, bool changing) {
  HeadlessGL* gl = BenchEditorGLContext();
  if (!gl) {
    state.SkipWithError("no headless GL context");
    return;
  }
  std::shared_ptr<GLRenderer> renderer = GLRenderer::New(0, 0, kWidth, kHeight);
  std::shared_ptr<SgPath> moving;
  std::shared_ptr<SgGroup> unhinted = NodeScene(nodes, false, nullptr);
  std::shared_ptr<SgGroup> hinted = NodeScene(nodes, true, &moving);
  const Color background(0.16f, 0.17f, 0.19f);
  long frame = 0;
  auto draw = [&](const std::shared_ptr<SgGroup>& root) {
    const auto t0 = Clock::now();
    root->Commit();
    renderer->Clear(background);
    renderer->Draw(root);
    glFinish();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  auto move = [&] {
    if (changing) moving->SetTranslate2(Vec2(float(++frame % 2), 0));
  };
  // Programs built, buffers made, and every still group cached.
  for (int i = 0; i < 8; ++i) {
    draw(unhinted);
    move();
    draw(hinted);
  }
  double tUnhinted = 0, tHinted = 0;
  for (auto _ : state) {
    tUnhinted += draw(unhinted);
    move();
    tHinted += draw(hinted);
  }
  const double frames = double(state.iterations());
  if (tUnhinted > 0) {
    state.counters["unhinted_ms"] = 1000 * tUnhinted / frames;
    state.counters["hinted_ms"] = 1000 * tHinted / frames;
    state.counters["hinted/unhinted"] = tHinted / tUnhinted;
  }
  // The groups die at the commits; the next hinted draw deletes their GL
  // objects, so the next run starts from an empty context.
  unhinted.reset();
  hinted.reset();
  moving.reset();
  auto sweep = SgGroup::New();
  sweep->SetTextureCacheHint(true);
  draw(sweep);
  draw(sweep);
}

void GroupCacheFrames(benchmark::State& state) {
  RunFrames(state, 200, state.range(0) != 0);
}
BENCHMARK(GroupCacheFrames)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("changing")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void GroupCacheFramesShort(benchmark::State& state) { RunFrames(state, 10, true); }
BENCHMARK(GroupCacheFramesShort)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
