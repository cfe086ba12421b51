// The built-in self-checks, for scripts.
#include "util/Lua.h"
#include "util/TestRegistry.h"

namespace {

void WrapTestRegistry(Lua& lua) {
  VB_TRACE();
  lua.Wrap("RunTests", &TestRegistry::RunTests);
  lua.Wrap("RunTest", &TestRegistry::RunTest);
}

LuaWrapperRegistration testRegistryRegistration("TestRegistry", WrapTestRegistry);

}  // namespace
