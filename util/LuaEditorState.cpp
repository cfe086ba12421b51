#include "util/LuaEditorState.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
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
// commands), what the script wrote written out first, as does a SIGINT
// sent to the program alone; one the command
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

// The stream the C library's tmpfile() gives next on this thread in place
// of a temporary file (OpenPipedCommand), or none.
thread_local FILE* tHandedStream = nullptr;

// tmpfile() and tmpfile64() of ours, before the C library's in the order
// the program's libraries are looked up in (and so the interpreter's
// io.tmpfile calls them): the stream handed over on this thread, if any,
// else the C library's own (`name`, found once in `own`) gives one. The C
// library's is looked up in the C library itself: the next in the lookup
// order is not known to a module that a host loaded.
FILE* HandedOrTemporary(const char* name, std::atomic<FILE* (*)()>& own) {
  if (FILE* handed = tHandedStream) {
    tHandedStream = nullptr;
    return handed;
  }
  FILE* (*make)() = own.load();
  if (!make) {
    void* library = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
    make = library ? reinterpret_cast<FILE* (*)()>(dlsym(library, name)) : nullptr;
    if (!make) {
      errno = ENOSYS;
      return nullptr;
    }
    own.store(make);
  }
  return make();
}

std::atomic<FILE* (*)()> gOwnTemporary{nullptr}, gOwnTemporary64{nullptr};

}  // namespace

extern "C" FILE* tmpfile() { return HandedOrTemporary("tmpfile", gOwnTemporary); }
extern "C" FILE* tmpfile64() { return HandedOrTemporary("tmpfile64", gOwnTemporary64); }

namespace {

// io.popen for a program that takes the ending signals: the command starts
// as the C library's popen() starts it (/bin/sh -c COMMAND, its standard
// output our pipe for mode "r", its standard input for "w"; an "e" in the
// mode is allowed; on failure nil, "COMMAND: " and the reason, and errno),
// but the program knows it: a SIGINT that ends the program closes our end
// of the pipe and waits for the command first (WaitForCommandOnInterrupt),
// writing out what the script gave it before, as a shell waits for every
// command of its foreground pipeline. The file is the interpreter's own:
// one its io.tmpfile (upvalue 1) makes over a stream on our end of the
// pipe handed to it (tHandedStream), with no path opened, so that it
// reads, writes, buffers and closes as any file does, wherever the program
// runs and whatever it may open or read. It is noted in the table of piped
// commands (upvalue 2) with the process and its slot; closing it, by any
// of the file's ways, waits for the command as pclose() does
// (ClosePipedCommand). No descriptor of the pipe is left to another
// command started later.
int OpenPipedCommand(lua_State* L) {
  const char* command = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  fflush(nullptr);
  int reads = 0, writes = 0;
  for (const char* m = mode; *m; ++m) {
    if (*m == 'r') reads = 1;
    else if (*m == 'w') writes = 1;
    else if (*m != 'e') reads = writes = 1;
  }
  if (reads == writes) {
    errno = EINVAL;
    return luaL_fileresult(L, 0, command);
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return luaL_fileresult(L, 0, command);
  const int ours = reads ? ends[0] : ends[1], theirs = reads ? ends[1] : ends[0];
  FILE* const ourStream = fdopen(ours, reads ? "r" : "w");
  if (!ourStream) {
    const int error = errno;
    close(ours);
    close(theirs);
    errno = error;
    return luaL_fileresult(L, 0, command);
  }
  // The interpreter's file: its io.tmpfile makes one over the stream
  // handed to it. The file starts with its stream (as the C modules that
  // take files rely on).
  tHandedStream = ourStream;
  lua_pushvalue(L, lua_upvalueindex(1));
  const int made = lua_pcall(L, 0, 3, 0);
  const bool taken = !tHandedStream;
  tHandedStream = nullptr;
  if (made != 0 || lua_isnil(L, -3)) {
    // No memory for it, or (where the interpreter opened a temporary of
    // its own, below) no temporary: the command is not started.
    if (!taken) fclose(ourStream);
    close(theirs);
    if (made != 0) return lua_error(L);
    errno = int(lua_tointeger(L, -1));
    return luaL_fileresult(L, 0, command);
  }
  lua_pop(L, 2);
  if (!taken) {
    // Where tmpfile() is not ours to give, the temporary the interpreter
    // opened gives way to our stream.
    FILE** stream = static_cast<FILE**>(lua_touserdata(L, -1));
    fclose(*stream);
    *stream = ourStream;
  }

  char sh[] = "sh", c[] = "-c";
  char* argv[] = {sh, c, const_cast<char*>(command), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reads ? STDOUT_FILENO : STDIN_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The command starts with the signals this thread has, not with the
  // ending signals held while it starts.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int started, slot = -1;
  {
    // Started and noted as one step: an ending signal never finds it
    // running but not noted.
    EndingSignalsHeld held;
    started = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
    if (started == 0) slot = WaitForCommandOnInterrupt(pid, ours, writes ? ourStream : nullptr);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (started != 0) {
    lua_getfield(L, -1, "close");
    lua_pushvalue(L, -2);
    lua_call(L, 1, 0);
    errno = started;
    return luaL_fileresult(L, 0, command);
  }
  lua_pushvalue(L, -1);
  lua_createtable(L, 2, 0);
  lua_pushinteger(L, pid);
  lua_rawseti(L, -2, 1);
  lua_pushinteger(L, slot);
  lua_rawseti(L, -2, 2);
  lua_rawset(L, lua_upvalueindex(2));
  return 1;
}

// Waits for a piped command as pclose() does, its note for an ending
// signal kept until it is reaped (a Ctrl+C meanwhile waits for it too, and
// ends the program here: `waiting`). Its wait status, or -1 with errno set.
int ReapPipedCommand(pid_t pid, int slot, ScriptWait& waiting) {
  siginfo_t ended;
  while (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) waiting.EndIfInterrupted();
  EndingSignalsHeld held;
  int status;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  ForgetCommandOnInterrupt(slot);
  errno = error;
  return got == pid ? status : -1;
}

// Closes a piped command's file (argument 1, one the table of piped
// commands, upvalue 1, holds): the interpreter's close (upvalue 2) closes
// our end, flushing what was written, then the command is waited for. The
// results are pclose()'s as the interpreter gives them: true, unless the
// command could not be waited for, or it ended with status 0 but the
// close failed (nil, the reason, errno). A wait of the script's: a SIGINT
// meanwhile ends the program here, what the script wrote written out (but
// for what the command does not take of what the file held: its stream
// is being closed).
int ClosePipedCommand(lua_State* L) {
  lua_settop(L, 1);
  lua_pushvalue(L, 1);
  lua_rawget(L, lua_upvalueindex(1));
  if (!lua_istable(L, 2)) return luaL_error(L, "not a piped command's file");
  lua_rawgeti(L, 2, 1);
  lua_rawgeti(L, 2, 2);
  const pid_t pid = pid_t(lua_tointeger(L, -2));
  const int slot = int(lua_tointeger(L, -1));
  CommandInputClosing(slot);
  ScriptWait waiting;
  lua_settop(L, 1);
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  lua_rawset(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, 1);
  lua_call(L, 1, LUA_MULTRET);
  const int status = ReapPipedCommand(pid, slot, waiting);
  if (status == -1) return luaL_fileresult(L, 0, nullptr);
  if (status != 0) {
    lua_pushboolean(L, 1);
    return 1;
  }
  return lua_gettop(L) - 1;
}

// The interpreter's step of a lines iterator (the same function for every
// file), taken from the first iterator made.
std::atomic<lua_CFunction> gLinesStep{nullptr};

// A lines iterator: the interpreter's step, run as this closure, which
// holds the same upvalues (the file and the formats), so that it reads and
// fails as before. Each step is a wait of the script's (ScriptWait).
int StepLines(lua_State* L) {
  ScriptWait waiting;
  return gLinesStep.load()(L);
}

// file:read, file:lines, io.read, io.lines and io.open: the interpreter's
// own (upvalue 1), run as this closure (which has its environment too),
// within this call's frame, so that its results and errors are the same
// as before, naming the same function and line. Reading, and opening (a
// named pipe waits for its other end), is a wait of the script's
// (ScriptWait): a SIGINT meanwhile ends the program when it returns, what
// the script wrote written out. Lines (upvalue 2 true) gives an iterator
// whose steps are (StepLines).
int ReadFile(lua_State* L) {
  const lua_CFunction read = lua_tocfunction(L, lua_upvalueindex(1));
  ScriptWait waiting;
  if (!lua_toboolean(L, lua_upvalueindex(2))) return read(L);
  const int results = read(L);
  const int iterator = lua_gettop(L);
  const lua_CFunction step = lua_tocfunction(L, iterator);
  VB_ASSERT(results == 1 && step && (!gLinesStep.load() || gLinesStep.load() == step));
  gLinesStep.store(step);
  int upvalues = 0;
  while (lua_getupvalue(L, iterator, upvalues + 1)) ++upvalues;
  lua_pushcclosure(L, &StepLines, upvalues);
  lua_getfenv(L, iterator);
  lua_setfenv(L, -2);
  lua_replace(L, iterator);
  return results;
}

// The file methods' close and __gc and io.close, for every file: a piped
// command's goes through ClosePipedCommand, any other to the interpreter's
// own, by a tail call, so that its errors name the caller's line and
// function as before. No argument means the default output, as the
// interpreter's close takes it.
constexpr const char* kPipedCommandCloses = R"(
local meta, io, commands, closeCommand = ...
local select, output = select, io.output
local function Closing(close)
  return function(...)
    local file = ...
    if select('#', ...) == 0 then file = output() end
    if commands[file] then return closeCommand(file) end
    return close(...)
  end
end
meta.close = Closing(meta.close)
io.close = Closing(io.close)
local collect = meta.__gc
meta.__gc = function(file, ...)
  if commands[file] then
    closeCommand(file)
    return
  end
  return collect(file, ...)
end
)";

// Replaces io.popen with OpenPipedCommand, the closes of files with ones
// that wait for a piped command, and the reads and io.open with ones that
// are waits of the script's (ReadFile).
void PipeCommandsKnown(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);  // the files' metatable
  lua_getglobal(L, "io");
  // The table of piped commands' files, by weak keys: a file the script
  // dropped stays in it while its __gc runs.
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  const int meta = lua_gettop(L) - 2, io = meta + 1, commands = meta + 2;

  lua_getfield(L, io, "tmpfile");
  lua_pushvalue(L, commands);
  lua_pushcclosure(L, &OpenPipedCommand, 2);
  lua_setfield(L, io, "popen");

  const int loaded = luaL_loadbuffer(L, kPipedCommandCloses, strlen(kPipedCommandCloses), "=io.popen");
  VB_ASSERT(loaded == 0);
  lua_pushvalue(L, meta);
  lua_pushvalue(L, io);
  lua_pushvalue(L, commands);
  lua_pushvalue(L, commands);
  lua_getfield(L, meta, "close");
  lua_pushcclosure(L, &ClosePipedCommand, 2);
  lua_call(L, 4, 0);

  const struct {
    int table;
    const char* name;
  } waits[] = {{meta, "read"}, {meta, "lines"}, {io, "read"}, {io, "lines"}, {io, "open"}};
  for (const auto& wait : waits) {
    lua_getfield(L, wait.table, wait.name);
    VB_ASSERT(lua_tocfunction(L, -1));
    lua_getfenv(L, -1);
    lua_insert(L, -2);
    lua_pushboolean(L, wait.name[0] == 'l');
    lua_pushcclosure(L, &ReadFile, 2);
    lua_insert(L, -2);
    lua_setfenv(L, -2);
    lua_setfield(L, wait.table, wait.name);
  }
  lua_pop(L, 3);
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
    PipeCommandsKnown(L);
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
