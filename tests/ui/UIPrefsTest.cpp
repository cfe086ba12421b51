/*
 * Checks that the knob preference read from C++ and from a Lua script agree, by changing one
 * shared in-memory settings object between reads and expecting the very next read to show the
 * change.
 */
#include "ui/UIPrefs.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/Settings.h"
#include "util/Lua.h"

namespace {

std::string FromScript(Lua& lua) {
  std::string error;
  EXPECT_EQ(lua.EvalString("knob = GetKnobControl()", &error), 0) << error;
  lua_getglobal(lua.GetState(), "knob");
  // lua_isstring also accepts numbers; for other types "?" stands in, so a nil result fails the
  // comparison instead of building a std::string from a null pointer.
  std::string value = lua_isstring(lua.GetState(), -1) ? lua_tostring(lua.GetState(), -1) : "?";
  lua.Pop();
  return value;
}

}  // namespace

TEST(UIPrefs, KnobControlIsReadAtEachCallAndHorizontalWhenAbsent) {
  auto settings = std::make_shared<MemorySettings>();
  Settings::SetShared(settings);
  Lua lua;
  lua.InvokeWrapperByName("wrapUIPrefs");
  EXPECT_EQ(GetKnobControl(), "Horizontal");
  EXPECT_EQ(FromScript(lua), "Horizontal");
  settings->SetString("knobControl", "Vertical");
  EXPECT_EQ(FromScript(lua), "Vertical");
  settings->SetString("knobControl", "");
  EXPECT_EQ(FromScript(lua), "");
  settings->SetBool("knobControl", true);  // not a string: as if absent
  EXPECT_EQ(FromScript(lua), "Horizontal");
  settings->Remove("knobControl");
  EXPECT_EQ(FromScript(lua), "Horizontal");
  // Extra arguments from a script are ignored, not fatal.
  std::string error;
  EXPECT_EQ(lua.EvalString("GetKnobControl(1, 'x', {})", &error), 0) << error;
}
