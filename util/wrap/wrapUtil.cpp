// Script utilities: a stopwatch class, the protected call helpers and the
// object and memory counters.
#include "util/Array.h"
#include "util/Lua.h"
#include "util/RefPtr.h"
#include "util/Timer.h"

namespace {

// Message handler of the protected call helpers: prints the error and the
// native scopes active where it was raised, as EvalString does.
int PrintError(lua_State* L) {
  const char* text = lua_tostring(L, 1);
  Println("Lua Error: %", text ? text : "(error object is not a string)");
  PrintStack();
  lua_settop(L, 1);
  return 1;
}

// Calls the helper's last argument, which must be a function, in protected
// mode; an error it raises is printed and goes no further. Leaves `results`
// values on the stack: the function's first results, or nils after an error.
void CallProtected(lua_State* L, int results) {
  int top = lua_gettop(L);
  luaL_checktype(L, top > 0 ? top : 1, LUA_TFUNCTION);
  lua_pushcfunction(L, &PrintError);
  lua_insert(L, top);  // handler below the function
  if (lua_pcall(L, 0, results, top) != 0) {
    lua_pop(L, 1);  // the error value, printed already
    for (int i = 0; i < results; ++i) lua_pushnil(L);
  }
}

int Wormhole(lua_State* L) {
  CallProtected(L, 0);
  return 0;
}

int WormholeWithResult(lua_State* L) {
  CallProtected(L, 1);
  return 1;
}

Timer NewTimer() { return Timer(true); }

void WrapUtil(Lua& lua) {
  VB_TRACE();
  Lua::Class<Timer>(lua, "TimerMeta")
      .Member("Elapsed", &Timer::Elapsed)
      .Member("Reset", &Timer::Reset);
  lua.Wrap("Timer", &NewTimer);
  lua.Wrap("Wormhole", &Wormhole);
  lua.Wrap("GetTotalPtrBaseCount", &PtrBase::GetTotalCount);
  lua.Wrap("GetArrayBytes", &ArrayAllocatorBase::GetBytes);
}

LuaWrapperRegistration utilRegistration("Util", WrapUtil);

// The named helpers are the same protected call under the names of the
// script activities that run through them.
template <const char* kName>
void WrapNamedWormhole(Lua& lua) {
  lua.Wrap(kName, &Wormhole);
}

constexpr char kDrawNode[] = "Wormhole_DrawNode";
constexpr char kDrawText[] = "Wormhole_DrawText";
constexpr char kDrawConnection[] = "Wormhole_DrawConnection";
constexpr char kDrawADSR[] = "Wormhole_DrawADSR";
constexpr char kDrawKnob[] = "Wormhole_DrawKnob";
constexpr char kDrawInput[] = "Wormhole_DrawInput";
constexpr char kDrawOutput[] = "Wormhole_DrawOutput";
constexpr char kFindInput[] = "Wormhole_FindInput";

LuaWrapperRegistration drawNodeRegistration(kDrawNode, WrapNamedWormhole<kDrawNode>);
LuaWrapperRegistration drawTextRegistration(kDrawText, WrapNamedWormhole<kDrawText>);
LuaWrapperRegistration drawConnectionRegistration(kDrawConnection,
                                                  WrapNamedWormhole<kDrawConnection>);
LuaWrapperRegistration drawADSRRegistration(kDrawADSR, WrapNamedWormhole<kDrawADSR>);
LuaWrapperRegistration drawKnobRegistration(kDrawKnob, WrapNamedWormhole<kDrawKnob>);
LuaWrapperRegistration drawInputRegistration(kDrawInput, WrapNamedWormhole<kDrawInput>);
LuaWrapperRegistration drawOutputRegistration(kDrawOutput, WrapNamedWormhole<kDrawOutput>);
LuaWrapperRegistration findInputRegistration(kFindInput, WrapNamedWormhole<kFindInput>);

void WrapPatchProcessEvent(Lua& lua) {
  lua.Wrap("Wormhole_PatchProcessEvent", &WormholeWithResult);
}

LuaWrapperRegistration patchProcessEventRegistration("Wormhole_PatchProcessEvent",
                                                     WrapPatchProcessEvent);

}  // namespace
