#include "platform/GLWindow.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/RunLoop.h"
#include "util/Error.h"

namespace {

// GLFW is set up by the first window and shut down with the last.
int windows = 0;  // window thread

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
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, options.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, options.focused ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, options.focused ? GLFW_TRUE : GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(options.width, options.height, options.title.c_str(),
                                   nullptr, nullptr);
  if (!w) {
    if (windows == 0) glfwTerminate();
    return fail("the window or its OpenGL context could not be made");
  }
  // Work posted to the window thread wakes its wait.
  if (windows++ == 0) RunLoop::Main().SetWaker([] { glfwPostEmptyEvent(); });
  std::unique_ptr<GLWindow> window(new GLWindow());
  window->_window = w;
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
  glfwDestroyWindow(_window);
  if (--windows == 0) {
    RunLoop::Main().SetWaker(nullptr);
    glfwTerminate();
  }
}

void GLWindow::Show() {
  if (_visible) return;
  glfwShowWindow(_window);
  _visible = true;
}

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
  // due sooner shortens the wait.
  RunLoop& loop = RunLoop::Main();
  loop.RunDue();
  if (windows == 0) return;
  if (std::optional<double> next = loop.SecondsToNext()) timeout = std::min(timeout, *next);
  glfwWaitEventsTimeout(timeout > 0.0 ? timeout : 0.0);
  // One at a time: a handler may wait for events itself.
  while (!pendingInput.empty()) {
    auto [window, input] = pendingInput.front();
    pendingInput.pop_front();
    if (window->_sink) window->_sink->HandleInput(input);
  }
  loop.RunDue();
}

void GLWindow::Wake() { glfwPostEmptyEvent(); }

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
  std::lock_guard<std::mutex> lock(_geometryLock);
  _geometry = g;
}

bool GLWindow::MakeCurrent() {
  if (glfwGetCurrentContext() == _window) return true;
  glfwMakeContextCurrent(_window);
  return glfwGetCurrentContext() == _window;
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
