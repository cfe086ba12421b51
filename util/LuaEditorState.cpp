#include "util/LuaEditorState.h"

#include "util/Lua.h"
#include "util/wrap/LuaStruct.h"

void PrepareEditorState(Lua& lua, const std::string& resourcesDir) {
  VB_TRACE();
  lua_State* L = lua.GetState();
  Lua::CheckTop top(lua);
  luaL_openlibs(L);
  lua_pushcfunction(L, luaopen_struct);
  lua_pushstring(L, "struct");
  lua_call(L, 1, 0);

  // The module path lives in the state: a plug-in must not change its host's
  // environment.
  lua_getglobal(L, "package");
  std::string path = resourcesDir + "/?.luajit";
  lua_pushlstring(L, path.data(), path.size());
  lua_setfield(L, -2, "path");
  lua_pushstring(L, "");
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);

  lua.InvokeWrappers();

  lua_pushlstring(L, resourcesDir.data(), resourcesDir.size());
  lua_setglobal(L, "resourcesDir");
  top.Check();
}
