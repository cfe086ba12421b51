/*
 * Reads the knob preference from settings and registers a Lua global for it.
 */
#include "ui/UIPrefs.h"

#include "platform/Settings.h"
#include "util/Lua.h"

std::string GetKnobControl(Settings* settings) {
  Settings& s = settings ? *settings : Settings::Shared();
  return s.GetString("knobControl").value_or("Horizontal");
}

namespace {

// A function pointer drops default arguments, so this wrapper supplies the null store.
std::string KnobControl() { return GetKnobControl(); }

void wrapUIPrefs(Lua& lua) { lua.Wrap("GetKnobControl", &KnobControl); }

LuaWrapperRegistration uiPrefsRegistration("wrapUIPrefs", wrapUIPrefs);

}  // namespace
