// The X11 side of the window layer that GLFW does not offer: a window placed
// inside another program's window, keyboard focus for it, and X errors and
// the loss of our own display connection kept from ending the process. Only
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
// A lost connection (the server closed it: a client killed ours, as xkill
// does, or the server went away): Xlib calls the process's I/O error handler
// and then the connection's exit handler, whose default ends the process
// (and so do the handlers toolkits install). From the first window to the
// last our I/O error handler stands in front of the process's, and our
// connection has an exit handler of ours: a loss of our connection marks
// every watched window lost, is printed once and returns (giving back the
// lock Xlib takes for the exit), so the call that met it returns with
// nothing done, on any thread, and so does every later call on the
// connection; a loss of another connection goes on to the handler that was
// there before.
//
// Threads: everything but the handlers themselves runs on the window
// thread; the handlers run on whichever thread Xlib meets the error on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct GLFWwindow;

namespace x11_glue {

// The window's X11 id; 0 without an X11 window.
uintptr_t WindowId(GLFWwindow* window);

// Puts the (unmapped) window inside `parent`, a window of another client on
// the same display, through a holder: a plain window of ours, width x
// height, made unmapped inside the parent at its top left corner, with the
// window mapped at the holder's top left corner. The holder has no OpenGL
// drawable; the server clears it to black where the window does not cover
// it. Its id in *holder; false with the reason in *error when the parent is
// not a window there.
bool Embed(GLFWwindow* window, uintptr_t parent, int width, int height, uintptr_t* holder,
           std::string* error);
// A window's size, false when it is not a window (any more) or the
// connection is lost; changes a window's size; destroys a window (one that
// is gone already is no error). For holders: GLFW knows nothing of them.
bool GetSize(uintptr_t window, int* width, int* height);
void SetSize(uintptr_t window, int width, int height);
void Destroy(uintptr_t window);
// Maps or unmaps a holder (GLFW's own show waits for the window to become
// visible, which a child of an unmapped parent never does).
void SetMapped(uintptr_t window, bool mapped);
// Gives an embedded window the keyboard focus (the pointer pressed in it).
void TakeFocus(GLFWwindow* window);

// Windows whose loss the handlers report: while registered, an error that
// names the window as a missing window or drawable sets *lost, and so does
// the loss of the connection.
void WatchWindow(uintptr_t window, std::atomic<bool>* lost);
void UnwatchWindow(uintptr_t window);
// Whether our connection was lost (since the handlers were installed); any
// thread.
bool ConnectionLost();

// Our handlers in front of the process's, from the first window to the
// last (GLFW set up, so its connection is known), and our connection's
// exit handler.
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
