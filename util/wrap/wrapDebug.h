// Native switches of the script bridge's debugging support.
#pragma once

// Records whether Lua call tracing is wanted (the host plug-in turns it on).
void SetLuaTrace(bool on);
bool GetLuaTrace();
