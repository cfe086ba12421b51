// The Lua class "Mat4" and the globals "Mat4" and "Rotate2d".
#include "math/Math.h"
#include "util/Lua.h"

static Mat4 mat_add(const Mat4& a, const Mat4& b) { return a + b; }
static Mat4 mat_sub(const Mat4& a, const Mat4& b) { return a - b; }
static Mat4 mat_mul(const Mat4& a, const Mat4& b) { return a * b; }
static bool mat_eq(const Mat4& a, const Mat4& b) { return a == b; }

// The inverse (all zeros when the matrix is singular), then whether it was
// singular.
static int mat_inv(Lua lua) {
  const Mat4& m = *lua.CheckPtr<Mat4>(1);
  bool singular = false;
  Mat4 inv = m.Inv(&singular);
  lua.Push(inv);
  lua_pushboolean(lua.GetState(), singular);
  return 2;
}

// The all-zero matrix.
static Mat4 l_Mat4() { return Mat4(); }

static Vec2 l_Rotate2d(const Vec2& v, double angle) { return Rotate2d(v, angle); }

static void wrapMat(Lua& lua) {
  Lua::CheckTop guard(lua);
  Lua::Class<Mat4>(lua, "Mat4", nullptr)
      .Member("__add", mat_add)
      .Member("__sub", mat_sub)
      .Member("__mul", mat_mul)
      .Member("__eq", mat_eq)
      .Member("Inv", mat_inv);
  lua.Wrap("Mat4", l_Mat4);
  lua.Wrap("Rotate2d", l_Rotate2d);
  guard.Check();
}

static LuaWrapperRegistration registration("Mat", wrapMat);
