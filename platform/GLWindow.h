// An on-screen window with an OpenGL context: GLFW over X11. It stands in
// for the platform's OpenGL view and its window: a compatibility-profile
// context like the headless one's (double-buffered RGBA8, 24-bit depth,
// 8-bit stencil), input reported as InputRecords, sizes reported as
// ViewGeometry (points are the window's screen coordinates, the backing
// store is the framebuffer, the scale their ratio).
//
// Threads: windows are made, polled and destroyed on one thread, the window
// thread (the first to call Create; GLFW is set up then and shut down when
// the last window goes). The callbacks to the sink run there, inside
// WaitEvents; input is handed over after the window system's own event
// processing has returned, so a sink may run a nested event loop (calling
// WaitEvents again) from HandleInput. The context is made current only by the drawing thread,
// through the ViewSurface functions; it must be current nowhere when the
// window is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/InputRecord.h"
#include "platform/ViewSurface.h"

struct GLFWwindow;

// What a window reports, on the window thread.
class WindowSink {
public:
  virtual ~WindowSink() = default;
  virtual void HandleInput(const InputRecord& input) = 0;
  // The window's size changed (also called once when the sink is set).
  virtual void SetFrameSize(const ViewGeometry& geometry) = 0;
  // The window system asks for the content to be drawn again.
  virtual void NeedsDisplay() {}
};

class GLWindow : public ViewSurface {
public:
  struct Options {
    int width = 1024;
    int height = 700;
    std::string title = "Velbrin";
    bool visible = true;
    // false: no title bar and no frame (the window manager draws nothing).
    bool decorated = true;
    // Take the keyboard focus whenever the window is shown.
    bool focused = false;
  };

  // Makes the window (window thread). Null, with the reason in *error when
  // given, without a display, when GLFW cannot start or the context cannot
  // be made, or when the size is not positive.
  static std::unique_ptr<GLWindow> Create(const Options& options, std::string* error = nullptr);
  ~GLWindow() override;
  GLWindow(const GLWindow&) = delete;
  GLWindow& operator=(const GLWindow&) = delete;

  // Window thread. The sink gets the current size at once; null detaches.
  void SetSink(WindowSink* sink);
  // Window thread: waits up to timeout seconds for events and runs their
  // callbacks, and the run loop's due work (platform/RunLoop.h) before and
  // after; a timer due sooner ends the wait early. Without a window it only
  // runs the due work.
  static void WaitEvents(double timeout);
  // Any thread: makes a WaitEvents in progress return.
  static void Wake();
  // Window thread: shows a window made hidden (taking the focus when its
  // options ask for it); nothing when it is shown.
  void Show();
  // Window thread: whether the window manager draws a frame around it, and
  // whether it holds the keyboard focus.
  bool IsDecorated() const;
  bool HasFocus() const;
  // Whether the user asked to close the window; any thread.
  bool ShouldClose() const { return _closeRequested.load(); }
  // Window thread: forgets the close asked for, so the window stays (the
  // owner asked the user, who chose to keep it). A later close asks again.
  void CancelClose();
  // The current geometry; any thread.
  ViewGeometry Geometry() const;

  // ViewSurface.
  bool IsVisible() const override { return _visible.load(); }
  double RefreshRate() const override { return _refreshRate; }
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void SetSwapInterval(int interval) override;
  void Finish() override;
  void Present() override;

  // Drawing thread, context current: the back buffer's pixels, RGBA, rows
  // from the bottom up, with the framebuffer's size in *width and *height.
  std::vector<uint8_t> ReadBackBuffer(int* width, int* height);

private:
  GLWindow() = default;
  static GLWindow* _From(GLFWwindow* w);
  void _UpdateGeometry();
  // Window coordinates (y down) into view points (y up).
  void _SetPointer(double x, double y);
  void _Send(InputRecord input);
  InputRecord _PointerRecord(InputRecord::Kind kind, int mods);

  static void _OnMouseButton(GLFWwindow* w, int button, int action, int mods);
  static void _OnCursorPos(GLFWwindow* w, double x, double y);
  static void _OnCursorEnter(GLFWwindow* w, int entered);
  static void _OnScroll(GLFWwindow* w, double dx, double dy);
  static void _OnKey(GLFWwindow* w, int key, int scancode, int action, int mods);
  static void _OnChar(GLFWwindow* w, unsigned int codepoint);
  static void _OnFocus(GLFWwindow* w, int focused);
  static void _OnSize(GLFWwindow* w, int width, int height);
  static void _OnClose(GLFWwindow* w);
  static void _OnRefresh(GLFWwindow* w);
  static void _OnIconify(GLFWwindow* w, int iconified);

  GLFWwindow* _window = nullptr;
  WindowSink* _sink = nullptr;  // window thread
  std::atomic<bool> _visible{false};
  std::atomic<bool> _closeRequested{false};
  double _refreshRate = 0.0;
  ClickCounter _clicks;         // window thread
  unsigned _buttonsHeld = 0;    // window thread
  int _modifiers = 0;           // window thread: as of the last event
  double _pointerX = 0.0, _pointerY = 0.0;  // window thread, view points
  bool _pointerKnown = false;                // window thread: a motion was seen
  mutable std::mutex _geometryLock;
  ViewGeometry _geometry;       // under _geometryLock
};
