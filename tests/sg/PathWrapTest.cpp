/*
 * Runs Lua chunks that build paths and inspects the resulting objects from C++, to check how
 * script numbers become step counts, floats and doubles. Each chunk leaves its path in the global
 * p, which Run fetches as a shared pointer.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sg/Path.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

class PathScript : public ::testing::Test {
protected:
  // A variable that is set but empty counts as unset, so the directory fixed at build time is used
  // then too.
  void SetUp() override {
    const char* resources = getenv("VELBRIN_RESOURCES");
    PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
  }
  // The path a chunk leaves in the global p.
  std::shared_ptr<SgPath> Run(const std::string& code) {
    EXPECT_EQ(lua.EvalString(code), 0) << code;
    return lua.GetGlobalValue<std::shared_ptr<SgPath>>("p");
  }
  Lua lua;
};

// What scripts cannot read back: the points their calls append.
TEST_F(PathScript, CountsOfAppendedPoints) {
  struct Case {
    const char* code;
    size_t points;
  };
  // Step counts are cut down to whole numbers, not rounded: 10.99 becomes 10 steps and so 11
  // points, where rounding would give 12.
  const Case cases[] = {
      {"p = NewPath(); p:AppendArc(Vec2(0, 0), 1, 0, 3.1415927)", 101},
      {"p = NewPath(); p:AppendArc(Vec2(0, 0), 1, 0, 6.2831855)", 100},
      {"p = NewPath(); p:AppendSemicircle(Vec2(0, 0), 1, 0, 3.1415927, 10)", 11},
      {"p = NewPath(); p:AppendSemicircle(Vec2(0, 0), 1, 0, 3.1415927, 10.99)", 11},
      {"p = SemicirclePath(Vec2(0, 0), 1, 0, 1, 3)", 4},
      {"p = BezierPath(Vec2(1, 2), Vec2(3, 4), Vec2(5, 6), Vec2(7, 8), 4)", 5},
      {"p = QuadraticBezierPath(Vec2(1, 2), Vec2(3, 4), Vec2(5, 6), 1)", 2},
      {"p = RoundRectPath(10, 5, 1)", 84},
      {"p = RectPath(Vec2(0, 0), Vec2(1, 1))", 4},
      {"p = NewPath(); p:LineTo(Vec2(0, 0)); p:CurveTo(Vec2(1, 0), Vec2(1, 1), Vec2(2, 1))", 101},
      {"p = NewPath(); p:AppendPoint(Vec2(0, 0)); p:QuadraticCurveTo(Vec2(1, 0), Vec2(1, 1))", 101},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.code)->GetPoints().size(), c.points) << c.code;
  std::shared_ptr<SgPath> bezier = Run("p = BezierPath(Vec2(1, 2), Vec2(3, 4), Vec2(5, 6), Vec2(7, 8), 4)");
  EXPECT_EQ(bezier->GetPoints()[0], Vec2(1, 2));
}

// Radii and angles are rounded to single precision, widths and opacities
// kept in double precision.
TEST_F(PathScript, NumberConversions) {
  std::shared_ptr<SgPath> p = Run("p = NewPath(); p:AppendArc(Vec2(0, 0), 0.1, 0, 3.1415927); p:SetStrokeWidth(0.1)");
  // 0.1 has no exact binary form, so 0.1f and 0.1 are different numbers. The exact comparisons
  // here and below therefore tell which precision each value went through.
  EXPECT_EQ(p->GetPoints()[0], Vec2(0.1f, 0));
  EXPECT_EQ(p->GetStrokeWidth(), 0.1);
}

}  // namespace
