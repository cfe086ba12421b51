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
//
// Drawing size: the OpenGL drawable is never larger on a side than
// kLargestSide, nor than the context reports it can draw
// (GL_MAX_VIEWPORT_DIMS, GL_MAX_RENDERBUFFER_SIZE; read when the context is
// first made current): larger drawables end the process inside the driver.
// Sizes asked for are clamped; a window of its own made larger by others is
// drawn into no more until it is back within the bounds, which the window
// thread sizes it to at the next WaitEvents.
//
// Embedding: a window made with a parent (another program's X11 window,
// such as a plug-in host's) is made inside it, at its top left corner,
// without a frame, inside a holder: a plain window of ours that the parent's
// program is handed (NativeWindow) and sizes as it likes. The drawable
// fills the holder up to the bounds above (the window thread follows the
// holder's size at every WaitEvents); the rest of a larger holder is black.
// It takes the keyboard focus when the pointer is pressed in it. The
// parent's program may destroy its window, and ours with it, before ours is
// destroyed: the window then reports itself lost and not visible, so
// nothing draws into it any more, and the X errors that our calls on it
// meet end nothing (platform/X11Glue.h).
//
// A lost connection (the server closed it: a client killed ours, or the
// server went away) loses every window: each reports itself lost, nothing
// draws into it or is read from it any more, WaitEvents only waits, and the
// process goes on. The windows are destroyed as usual; once the last is
// gone, the next window opens a new connection.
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
  // The window was lost (with its parent or its connection): nothing can be
  // drawn into it and no input comes from it any more. Called once.
  virtual void WindowLost() {}
};

class GLWindow : public ViewSurface {
public:
  // The largest drawable on a side, whatever the context allows.
  static constexpr int kLargestSide = 16384;

  struct Options {
    int width = 1024;
    int height = 700;
    std::string title = "Velbrin";
    bool visible = true;
    // false: no title bar and no frame (the window manager draws nothing).
    bool decorated = true;
    // Take the keyboard focus whenever the window is shown.
    bool focused = false;
    // The X11 window to make the window inside (0: a window of its own).
    // The window then has no frame, whatever `decorated` says.
    uintptr_t parent = 0;
  };

  // Makes the window (window thread). Null, with the reason in *error when
  // given, without a display, when GLFW cannot start or the context cannot
  // be made, when the size is not positive, or when the parent is not a
  // window on the display.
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
  // Window thread: hides the window (it keeps its contents and Show shows
  // it again); shows it and brings it to the front; changes its size in
  // points (an embedded window's holder; the drawable within the bounds)
  // or its title.
  void Hide();
  void Raise();
  void SetSize(int width, int height);
  void SetTitle(const std::string& title);
  // The window system's handle of the window (an X11 window id: an
  // embedded window's holder, what the host that embeds it is handed); any
  // thread.
  unsigned long NativeWindow() const { return _native; }
  // Window thread: forgets that the user asked to close the window.
  void ClearCloseRequest();
  // Window thread: the windows that exist.
  static int Count();
  // Whether the window was made inside a parent.
  bool IsEmbedded() const { return _embedded; }
  // Whether the window was destroyed with its parent, or its connection was
  // lost; any thread.
  bool IsLost() const { return _lost.load(); }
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
  // Window thread: the title, and the title it was made with.
  const std::string& Title() const { return _title; }
  const std::string& BaseTitle() const { return _baseTitle; }
  // Window thread: the title becomes "<name> - <base title>", with a "*"
  // in front while changed.
  void ShowDocumentName(const std::string& name, bool changed) override;

  // ViewSurface. Not visible while lost or larger than the bounds; a lost
  // window's context is made current nowhere new.
  bool IsVisible() const override {
    return _visible.load() && !_lost.load() && !_oversized.load();
  }
  double RefreshRate() const override { return _refreshRate; }
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void SetSwapInterval(int interval) override;
  void Finish() override;
  void Present() override;

  // Drawing thread, context current: the back buffer's pixels, RGBA, rows
  // from the bottom up, with the framebuffer's size in *width and *height.
  std::vector<uint8_t> ReadBackBuffer(int* width, int* height);
  // The bounds of the drawable on each side; any thread.
  int LargestWidth() const { return _largestWidth.load(); }
  int LargestHeight() const { return _largestHeight.load(); }

private:
  GLWindow() = default;
  static GLWindow* _From(GLFWwindow* w);
  void _UpdateGeometry();
  // Window thread: the drawable sized within the bounds (an embedded one to
  // its holder's size); a holder that is gone loses the window.
  void _Fit();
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
  unsigned long _native = 0;
  uintptr_t _holder = 0;  // an embedded window's holder
  WindowSink* _sink = nullptr;  // window thread
  std::string _baseTitle, _title;  // window thread
  std::atomic<bool> _visible{false};
  std::atomic<bool> _closeRequested{false};
  std::atomic<bool> _lost{false};
  bool _lostReported = false;  // window thread: the sink was told
  std::atomic<bool> _oversized{false};  // the framebuffer is larger than the bounds
  std::atomic<int> _largestWidth{kLargestSide}, _largestHeight{kLargestSide};
  bool _limitsRead = false;  // drawing thread: the context's bounds taken
  bool _embedded = false;
  double _refreshRate = 0.0;
  ClickCounter _clicks;         // window thread
  unsigned _buttonsHeld = 0;    // window thread
  int _modifiers = 0;           // window thread: as of the last event
  double _pointerX = 0.0, _pointerY = 0.0;  // window thread, view points
  bool _pointerKnown = false;                // window thread: a motion was seen
  mutable std::mutex _geometryLock;
  ViewGeometry _geometry;       // under _geometryLock
};
