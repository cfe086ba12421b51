// A top-level GTK 3 window that holds a toolkit widget made elsewhere (a
// hosted plug-in's UI in a toolkit of its own, or wrapped for GTK 3).
//
// GTK 3 is loaded when the first such window is wanted, never linked: a
// process that already runs GTK 2 (a host that loaded the plug-in) cannot
// load it without ending, so Available() answers false there and nothing
// is loaded. Without a display, or without GTK 3 installed, it answers
// false as well.
//
// Threads: the window thread only (platform/WindowThread.h). Pump() runs
// GTK's pending events when no GTK main loop of the host already does.
#pragma once

#include <memory>
#include <string>

class ToolkitWindow {
public:
  // Whether GTK 3 is (or can be) loaded in this process (any thread). It
  // is set up by the first window, which fails without a display.
  static bool Available();
  // Window thread: Qt 5's application object, made when the process has
  // none, before a Qt 5 UI is made (suil's wrapper makes none); false with
  // the reason when Qt 5 cannot be loaded. Its events run in GTK's loop.
  static bool EnsureQt5Application(std::string* error = nullptr);
  // Window thread: no Qt 5 widget has the keyboard focus (before a Qt UI
  // goes: its widgets' focus must not move while they are taken apart).
  static void ClearQt5Focus();
  // Runs GTK's pending events (a bounded number), unless a GTK main loop
  // is running on this thread already.
  static void Pump();

  // A hidden window titled `title`, or null with the reason.
  static std::unique_ptr<ToolkitWindow> Create(const std::string& title, std::string* error = nullptr);
  ~ToolkitWindow();
  ToolkitWindow(const ToolkitWindow&) = delete;
  ToolkitWindow& operator=(const ToolkitWindow&) = delete;

  // The window's GtkWidget (for a child to be added to it).
  void* Widget() const { return _window; }
  // Puts `child` (a GtkWidget) into the window.
  void Add(void* child);
  // Shows the window and brings it to the front; hides it.
  void Raise();
  void Hide();
  bool IsVisible() const;
  void SetSize(int width, int height);
  void GetSize(int* width, int* height) const;
  // The X11 window, once shown (0 before).
  unsigned long NativeWindow() const;

  // The window manager's close button was pressed since the last clear
  // (the window is left as it was).
  bool ShouldClose() const { return _closeRequested; }
  void ClearCloseRequest() { _closeRequested = false; }

  // GTK's delete event (the window's signal handler).
  void _CloseRequested() { _closeRequested = true; }

private:
  ToolkitWindow() = default;
  void* _window = nullptr;  // GtkWidget*, a GtkWindow
  bool _closeRequested = false;
};
