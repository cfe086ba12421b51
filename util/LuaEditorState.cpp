#include "util/LuaEditorState.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "util/EndingSignals.h"
#include "util/FileIO.h"
#include "util/Lua.h"
#include "util/wrap/LuaStruct.h"

int LoadScriptFile(lua_State* L, const char* path, FifoOpen fifo) {
  std::string text, why;
  const bool read = path ? ReadFileAtMost(path, kMaxScriptBytes, &text, &why, FileKinds::kAny, fifo)
                         : ReadDescriptorAtMost(0, kMaxScriptBytes, &text, &why);
  if (!read) {
    lua_pushfstring(L, "cannot read %s: %s", path ? path : "stdin", why.c_str());
    return LUA_ERRFILE;
  }
  const std::string name = path ? std::string("@") + path : std::string("=stdin");
  return luaL_loadbuffer(L, text.data(), text.size(), name.c_str());
}

namespace {

// package.loaders' searcher of Lua files: the file is found on package.path
// as the interpreter's own searcher finds it (upvalue 1 is
// package.searchpath, upvalue 2 the package table), then loaded with
// LoadScriptFile. Returns the chunk, or the files tried as a message.
int LoadModuleFile(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_getfield(L, lua_upvalueindex(2), "path");
  if (!lua_isstring(L, -1)) luaL_error(L, "'package.path' must be a string");
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // no such file; the message lists those tried
  lua_pop(L, 1);
  const char* file = lua_tostring(L, -1);
  if (LoadScriptFile(L, file) != 0)
    luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file,
               lua_tostring(L, -1));
  return 1;
}

// os.execute for a program that takes the ending signals: the command runs
// as the C library's system() runs it (/bin/sh -c COMMAND, the raw wait
// status returned: 768 for "exit 3", 127 << 8 when the shell cannot be
// started) and is waited for as a shell waits for a foreground job
// (CommandWait): SIGQUIT is ignored meanwhile, as system() ignores it, and
// SIGINT is acted on when the command returns, never before. A Ctrl+C that
// ended the command ends the program then (so one Ctrl+C ends a loop of
// commands), as does a SIGINT sent to the program alone; one the command
// took and survived lets the script go on. SIGTERM and SIGHUP end the
// program at once, as at any other point.
int ExecuteCommand(lua_State* L) {
  const char* command = luaL_optstring(L, 1, nullptr);
  if (!command) {
    // Whether a shell is there, as system(NULL) answers it.
    lua_pushinteger(L, system(nullptr));
    return 1;
  }
  char sh[] = "sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  int status = 127 << 8;
  {
    CommandWait waiting;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &waiting.Defaults());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ) == 0) {
      pid_t got;
      do {
        got = waitpid(pid, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got != pid) status = -1;
    }
    posix_spawnattr_destroy(&attributes);
    waiting.Returned(status);
  }
  lua_pushinteger(L, status);
  return 1;
}

// The registry key of the table that takes a failing module's name and
// error while a state is prepared for a caller that reports them.
const char kModuleFailure = 0;

void PushFailureKey(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kModuleFailure));
}

}  // namespace

bool PrepareEditorState(Lua& lua, const std::string& resourcesDir, std::string* error) {
  VB_TRACE();
  lua_State* L = lua.GetState();
  Lua::CheckTop top(lua);
  luaL_openlibs(L);
  if (EndingSignalsTaken()) {
    lua_getglobal(L, "os");
    lua_pushcfunction(L, &ExecuteCommand);
    lua_setfield(L, -2, "execute");
    lua_pop(L, 1);
  }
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
  // Modules are read with the scripts' bound, in place of the
  // interpreter's own searcher of Lua files, which reads a file to its end.
  lua_getfield(L, -1, "loaders");
  lua_getfield(L, -2, "searchpath");
  lua_pushvalue(L, -3);
  lua_pushcclosure(L, &LoadModuleFile, 2);
  lua_rawseti(L, -2, 2);  // after the preload searcher, before the native ones
  lua_pop(L, 2);

  if (error) {
    PushFailureKey(L);
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua.InvokeWrappers();
  if (error) {
    PushFailureKey(L);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_getfield(L, -1, "module");
    lua_getfield(L, -2, "error");
    const bool failed = lua_isstring(L, -2);
    if (failed) {
      *error = "the editor script '" + resourcesDir + "/" + lua_tostring(L, -2) +
               ".luajit' failed to load: " + lua_tostring(L, -1);
    }
    lua_pop(L, 3);
    PushFailureKey(L);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (failed) {
      top.Check();
      return false;
    }
  }

  lua_pushlstring(L, resourcesDir.data(), resourcesDir.size());
  lua_setglobal(L, "resourcesDir");
  top.Check();
  return true;
}

bool RequireEditorModule(Lua& lua, const char* name) {
  lua_State* L = lua.GetState();
  Lua::CheckTop top(lua);
  PushFailureKey(L);
  lua_rawget(L, LUA_REGISTRYINDEX);
  const bool reported = lua_istable(L, -1);
  if (reported) {
    lua_getfield(L, -1, "module");
    const bool earlier = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (earlier) {  // the state is refused already
      lua_pop(L, 1);
      return true;
    }
  }
  std::string error;
  const bool loaded = lua.EvalString(std::string("require '") + name + "'", &error) == 0;
  if (!loaded && reported) {
    lua_pushstring(L, name);
    lua_setfield(L, -2, "module");
    lua_pushlstring(L, error.data(), error.size());
    lua_setfield(L, -2, "error");
  }
  lua_pop(L, 1);
  top.Check();
  return loaded || reported;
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
