// velbrin-editor-frames: frame by frame, the time the product editor takes
// to draw a patch of 100 nodes and 150 cables just loaded, with its node
// groups drawn directly or through the renderer's group texture cache.
//
//   velbrin-editor-frames [--frames N] [--size WxH] [--window]
//                         [--mode cached|at-once|direct]... [--each]
//
// cached   node groups hinted for the cache (the editor ships with them
//          drawn directly): still groups enter the cache a few a frame
// at-once  the same, but every group that falls still is rendered into its
//          texture on the same frame (the renderer's limit lifted)
// direct   the editor as it ships: no node group is cached
// Headless (the default): one frame is GetDrawable, Clear, Draw and glFinish
// on a headless context, timed as the drawing thread's processor time (Mesa's
// rasterizer runs on it with LP_NUM_THREADS=0, as bench/editor-frames.sh
// sets), which the load of other processes disturbs far less than the clock. --window: the editor window's own frames (its view
// and display link) under an X display (bench/editor-frames.sh runs it under
// a virtual one). Prints, per mode, the mean and median frame, the longest
// and its number, and the mean of the last quarter (the settled cost);
// --each adds every frame's time.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cocoa/EditorOpenGLView.h"
#include "util/FileIO.h"
#include "gl/GL.h"
#include "gl/GLRenderer.h"
#include "modular/Editor.h"
#include "platform/GLWindow.h"
#include "platform/HeadlessGL.h"
#include "sg/Drawable.h"
#include "util/Resources.h"

namespace {

using Clock = std::chrono::steady_clock;

// A saved patch: 100 nodes on a 10 x 10 grid, each row an oscillator, a
// filter and arithmetic, and 150 cables between neighbours.
Array<char> Patch() {
  std::string s = "velbrin-patch 1\nview 1 0 0\n";
  const char* types[] = {"Osc", "Filter", "Mult", "Add", "Delay"};
  const char* outputs[] = {"out", "out", "product", "sum", "out"};
  const char* inputs[] = {"pitch", "in", "a", "a", "in"};
  const char* others[] = {"amplitude", "frequency", "b", "b", "time"};
  for (int i = 0; i < 100; ++i) {
    const int row = i / 10, column = i % 10;
    const char* type = types[column % 5];
    s += "node " + std::to_string(i + 1) + " \"" + type + "\" " + std::to_string(60 + 120 * column) +
         " " + std::to_string(40 + 75 * row) + " \"" + type + "\"\n";
  }
  int cables = 0;
  for (int i = 0; i < 100 && cables < 150; ++i) {
    const int column = i % 10;
    if (column < 9) {
      s += "cable " + std::to_string(i + 1) + " \"" + outputs[column % 5] + "\" " +
           std::to_string(i + 2) + " \"" + inputs[(column + 1) % 5] + "\"\n";
      ++cables;
    }
    if (i + 10 < 100 && cables < 150 && column % 2 == 0) {
      s += "cable " + std::to_string(i + 1) + " \"" + outputs[column % 5] + "\" " +
           std::to_string(i + 11) + " \"" + others[column % 5] + "\"\n";
      ++cables;
    }
  }
  return Array<char>(s.begin(), s.end());
}

struct Figures {
  std::vector<double> frames;  // milliseconds
};

bool gEach = false;

void Print(const std::string& name, const Figures& f) {
  std::vector<double> sorted = f.frames;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0, tail = 0;
  for (double v : f.frames) sum += v;
  const size_t quarter = std::max<size_t>(1, f.frames.size() / 4);
  for (size_t i = f.frames.size() - quarter; i < f.frames.size(); ++i) tail += f.frames[i];
  const auto longest = std::max_element(f.frames.begin(), f.frames.end());
  std::printf("%-8s mean %8.3f ms  median %8.3f ms  longest %8.3f ms (frame %d)  settled %8.3f ms\n",
              name.c_str(), sum / double(f.frames.size()), sorted[sorted.size() / 2], *longest,
              int(longest - f.frames.begin()) + 1, tail / double(quarter));
  if (!gEach) return;
  for (size_t i = 0; i < f.frames.size(); ++i)
    std::printf("%s%8.2f", i % 10 == 0 ? "\n  " : " ", f.frames[i]);
  std::printf("\n");
}

RefPtr<Editor> LoadedEditor(const std::string& mode, int width, int height) {
  RefPtr<Editor> editor(new Editor(Patch()));
  if (mode != "direct")
    editor->EvalLua("editor.scene._CachesNodes = function() return true end editor.scene.cached = nil");
  editor->Resize(float(width), float(height));
  return editor;
}

Figures Headless(const std::string& mode, int width, int height, int frames) {
  std::string error;
  auto gl = HeadlessGL::Create(width, height, &error);
  if (!gl) {
    std::fprintf(stderr, "velbrin-editor-frames: no headless context: %s\n", error.c_str());
    exit(1);
  }
  Figures f;
  RefPtr<Editor> editor = LoadedEditor(mode, width, height);
  auto renderer = GLRenderer::New(0, 0, float(width), float(height));
  if (mode == "at-once") renderer->maxTextureRendersPerFrame = INT_MAX;
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  };
  for (int i = 0; i < frames; ++i) {
    const double start = cpu();
    std::shared_ptr<SgDrawable> root = editor->GetDrawable();
    renderer->Clear(Black);
    if (root) renderer->Draw(root);
    glFinish();
    f.frames.push_back(cpu() - start);
  }
  editor = nullptr;
  return f;
}

Figures InWindow(const std::string& mode, int width, int height, int frames) {
  GLWindow::Options options;
  options.width = width;
  options.height = height;
  options.title = "velbrin-editor-frames";
  std::string error;
  auto window = GLWindow::Create(options, &error);
  if (!window) {
    std::fprintf(stderr, "velbrin-editor-frames: %s\n", error.c_str());
    exit(1);
  }
  Figures f;
  RefPtr<Editor> editor = LoadedEditor(mode, width, height);
  {
    EditorOpenGLView view(*window);
    view.AwakeFromNib();
    window->SetSink(&view);
    view.SetEditor(editor);
    EditorOpenGLView::FrameStats last = view.Stats();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60 + frames);
    while (int(f.frames.size()) < frames && Clock::now() < deadline) {
      GLWindow::WaitEvents(0.001);
      const EditorOpenGLView::FrameStats now = view.Stats();
      if (now.frames == last.frames) continue;
      // Frames finished since the last look share their time.
      const uint64_t n = now.frames - last.frames;
      const double each = double((now.frameTime - last.frameTime).count()) / 1e6 / double(n);
      for (uint64_t i = 0; i < n; ++i) f.frames.push_back(each);
      last = now;
    }
    window->SetSink(nullptr);
  }
  window.reset();
  editor = nullptr;
  if (f.frames.empty()) {
    std::fprintf(stderr, "velbrin-editor-frames: the window drew no frames\n");
    exit(1);
  }
  return f;
}

void PrintUsage(FILE* out) {
  std::fprintf(out,
               "usage: velbrin-editor-frames [--frames N] [--size WxH] [--window] "
               "[--mode cached|at-once|direct]... [--each]\n");
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 120, width = 1280, height = 800;
  bool window = false;
  std::vector<std::string> modes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
      if (frames < 1 || frames > 100000) return Usage();
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 8192 || height > 8192)
        return Usage();
    } else if (a == "--each") {
      gEach = true;
    } else if (a == "--window") {
      window = true;
    } else if (a == "--mode" && i + 1 < argc) {
      modes.push_back(argv[++i]);
      if (modes.back() != "cached" && modes.back() != "at-once" && modes.back() != "direct")
        return Usage();
      if (window && modes.back() == "at-once") return Usage();
    } else if (a == "-h" || a == "--help") {
      PrintUsage(stdout);
      return 0;
    } else {
      return Usage();
    }
  }
  if (modes.empty()) modes = window ? std::vector<std::string>{"direct", "cached"}
                                    : std::vector<std::string>{"direct", "at-once", "cached"};
  std::string folder = TemporaryFolder() + "/velbrin-editor-frames-XXXXXX";
  char* dir = folder.data();
  if (!mkdtemp(dir)) return 1;
  SetResourcesDir(VELBRIN_RESOURCES_DIR);
  SetLogDir(dir);
  std::printf("100 nodes, 150 cables at %dx%d, %d frames %s\n", width, height, frames,
              window ? "in the window" : "headless");
  for (const std::string& mode : modes)
    Print(mode, window ? InWindow(mode, width, height, frames) : Headless(mode, width, height, frames));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
