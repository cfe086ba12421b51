// The plug-in's LV2 UI "urn:quillmore:velbrin#ui": the editor window of one
// instance (an X11 UI: the widget handed back is the window's X11 id).
//
// instantiate needs instance-access: the plug-in handle leads to the
// component (VelbrinLv2Component), whose accessor gives its Editor. It runs
// the view factory (shell/GravelwispAUView.h) for that instance at once;
// without an X display or an OpenGL context the factory logs "Unable to
// load nib for view." and instantiate answers null (no UI, the host goes
// on). Two UIs of one instance are two windows on the one Editor. Nothing
// thrown crosses into the host.
//
// Embedded: when the host passes a parent window (ui:parent), the editor's
// window is made inside it and shown at once, and its size is reported
// through ui:resize when the host offers it. A parent that is not a window
// gives no UI. idle() polls the window's events on the host's UI thread
// (also reading the user's settings file again); it answers 1 once the
// window went with the host's window or with the connection to the X
// server. show() and hide() map and unmap it.
//
// A window of its own: with no parent (or a null one) the window is made
// hidden; show() shows it, making a new one when the last was closed or
// hidden; idle() polls as above and answers 1 once the user has closed the
// window or its connection was lost (torn down then); hide() tears the
// window down.
#pragma once

#include <lv2/ui/ui.h>

#include <cstdint>

constexpr const char* kVelbrinLv2UiUri = "urn:quillmore:velbrin#ui";

// The descriptor lv2ui_descriptor hands out (index 0; null beyond).
const LV2UI_Descriptor* VelbrinLv2UiDescriptor(uint32_t index);
