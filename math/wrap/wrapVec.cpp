// The vectors' Lua face: the classes "Vec2Meta", "Vec3Meta" and "Vec4Meta",
// the constructors "Vec2", "Vec3", "Vec4" and the global "dot". Every Lua
// vector is a userdata of exactly its components; plain Lua assignment
// shares it, arithmetic and Copy make new ones.
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

#include "math/Vec.h"
#include "util/Error.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

template <typename V>
static std::string wrap_tostring(const V& v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The component named by the key, or -1. A number key is read as its text
// and so never names a component.
template <typename V>
static int ComponentIndex(const char* key) {
  static const char* const names[] = {"x", "y", "z", "w"};
  for (int i = 0; i < V::size; ++i)
    if (std::strcmp(key, names[i]) == 0) return i;
  return -1;
}

// Components by name; any other key is looked up in the class table, so
// methods, metamethods and functions scripts add to the class are found.
template <typename V>
static int wrap_index(Lua lua) {
  lua_State* L = lua.GetState();
  V* v = lua.CheckPtr<V>(1);
  const char* key = luaL_checkstring(L, 2);
  int c = ComponentIndex<V>(key);
  if (c >= 0) {
    lua_pushnumber(L, (*v)[c]);
    return 1;
  }
  lua_getmetatable(L, 1);
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  return 1;
}

// Writes a component of this very userdata; other keys are ignored.
template <typename V>
static int wrap_newindex(Lua lua) {
  lua_State* L = lua.GetState();
  V* v = lua.CheckPtr<V>(1);
  const char* key = luaL_checkstring(L, 2);
  int c = ComponentIndex<V>(key);
  if (c >= 0) (*v)[c] = float(luaL_checknumber(L, 3));
  return 0;
}

template <typename V>
static V wrap_sub(const V& a, const V& b) {
  return a - b;
}

template <typename V>
static V wrap_unm(const V& a) {
  return -a;
}

template <typename V>
static V wrap_copy(const V& a) {
  return a;
}

// A number and a vector in either order; any other pair gives no result,
// which Lua reads as nil.
template <typename V>
static int wrap_scalar_mul(Lua lua) {
  lua_State* L = lua.GetState();
  int n = lua_gettop(L);
  if (n >= 2 && lua_isnumber(L, 1) && lua.Is<V>(2)) {
    float s = float(lua_tonumber(L, 1));
    V v = *lua.CheckPtr<V>(2);
    lua.Push(s * v);
    return 1;
  }
  if (n >= 1 && lua.Is<V>(1) && lua_isnumber(L, 2)) {
    float s = float(lua_tonumber(L, 2));
    V v = *lua.CheckPtr<V>(1);
    lua.Push(v * s);
    return 1;
  }
  return 0;
}

template <typename V>
static int _serialize(Lua lua) {
  const V* v = lua.CheckPtr<V>(1);
  lua.PushBuffer(v, sizeof(V));
  return 1;
}

template <typename V>
static int _deserialize(Lua lua) {
  lua.Push(lua.CheckBuffer<V>(1));
  return 1;
}

template <typename V>
static bool TryDot(Lua& lua) {
  if (!lua.Is<V>(1)) return false;
  V a = *lua.CheckPtr<V>(1);
  V b = *lua.CheckPtr<V>(2);
  lua_pushnumber(lua.GetState(), dot(a, b));
  return true;
}

// The class of the first argument decides; no result when it is no vector.
static int wrap_dot(Lua lua) {
  if (TryDot<Vec2>(lua) || TryDot<Vec3>(lua) || TryDot<Vec4>(lua)) return 1;
  return 0;
}

static Vec2 l_Vec2(float x, float y) { return Vec2(x, y); }
static Vec3 l_Vec3(float x, float y, float z) { return Vec3(x, y, z); }
static Vec4 l_Vec4(float x, float y, float z, float w) { return Vec4(x, y, z, w); }

// Vec2Meta, Vec3Meta and Vec4Meta. Vec3Meta adds the cross product as
// "__pow" and has no GetDistanceTo or Copy.
template <typename V>
static void wrapVec(Lua& lua, const char* name) {
  Lua::Class<V> c(lua, name, nullptr);
  c.Member("__tostring", wrap_tostring<V>)
      .Member("__index", wrap_index<V>)
      .Member("__newindex", wrap_newindex<V>)
      .Member("__add", &V::operator+)
      .Member("__sub", wrap_sub<V>)
      .Member("__unm", wrap_unm<V>)
      .Member("__mul", wrap_scalar_mul<V>)
      .Member("__eq", &V::operator==)
      .Member("GetLength", &V::GetLength)
      .Member("GetNormalized", &V::GetNormalized)
      .Member("IsCloseTo", &V::IsCloseTo)
      .Member("__repr", wrap_tostring<V>)
      .Member("__serialize", _serialize<V>)
      .Member("__deserialize", _deserialize<V>);
  if constexpr (std::is_same_v<V, Vec3>)
    c.Member("__pow", &V::operator^);
  else
    c.Member("GetDistanceTo", &V::GetDistanceTo).Member("Copy", wrap_copy<V>);
}

static void wrapwrapVec(Lua& lua) {
  Lua::CheckTop guard(lua);
  wrapVec<Vec2>(lua, "Vec2Meta");
  wrapVec<Vec3>(lua, "Vec3Meta");
  wrapVec<Vec4>(lua, "Vec4Meta");
  lua.Wrap("dot", wrap_dot);
  lua.Wrap("Vec2", l_Vec2);
  lua.Wrap("Vec3", l_Vec3);
  lua.Wrap("Vec4", l_Vec4);
  // The scripts' own checks of the classes. The state is never used half
  // set up: a failure refuses the state when its owner reports failures (an
  // editor opened from outside) and otherwise ends the process.
  VB_ASSERT(RequireEditorModule(lua, "testVec2"));
  VB_ASSERT(RequireEditorModule(lua, "testVec3"));
  guard.Check();
}

static LuaWrapperRegistration registration("wrapVec", wrapwrapVec);
static EditorModuleRegistration vec2Checks("testVec2");
static EditorModuleRegistration vec3Checks("testVec3");
