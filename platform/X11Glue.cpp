#include "platform/X11Glue.h"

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
// Where errors on other connections go: the handler in force before ours.
std::atomic<XErrorHandler> forward{nullptr};
bool installed = false;  // window thread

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

bool Embed(GLFWwindow* window, uintptr_t parent, std::string* error) {
  Display* display = glfwGetX11Display();
  const Window id = window ? glfwGetX11Window(window) : 0;
  if (!display || !id) {
    *error = "the window has no X11 window";
    return false;
  }
  bool isWindow = false;
  const int code = Trapped(display, [&] {
    XWindowAttributes attributes;
    isWindow = XGetWindowAttributes(display, Window(parent), &attributes) != 0;
    if (isWindow) XReparentWindow(display, id, Window(parent), 0, 0);
  });
  if (!isWindow || code) {
    *error = Format("the host's window % is not a window on this display", parent);
    return false;
  }
  return true;
}

void SetMapped(GLFWwindow* window, bool mapped) {
  Display* display = glfwGetX11Display();
  const Window id = window ? glfwGetX11Window(window) : 0;
  if (!display || !id) return;
  if (mapped) XMapWindow(display, id);
  else XUnmapWindow(display, id);
  XFlush(display);
}

void TakeFocus(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window id = window ? glfwGetX11Window(window) : 0;
  if (!display || !id) return;
  // Refused while the window cannot be seen (BadMatch): nothing to report.
  Trapped(display, [&] { XSetInputFocus(display, id, RevertToParent, CurrentTime); });
}

void WatchWindow(GLFWwindow* window, std::atomic<bool>* lost) {
  const unsigned long id = glfwGetX11Window(window);
  if (!id) return;
  std::lock_guard<std::mutex> lock(WatchedLock());
  WatchedWindows().push_back(Watched{id, lost});
}

void UnwatchWindow(GLFWwindow* window) {
  const unsigned long id = glfwGetX11Window(window);
  std::lock_guard<std::mutex> lock(WatchedLock());
  std::erase_if(WatchedWindows(), [&](const Watched& w) { return w.id == id; });
}

void InstallErrorHandler() {
  if (installed) return;
  Display* display = glfwGetX11Display();
  if (!display) return;
  ourDisplay.store(display);
  XErrorHandler previous = XSetErrorHandler(&Handler);
  if (previous != &Handler) forward.store(previous);
  installed = true;
}

void RemoveErrorHandler() {
  if (!installed) return;
  installed = false;
  // Put back only over our own: a handler set since then stays.
  XErrorHandler current = XSetErrorHandler(forward.load());
  if (current != &Handler) XSetErrorHandler(current);
  ourDisplay.store(nullptr);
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
