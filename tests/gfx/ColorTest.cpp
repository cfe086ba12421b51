/*
 * Checks the colour type twice: directly in C++, for its constants, arithmetic, HSL conversion and
 * text form, and through the Lua class that scripts see. The script tests share a fixture that
 * prepares an interpreter, evaluates an expression into the global "result" and reads it back from
 * the Lua stack. Most comparisons are exact, so expected values are written as the same floats the
 * code should produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "gfx/Color.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

std::string Text(const Color& c) {
  std::ostringstream s;
  s << c;
  return s.str();
}

TEST(ColorTest, NamedColours) {
  struct {
    Color c;
    float r, g, b;
  } const table[] = {
      {White, 1, 1, 1},       {Black, 0, 0, 0},       {Red, 1, 0, 0},
      {Green, 0, 1, 0},       {Blue, 0, 0, 1},        {Cyan, 0, 1, 1},
      {Yellow, 1, 1, 0},      {Magenta, 1, 0, 1},     {Orange, 1, 0.65f, 0},
      {Gray10, .1f, .1f, .1f}, {Gray20, .2f, .2f, .2f}, {Gray30, .3f, .3f, .3f},
      {Gray40, .4f, .4f, .4f}, {Gray50, .5f, .5f, .5f}, {Gray60, .6f, .6f, .6f},
      {Gray70, .7f, .7f, .7f}, {Gray80, .8f, .8f, .8f}, {Gray90, .9f, .9f, .9f},
  };
  for (const auto& row : table) EXPECT_EQ(row.c, Color(row.r, row.g, row.b)) << Text(row.c);
}

TEST(ColorTest, ArithmeticClampAndCloseness) {
  // Sums and differences are not limited to the range 0 to 1, and these operands are exact in
  // binary, so exact comparison holds.
  EXPECT_EQ(Color(0.5f, 1, -1) + Color(1, 0.25f, 0.5f), Color(1.5f, 1.25f, -0.5f));
  EXPECT_EQ(Color(0.5f, 1, -1) - Color(1, 0.25f, 0.5f), Color(-0.5f, 0.75f, -1.5f));

  Color c(1.5f, -0.5f, 0.5f);
  c.Clamp();  // an upper limit only
  EXPECT_EQ(c, Color(1, -0.5f, 0.5f));

  // Strictly closer than 0.0001 in every component, measured in double.
  struct {
    // The third case turns on float rounding: 1.0001f is really about 1.000100017, so its distance
    // from 1 exceeds 0.0001.
    Color a, b;
    bool close;
  } const cases[] = {
      {Color(0, 0, 0), Color(0.00009f, 0, 0), true},
      {Color(0, 0, 0), Color(0.00011f, 0, 0), false},
      {Color(1, 0, 0), Color(1.0001f, 0, 0), false},  // just over as floats
      {Color(0, 0, 0), Color(0, 0, -0.00011f), false},
      {Color(0.3f, 0.3f, 0.3f), Color(0.30005f, 0.29995f, 0.3f), true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.a.IsCloseTo(k.b), k.close) << Text(k.a) << " " << Text(k.b);
    EXPECT_EQ(k.b.IsCloseTo(k.a), k.close);
  }

  // NaN is never equal, not even to itself.
  const float nan = std::nanf("");
  EXPECT_FALSE(Color(nan, 0, 0) == Color(nan, 0, 0));
  EXPECT_TRUE(Color(-0.0f, 0, 0) == Color(0, 0, 0));
}

TEST(ColorTest, Hsl) {
  struct {
    // Hue is in degrees, and 360 equals 0. For 30, 1, 0.75 the chroma is (1 - 0.5) * 1 = 0.5 over
    // a base of 0.5; green is halfway up its ramp, giving 1, 0.75, 0.5. Saturation 2 expects red
    // held at 1 while -0.5 stays negative, the same one-sided limit as Clamp.
    float h, s, l, r, g, b;
  } const table[] = {
      {0, 1, 0.5f, 1, 0, 0},       {60, 1, 0.5f, 1, 1, 0},
      {120, 1, 0.5f, 0, 1, 0},     {240, 1, 0.5f, 0, 0, 1},
      {360, 1, 0.5f, 1, 0, 0},     {77, 0, 0.3f, 0.3f, 0.3f, 0.3f},
      {0, 1, 1, 1, 1, 1},          {0, 2, 0.5f, 1, -0.5f, -0.5f},
      // Lightness above one half, and the ramps on both sides of a hue.
      {30, 1, 0.75f, 1, 0.75f, 0.5f}, {210, 0.5f, 0.5f, 0.25f, 0.5f, 0.75f},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Color::hsl(row.h, row.s, row.l), Color(row.r, row.g, row.b))
        << row.h << " " << row.s << " " << row.l << " gives " << Text(Color::hsl(row.h, row.s, row.l));
  }
}

TEST(ColorTest, TextIsTheDefaultFormattingOfTheWidenedFloats) {
  struct {
    // Default stream formatting keeps six significant digits, which rounds the widened 0.65f back
    // to 0.65 and turns 1234567 into 1.23457e+06.
    Color c;
    const char* text;
  } const table[] = {
      {Orange, "Color(1, 0.65, 0)"},  // 0.65f widened is 0.649999976...
      {Color(1e-7f, -2.5f, 1234567.0f), "Color(1e-07, -2.5, 1.23457e+06)"},
      {Color(1.0f / 3, 0, 0), "Color(0.333333, 0, 0)"},
  };
  for (const auto& row : table) EXPECT_EQ(Text(row.c), row.text);
}

// ---- The script class ----

class ColorLuaTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A variable that is set but empty counts as unset, so the built-in directory is used.
    const char* resources = getenv("VELBRIN_RESOURCES");
    PrepareEditorState(lua, resources && *resources ? resources : VELBRIN_RESOURCES_DIR);
  }
  // The value of a Lua expression, as a colour; fails the test unless it is one.
  Color Value(const std::string& expression) {
    std::string error;
    EXPECT_EQ(lua.EvalString("result = " + expression, &error), 0) << error;
    lua_getglobal(lua.GetState(), "result");
    // This marker is returned when the result is not a colour, so a caller's comparison fails too
    // instead of matching by chance.
    Color c(-99, -99, -99);
    // The colour is copied out before the pop, because the pointer refers to memory that Lua owns
    // and may collect once nothing references it.
    if (lua.Is<Color>(-1)) c = *lua.CheckPtr<Color>(-1);
    else ADD_FAILURE() << expression << " is not a colour";
    lua.Pop();
    return c;
  }
  bool IsNil(const std::string& expression) {
    // The return code has to be checked: a chunk that raised an error assigns nothing, and an
    // unassigned global also reads as nil.
    EXPECT_EQ(lua.EvalString("result = " + expression), 0);
    lua_getglobal(lua.GetState(), "result");
    bool nil = lua_isnil(lua.GetState(), -1);
    lua.Pop();
    return nil;
  }
  Lua lua;
};

TEST_F(ColorLuaTest, MulDispatchesOnOperandTypes) {
  EXPECT_EQ(Value("2 * Color(0.25, 0.5, 3)"), Color(0.5f, 1, 6));
  EXPECT_EQ(Value("Color(0.25, 0.5, 3) * 2"), Color(0.5f, 1, 6));
  EXPECT_EQ(Value("Color(1, 1, 1) * '0.5'"), Color(0.5f, 0.5f, 0.5f));
  // Scaled in single precision: 0.1 * float(0.1), not the double product.
  EXPECT_EQ(Value("Color(0.1, 0, 0) * 0.1"), Color(0.1f * 0.1f, 0, 0));
  // Unsupported operands yield nil rather than a Lua error, even when the metamethod is called
  // directly with an argument missing.
  const char* nils[] = {"Color(1, 1, 1) * Color(1, 1, 1)", "Color(1, 1, 1) * 'x'",
                        "'x' * Color(1, 1, 1)", "ColorMeta.__mul(2)",
                        "ColorMeta.__mul(Color(1, 1, 1))", "Color(1, 1, 1) * Vec2(1, 2)",
                        "Vec3(1, 2, 3) * Color(1, 1, 1)"};
  for (const char* e : nils) EXPECT_TRUE(IsNil(e)) << e;
}

TEST_F(ColorLuaTest, NewIndexSetsComponentsOfThatColourOnly) {
  // Assignment shares the object, so alias sees the change to c.r, while the addition creates a
  // new colour that keeps 1. Writes to unknown keys or to method names are ignored without an
  // error.
  ASSERT_EQ(lua.EvalString(R"(
    c = Color(1, 1, 1)
    alias = c
    copy = c + Color(0, 0, 0)
    c.r = 0.25
    c.g = '0.5'
    c.a = 7
    c.Clamp = 1
    assert(alias.r == 0.25 and copy.r == 1)
    assert(c.a == nil and type(c.Clamp) == 'function')
  )"), 0);
  EXPECT_EQ(Value("c"), Color(0.25f, 0.5f, 1));
  std::string error;
  EXPECT_EQ(lua.EvalString("c.b = 'blue'", &error), 1);
  EXPECT_EQ(lua.EvalString("c.b = nil", &error), 1);
  // Both refused assignments must leave blue at 1.
  EXPECT_EQ(Value("c"), Color(0.25f, 0.5f, 1));
}

TEST_F(ColorLuaTest, SerializeIsTwelveMachineFloatBytes) {
  // The NaN carries a payload, so only a byte comparison can show that it survives; == would fail
  // on any NaN.
  const Color c(0.1f, -2.5e-30f, std::nanf("0x123"));
  lua.Push(c);
  lua_setglobal(lua.GetState(), "c");
  ASSERT_EQ(lua.EvalString("bytes = c:__serialize(); back = ColorMeta.__deserialize(bytes)"), 0);
  lua_getglobal(lua.GetState(), "bytes");
  size_t length = 0;
  const char* bytes = lua_tolstring(lua.GetState(), -1, &length);
  // The length must be settled first, since the comparison below reads 12 bytes. The string stays
  // on the stack until then to keep its pointer valid.
  ASSERT_EQ(length, 12u);
  EXPECT_EQ(std::memcmp(bytes, &c, 12), 0);
  lua.Pop();
  // Bit for bit, the NaN's payload included.
  lua_getglobal(lua.GetState(), "back");
  ASSERT_TRUE(lua.Is<Color>(-1));
  EXPECT_EQ(std::memcmp(lua.CheckPtr<Color>(-1), &c, 12), 0);
  lua.Pop();

  const char* refused[] = {"ColorMeta.__deserialize('')",
                           "ColorMeta.__deserialize(string.rep('x', 11))",
                           "ColorMeta.__deserialize(string.rep('x', 13))",
                           "ColorMeta.__deserialize(Color(1, 2, 3))", "ColorMeta.__serialize(1)"};
  for (const char* e : refused) EXPECT_EQ(lua.EvalString(e), 1) << e;
  EXPECT_EQ(Value("ColorMeta.__deserialize(Color(1, 0.65, 0):__serialize())"), Orange);
}

}  // namespace
