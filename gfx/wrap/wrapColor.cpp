// The script class "ColorMeta" (each value holds its own colour, and the
// class table is also the global ColorMeta) and the global Color(r, g, b).
// Components are read and written by name; a write, like Clamp, changes the
// colour in that very userdata. A colour persists as nil; scripts keep one
// through "__serialize" (r, g, b as 12 bytes of machine floats) and
// "__deserialize".
#include <cstring>
#include <sstream>

#include "gfx/Color.h"
#include "util/Lua.h"

namespace {

int Color_tostring(Lua lua) {
  std::ostringstream text;
  text << *lua.CheckPtr<Color>(1);
  lua.Push(text.str());
  return 1;
}

// The component the key names, or null.
float* Component(Color* c, const char* key) {
  if (std::strcmp(key, "r") == 0) return &c->r;
  if (std::strcmp(key, "g") == 0) return &c->g;
  if (std::strcmp(key, "b") == 0) return &c->b;
  return nullptr;
}

// "r", "g", "b" give the component; any other key is looked up in the class
// table, so its methods are found; nil when it holds nothing there.
int Color_index(Lua lua) {
  lua_State* L = lua.GetState();
  Color* c = lua.CheckPtr<Color>(1);
  const char* key = luaL_checkstring(L, 2);
  if (float* f = Component(c, key)) {
    lua_pushnumber(L, *f);
    return 1;
  }
  lua_getmetatable(L, 1);
  lua_pushvalue(L, 2);
  lua_rawget(L, -2);
  lua_remove(L, -2);
  return 1;
}

// "r", "g", "b" take a number; other keys are ignored, so a colour keeps
// no extra fields.
int Color_newindex(Lua lua) {
  lua_State* L = lua.GetState();
  Color* c = lua.CheckPtr<Color>(1);
  const char* key = luaL_checkstring(L, 2);
  if (float* f = Component(c, key)) *f = float(luaL_checknumber(L, 3));
  return 0;
}

// A number times a colour, or a colour times a number (a numeric string
// counts as a number): each component scaled in single precision. Any other
// pair gives no result, so the expression is nil.
int Color_mult(Lua lua) {
  lua_State* L = lua.GetState();
  int colour = 0, number = 0;
  if (lua_isnumber(L, 1) && lua.GetTop() >= 2 && lua.Is<Color>(2)) {
    colour = 2, number = 1;
  } else if (lua.Is<Color>(1) && lua_isnumber(L, 2)) {
    colour = 1, number = 2;
  } else {
    return 0;
  }
  const float k = float(lua_tonumber(L, number));
  const Color c = *lua.CheckPtr<Color>(colour);
  lua.Push(Color(c.r * k, c.g * k, c.b * k));
  return 1;
}

Color l_Color(double r, double g, double b) { return Color(float(r), float(g), float(b)); }

void wrapwrapColor(Lua& lua) {
  Lua::Class<Color>(lua, "ColorMeta")
      .Member("__tostring", &Color_tostring)
      .Member("__index", &Color_index)
      .Member("__newindex", &Color_newindex)
      .Member("__add", &Color::operator+)
      .Member("__sub", &Color::operator-)
      .Member("__mul", &Color_mult)
      .Member("__eq", &Color::operator==)
      .Member("Clamp", &Color::Clamp)
      .Member("IsCloseTo", &Color::IsCloseTo)
      .SerializeRaw();
  lua.Wrap("Color", &l_Color);
}

LuaWrapperRegistration colorRegistration("wrapColor", wrapwrapColor);

}  // namespace
