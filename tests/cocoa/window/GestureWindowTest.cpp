// The product editor scripts in a real window: nodes made by right-clicks
// and names typed into the text entry, a cable dragged between them, and
// the result drawn. The screenshot is written into the working directory,
// and also into $VELBRIN_TEST_PICTURES when set (scripts/gallery.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/window/WindowTestKit.h"
#include "gfx/PngFile.h"
#include "modular/Editor.h"
#include "platform/GLWindow.h"
#include "util/Resources.h"

using namespace window_test;
using Strings = std::vector<std::string>;

namespace {

constexpr int kWidth = 480, kHeight = 320;

// The number results of a read of the scripts, in order; a Vec2 gives its
// x and y, a table its array part.
std::vector<double> PeekNumbers(Editor& editor, const std::string& code) {
  std::vector<double> out;
  std::string error;
  bool ran = editor.Peek(code, [&](Lua& lua, int first, int count) {
    lua_State* L = lua.GetState();
    for (int i = first; i < first + count; ++i) {
      if (lua.Is<Vec2>(i)) {
        Vec2 v = *lua.CheckPtr<Vec2>(i);
        out.push_back(v.x);
        out.push_back(v.y);
      } else if (lua_istable(L, i)) {
        for (int k = 1;; ++k) {
          lua_rawgeti(L, i, k);
          bool number = lua_isnumber(L, -1);
          if (number) out.push_back(lua_tonumber(L, -1));
          lua_pop(L, 1);
          if (!number) break;
        }
      } else if (lua_isnumber(L, i)) {
        out.push_back(lua_tonumber(L, i));
      }
    }
  }, &error);
  EXPECT_TRUE(ran) << code << ": " << error;
  return out;
}

std::string Text(const Array<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(EditorWindowGestures, RightClicksTypedNamesAndADraggedCableMakeAPatch) {
  const char* env = getenv("VELBRIN_RESOURCES");
  SetResourcesDir(env && *env ? env : VELBRIN_RESOURCES_DIR);
  SetLogDir(std::filesystem::current_path().string());

  GLWindow::Options o;
  o.width = kWidth;
  o.height = kHeight;
  o.title = "velbrin-gesture-test-" + std::to_string(getpid());
  std::string error;
  std::unique_ptr<GLWindow> window = GLWindow::Create(o, &error);
  ASSERT_TRUE(window) << error;
  auto view = std::make_unique<EditorOpenGLView>(*window, EditorOpenGLView::GLDrawing());
  // A screenshot of the first frame that draws the editor and began after
  // it was asked for: the frame being drawn when the request comes shows
  // the scene as it was when that frame began (a slow one, such as the
  // first that fills a group's texture, can take a second here).
  std::atomic<bool> wantShot{false};
  std::atomic<uint64_t> lastFrame{0}, shotFrom{0};
  std::mutex shotLock;
  std::vector<uint8_t> shot;
  int shotWidth = 0, shotHeight = 0;
  view->SetFrameHook([&](const EditorOpenGLView::FrameInfo& info) {
    lastFrame = info.number;
    if (!info.drewEditor || !wantShot.load() || info.number < shotFrom.load()) return;
    std::lock_guard<std::mutex> lock(shotLock);
    shot = window->ReadBackBuffer(&shotWidth, &shotHeight);
    wantShot = false;
  });
  view->AwakeFromNib();
  window->SetSink(view.get());
  RefPtr<Editor> editor(new Editor(Array<char>()));
  view->SetEditor(editor);
  PumpFor(std::chrono::milliseconds(200));
  std::string found = XDoTool({"search", "--sync", "--name", o.title});
  const std::string w = found.substr(0, found.find('\n'));
  ASSERT_FALSE(w.empty());
  XDoTool({"windowfocus", "--sync", w});

  // Window points are y down from the top, the view's y up from the bottom.
  auto move = [&](double x, double y) {
    return Strings{"mousemove", "--window", w, std::to_string(int(std::lround(x))),
                   std::to_string(int(std::lround(kHeight - y)))};
  };
  struct Made {
    double x, y;  // view points
    const char* name;
  };
  const Made made[] = {{110, 200, "Osc"}, {360, 170, "Output"}};
  for (const Made& m : made) {
    SCOPED_TRACE(m.name);
    Strings click = move(m.x, m.y);
    click.insert(click.end(), {"click", "3"});
    XDoTool(click);
    ASSERT_TRUE(PumpUntil([&] { return view->TextEntryOpen(); }));
    XDoTool({"type", "--delay", "30", m.name});
    XDoTool({"key", "Return"});
    ASSERT_TRUE(PumpUntil([&] { return !view->TextEntryOpen(); }));
  }
  // Each node stands where it was asked for, its title's centre there.
  const std::vector<double> ids = PeekNumbers(*editor, "return editor:GetNodeIds()");
  ASSERT_EQ(ids.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::vector<double> at = PeekNumbers(
        *editor, "return editor:GetNodeInfo(" + std::to_string(int(ids[i])) + ").position");
    ASSERT_EQ(at.size(), 2u);
    EXPECT_NEAR(at[0], made[i].x, 1.0) << made[i].name;
    EXPECT_NEAR(at[1], made[i].y, 1.0) << made[i].name;
  }

  // A cable dragged from the oscillator's output to the output's input.
  const std::vector<double> from = PeekNumbers(
      *editor, "return editor:GetPortPosition(" + std::to_string(int(ids[0])) + ", 'out')");
  const std::vector<double> to = PeekNumbers(
      *editor, "return editor:GetPortPosition(" + std::to_string(int(ids[1])) + ", 'out')");
  ASSERT_EQ(from.size(), 2u);
  ASSERT_EQ(to.size(), 2u);
  Strings drag = move(from[0], from[1]);
  drag.push_back("mousedown");
  drag.push_back("1");
  for (int step = 1; step <= 6; ++step) {
    double t = step / 6.0;
    Strings m = move(from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t);
    drag.insert(drag.end(), m.begin(), m.end());
  }
  drag.push_back("mouseup");
  drag.push_back("1");
  XDoTool(drag);
  const std::string saved = Text(editor->Save());
  EXPECT_NE(saved.find("cable 1 \"out\" 2 \"out\""), std::string::npos) << saved;

  // Drawn: the nodes' bodies stand out of the background.
  XDoTool({"mousemove", "--window", w, "5", "5"});
  shotFrom = lastFrame.load() + 2;
  wantShot = true;
  ASSERT_TRUE(PumpUntil([&] { return !wantShot.load(); }));
  std::lock_guard<std::mutex> lock(shotLock);
  ASSERT_EQ(shotWidth, kWidth);
  ASSERT_EQ(shotHeight, kHeight);
  ASSERT_TRUE(WriteReadBackPng("gestures.png", shotWidth, shotHeight, shot));
  if (const char* keep = getenv("VELBRIN_TEST_PICTURES"); keep && *keep)
    std::filesystem::copy_file("gestures.png", std::string(keep) + "/editor-window-gestures.png",
                               std::filesystem::copy_options::overwrite_existing);
  // Read-back rows run from the bottom up, as view points do.
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &shot[(size_t(y) * shotWidth + x) * 4];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> background = pixel(kWidth - 4, 4);
  for (const Made& m : made)
    EXPECT_NE(pixel(int(m.x), int(m.y) - 20), background) << m.name;

  window->SetSink(nullptr);
  view.reset();
  window.reset();
  editor = RefPtr<Editor>();
}
