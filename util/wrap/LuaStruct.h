// Opens the "struct" library (binary packing and unpacking for scripts) in a
// Lua state and sets the global `struct`; leaves the library table on the
// stack.
#pragma once

struct lua_State;

extern "C" int luaopen_struct(lua_State* L);
