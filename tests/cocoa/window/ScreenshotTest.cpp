#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "GLTestKit.h"
#include "cocoa/window/WindowTestKit.h"
#include "gfx/Image.h"
#include "gl/GLRenderer.h"
#include "modular/EditorTestUtil.h"
#include "sg/Group.h"
#include "support/PngWriter.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

using namespace window_test;

namespace {

constexpr int kWidth = 240, kHeight = 180;

// A scene of the kinds the renderer draws: shader rectangles, a texture
// card, nested groups with opacities and transforms. Returns its root.
const char* kScene = R"(
local function solid(r, g, b)
  return string.format("#version 330 compatibility\nout vec4 fragColor;\n" ..
      "void main() { fragColor = vec4(%f, %f, %f, 1.0); }\n", r, g, b)
end
local function rect(parent, r, g, b, x, y, w, h)
  local s = NewShaderRect()
  s:SetShaderText(solid(r, g, b))
  s:SetTranslate(Vec3(x, y, 0))
  s:SetScale(Vec3(w, h, 1))
  parent:Insert(s)
  return s
end
local root = NewGroup()
rect(root, 0.2, 0.3, 0.6, -110, -80, 220, 160)      -- a body
local node = NewGroup()
node:SetTranslate(Vec3(-60, -20, 0.5))
rect(node, 0.9, 0.6, 0.1, 0, 0, 70, 50)
local faded = NewGroup()
faded:SetOpacity(0.5)
rect(faded, 1, 1, 1, 10, 10, 30, 20)
node:Insert(faded)
root:Insert(node)
local card = NewTextureCard(cardPath)
card:SetTranslate(Vec3(30, 0, 1))
root:Insert(card)
return root
)";

// A small picture with distinct corners for the card.
void WriteCard(const std::string& path) {
  const int w = 48, h = 32;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x < w / 2 ? 230 : 40);
      p[1] = uint8_t(y < h / 2 ? 200 : 60);
      p[2] = 120;
      p[3] = 255;
    }
  ASSERT_TRUE(test_png::WriteRgba(path, w, h, rgba));
}

gl_test::Picture FromImage(const Image& image) {
  gl_test::Picture p(image.GetWidth(), image.GetHeight());
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      Color c = image.GetColor(x, y);
      float* out = p.At(x, y);
      out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = image.GetAlpha(x, y);
    }
  return p;
}

// The same scene drawn headless as the view draws it: the fixture's group
// holding an empty group and the scene, committed, cleared to black.
gl_test::Picture DrawHeadless(const std::string& scenePath) {
  gl_test::Context(kWidth, kHeight);
  gl_test::UseResources();
  Lua lua;
  PrepareEditorState(lua, VELBRIN_EDITOR_FIXTURE_DIR);
  EXPECT_EQ(lua.EvalString("sceneRoot = " + std::string("dofile('") + scenePath + "')"), 0);
  lua_State* L = lua.GetState();
  lua_getglobal(L, "sceneRoot");
  auto scene = *lua.CheckPtr<std::shared_ptr<SgDrawable>>(-1);
  lua_pop(L, 1);
  auto root = SgGroup::New();
  root->Insert(SgGroup::New());
  root->Insert(scene);
  root->Commit();
  auto renderer = GLRenderer::New(0, 0, kWidth, kHeight);
  renderer->Clear(Black);
  renderer->Draw(root);
  gl_test::Picture picture = gl_test::ReadBack(gl_test::Context());
  renderer = nullptr;
  return picture;
}

}  // namespace

TEST(EditorScreenshot, MatchesTheSceneDrawnHeadless) {
  const std::string dir = std::filesystem::current_path().string();
  const std::string card = dir + "/card.png", scene = dir + "/scene.lua",
                    shot = dir + "/shot.png";
  WriteCard(card);
  {
    std::ofstream out(scene);
    out << "local cardPath = '" << card << "'\n" << kScene;
  }
  setenv("VELBRIN_FIXTURE_SCENE", scene.c_str(), 1);
  // Mesa's software driver loses a few blocks of its own when the window's
  // context ends (the test programs suppress them by the driver's name); it
  // is unloaded by then, so in this child they cannot be told apart: no
  // leak check for it under the sanitizers.
  const char* sanitizer = getenv("ASAN_OPTIONS");
  const std::string saved = sanitizer ? sanitizer : "";
  if (sanitizer) setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
  Child child;
  ASSERT_TRUE(child.Start({VELBRIN_EDITOR_PROGRAM, "--resources", VELBRIN_EDITOR_FIXTURE_DIR,
                           "--log-dir", dir, "--size",
                           std::to_string(kWidth) + "x" + std::to_string(kHeight),
                           "--screenshot", shot, "--frames", "5"}));
  unsetenv("VELBRIN_FIXTURE_SCENE");
  if (sanitizer) setenv("ASAN_OPTIONS", saved.c_str(), 1);
  ASSERT_TRUE(child.Wait(nullptr, std::chrono::milliseconds(60000)));
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;

  Image image(shot);
  ASSERT_EQ(image.GetWidth(), kWidth);
  ASSERT_EQ(image.GetHeight(), kHeight);
  gl_test::Picture actual = FromImage(image);
  gl_test::Picture reference = DrawHeadless(scene);
  // The screenshot holds the scene, upright: black round the body, the
  // body's blue, the orange node with its white square, the card's top
  // left corner (view coordinates from the bottom left).
  struct Region {
    int x, y;
    float r, g, b;
  } regions[] = {
      {5, 5, 0, 0, 0},
      {15, 15, 0.2f, 0.3f, 0.6f},
      {65, 75, 0.9f, 0.6f, 0.1f},
      {85, 90, 1, 1, 1},
      {155, 118, 230 / 255.0f, 200 / 255.0f, 120 / 255.0f},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(testing::Message() << "at " << r.x << ", " << r.y);
    const float* p = actual.At(r.x, r.y);
    EXPECT_NEAR(p[0], r.r, 2.5 / 255);
    EXPECT_NEAR(p[1], r.g, 2.5 / 255);
    EXPECT_NEAR(p[2], r.b, 2.5 / 255);
    EXPECT_EQ(p[3], 1.0f);  // alpha 255
  }
  // Every pixel within 2/255 of the headless drawing, inside regions and
  // along their edges.
  gl_test::ExpectPicture("editor-screenshot", actual, reference, 2.0, 2.0);
  if (const char* keep = getenv("VELBRIN_TEST_PICTURES"); keep && *keep)
    std::filesystem::copy_file(shot, std::string(keep) + "/editor-screenshot.png",
                               std::filesystem::copy_options::overwrite_existing);
}
