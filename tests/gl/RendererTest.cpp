/*
 * Exercises the renderer's shape makers and script class on the CPU side, with recorders standing
 * where real drawing would be. The shape templates run on a path that logs its building calls, so
 * their order, rounding and step counts can be read back. A renderer subclass logs what Lua chunks
 * pass to it; the Lua fixture publishes it as the global `renderer`, and tests inspect its vectors
 * after a chunk has run. The paths the makers return are then compared point by point with those
 * of SgPath's own makers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/Renderer.h"
#include "sg/Group.h"
#include "sg/Path.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

// ---- The shape makers' recipes, call for call ----

// Records the building calls a recipe makes on a path.
struct RecordingPath {
  // Members a call does not use keep their defaults, so the braces in LineTo and AppendSemicircle
  // need to give only the leading ones.
  struct Call {
    std::string op;  // "LineTo", "Arc", "Closed"
    Vec2 point;      // LineTo's point or the arc's centre
    float radius = 0, start = 0, end = 0;
    unsigned long steps = 0;
    bool closed = false;
  };
  // Kept in call order, which lets the tests show that closing comes after the last point or arc.
  std::vector<Call> calls;
  void LineTo(const Vec2& p) { calls.push_back({"LineTo", p}); }
  void AppendSemicircle(const Vec2& c, float r, float a0, float a1, unsigned long steps) {
    calls.push_back({"Arc", c, r, a0, a1, steps});
  }
  void SetClosed(bool closed) {
    Call call{"Closed"};
    call.closed = closed;
    calls.push_back(call);
  }
};

TEST(RendererShapesTest, RoundRectIsFourArcsInOrderThenClosed) {
  // Differences computed in double, then rounded to float: 77.7 - 10.3 as a
  // double rounds to a float other than float(77.7) - float(10.3).
  RecordingPath p;
  renderer_shapes::RoundRect(p, 77.7, 50, 10.3);
  const float r = float(10.3), right = float(77.7 - 10.3), top = float(50 - 10.3);
  // Guards the test's own numbers: if both ways of rounding gave the same float, the checks below
  // could not tell them apart.
  ASSERT_NE(right, float(77.7) - r);
  // Each arc turns a quarter, and its end lies level with the next one's start. The first runs
  // from (0, r) to (r, 0) around (r, r). The third starts at 0 rather than at 2 pi, and the exact
  // comparison below depends on that.
  struct Arc {
    float cx, cy, start, end;
  } const expected[] = {{r, r, 3.1415927f, 4.712389f},
                        {right, r, 4.712389f, 6.2831855f},
                        {right, top, 0.0f, 1.5707964f},
                        {r, top, 1.5707964f, 3.1415927f}};
  ASSERT_EQ(p.calls.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const RecordingPath::Call& c = p.calls[i];
    EXPECT_EQ(c.op, "Arc");
    EXPECT_EQ(c.point.x, expected[i].cx);
    EXPECT_EQ(c.point.y, expected[i].cy);
    EXPECT_EQ(c.radius, r);
    EXPECT_EQ(c.start, expected[i].start);
    EXPECT_EQ(c.end, expected[i].end);
    EXPECT_EQ(c.steps, 20u);
  }
  EXPECT_EQ(p.calls[4].op, "Closed");
  EXPECT_TRUE(p.calls[4].closed);
}

TEST(RendererShapesTest, RectAndSemicircle) {
  RecordingPath rect;
  renderer_shapes::Rect(rect, Vec2(1, 2), Vec2(5, 7));
  const Vec2 corners[] = {Vec2(1, 2), Vec2(5, 2), Vec2(5, 7), Vec2(1, 7)};
  ASSERT_EQ(rect.calls.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rect.calls[i].op, "LineTo");
    EXPECT_EQ(rect.calls[i].point.x, corners[i].x);
    EXPECT_EQ(rect.calls[i].point.y, corners[i].y);
  }
  EXPECT_TRUE(rect.calls[4].op == "Closed" && rect.calls[4].closed);

  // One arc of 20 steps, any span; the path stays open (no SetClosed).
  RecordingPath arc;
  // From 1 down to -7 is a backward span of 8, more than a whole turn. The angles must arrive as
  // given, neither swapped nor wrapped.
  renderer_shapes::Semicircle(arc, Vec2(3, 4), 2.5f, 1.0f, -7.0f);
  ASSERT_EQ(arc.calls.size(), 1u);
  EXPECT_EQ(arc.calls[0].op, "Arc");
  EXPECT_EQ(arc.calls[0].point.x, 3.0f);
  EXPECT_EQ(arc.calls[0].radius, 2.5f);
  EXPECT_EQ(arc.calls[0].start, 1.0f);
  EXPECT_EQ(arc.calls[0].end, -7.0f);
  EXPECT_EQ(arc.calls[0].steps, 20u);
}

// ---- The script class ----

// Records what the scripts ask of it.
class TestRenderer : public Renderer {
public:
  void Clear(const Color& c) override { clears.push_back(c); }
  void Draw(const std::shared_ptr<SgDrawable>& root) override { roots.push_back(root); }
  std::vector<Color> clears;
  // Shared owners, so a drawn root outlives the script's own reference and can still be compared.
  std::vector<std::shared_ptr<SgDrawable>> roots;
};

class RendererLuaTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An environment variable that is set but empty counts as unset, and the built-in directory is
    // used.
    const char* resources = getenv("VELBRIN_RESOURCES");
    PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
    // Converted to the base pointer first, because Push is chosen by static type and the scripts
    // are to see a Renderer.
    lua.Push(std::shared_ptr<Renderer>(renderer));
    lua_setglobal(lua.GetState(), "renderer");
  }
  // The error text of a chunk that must fail, or "" when it ran.
  std::string Fails(const std::string& code) {
    std::string error;
    // A failure without text still gives a non-empty result, so "" can only mean that the chunk
    // ran.
    if (lua.EvalString(code, &error) == 0) return "";
    return error.empty() ? "(no text)" : error;
  }

  // Declared before lua and so destroyed after it; the state goes first, while the fixture still
  // holds its own reference.
  std::shared_ptr<TestRenderer> renderer = std::make_shared<TestRenderer>();
  Lua lua;
};

TEST_F(RendererLuaTest, MethodsReachTheRenderer) {
  ASSERT_EQ(lua.EvalString(R"(
    renderer:Clear(Color(0.25, 0.5, 1))
    root = NewGroup()
    renderer:Draw(root)
  )"), 0);
  ASSERT_EQ(renderer->clears.size(), 1u);
  EXPECT_EQ(renderer->clears[0], Color(0.25f, 0.5f, 1.0f));
  ASSERT_EQ(renderer->roots.size(), 1u);
  lua_getglobal(lua.GetState(), "root");
  // Compares addresses: the renderer must receive the very group the script holds. The Pop below
  // takes the global off the stack again.
  EXPECT_EQ(renderer->roots[0], *lua.CheckPtr<std::shared_ptr<SgDrawable>>(-1));
  lua.Pop();
}

TEST_F(RendererLuaTest, ScriptMistakesAreLuaErrors) {
  // Wrong argument types, a wrong self, a missing argument, an empty
  // drawable: each is a Lua error, and the renderer was never called.
  const char* mistakes[] = {
      "renderer:Clear(1)",
      "renderer:Clear(Vec3(1, 2, 3))",
      "renderer:Clear()",
      "renderer.Clear(Color(1, 1, 1), Color(1, 1, 1))",
      "renderer:Draw(Color(1, 1, 1))",
      "renderer:Draw(nil)",
      "renderer:Draw('root')",
      "renderer.Draw(NewGroup(), NewGroup())",
      "renderer:RoundRect('wide', 2, 3)",
      "renderer:Rect(Vec2(0, 0))",
      "renderer:Semicircle(Vec2(0, 0), 'r', 0, 1)",
      "renderer:Semicircle(1, 2, 3, 4)",
      "local g = NewGroup(); getmetatable(g).__gc(g); renderer:Draw(g)",
  };
  for (const char* code : mistakes) EXPECT_NE(Fails(code), "") << code;
  // Checked after the whole list, so one chunk that got through to the renderer before failing
  // would show here.
  EXPECT_TRUE(renderer->clears.empty());
  EXPECT_TRUE(renderer->roots.empty());
  // The state carries on.
  EXPECT_EQ(lua.EvalString("renderer:Clear(Color(0, 0, 0))"), 0);
  EXPECT_EQ(renderer->clears.size(), 1u);
}

TEST_F(RendererLuaTest, NoConstructorPersistsAsNilAndGcReleases) {
  ASSERT_EQ(lua.EvalString(R"(
    assert(type(Renderer) == "table")
    assert(getmetatable(Renderer) == nil or getmetatable(Renderer).__call == nil)
    assert(NewRenderer == nil)
    assert(getmetatable(renderer).__persist(renderer) == __ReturnNil)
  )"), 0);
  // One owner is the fixture, the other the copy inside the Lua userdata. Once the global is
  // cleared, collection finalises the userdata and one owner is left.
  EXPECT_EQ(renderer.use_count(), 2);
  ASSERT_EQ(lua.EvalString("renderer = nil; collectgarbage(); collectgarbage()"), 0);
  EXPECT_EQ(renderer.use_count(), 1);
}

// ---- Point for point against the path drawable's own makers ----

void ExpectSamePath(const SgPath& made, const SgPath& recipe) {
  EXPECT_EQ(made.GetClosed(), recipe.GetClosed());
  const Array<Vec2>& a = made.GetPoints();
  const Array<Vec2>& b = recipe.GetPoints();
  // Stops this helper on a size mismatch, since the loop would otherwise index past the end of the
  // shorter array. The calling test still goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
  }
}

TEST(RendererPathTest, MakersEqualThePathRecipes) {
  TestRenderer r;
  struct {
    // Radius 0 shrinks the arcs to points, and 25 is more than half of either side of 40 x 30; the
    // point count must stay the same for both.
    double w, h, radius;
  } const rounds[] = {{100, 50, 10}, {77.7, 50, 10.3}, {40, 30, 0}, {40, 30, 25}};
  for (const auto& k : rounds) {
    SCOPED_TRACE(k.radius);
    auto made = r.RoundRect(k.w, k.h, k.radius);
    ExpectSamePath(*made, *SgPath::RoundRect(k.w, k.h, k.radius));
    // Four arcs of 20 steps, each with both its end points: 4 * 21 = 84.
    EXPECT_EQ(made->GetPoints().size(), 84u);
    EXPECT_TRUE(made->GetClosed());
  }
  ExpectSamePath(*r.Rect(Vec2(1, 2), Vec2(5, 7)), *SgPath::Rect(Vec2(1, 2), Vec2(5, 7)));
  // Half a turn, a backward span of 3, and whole turns starting at 0 and at -1.
  const float spans[][2] = {{0, 3.1415927f}, {1, -2}, {0, 6.2831855f}, {-1, 5.2831855f}};
  for (const auto& s : spans) {
    auto made = r.Semicircle(Vec2(3, 4), 2.5f, s[0], s[1]);
    ExpectSamePath(*made, *SgPath::Semicircle(Vec2(3, 4), 2.5f, s[0], s[1], 20));
    EXPECT_FALSE(made->GetClosed());
    // A whole turn leaves out the end point that would repeat the start.
    const bool whole = std::fabs(std::fabs(s[1] - s[0]) - 6.2831855f) < 1e-4f;
    EXPECT_EQ(made->GetPoints().size(), whole ? 20u : 21u);
  }
}

TEST(RendererPathTest, RoundRectOfRadiusZeroHasSharpCorners) {
  TestRenderer r;
  auto path = r.RoundRect(40, 30, 0);
  const Array<Vec2>& p = path->GetPoints();
  ASSERT_EQ(p.size(), 84u);
  const Vec2 corners[] = {Vec2(0, 0), Vec2(40, 0), Vec2(40, 30), Vec2(0, 30)};
  // Each corner's 21 points coincide: indices 0 to 20 give corner 0, and 21 / 21 moves on to
  // corner 1.
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], corners[i / 21]) << i;
  EXPECT_TRUE(path->GetClosed());
}

TEST_F(RendererLuaTest, ShapeMakersGivePaths) {
  std::string error;
  EXPECT_EQ(lua.EvalString(R"(
    local registry = debug.getregistry()
    local round = renderer:RoundRect(100, 50, 10)
    assert(getmetatable(round) == registry.Path and round:GetClosed())
    local arc = renderer:Semicircle(Vec2(0, 0), 1, 0, math.pi)
    assert(getmetatable(arc) == registry.Path and not arc:GetClosed())
    assert(renderer:Rect(Vec2(0, 0), Vec2(2, 3)):GetClosed())
    local g = NewGroup()
    g:Insert(round)
    renderer:Draw(g)
  )", &error), 0) << error;
  EXPECT_EQ(renderer->roots.size(), 1u);
}

TEST(RendererTest, DefaultSizeAndErrorCheckDoNothing) {
  TestRenderer r;
  // TestRenderer overrides just Clear and Draw, so these two calls run the base class's own
  // versions.
  r.SetSize(640, 480);
  r.CheckErrors();
  EXPECT_TRUE(r.clears.empty() && r.roots.empty());
}

}  // namespace
