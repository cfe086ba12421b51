// The scripts' view of the native scope stack.
#include "util/wrap/wrapDebug.h"

#include "util/Error.h"
#include "util/Lua.h"

namespace {

bool luaTrace = false;

void WrapTraceScope(Lua& lua) {
  VB_TRACE();
  lua.Wrap("PrintStack", static_cast<void (*)()>(&PrintStack));
}

LuaWrapperRegistration traceScopeRegistration("TraceScope", WrapTraceScope);

}  // namespace

void SetLuaTrace(bool on) { luaTrace = on; }
bool GetLuaTrace() { return luaTrace; }
