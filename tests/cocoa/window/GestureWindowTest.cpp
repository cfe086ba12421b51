// The product editor scripts in a real window, driven by xdotool: nodes
// made by right-clicks and names typed into the text entry, a cable dragged
// between them, types found in the list by their start, a selection drawn
// and the help panel. The screenshots are written into the working
// directory, and also into $VELBRIN_TEST_PICTURES when set
// (scripts/gallery.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "audio/NodeFactory.h"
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

// A text result of a read of the scripts.
std::string PeekText(Editor& editor, const std::string& code) {
  std::string out, error;
  bool ran = editor.Peek(code, [&](Lua& lua, int first, int count) {
    if (count > 0 && lua_type(lua.GetState(), first) == LUA_TSTRING) out = lua_tostring(lua.GetState(), first);
  }, &error);
  EXPECT_TRUE(ran) << code << ": " << error;
  return out;
}

// A window with an editor view over the product scripts, found by xdotool,
// and screenshots of the frames it draws.
struct WindowRig {
  std::unique_ptr<GLWindow> window;
  std::unique_ptr<EditorOpenGLView> view;
  RefPtr<Editor> editor;
  std::string title, id;
  std::atomic<bool> wantShot{false};
  // The number of the last frame drawn, and the first a screenshot may
  // come from: one begun after it was asked for. The frame being drawn when
  // the request comes shows the scene as it was when that frame began (a
  // slow one, such as the first that fills a group's texture, can take a
  // second here).
  std::atomic<uint64_t> lastFrame{0}, shotFrom{0};
  std::mutex shotLock;
  std::vector<uint8_t> shot;
  int shotWidth = 0, shotHeight = 0;

  // Opens it; false (with a failure reported) when that fails.
  bool Open(const std::string& name) {
    const char* env = getenv("VELBRIN_RESOURCES");
    SetResourcesDir(env && *env ? env : VELBRIN_RESOURCES_DIR);
    SetLogDir(std::filesystem::current_path().string());
    GLWindow::Options o;
    o.width = kWidth;
    o.height = kHeight;
    o.title = title = name + "-" + std::to_string(getpid());
    std::string error;
    window = GLWindow::Create(o, &error);
    EXPECT_TRUE(window) << error;
    if (!window) return false;
    view = std::make_unique<EditorOpenGLView>(*window, EditorOpenGLView::GLDrawing());
    // A screenshot of the next frame that draws the editor once asked for.
    view->SetFrameHook([this](const EditorOpenGLView::FrameInfo& info) {
      lastFrame = info.number;
      if (!info.drewEditor || !wantShot.load() || info.number < shotFrom.load()) return;
      std::lock_guard<std::mutex> lock(shotLock);
      shot = window->ReadBackBuffer(&shotWidth, &shotHeight);
      wantShot = false;
    });
    view->AwakeFromNib();
    window->SetSink(view.get());
    editor = RefPtr<Editor>(new Editor(Array<char>()));
    view->SetEditor(editor);
    PumpFor(std::chrono::milliseconds(200));
    std::string found = XDoTool({"search", "--sync", "--name", title});
    id = found.substr(0, found.find('\n'));
    EXPECT_FALSE(id.empty());
    if (id.empty()) return false;
    XDoTool({"windowfocus", "--sync", id});
    return true;
  }
  ~WindowRig() {
    if (window) window->SetSink(nullptr);
    view.reset();
    window.reset();
    editor = RefPtr<Editor>();
  }

  // xdotool's arguments that move the pointer to a view point (window
  // points are y down from the top, the view's y up from the bottom).
  Strings Move(double x, double y) const {
    return Strings{"mousemove", "--window", id, std::to_string(int(std::lround(x))),
                   std::to_string(int(std::lround(kHeight - y)))};
  }
  void Click(double x, double y, const char* button = "1") {
    Strings click = Move(x, y);
    click.insert(click.end(), {"click", button});
    XDoTool(click);
  }
  // A frame drawn from now on, rows from the bottom up.
  std::vector<uint8_t> Screenshot() {
    // The frame being drawn may have fetched the scene before the last
    // input was handled: it is numbered one past the last frame finished.
    shotFrom = lastFrame.load() + 2;
    wantShot = true;
    EXPECT_TRUE(PumpUntil([&] { return !wantShot.load(); }));
    std::lock_guard<std::mutex> lock(shotLock);
    EXPECT_EQ(shotWidth, kWidth);
    EXPECT_EQ(shotHeight, kHeight);
    return shot;
  }
  // Writes the picture into the working directory, and into
  // $VELBRIN_TEST_PICTURES as the gallery's `name` when set.
  void Keep(const std::vector<uint8_t>& picture, const std::string& name) {
    const std::string file = name + ".png";
    ASSERT_TRUE(WriteReadBackPng(file, kWidth, kHeight, picture));
    if (const char* keep = getenv("VELBRIN_TEST_PICTURES"); keep && *keep)
      std::filesystem::copy_file(file, std::string(keep) + "/" + file,
                                 std::filesystem::copy_options::overwrite_existing);
  }
};

std::vector<int> Pixel(const std::vector<uint8_t>& picture, int x, int y) {
  const uint8_t* p = &picture[(size_t(y) * kWidth + x) * 4];
  return std::vector<int>{p[0], p[1], p[2]};
}

// How many pixels of the box differ between two pictures.
int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) n += Pixel(a, x, y) != Pixel(b, x, y);
  return n;
}

}  // namespace

TEST(EditorWindowGestures, RightClicksTypedNamesAndADraggedCableMakeAPatch) {
  WindowRig rig;
  ASSERT_TRUE(rig.Open("velbrin-gesture-test"));
  Editor* editor = rig.editor.Get();
  EditorOpenGLView* view = rig.view.get();
  auto move = [&](double x, double y) { return rig.Move(x, y); };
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
  XDoTool({"mousemove", "--window", rig.id, "5", "5"});
  const std::vector<uint8_t> shot = rig.Screenshot();
  ASSERT_EQ(shot.size(), size_t(kWidth) * kHeight * 4);
  rig.Keep(shot, "editor-window-gestures");
  // Read-back rows run from the bottom up, as view points do.
  const std::vector<int> background = Pixel(shot, kWidth - 4, 4);
  for (const Made& m : made)
    EXPECT_NE(Pixel(shot, int(m.x), int(m.y) - 20), background) << m.name;
}

// A person finding their way: a right press lists the node types, "lo"
// narrows the list, Down and Return make a "LowPass"; the title names the
// changed document; a click on a node draws it selected; F1 shows the help,
// which scrolls and closes with Escape. The type list, the selection and
// the help are kept as the gallery's pictures.
TEST(EditorWindowGestures, TypesFoundByTheirStartASelectionShownAndHelp) {
  WindowRig rig;
  ASSERT_TRUE(rig.Open("velbrin-finding-test"));
  EXPECT_EQ(rig.window->Title(), "Untitled - " + rig.title);

  // The list opens with every type.
  rig.Click(120, 250, "3");
  ASSERT_TRUE(PumpUntil([&] { return rig.view->TextEntryOpen(); }));
  EXPECT_EQ(rig.view->TextEntry().Caption(), "Node type");
  EXPECT_EQ(rig.view->TextEntry().Matches().size(), AudioNodeFactory::GetNodeNames().size() + 5);
  rig.Keep(rig.Screenshot(), "editor-window-type-list");
  XDoTool({"type", "--delay", "30", "lo"});
  ASSERT_TRUE(PumpUntil([&] { return rig.view->TextEntry().Text() == "lo"; }));
  ASSERT_FALSE(rig.view->TextEntry().Matches().empty());
  EXPECT_EQ(rig.view->TextEntry().Choices()[size_t(rig.view->TextEntry().Matches()[0])].text, "LowPass");
  XDoTool({"key", "Down"});
  XDoTool({"key", "Return"});
  ASSERT_TRUE(PumpUntil([&] { return !rig.view->TextEntryOpen(); }));
  const std::vector<double> ids = PeekNumbers(*rig.editor, "return editor:GetNodeIds()");
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = std::to_string(int(ids[0]));
  EXPECT_EQ(PeekText(*rig.editor, "return editor:GetNodeInfo(" + id + ").type"), "LowPass");
  EXPECT_EQ(rig.window->Title(), "*Untitled - " + rig.title);

  // A click on empty space, then on the node's title: the node is drawn
  // selected.
  auto selected = [&] { return PeekNumbers(*rig.editor, "return editor:GetSelection()"); };
  rig.Click(420, 40);
  ASSERT_TRUE(PumpUntil([&] { return selected().empty(); }));
  const std::vector<double> title = PeekNumbers(*rig.editor, "return editor:GetTitlePosition(" + id + ")");
  const std::vector<double> box = PeekNumbers(
      *rig.editor, "local i = editor:GetNodeInfo(" + id + "); return i.min, i.max");
  ASSERT_EQ(title.size(), 2u);
  ASSERT_EQ(box.size(), 4u);
  XDoTool({"mousemove", "--window", rig.id, "470", "10"});
  const std::vector<uint8_t> before = rig.Screenshot();
  rig.Click(title[0], title[1]);
  ASSERT_TRUE(PumpUntil([&] { return selected() == std::vector<double>{ids[0]}; }));
  XDoTool({"mousemove", "--window", rig.id, "470", "10"});
  const std::vector<uint8_t> after = rig.Screenshot();
  const int changed = Differing(before, after, int(box[0]) - 4, int(box[1]) - 4, int(box[2]) + 4, int(box[3]) + 4);
  EXPECT_GT(changed, 200) << "pixels changed by the selection";
  EXPECT_EQ(Differing(before, after, 0, 0, kWidth, int(box[1]) - 8), 0) << "and only there";
  rig.Keep(after, "editor-window-selection");

  // F1: the help panel, scrolled by Down, closed by Escape.
  XDoTool({"key", "F1"});
  ASSERT_TRUE(PumpUntil([&] { return rig.view->HelpPanelOpen(); }));
  const std::vector<OverlayBox> overlay = rig.view->Overlay();
  ASSERT_FALSE(overlay.empty());
  EXPECT_EQ(overlay[0].lines[0].text, "Help");
  EXPECT_EQ(overlay[0].lines[1].text, "Adding nodes");
  rig.Keep(rig.Screenshot(), "editor-window-help");
  XDoTool({"key", "Down"});
  EXPECT_EQ(rig.view->GetHelpPanel()->First(), 1);
  XDoTool({"key", "Escape"});
  EXPECT_FALSE(rig.view->HelpPanelOpen());
  EXPECT_EQ(PeekNumbers(*rig.editor, "return editor:GetNodeIds()").size(), 1u) << "keys went to the panel";
}
