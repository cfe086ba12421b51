// The X11 side of the window layer that GLFW does not offer: a window placed
// inside another program's window, keyboard focus for it, and X errors on
// our own display connection kept from ending the process. Only
// platform/GLWindow.cpp uses it; it keeps Xlib's macros out of the rest of
// the layer.
//
// X errors: Xlib has one error handler per process, and the program we run
// in (a plug-in host) has usually set its own. GLFW clears it after calls
// that trap errors, which would leave the host's own display connection
// with Xlib's default handler (it ends the process at the first error).
// So every GLFW call that may trap runs inside a KeepErrorHandler, and while
// any window exists our handler stands in front of the host's: errors on
// our connection are printed and go no further (a window of ours destroyed
// with its host's window is marked lost), every other error goes on to the
// handler that was there before. (A host's handler may keep ours as the one
// to restore after the plug-in is let go: the plug-in's module is never
// unmapped.)
//
// Threads: everything but the error handler itself runs on the window
// thread; the handler runs on whichever thread Xlib reports the error on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct GLFWwindow;

namespace x11_glue {

// The window's X11 id; 0 without an X11 window.
uintptr_t WindowId(GLFWwindow* window);

// Puts the (unmapped) window inside `parent`, a window of another client on
// the same display, at its top left corner; false with the reason in
// *error when the parent is not a window there.
bool Embed(GLFWwindow* window, uintptr_t parent, std::string* error);
// Maps or unmaps a window placed in a parent (GLFW's own show waits for the
// window to become visible, which a child of an unmapped parent never does).
void SetMapped(GLFWwindow* window, bool mapped);
// Gives an embedded window the keyboard focus (the pointer pressed in it).
void TakeFocus(GLFWwindow* window);

// Windows whose loss the error handler reports: while registered, an error
// that names the window as a missing window or drawable sets *lost.
void WatchWindow(GLFWwindow* window, std::atomic<bool>* lost);
void UnwatchWindow(GLFWwindow* window);

// Our handler in front of the process's, from the first window to the last
// (GLFW set up, so its connection is known).
void InstallErrorHandler();
void RemoveErrorHandler();

// Around a GLFW call that may trap X errors: the handler in force before
// the call is in force after it.
class KeepErrorHandler {
public:
  KeepErrorHandler();
  ~KeepErrorHandler();
  KeepErrorHandler(const KeepErrorHandler&) = delete;
  KeepErrorHandler& operator=(const KeepErrorHandler&) = delete;

private:
  void* _saved;
};

}  // namespace x11_glue
