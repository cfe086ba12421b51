#include "util/LuaEditorState.h"

#include <unistd.h>

#include <set>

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

namespace {

// Built on first use and never destroyed (registrations run from static
// initialisers of other files).
std::set<std::string>& EditorModules() {
  static std::set<std::string>* modules = new std::set<std::string>();
  return *modules;
}

}  // namespace

EditorModuleRegistration::EditorModuleRegistration(const char* name) {
  EditorModules().insert(name);
}

std::string MissingEditorModules(const std::string& resourcesDir) {
  std::string missing;
  for (const std::string& name : EditorModules()) {
    std::string file = name + ".luajit";
    if (access((resourcesDir + "/" + file).c_str(), R_OK) == 0) continue;
    missing += (missing.empty() ? "" : ", ") + file;
  }
  if (missing.empty()) return "";
  return "the resources folder '" + resourcesDir + "' lacks " + missing;
}
