#include "platform/X11Glue.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/Error.h"
#include "util/Format.h"

// After our own headers: Xlib defines macros (Status, Success, None, ...).
#include <X11/Xlib.h>

// The two native accessors GLFW exports for X11 (its native header would
// also want Xrandr's headers, which nothing here needs).
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace x11_glue {
namespace {

// Our connection (GLFW's), set while our handler is installed.
std::atomic<Display*> ourDisplay{nullptr};
// Where errors on other connections go: the handlers in force before ours.
std::atomic<XErrorHandler> forward{nullptr};
std::atomic<XIOErrorHandler> forwardIO{nullptr};
bool installed = false;  // window thread
// Set by the first report of our connection's loss; cleared when the
// handlers go (the connection is closed then).
std::atomic<bool> connectionLost{false};

// An error trap of the window thread's own (Embed, TakeFocus): errors on
// our connection are only recorded while it is set.
std::atomic<bool> trapping{false};
std::atomic<int> trappedCode{0};

struct Watched {
  unsigned long id;
  std::atomic<bool>* lost;
};
std::mutex& WatchedLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<Watched>& WatchedWindows() {  // under WatchedLock
  static std::vector<Watched>* windows = new std::vector<Watched>;
  return *windows;
}

int Handler(Display* display, XErrorEvent* event) {
  if (display != ourDisplay.load()) {
    XErrorHandler next = forward.load();
    return next && next != &Handler ? next(display, event) : 0;
  }
  if (trapping.load()) {
    trappedCode.store(event->error_code);
    return 0;
  }
  bool lost = false;
  if (event->error_code == BadWindow || event->error_code == BadDrawable) {
    std::lock_guard<std::mutex> lock(WatchedLock());
    for (const Watched& w : WatchedWindows())
      if (w.id == event->resourceid && !w.lost->exchange(true)) lost = true;
  }
  if (lost) {
    Println("window: the window % went with the window it was placed in", event->resourceid);
  } else {
    Println("window: X error % (request %.%) about %", int(event->error_code),
            int(event->request_code), int(event->minor_code), event->resourceid);
  }
  return 0;
}

// Our connection is gone: every watched window is lost. Reported once
// however often Xlib meets the loss, on any thread.
void MarkConnectionLost(Display* display) {
  if (connectionLost.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(WatchedLock());
    for (const Watched& w : WatchedWindows()) w.lost->store(true);
  }
  const char* name = DisplayString(display);
  Println("window: the connection to the X server % was lost; its windows are closed",
          name ? name : "");
}

int IOHandler(Display* display) {
  if (display != ourDisplay.load()) {
    XIOErrorHandler next = forwardIO.load();
    return next && next != &IOHandler ? next(display) : 0;
  }
  MarkConnectionLost(display);
  return 0;
}

// Our connection's own: Xlib calls it after the I/O error handler, and ends
// the process when it returns; returning here lets the call that met the
// loss return. Xlib took the connection's user lock for the exit it
// expected: it is given back, or every other thread that touches the
// connection (the window thread destroying the window after the drawing
// thread met the loss) would wait for it for ever.
void ExitHandler(Display* display, void*) {
  MarkConnectionLost(display);
  XUnlockDisplay(display);
}

// Runs calls on our connection with errors only recorded; the first error's
// code, or 0.
template <typename F>
int Trapped(Display* display, F calls) {
  trappedCode.store(0);
  trapping.store(true);
  XErrorHandler saved = XSetErrorHandler(&Handler);
  calls();
  XSync(display, False);
  XSetErrorHandler(saved);
  trapping.store(false);
  return trappedCode.load();
}

}  // namespace

uintptr_t WindowId(GLFWwindow* window) { return window ? uintptr_t(glfwGetX11Window(window)) : 0; }

bool Embed(GLFWwindow* window, uintptr_t parent, int width, int height, uintptr_t* holder,
           std::string* error) {
  *holder = 0;
  Display* display = glfwGetX11Display();
  const Window id = window ? glfwGetX11Window(window) : 0;
  if (!display || !id) {
    *error = "the window has no X11 window";
    return false;
  }
  bool isWindow = false;
  Window made = 0;
  const int code = Trapped(display, [&] {
    XWindowAttributes attributes;
    isWindow = XGetWindowAttributes(display, Window(parent), &attributes) != 0;
    if (!isWindow) return;
    // The parent's depth and visual; black (pixel 0) in any true-colour
    // visual.
    XSetWindowAttributes set{};
    set.background_pixel = 0;
    set.border_pixel = 0;
    made = XCreateWindow(display, Window(parent), 0, 0, unsigned(std::max(1, width)),
                         unsigned(std::max(1, height)), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixel | CWBorderPixel, &set);
    XReparentWindow(display, id, made, 0, 0);
    XMapWindow(display, id);
  });
  if (!isWindow || code) {
    if (made) Destroy(made);
    *error = Format("the host's window % is not a window on this display", parent);
    return false;
  }
  *holder = made;
  return true;
}

bool GetSize(uintptr_t window, int* width, int* height) {
  Display* display = glfwGetX11Display();
  if (!display || !window || connectionLost.load()) return false;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  bool found = false;
  const int code = Trapped(display, [&] {
    found = XGetGeometry(display, Window(window), &root, &x, &y, &w, &h, &border, &depth) != 0;
  });
  if (!found || code) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

void SetSize(uintptr_t window, int width, int height) {
  Display* display = glfwGetX11Display();
  if (!display || !window || width <= 0 || height <= 0) return;
  XResizeWindow(display, Window(window), unsigned(width), unsigned(height));
  XFlush(display);
}

void Destroy(uintptr_t window) {
  Display* display = glfwGetX11Display();
  if (!display || !window) return;
  Trapped(display, [&] { XDestroyWindow(display, Window(window)); });
}

void SetMapped(uintptr_t window, bool mapped) {
  Display* display = glfwGetX11Display();
  if (!display || !window) return;
  if (mapped) XMapWindow(display, Window(window));
  else XUnmapWindow(display, Window(window));
  XFlush(display);
}

void TakeFocus(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window id = window ? glfwGetX11Window(window) : 0;
  if (!display || !id) return;
  // Refused while the window cannot be seen (BadMatch): nothing to report.
  Trapped(display, [&] { XSetInputFocus(display, id, RevertToParent, CurrentTime); });
}

void WatchWindow(uintptr_t window, std::atomic<bool>* lost) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(WatchedLock());
  WatchedWindows().push_back(Watched{window, lost});
  if (connectionLost.load()) lost->store(true);
}

void UnwatchWindow(uintptr_t window) {
  std::lock_guard<std::mutex> lock(WatchedLock());
  std::erase_if(WatchedWindows(), [&](const Watched& w) { return w.id == window; });
}

bool ConnectionLost() { return connectionLost.load(); }

void InstallErrorHandler() {
  if (installed) return;
  Display* display = glfwGetX11Display();
  if (!display) return;
  connectionLost.store(false);
  ourDisplay.store(display);
  XErrorHandler previous = XSetErrorHandler(&Handler);
  if (previous != &Handler) forward.store(previous);
  XIOErrorHandler previousIO = XSetIOErrorHandler(&IOHandler);
  if (previousIO != &IOHandler) forwardIO.store(previousIO);
  XSetIOErrorExitHandler(display, &ExitHandler, nullptr);
  installed = true;
}

void RemoveErrorHandler() {
  if (!installed) return;
  installed = false;
  // Put back only over our own: a handler set since then stays.
  XErrorHandler current = XSetErrorHandler(forward.load());
  if (current != &Handler) XSetErrorHandler(current);
  XIOErrorHandler currentIO = XSetIOErrorHandler(forwardIO.load());
  if (currentIO != &IOHandler) XSetIOErrorHandler(currentIO);
  ourDisplay.store(nullptr);
  connectionLost.store(false);
}

KeepErrorHandler::KeepErrorHandler() {
  XErrorHandler saved = XSetErrorHandler(&Handler);
  // Before ours is installed, errors on other connections meanwhile go on
  // to the handler that was there.
  if (!installed && saved != &Handler) forward.store(saved);
  _saved = reinterpret_cast<void*>(saved);
}

KeepErrorHandler::~KeepErrorHandler() {
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(_saved));
}

}  // namespace x11_glue
