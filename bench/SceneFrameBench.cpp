// Frames per second of an editor-like scene through the GL renderer (clear,
// draw, glFinish, at 1280 x 800 on the headless context) against Cairo
// drawing the same scene into an image surface of that size: ~100 node
// groups (a filled, outlined rounded body, a title and four round ports),
// 150 cables of 101 points and a 256 x 256 card; and a scene ten times
// smaller (10 nodes, 15 cables, the card). Each iteration draws one frame
// each way, timed apart, so both figures come from the same stretch of a
// noisy machine: counters ours_fps, cairo_fps and ours/cairo. The scene is
// committed each frame, as the editor commits before drawing.
//
// Mesa's rasterizer threads follow LP_NUM_THREADS, read when the context is
// made: bench/scene-compare.sh runs this with 1 and with the default.
// SceneFramesShort is the form ctest runs (the small scene, a few frames).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "gl/GL.h"
#include "util/FileIO.h"
#include "gl/GLRenderer.h"
#include "platform/HeadlessGL.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "sg/Text.h"
#include "sg/TextureCard.h"
#include "support/CairoScene.h"
#include "BenchGL.h"
#include "util/Resources.h"

namespace {

constexpr int kWidth = kBenchEditorWidth, kHeight = kBenchEditorHeight;

// A 256 x 256 picture for the card, written once into a temporary folder
// that is removed at exit (the folder's name is never destroyed, so the
// exit handler can still read it).
std::string CardPicture() {
  static const std::string* path = [] {
    static std::string& dir = *new std::string(TemporaryFolder() + "/velbrin-bench-XXXXXX");
    if (!mkdtemp(dir.data())) return new std::string();
    auto* file = new std::string(std::string(dir) + "/card.png");
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 256, 256);
    cairo_pattern_add_color_stop_rgba(p, 0, 0.9, 0.4, 0.2, 1);
    cairo_pattern_add_color_stop_rgba(p, 1, 0.2, 0.5, 0.9, 0.6);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, file->c_str());
    cairo_surface_destroy(s);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return file;
  }();
  return *path;
}

// The scene: nodes on a grid over the frame, cables from a node's output
// to a later node's input, the card in a corner.
std::shared_ptr<SgGroup> EditorScene(int nodes, int cables) {
  auto root = SgGroup::New();
  const int columns = std::max(1, int(std::ceil(std::sqrt(nodes * 1.6))));
  const int rows = std::max(1, (nodes + columns - 1) / columns);
  const float cellW = float(kWidth) / float(columns), cellH = float(kHeight) / float(rows);
  const float bodyW = std::min(100.0f, cellW * 0.7f), bodyH = std::min(56.0f, cellH * 0.7f);
  std::vector<Vec2> inputs, outputs;
  for (int i = 0; i < nodes; ++i) {
    const float x = -kWidth / 2.0f + cellW * float(i % columns) + 0.15f * cellW;
    const float y = -kHeight / 2.0f + cellH * float(i / columns) + 0.15f * cellH;
    auto node = SgGroup::New();
    node->SetTranslate2(Vec2(x, y));
    BenchNodeBody(*node, bodyW, bodyH, "Node " + std::to_string(i));
    for (int p = 0; p < 2; ++p) {
      const float py = bodyH * (0.25f + 0.3f * float(p));
      node->Insert(BenchDisc(Vec2(0, py), 4, Color(0.35f, 0.75f, 0.95f)));
      node->Insert(BenchDisc(Vec2(bodyW, py), 4, Color(0.98f, 0.65f, 0.25f)));
      inputs.push_back(Vec2(x, y + py));
      outputs.push_back(Vec2(x + bodyW, y + py));
    }
    root->Insert(node);
  }
  std::mt19937 random(1);
  for (int i = 0; i < cables && !outputs.empty(); ++i) {
    const Vec2 from = outputs[random() % outputs.size()];
    const Vec2 to = inputs[random() % inputs.size()];
    const float reach = std::max(40.0f, std::fabs(to.x - from.x) * 0.5f);
    auto cable = SgPath::Bezier(from, Vec2(from.x + reach, from.y), Vec2(to.x - reach, to.y), to, 100);
    cable->SetStrokeColor(Color(0.85f, 0.86f, 0.55f));
    cable->SetStrokeWidth(2.5);
    root->Insert(cable);
  }
  auto card = SgTextureCard::New(CardPicture());
  card->SetTranslate2(Vec2(kWidth / 2.0f - 270, kHeight / 2.0f - 270));
  root->Insert(card);
  return root;
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Under the leak checker (ctest's sanitizer build runs the short form):
// Mesa's rasterizer and the fontconfig state behind Cairo's toy text keep
// memory to the end of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libfontconfig.so\n";
}

namespace {

void RunFrames(benchmark::State& state, int nodes, int cables) {
  HeadlessGL* gl = BenchEditorGLContext();
  if (!gl) {
    state.SkipWithError("no headless GL context");
    return;
  }
  std::shared_ptr<GLRenderer> renderer = GLRenderer::New(0, 0, kWidth, kHeight);
  std::shared_ptr<SgGroup> root = EditorScene(nodes, cables);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_scene::SceneDrawer drawer;
  const Color background(0.16f, 0.17f, 0.19f);
  auto glFrame = [&] {
    root->Commit();
    renderer->Clear(background);
    renderer->Draw(root);
    glFinish();
  };
  auto cairoFrame = [&] {
    cairo_set_source_rgb(cr, background.r, background.g, background.b);
    cairo_paint(cr);
    drawer.Draw(cr, kWidth, kHeight, root);
    cairo_surface_flush(surface);
  };
  glFrame();  // programs built, card uploaded, buffers made
  cairoFrame();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    glFrame();
    const auto t1 = Clock::now();
    cairoFrame();
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const double frames = double(state.iterations());
  if (ours > 0 && theirs > 0) {
    state.counters["ours_fps"] = frames / ours;
    state.counters["cairo_fps"] = frames / theirs;
    state.counters["ours/cairo"] = theirs / ours;
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  root->Commit();  // drains what the frames handed back
}

void SceneFrames(benchmark::State& state) {
  RunFrames(state, int(state.range(0)), int(state.range(1)));
}
BENCHMARK(SceneFrames)
    ->Args({100, 150})
    ->Args({10, 15})
    ->ArgNames({"nodes", "cables"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SceneFramesShort(benchmark::State& state) { RunFrames(state, 10, 15); }
BENCHMARK(SceneFramesShort)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
