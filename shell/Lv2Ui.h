// The plug-in's LV2 UI "urn:quillmore:velbrin#ui": the editor window of one
// instance, opened and polled by the host through the show and idle
// interfaces (it is a window of its own, not embedded in the host's).
//
// instantiate needs instance-access: the plug-in handle leads to the
// component (VelbrinLv2Component), whose accessor gives its Editor. It runs
// the view factory (shell/GravelwispAUView.h) for that instance at once,
// the window still hidden; without an X display or an OpenGL context the
// factory logs "Unable to load nib for view." and instantiate answers null
// (no UI, the host goes on). show() shows the window, making a new one
// when the last was closed or hidden; idle() polls the window's events on
// the host's UI thread (also reading the user's settings file again) and
// answers 1 once the user has closed the window (torn down then); hide()
// tears the window down. Two UIs of one instance are two windows on the
// one Editor. Nothing thrown crosses into the host.
#pragma once

#include <lv2/ui/ui.h>

#include <cstdint>

constexpr const char* kVelbrinLv2UiUri = "urn:quillmore:velbrin#ui";

// The descriptor lv2ui_descriptor hands out (index 0; null beyond).
const LV2UI_Descriptor* VelbrinLv2UiDescriptor(uint32_t index);
