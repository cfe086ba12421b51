// The one user preference the editor scripts read directly: how knobs
// follow the mouse. The Lua global GetKnobControl() (wrapper "wrapUIPrefs")
// answers it, read from the process's settings at each call.
#pragma once

#include <string>

class Settings;

// The setting "knobControl" of the store (the process's store when null),
// "Horizontal" when it holds no string.
std::string GetKnobControl(Settings* settings = nullptr);
