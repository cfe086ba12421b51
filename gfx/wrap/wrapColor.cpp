// The script class "ColorMeta" (each value holds its own colour, and the
// class table is also the global ColorMeta) and the global Color(r, g, b).
// Components are read and written by name; a write changes the colour in
// that very userdata.
#include <cstring>

#include "gfx/Color.h"
#include "util/Lua.h"

namespace {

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

bool Color_eq(const Color& a, const Color& b) { return a == b; }

Color l_Color(double r, double g, double b) { return Color(float(r), float(g), float(b)); }

void wrapwrapColor(Lua& lua) {
  Lua::Class<Color>(lua, "ColorMeta")
      .Member("__index", &Color_index)
      .Member("__newindex", &Color_newindex)
      .Member("__eq", &Color_eq);
  lua.Wrap("Color", &l_Color);
}

LuaWrapperRegistration colorRegistration("wrapColor", wrapwrapColor);

}  // namespace
