// Prepares a Lua state the way the editor prepares its own, so command-line
// runs and tests see the same environment as the editor's scripts.
#pragma once

#include <string>

class Lua;

// Opens the standard libraries and the struct library, sets
// the module path to the resources folder ("<dir>/?.luajit", no native
// modules), runs every registered wrap function and sets the global
// resourcesDir. The directory is pushed as a value, never spliced into code.
void PrepareEditorState(Lua& lua, const std::string& resourcesDir);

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
