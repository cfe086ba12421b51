// velbrin-editor-bench: the editor window's drawing against the same scene
// drawn headless, and how much of a frame the Editor's mutex is held in each
// drawing mode. Needs an X display (bench/editor-window.sh runs it under a
// virtual one).
//
//   velbrin-editor-bench [--seconds S] [--size WxH] [--scene FILE]
//
// The scene (default bench/editor-scene.lua) is drawn:
//   - headless: SetSize, Clear, Draw and glFinish per frame on a headless
//     context of the window's size;
//   - in the window: the editor view over an Editor running the fixture
//     scripts, whose group holds the scene; multithreaded (the scene fetched
//     and committed under the mutex, drawn outside it), then single-threaded
//     (the scripts clear and draw through the renderer under the mutex).
// Frame times are the view's own (context lock to present), at the display
// link's pace. Prints milliseconds per frame and the ratios.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cocoa/EditorOpenGLView.h"
#include "util/FileIO.h"
#include "gfx/PngFile.h"
#include "gl/GL.h"
#include "gl/GLRenderer.h"
#include "modular/Editor.h"
#include "platform/GLWindow.h"
#include "platform/HeadlessGL.h"
#include "sg/Group.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A picture for the scene's card.
std::string WriteCard(const std::string& dir) {
  const int w = 90, h = 50;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const size_t p = i / 4;
    rgba[i] = uint8_t(60 + p % w), rgba[i + 1] = uint8_t(60 + p / w), rgba[i + 2] = 90;
    rgba[i + 3] = 255;
  }
  const std::string path = dir + "/card.png";
  return WriteReadBackPng(path, w, h, rgba) ? path : std::string();
}

// Mean milliseconds per headless frame over the time given.
double Headless(const std::string& scene, const std::string& card, int width, int height,
                double seconds) {
  std::string error;
  auto gl = HeadlessGL::Create(width, height, &error);
  if (!gl) {
    std::fprintf(stderr, "velbrin-editor-bench: no headless context: %s\n", error.c_str());
    exit(1);
  }
  double result = 0;
  {
    Lua lua;
    PrepareEditorState(lua, VELBRIN_EDITOR_FIXTURE_DIR);
    if (!card.empty()) lua.EvalString("cardPath = '" + card + "'");
    if (lua.EvalString("sceneRoot = dofile('" + scene + "')") != 0) {
      std::fprintf(stderr, "velbrin-editor-bench: the scene does not load\n");
      exit(1);
    }
    lua_State* L = lua.GetState();
    lua_getglobal(L, "sceneRoot");
    auto root = SgGroup::New();
    root->Insert(SgGroup::New());
    root->Insert(*lua.CheckPtr<std::shared_ptr<SgDrawable>>(-1));
    lua_pop(L, 1);
    auto renderer = GLRenderer::New(0, 0, float(width), float(height));
    auto frame = [&] {
      root->Commit();
      renderer->SetSize(float(width), float(height));
      renderer->Clear(Black);
      renderer->Draw(root);
      glFinish();
    };
    for (int i = 0; i < 5; ++i) frame();  // programs built, caches warm
    int frames = 0;
    const Clock::time_point start = Clock::now();
    while (Milliseconds(Clock::now() - start) < seconds * 1000 || frames < 5) {
      frame();
      ++frames;
    }
    result = Milliseconds(Clock::now() - start) / frames;
  }
  return result;
}

struct WindowFigures {
  double frameMs = 0;
  double editorShare = 0;
  uint64_t frames = 0;
};

WindowFigures Measure(EditorOpenGLView& view, double seconds) {
  auto pump = [](double s) {
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(s));
    while (Clock::now() < end) GLWindow::WaitEvents(0.01);
  };
  // The mode's first frames settle (programs built, textures uploaded).
  const uint64_t start = view.Link().Frames();
  while (view.Link().Frames() < start + 10) GLWindow::WaitEvents(0.01);
  const EditorOpenGLView::FrameStats before = view.Stats();
  pump(seconds);
  const EditorOpenGLView::FrameStats after = view.Stats();
  WindowFigures f;
  f.frames = after.frames - before.frames;
  const double frame = double((after.frameTime - before.frameTime).count());
  const double editor = double((after.editorTime - before.editorTime).count());
  if (f.frames) f.frameMs = frame / 1e6 / double(f.frames);
  if (frame > 0) f.editorShare = editor / frame;
  return f;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: velbrin-editor-bench [--seconds S] [--size WxH] [--scene FILE]\n");
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3.0;
  int width = 1280, height = 800;
  std::string scene = std::string(VELBRIN_SOURCE_DIR) + "/bench/editor-scene.lua";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
      if (!(seconds > 0 && seconds < 3600)) return Usage();
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > 8192 || height > 8192)
        return Usage();
    } else if (a == "--scene" && i + 1 < argc) {
      scene = argv[++i];
    } else if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    } else {
      return Usage();
    }
  }
  std::error_code ec;
  scene = std::filesystem::absolute(scene, ec).string();
  std::string folder = TemporaryFolder() + "/velbrin-editor-bench-XXXXXX";
  char* dir = folder.data();
  if (!mkdtemp(dir)) return 1;
  SetResourcesDir(VELBRIN_EDITOR_FIXTURE_DIR);
  SetLogDir(dir);
  const std::string card = WriteCard(dir);

  const double headless = Headless(scene, card, width, height, seconds);

  GLWindow::Options options;
  options.width = width;
  options.height = height;
  options.title = "velbrin-editor-bench";
  std::string error;
  auto window = GLWindow::Create(options, &error);
  if (!window) {
    std::fprintf(stderr, "velbrin-editor-bench: %s\n", error.c_str());
    return 1;
  }
  setenv("VELBRIN_FIXTURE_SCENE", scene.c_str(), 1);
  RefPtr<Editor> editor(new Editor(Array<char>()));
  unsetenv("VELBRIN_FIXTURE_SCENE");
  if (!card.empty()) editor->EvalLua("cardPath = '" + card + "'");
  // Scripts that draw for themselves: clear, then the scene's group.
  editor->EvalLua(
      "function Editor:Draw(r) r:Clear(Color(0, 0, 0)) r:Draw(self:GetDrawable()) end");
  WindowFigures multi, single;
  {
    EditorOpenGLView view(*window);
    view.AwakeFromNib();
    window->SetSink(&view);
    view.SetEditor(editor);
    multi = Measure(view, seconds);
    MenuItem item;
    item.state = MenuItem::kOn;
    view.SgMultithread(item);
    single = Measure(view, seconds);
    window->SetSink(nullptr);
  }
  window.reset();
  editor = nullptr;
  std::filesystem::remove_all(dir, ec);

  std::printf("scene %s at %dx%d\n", scene.c_str(), width, height);
  std::printf("headless frame:                 %8.3f ms\n", headless);
  std::printf("window frame, multithreaded:    %8.3f ms over %llu frames\n", multi.frameMs,
              (unsigned long long)multi.frames);
  std::printf("window frame, single-threaded:  %8.3f ms over %llu frames\n", single.frameMs,
              (unsigned long long)single.frames);
  std::printf("window / headless frame time:   %8.3f\n", headless > 0 ? multi.frameMs / headless : 0);
  std::printf("mutex share of a frame, multithreaded:   %6.3f\n", multi.editorShare);
  std::printf("mutex share of a frame, single-threaded: %6.3f\n", single.editorShare);
  if (multi.frames == 0 || single.frames == 0) {
    std::fprintf(stderr, "velbrin-editor-bench: the window drew no frames\n");
    return 1;
  }
  return 0;
}
