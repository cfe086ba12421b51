// Prepares a Lua state the way the editor prepares its own, so command-line
// runs and tests see the same environment as the editor's scripts.
#pragma once

#include <cstddef>
#include <string>

#include <lua.hpp>

#include "util/FileIO.h"

class Lua;

// The most bytes a Lua source file may hold: a program's script, the
// editor scripts and the modules they require.
constexpr size_t kMaxScriptBytes = size_t(16) << 20;

// Loads a Lua file as luaL_loadfile does (the chunk named "@" and the path;
// a first line starting with "#" skipped), null for standard input
// ("=stdin"), but never reading more than kMaxScriptBytes + 1 bytes: a file
// that cannot be read, or holds more (a device or pipe that never ends is
// read no further), gives "cannot read PATH: " and the reason, such as
// "larger than 16777216 bytes". A named pipe's writer is waited for only
// with FifoOpen::kWait (a program's script named on its command line).
// Pushes the chunk, or the message; returns 0, LUA_ERRFILE, or the
// interpreter's load error.
int LoadScriptFile(lua_State* L, const char* path, FifoOpen fifo = FifoOpen::kNoWait);

// Opens the standard libraries and the struct library, sets
// the module path to the resources folder ("<dir>/?.luajit", no native
// modules) with module files read by LoadScriptFile, runs every
// registered wrap function and sets the global resourcesDir. The directory
// is pushed as a value, never spliced into code.
//
// A module a wrap function requires (RequireEditorModule) that fails to load
// or run: with `error` given, the answer is false and *error names the file
// and the Lua error; the state is then half set up and its owner must not
// use it. Without `error` the wrap function's assertion ends the process:
// only callers that no file from outside reaches leave it out.
bool PrepareEditorState(Lua& lua, const std::string& resourcesDir, std::string* error = nullptr);

// For wrap functions: requires the module `name` from the resources folder.
// True when it loaded. A failure is printed; in a state being prepared with
// an error out-parameter (above) it is kept for that caller, the answer is
// true as well and later modules are not required. False only for a failure
// nobody takes: the wrap function asserts on the answer.
bool RequireEditorModule(Lua& lua, const char* name);

// Lua modules that wrap functions require from the resources folder while
// the state is prepared ("name" for "<dir>/name.luajit"). A wrap function
// that requires one registers it from a static initialiser, so a folder
// without it can be refused with a clear message before anything runs.
struct EditorModuleRegistration {
  explicit EditorModuleRegistration(const char* name);
};

// Empty when every registered module is a readable file in the folder;
// otherwise a message naming the folder and the missing files.
std::string MissingEditorModules(const std::string& resourcesDir);
