#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"

namespace {

// The vector classes require their script checks while they are registered;
// a resources folder without them ends the process before the state is used
// when the caller takes no error (an editor opened from outside takes it:
// tests/shell/BrokenScriptsTest.cpp).
TEST(WrapVecDeathTest, MissingCheckModuleIsFatal) {
  ChildResult r = RunInChild([] {
    Lua lua;
    PrepareEditorState(lua, "/nonexistent-velbrin-resources");
  });
  EXPECT_TRUE(r.Aborted());
  EXPECT_NE(r.out.find("module 'testVec2' not found"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Assertion failed: RequireEditorModule(lua, \"testVec2\") in void "
                       "wrapwrapVec(Lua&)"),
            std::string::npos)
      << r.err;
}

}  // namespace
