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
