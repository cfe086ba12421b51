// The built-in self-checks, for scripts: RunTests() and RunTest(name). A
// check that cannot run (no folder of its own can be made for its files)
// is reported with an error line; nothing ends the process for it.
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
