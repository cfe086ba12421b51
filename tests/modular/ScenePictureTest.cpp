// The editor scripts' scene, drawn headless and read back: at the view's
// size a document point is the pixel of the same coordinates, so every
// check below names document points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "GLTestKit.h"
#include "gl/GLRenderer.h"
#include "sg/Drawable.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

// Two nodes and a cable, from a hand-made document of real audio nodes:
// a "Thru" at (60, 190) feeding the "in" of a "Filter" at (180, 90).
const char* kScene = R"(
local Scene = require 'Scene'
local Theme = require 'Theme'
local patch = NewAudioPatch()
local a = {id = 1, type = "Thru", title = "Thru", x = 60, y = 190, values = {}, audio = patch:NewNode("Thru")}
local b = {id = 2, type = "Filter", title = "Filter", x = 180, y = 90, values = {}, audio = patch:NewNode("Filter")}
doc = {nodes = {a, b}, byId = {a, b}, cables = {{from = 1, output = "out", to = 2, input = "in"}}}
scene = Scene.New(themeName)
scene:SetView(width, height, 1, Vec2(0, 0))
scene:Sync(doc)
scene:Draw(globalRenderer)
colours = Theme.Get(themeName)
local min, max = scene:NodeBox(2)
box = {min.x, min.y, max.x, max.y}
local out, into = scene:PortPosition(1, "out"), scene:PortPosition(2, "in")
ports = {out.x, out.y, into.x, into.y, scene:PortPosition(2, "frequency").x, scene:PortPosition(2, "frequency").y}
)";

class ScenePicture : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    gl = &gl_test::Context();
    gl_test::UseResources();
    const char* resources = getenv("VELBRIN_RESOURCES");
    PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
    renderer = GLRenderer::New(0, 0, float(gl->Width()), float(gl->Height()));
    lua.Push(std::shared_ptr<Renderer>(renderer));
    lua_setglobal(lua.GetState(), "globalRenderer");
    lua_pushstring(lua.GetState(), GetParam());
    lua_setglobal(lua.GetState(), "themeName");
    lua_pushnumber(lua.GetState(), gl->Width());
    lua_setglobal(lua.GetState(), "width");
    lua_pushnumber(lua.GetState(), gl->Height());
    lua_setglobal(lua.GetState(), "height");
    ASSERT_EQ(lua.EvalString(kScene), 0);
  }
  void TearDown() override { SgReleaseQueue::Drain(); }

  double Number(const std::string& expression) {
    EXPECT_EQ(lua.EvalString("value = " + expression), 0) << expression;
    return lua.GetGlobalValue<double>("value");
  }
  Color ThemeColour(const std::string& key) {
    const std::string c = "colours." + key;
    return Color(float(Number(c + ".r")), float(Number(c + ".g")), float(Number(c + ".b")));
  }
  // Whether the pixel at a document point shows the colour, within `slack`
  // of 255 in each channel.
  bool Shows(double x, double y, const Color& c, int slack = 6) {
    const HeadlessGL::Pixel p = gl->ReadPixel(int(std::floor(x)), int(std::floor(y)));
    return std::abs(p.r - 255 * c.r) <= slack && std::abs(p.g - 255 * c.g) <= slack &&
           std::abs(p.b - 255 * c.b) <= slack;
  }

  Lua lua;
  HeadlessGL* gl = nullptr;
  std::shared_ptr<GLRenderer> renderer;
};

TEST_P(ScenePicture, FindsBackgroundBodiesPortsTitleAndCable) {
  const Color background = ThemeColour("background"), body = ThemeColour("body");
  // Background: a corner and a point between the nodes.
  EXPECT_TRUE(Shows(2, 2, background));
  EXPECT_TRUE(Shows(240, 240, background));
  // The filter's body, inside its box away from its text and edges.
  const double minX = Number("box[1]"), minY = Number("box[2]"), maxX = Number("box[3]"), maxY = Number("box[4]");
  EXPECT_TRUE(Shows(maxX - 4, minY + 4, body));
  EXPECT_TRUE(Shows(minX - 8, (minY + maxY) / 2, background));
  // Port dots in their own colours, at the ports' positions.
  EXPECT_TRUE(Shows(Number("ports[1]"), Number("ports[2]"), ThemeColour("output"), 40));
  EXPECT_TRUE(Shows(Number("ports[5]"), Number("ports[6]"), ThemeColour("input"), 40));
  // The title's glyphs: in its row, pixels nearer the title's colour than
  // the body's; none in a row of the body without text.
  const Color title = ThemeColour("title");
  auto ink = [&](int top, int bottom) {
    int n = 0;
    for (int x = int(minX) + 4; x < int(maxX) - 4; ++x)
      for (int y = bottom; y < top; ++y) {
        const HeadlessGL::Pixel p = gl->ReadPixel(x, y);
        auto d = [&](const Color& c) {
          return std::abs(p.r - 255 * c.r) + std::abs(p.g - 255 * c.g) + std::abs(p.b - 255 * c.b);
        };
        n += d(title) < d(body);
      }
    return n;
  };
  EXPECT_GT(ink(int(maxY) - 2, int(maxY) - 20), 15);
  EXPECT_EQ(ink(int(minY) + 5, int(minY) + 2), 0);
  // The silent cable, at the mid point of its ports, in its low colour.
  const double mx = (Number("ports[1]") + Number("ports[3]")) / 2, my = (Number("ports[2]") + Number("ports[4]")) / 2;
  EXPECT_TRUE(Shows(mx, my, ThemeColour("cableLow"), 40) || Shows(mx, my - 1, ThemeColour("cableLow"), 40) ||
              Shows(mx, my + 1, ThemeColour("cableLow"), 40))
      << mx << ", " << my;
  EXPECT_FALSE(Shows(mx, my, background, 20));
}

// A scene at rest (the same document synced again, ticks with steady
// levels) changes no version, so the view commits and redraws nothing; a
// move changes it.
TEST_P(ScenePicture, RestingSceneKeepsItsVersion) {
  ASSERT_EQ(lua.EvalString("sceneRoot = scene.root"), 0);
  std::shared_ptr<SgDrawable> root = lua.GetGlobalValue<std::shared_ptr<SgDrawable>>("sceneRoot");
  const unsigned long version = root->GetVersion();
  ASSERT_EQ(lua.EvalString("for _ = 1, 3 do scene:Sync(doc); scene:Tick() end"), 0);
  EXPECT_EQ(root->GetVersion(), version);
  ASSERT_EQ(lua.EvalString("doc.nodes[1].x = 61; scene:Sync(doc)"), 0);
  EXPECT_GT(root->GetVersion(), version);
}

// A node gets its drawables only once the view reaches it. A scene whose
// view started far from the document, with a selection made, a node moved
// in from outside and a cable crossing the view between two nodes outside
// it, draws the same picture, and dumps the same graph once everything is
// made, as a scene that made every node at once.
TEST_P(ScenePicture, NodesMadeWhenTheViewReachesThemDrawTheSame) {
  ASSERT_EQ(lua.EvalString(R"(
    local Scene = require 'Scene'
    local patch = NewAudioPatch()
    local function record(id, type, x, y)
      return {id = id, type = type, title = type, x = x, y = y, values = {}, audio = patch:NewNode(type)}
    end
    local nodes = {record(1, "Thru", 60, 200), record(2, "Add", 190, 200), record(3, "Filter", -3000, 90),
                   record(4, "Thru", -200, 40), record(5, "Add", width + 200, 20),
                   record(6, "Mult", width - 20, height - 20), record(7, "Thru", 5000, 5000),
                   record(8, "Thru", -5000, 5000)}
    local big = {nodes = nodes, byId = {}, cables = {{from = 1, output = "out", to = 3, input = "in"},
                                                      {from = 4, output = "out", to = 5, input = "a"},
                                                      {from = 7, output = "out", to = 2, input = "b"}}}
    for _, r in ipairs(nodes) do big.byId[r.id] = r end

    lazy = Scene.New(themeName)
    lazy:SetView(width, height, 1, Vec2(-100000, 0))
    lazy:Sync(big)
    made = lazy.nodes[1].group == nil and lazy.nodeLayer:GetDot() == require("Scene").New().nodeLayer:GetDot()
    lazy:SetSelection({2, 3})
    nodes[3].x = 120
    lazy:MoveNodes({[3] = true})
    lazy:SetView(width, height, 1, Vec2(0, 0))
    lazy:Tick()
    lazy:Draw(globalRenderer)
  )"),
            0);
  EXPECT_TRUE(lua.GetGlobalValue<bool>("made"));
  const std::vector<uint8_t> lazy = gl->ReadPixels();
  ASSERT_EQ(lua.EvalString(R"(
    eager = require("Scene").New(themeName)
    eager:Sync(lazy.doc)
    eager:SetSelection({2, 3})
    eager:SetView(width, height, 1, Vec2(0, 0))
    eager:Tick()
    eager:Draw(globalRenderer)
    offView = lazy.nodes[7].group ~= nil and lazy.nodes[8].group == nil
    lazy:RealizeAll()
    sameGraph = lazy.root:GetDot() == eager.root:GetDot()
  )"),
            0);
  EXPECT_TRUE(gl->ReadPixels() == lazy);
  EXPECT_TRUE(lua.GetGlobalValue<bool>("offView"));
  EXPECT_TRUE(lua.GetGlobalValue<bool>("sameGraph"));
}

INSTANTIATE_TEST_SUITE_P(Themes, ScenePicture, ::testing::Values("Midnight", "Daylight"));

}  // namespace
