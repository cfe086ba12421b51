#include "platform/GLWindow.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GLFW/glfw3.h>

// GLFW's X11 accessor, declared here rather than through its native header,
// which would bring Xlib's macros into this file (an X11 Window is an
// unsigned long).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/RunLoop.h"
#include "platform/WindowThread.h"
#include "platform/X11Glue.h"
#include "util/Error.h"
#include "util/Thread.h"

namespace {

// GLFW is set up by the first window and shut down with the last.
int windows = 0;  // window thread
std::vector<GLWindow*> allWindows;  // window thread

// With the connection lost, WaitEvents waits here (nothing comes from the
// connection any more) and Wake ends the wait.
std::mutex lostWaitLock;
std::condition_variable lostWait;
bool lostWoken = false;  // under lostWaitLock

// Input gathered by GLFW's callbacks, handed to the sinks after GLFW's event
// processing returns: a sink may then run a nested event loop (a modal
// panel), which GLFW does not allow inside its callbacks.
std::deque<std::pair<GLWindow*, InputRecord>> pendingInput;  // window thread

void ReportError(int code, const char* text) { Println("window: GLFW error %: %", code, text); }

InputRecord::Button ButtonOf(int glfwButton) {
  switch (glfwButton) {
    case GLFW_MOUSE_BUTTON_LEFT: return InputRecord::kLeft;
    case GLFW_MOUSE_BUTTON_RIGHT: return InputRecord::kRight;
    case GLFW_MOUSE_BUTTON_MIDDLE: return InputRecord::kMiddle;
    default: return InputRecord::kOtherButton;
  }
}

int ModifiersOf(int mods) {
  int m = 0;
  if (mods & GLFW_MOD_SHIFT) m |= InputRecord::kShift;
  if (mods & GLFW_MOD_CONTROL) m |= InputRecord::kControl;
  if (mods & GLFW_MOD_ALT) m |= InputRecord::kAlt;
  if (mods & GLFW_MOD_SUPER) m |= InputRecord::kSuper;
  return m;
}

// The modifier bit a modifier key itself stands for, so the record of its
// own press already holds it and that of its release no longer does.
int ModifierOfKey(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: return InputRecord::kShift;
    case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: return InputRecord::kControl;
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: return InputRecord::kAlt;
    case GLFW_KEY_LEFT_SUPER: case GLFW_KEY_RIGHT_SUPER: return InputRecord::kSuper;
    default: return 0;
  }
}

}  // namespace

std::unique_ptr<GLWindow> GLWindow::Create(const Options& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<GLWindow> {
    if (error) *error = why;
    return nullptr;
  };
  if (options.width <= 0 || options.height <= 0) return fail("the window size must be positive");
  const int width = std::min(options.width, kLargestSide);
  const int height = std::min(options.height, kLargestSide);
  WindowThread::Claim();
  const bool embedded = options.parent != 0;
  // GLFW may clear the process's X error handler while it sets up.
  std::optional<x11_glue::KeepErrorHandler> keep(std::in_place);
  if (windows == 0) {
    glfwSetErrorCallback(ReportError);
    if (!glfwInit()) return fail("no window system (GLFW could not start; is DISPLAY set?)");
  }
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  glfwWindowHint(GLFW_DEPTH_BITS, 24);
  glfwWindowHint(GLFW_STENCIL_BITS, 8);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  // An embedded window is made hidden and shown once it is in its parent.
  glfwWindowHint(GLFW_VISIBLE, options.visible && !embedded ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, options.decorated && !embedded ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, options.focused && !embedded ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.focused && !embedded ? GLFW_TRUE : GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(width, height, options.title.c_str(), nullptr, nullptr);
  if (!w) {
    if (windows == 0) glfwTerminate();
    return fail("the window or its OpenGL context could not be made");
  }
  keep.reset();
  // Work posted to the window thread wakes its wait; our X error handler
  // stands while windows exist.
  if (windows++ == 0) {
    RunLoop::Main().SetWaker([] { Wake(); });
    x11_glue::InstallErrorHandler();
  }
  std::unique_ptr<GLWindow> window(new GLWindow());
  window->_window = w;
  window->_native = static_cast<unsigned long>(glfwGetX11Window(w));
  window->_baseTitle = window->_title = options.title;
  allWindows.push_back(window.get());
  x11_glue::WatchWindow(window->_native, &window->_lost);
  if (embedded) {
    std::string why;
    if (!x11_glue::Embed(w, options.parent, width, height, &window->_holder, &why)) return fail(why);
    x11_glue::WatchWindow(window->_holder, &window->_lost);
    window->_native = static_cast<unsigned long>(window->_holder);
    window->_embedded = true;
    if (options.visible) x11_glue::SetMapped(window->_holder, true);
  } else {
    glfwSetWindowSizeLimits(w, GLFW_DONT_CARE, GLFW_DONT_CARE, kLargestSide, kLargestSide);
  }
  glfwSetWindowUserPointer(w, window.get());
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
      window->_refreshRate = mode->refreshRate > 0 ? mode->refreshRate : 0.0;
  window->_visible = options.visible;
  glfwSetMouseButtonCallback(w, _OnMouseButton);
  glfwSetCursorPosCallback(w, _OnCursorPos);
  glfwSetCursorEnterCallback(w, _OnCursorEnter);
  glfwSetScrollCallback(w, _OnScroll);
  glfwSetKeyCallback(w, _OnKey);
  glfwSetCharCallback(w, _OnChar);
  glfwSetWindowFocusCallback(w, _OnFocus);
  glfwSetWindowSizeCallback(w, _OnSize);
  glfwSetFramebufferSizeCallback(w, _OnSize);
  glfwSetWindowCloseCallback(w, _OnClose);
  glfwSetWindowRefreshCallback(w, _OnRefresh);
  glfwSetWindowIconifyCallback(w, _OnIconify);
  window->_UpdateGeometry();
  return window;
}

GLWindow::~GLWindow() {
  if (!_window) return;
  glfwSetWindowUserPointer(_window, nullptr);
  std::erase_if(pendingInput, [this](const auto& p) { return p.first == this; });
  std::erase(allWindows, this);
  x11_glue::UnwatchWindow(glfwGetX11Window(_window));
  x11_glue::UnwatchWindow(_holder);
  const bool last = --windows == 0;
  if (last) RunLoop::Main().SetWaker(nullptr);
  {
    x11_glue::KeepErrorHandler keep;
    glfwDestroyWindow(_window);
    if (_holder && !x11_glue::ConnectionLost()) x11_glue::Destroy(_holder);
    if (last) glfwTerminate();
  }
  if (last) x11_glue::RemoveErrorHandler();
}

void GLWindow::Show() {
  if (_visible) return;
  if (_embedded) x11_glue::SetMapped(_holder, true);
  else glfwShowWindow(_window);
  _visible = true;
}

void GLWindow::Hide() {
  if (!_visible) return;
  if (_embedded) x11_glue::SetMapped(_holder, false);
  else glfwHideWindow(_window);
  _visible = false;
}

void GLWindow::Raise() {
  glfwShowWindow(_window);
  _visible = true;
  glfwFocusWindow(_window);
}

void GLWindow::SetSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (_embedded) {
    x11_glue::SetSize(_holder, width, height);
    _Fit();
  } else {
    glfwSetWindowSize(_window, std::min(width, LargestWidth()), std::min(height, LargestHeight()));
  }
}

void GLWindow::SetTitle(const std::string& title) { glfwSetWindowTitle(_window, title.c_str()); }

void GLWindow::ClearCloseRequest() {
  glfwSetWindowShouldClose(_window, GLFW_FALSE);
  _closeRequested = false;
}

int GLWindow::Count() { return windows; }

bool GLWindow::IsDecorated() const { return glfwGetWindowAttrib(_window, GLFW_DECORATED) != 0; }

bool GLWindow::HasFocus() const { return glfwGetWindowAttrib(_window, GLFW_FOCUSED) != 0; }

GLWindow* GLWindow::_From(GLFWwindow* w) {
  return static_cast<GLWindow*>(glfwGetWindowUserPointer(w));
}

void GLWindow::SetSink(WindowSink* sink) {
  _sink = sink;
  if (_sink) _sink->SetFrameSize(Geometry());
}

void GLWindow::WaitEvents(double timeout) {
  // The window thread's posted work and timers run here too, and a timer
  // due sooner shortens the wait. A connection to the X server killed
  // meanwhile is met here as an error, never as a signal.
  WriteSignalsHeld held;
  WindowThread::Claim();
  RunLoop& loop = RunLoop::Main();
  loop.RunDue();
  if (windows == 0) return;
  if (std::optional<double> next = loop.SecondsToNext()) timeout = std::min(timeout, *next);
  if (x11_glue::ConnectionLost()) {
    // Nothing comes from a connection that is gone: only the wait is left.
    std::unique_lock<std::mutex> lock(lostWaitLock);
    lostWait.wait_for(lock, std::chrono::duration<double>(std::max(timeout, 0.0)),
                      [] { return lostWoken; });
    lostWoken = false;
  } else {
    x11_glue::KeepErrorHandler keep;
    glfwWaitEventsTimeout(timeout > 0.0 ? timeout : 0.0);
  }
  // Sizes kept within the bounds, and losses told (a sink may destroy
  // windows meanwhile: each is looked up again).
  const std::vector<GLWindow*> current = allWindows;
  for (GLWindow* window : current) {
    if (std::find(allWindows.begin(), allWindows.end(), window) == allWindows.end()) continue;
    if (!window->_lost) window->_Fit();
    if (window->_lost && !window->_lostReported) {
      window->_lostReported = true;
      if (window->_sink) window->_sink->WindowLost();
    }
  }
  // One at a time: a handler may wait for events itself.
  while (!pendingInput.empty()) {
    auto [window, input] = pendingInput.front();
    pendingInput.pop_front();
    if (window->_sink) window->_sink->HandleInput(input);
  }
  loop.RunDue();
}

void GLWindow::Wake() {
  if (x11_glue::ConnectionLost()) {
    std::lock_guard<std::mutex> lock(lostWaitLock);
    lostWoken = true;
    lostWait.notify_all();
  } else {
    WriteSignalsHeld held;  // any thread, the connection perhaps killed
    glfwPostEmptyEvent();
  }
}

void GLWindow::ShowDocumentName(const std::string& name, bool changed) {
  std::string title = (changed ? "*" : "") + name + " - " + _baseTitle;
  if (title == _title) return;
  _title = title;
  glfwSetWindowTitle(_window, _title.c_str());
}

ViewGeometry GLWindow::Geometry() const {
  std::lock_guard<std::mutex> lock(_geometryLock);
  return _geometry;
}

void GLWindow::_UpdateGeometry() {
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(_window, &w, &h);
  glfwGetFramebufferSize(_window, &fw, &fh);
  ViewGeometry g;
  g.width = w;
  g.height = h;
  g.backingWidth = fw;
  g.backingHeight = fh;
  if (w > 0) g.backingScale = double(fw) / double(w);
  _oversized = fw > LargestWidth() || fh > LargestHeight();
  std::lock_guard<std::mutex> lock(_geometryLock);
  _geometry = g;
}

void GLWindow::_Fit() {
  const ViewGeometry g = Geometry();
  int width = int(g.width), height = int(g.height);
  // An embedded window fills its holder; one of its own only comes back
  // within the bounds.
  if (_embedded && !x11_glue::GetSize(_holder, &width, &height)) {
    _lost = true;  // gone with the parent, or with the connection
    return;
  }
  const int w = std::clamp(width, 1, LargestWidth()), h = std::clamp(height, 1, LargestHeight());
  if (w != int(g.width) || h != int(g.height)) glfwSetWindowSize(_window, w, h);
  // The bounds may have come from the context since the size did.
  _oversized = g.backingWidth.value_or(0) > LargestWidth() || g.backingHeight.value_or(0) > LargestHeight();
}

bool GLWindow::MakeCurrent() {
  if (glfwGetCurrentContext() == _window) return true;
  // The driver would ask the server about a drawable that is gone.
  if (_lost) return false;
  glfwMakeContextCurrent(_window);
  if (glfwGetCurrentContext() != _window) return false;
  if (!_limitsRead) {
    _limitsRead = true;
    GLint viewport[2] = {0, 0}, renderbuffer = 0;
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    auto bound = [&](GLint side) {
      int b = kLargestSide;
      if (side > 0) b = std::min(b, int(side));
      if (renderbuffer > 0) b = std::min(b, int(renderbuffer));
      return b;
    };
    _largestWidth = bound(viewport[0]);
    _largestHeight = bound(viewport[1]);
    // The window thread sizes the window within them at its next turn.
    Wake();
  }
  return true;
}

void GLWindow::ReleaseCurrent() {
  if (glfwGetCurrentContext() == _window) glfwMakeContextCurrent(nullptr);
}

void GLWindow::SetSwapInterval(int interval) { glfwSwapInterval(interval); }

void GLWindow::Finish() { glFinish(); }

void GLWindow::Present() { glfwSwapBuffers(_window); }

std::vector<uint8_t> GLWindow::ReadBackBuffer(int* width, int* height) {
  int fw = 0, fh = 0;
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    fw = int(_geometry.backingWidth.value_or(0));
    fh = int(_geometry.backingHeight.value_or(0));
  }
  *width = fw;
  *height = fh;
  std::vector<uint8_t> pixels(size_t(fw) * size_t(fh) * 4);
  if (pixels.empty()) return pixels;
  glFinish();
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void GLWindow::_Send(InputRecord input) {
  input.time = glfwGetTime();
  pendingInput.emplace_back(this, input);
}

InputRecord GLWindow::_PointerRecord(InputRecord::Kind kind, int mods) {
  InputRecord r;
  r.kind = kind;
  r.modifiers = mods;
  r.buttonsHeld = _buttonsHeld;
  r.x = _pointerX;
  r.y = _pointerY;
  return r;
}

void GLWindow::_OnMouseButton(GLFWwindow* w, int button, int action, int mods) {
  GLWindow* self = _From(w);
  if (!self) return;
  // The press is where the last motion left the pointer: asking the window
  // system now would give where it is by the time the press is handled.
  if (!self->_pointerKnown) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(w, &x, &y);
    self->_SetPointer(x, y);
  }
  self->_modifiers = ModifiersOf(mods);
  InputRecord::Button b = ButtonOf(button);
  // Inside another program's window the keyboard follows the pointer's
  // press (no window manager gives an inner window the focus).
  if (action == GLFW_PRESS && self->_embedded && !self->HasFocus()) x11_glue::TakeFocus(w);
  if (action == GLFW_PRESS) self->_buttonsHeld |= InputRecord::ButtonBit(b);
  else self->_buttonsHeld &= ~InputRecord::ButtonBit(b);
  InputRecord r = self->_PointerRecord(
      action == GLFW_PRESS ? InputRecord::kPress : InputRecord::kRelease, self->_modifiers);
  r.button = b;
  if (action == GLFW_PRESS) r.clickCount = self->_clicks.Press(b, r.x, r.y, glfwGetTime());
  self->_Send(r);
}

void GLWindow::_SetPointer(double x, double y) {
  int height = 0;
  glfwGetWindowSize(_window, nullptr, &height);
  _pointerX = x;
  _pointerY = height - y;
  _pointerKnown = true;
}

void GLWindow::_OnCursorPos(GLFWwindow* w, double x, double y) {
  GLWindow* self = _From(w);
  if (!self) return;
  self->_SetPointer(x, y);
  self->_Send(self->_PointerRecord(InputRecord::kMove, self->_modifiers));
}

void GLWindow::_OnCursorEnter(GLFWwindow* w, int entered) {
  GLWindow* self = _From(w);
  if (!self) return;
  self->_Send(self->_PointerRecord(entered ? InputRecord::kEnter : InputRecord::kLeave,
                                   self->_modifiers));
}

void GLWindow::_OnScroll(GLFWwindow* w, double dx, double dy) {
  GLWindow* self = _From(w);
  if (!self) return;
  InputRecord r = self->_PointerRecord(InputRecord::kScroll, self->_modifiers);
  r.scrollX = dx;
  r.scrollY = dy;
  self->_Send(r);
}

void GLWindow::_OnChar(GLFWwindow* w, unsigned int codepoint) {
  GLWindow* self = _From(w);
  if (!self) return;
  InputRecord r = self->_PointerRecord(InputRecord::kText, self->_modifiers);
  r.character = codepoint;
  self->_Send(r);
}

void GLWindow::_OnKey(GLFWwindow* w, int key, int scancode, int action, int mods) {
  GLWindow* self = _From(w);
  if (!self) return;
  int held = ModifiersOf(mods);
  if (int own = ModifierOfKey(key)) held = action == GLFW_RELEASE ? held & ~own : held | own;
  self->_modifiers = held;
  if (action == GLFW_RELEASE) return;
  InputRecord r = self->_PointerRecord(InputRecord::kKey, held);
  r.repeat = action == GLFW_REPEAT;
  r.keyCode = key;
  r.scanCode = scancode;
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) {
    r.character = uint32_t('0' + (key - GLFW_KEY_KP_0));
  } else if (const char* name = glfwGetKeyName(key, scancode)) {
    // The key's character in the current layout, without modifiers; only a
    // one-byte character is kept.
    if (name[0] && !name[1]) r.character = uint8_t(name[0]);
  }
  switch (key) {
    case GLFW_KEY_SPACE: r.namedKey = InputRecord::kSpace; r.character = ' '; break;
    case GLFW_KEY_HOME: r.namedKey = InputRecord::kHome; break;
    case GLFW_KEY_ESCAPE: r.namedKey = InputRecord::kEscape; break;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: r.namedKey = InputRecord::kReturn; break;
    case GLFW_KEY_BACKSPACE: r.namedKey = InputRecord::kBackspace; break;
    case GLFW_KEY_DELETE: r.namedKey = InputRecord::kDelete; break;
    case GLFW_KEY_TAB: r.namedKey = InputRecord::kTab; break;
    case GLFW_KEY_UP: r.namedKey = InputRecord::kArrowUp; break;
    case GLFW_KEY_DOWN: r.namedKey = InputRecord::kArrowDown; break;
    case GLFW_KEY_LEFT: r.namedKey = InputRecord::kArrowLeft; break;
    case GLFW_KEY_RIGHT: r.namedKey = InputRecord::kArrowRight; break;
    case GLFW_KEY_END: r.namedKey = InputRecord::kEnd; break;
    case GLFW_KEY_MENU: r.namedKey = InputRecord::kMenu; break;
    case GLFW_KEY_PAGE_UP: r.namedKey = InputRecord::kPageUp; break;
    case GLFW_KEY_PAGE_DOWN: r.namedKey = InputRecord::kPageDown; break;
    default:
      if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12)
        r.namedKey = InputRecord::NamedKey(InputRecord::kF1 + (key - GLFW_KEY_F1));
      break;
  }
  self->_Send(r);
}

void GLWindow::_OnFocus(GLFWwindow* w, int focused) {
  GLWindow* self = _From(w);
  if (!self) return;
  self->_Send(self->_PointerRecord(focused ? InputRecord::kFocus : InputRecord::kUnfocus,
                                   self->_modifiers));
}

void GLWindow::_OnSize(GLFWwindow* w, int, int) {
  GLWindow* self = _From(w);
  if (!self) return;
  self->_UpdateGeometry();
  if (self->_sink) self->_sink->SetFrameSize(self->Geometry());
}

void GLWindow::CancelClose() {
  _closeRequested = false;
  if (_window) glfwSetWindowShouldClose(_window, GLFW_FALSE);
}

void GLWindow::_OnClose(GLFWwindow* w) {
  if (GLWindow* self = _From(w)) self->_closeRequested = true;
}

void GLWindow::_OnRefresh(GLFWwindow* w) {
  GLWindow* self = _From(w);
  if (self && self->_sink) self->_sink->NeedsDisplay();
}

void GLWindow::_OnIconify(GLFWwindow* w, int iconified) {
  GLWindow* self = _From(w);
  if (!self) return;
  self->_visible = !iconified;
  if (!iconified && self->_sink) self->_sink->NeedsDisplay();
}
