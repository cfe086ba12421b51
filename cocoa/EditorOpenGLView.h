// The editor window's content: shows one Editor's scene, drawn on a drawing
// thread once per display refresh, and turns the window's input into editor
// events (cocoa/EventTranslation.h).
//
// Set-up: construct it over a ViewSurface (platform/GLWindow.h on screen),
// AwakeFromNib (once; starts the drawing thread), then SetEditor. The window
// reports input and sizes through the WindowSink functions.
//
// Drawing (DrawView, on the drawing thread "Editor drawing", under the
// view's context lock): nothing at all while the window cannot be seen;
// otherwise the context is made current, and with an Editor attached the
// renderer is sized in backing pixels, the Editor in points (both truncated
// toward zero), and then either
//   - multithreaded (the default): Editor::GetDrawable commits the scenes's
//     root under the Editor's mutex (with the backing scale as the root's
//     scale), and the renderer clears to black and draws it outside that
//     mutex, marking the thread as rendering; or
//   - single-threaded: Editor::Draw lets the scripts clear and draw through
//     the renderer under the Editor's mutex;
// then waits for the commands to finish. Every frame is presented, drawn or
// not. The renderer is made at the first frame and torn down at the end of
// the drawing thread, both there: every OpenGL call of the view runs on the
// drawing thread with the context current there.
//
// Lock order: the context lock, then the Editor's mutex. Threads: every
// function but DrawView runs on the window thread, except DefaultsChanged
// (and so UpdateTheme and UpdateGPUEffects), which runs on the thread that
// changed a setting. Destroying the view stops and joins the drawing thread
// before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cocoa/EventTranslation.h"
#include "cocoa/MenuItem.h"
#include "gl/Renderer.h"
#include "modular/Editor.h"
#include "platform/DisplayLink.h"
#include "platform/GLWindow.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/ViewSurface.h"
#include "util/RefPtr.h"

class CocoaEditorListener;

class EditorOpenGLView : public WindowSink {
public:
  // The name by which the window toolkit knows the view.
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectEditorOpenGLView";

  // The renderer's flags the view controls.
  struct RendererFlags {
    bool debugRedraw = false;
    bool conservativeRedraw = false;
    bool sgMultithread = true;
    bool gpuEffects = true;
  };
  // How the view gets its renderer: `make` runs on the drawing thread at the
  // first frame with the context current (width and height in points);
  // `apply` hands the flags to it before each frame (null: no flags).
  struct Drawing {
    std::function<std::shared_ptr<Renderer>(float width, float height)> make;
    std::function<void(Renderer&, const RendererFlags&)> apply;
  };
  // The OpenGL renderer (gl/GLRenderer.h).
  static Drawing GLDrawing();

  // What the drawing thread tells a frame hook, after drawing and before
  // presenting, with the context current.
  struct FrameInfo {
    uint64_t number = 0;        // 1 for the first frame drawn
    int pixelWidth = 0, pixelHeight = 0;
    bool drewEditor = false;    // an Editor was attached and drawn
  };
  // Time spent per frame, summed over the frames drawn: the whole frame
  // (from taking the context lock to presenting) and the part spent inside
  // the Editor's operations, so under its mutex.
  struct FrameStats {
    uint64_t frames = 0;
    std::chrono::nanoseconds frameTime{0};
    std::chrono::nanoseconds editorTime{0};
  };

  // settings: the process's store when null.
  explicit EditorOpenGLView(ViewSurface& surface, Drawing drawing = GLDrawing(),
                            Settings* settings = nullptr);
  // Teardown: the drawing thread is stopped and joined (the renderer torn
  // down on it), the registrations dropped, the listener taken back from the
  // Editor and deleted, help hidden, the Editor released.
  ~EditorOpenGLView() override;
  EditorOpenGLView(const EditorOpenGLView&) = delete;
  EditorOpenGLView& operator=(const EditorOpenGLView&) = delete;

  // ---- Set-up ----
  // The one-time set-up: drawing mode multithreaded, the drawing thread
  // started and ticking, first responder, the notifications observed,
  // mouse tracking. A second call does nothing.
  void AwakeFromNib();
  // Attaches an Editor (null detaches): hands it a listener of this view,
  // tells it the view's size and applies the settings.
  void SetEditor(const RefPtr<Editor>& editor);
  const RefPtr<Editor>& GetEditor() const { return _editor; }
  // Starts the drawing thread at the surface's refresh rate (60 Hz when it
  // reports none) and starts its ticking.
  void SetupDisplayLink();
  void StartAnimation();
  void StopAnimation();
  bool IsAnimating() const { return _link.IsRunning(); }
  // The resize handle's notifications: no ticking while it is dragged.
  void StartResizing() { StopAnimation(); }
  void StopResizing() { StartAnimation(); }
  void WindowBecameMain();
  void WindowResignMain();
  void DefaultsChanged();
  void UpdateTheme();
  void UpdateGPUEffects();
  bool AcceptsFirstResponder() const { return true; }
  void BecomeFirstResponder();
  void ResignFirstResponder();

  // ---- Drawing ----
  // Records the size; the drawing thread applies it with the next frame,
  // which is asked for.
  void SetFrameSize(const ViewGeometry& geometry) override;
  void NeedsDisplay() override { Redisplay(); }
  // Asks the drawing thread for a frame (also while it does not tick).
  void Redisplay();
  // One frame (drawing thread).
  void DrawView();

  // ---- Flag actions (the argument is the menu item sent them) ----
  void DebugRedraw(MenuItem& sender);
  void ConservativeRedraw(MenuItem& sender);
  void SgMultithread(MenuItem& sender);

  // ---- Input ----
  void HandleInput(const InputRecord& input) override;
  // The transport actions: one Key event each (32, 114, 13, 27).
  void Play() { _SendTransport(TransportAction::kPlay); }
  void Record() { _SendTransport(TransportAction::kRecord); }
  void Rewind() { _SendTransport(TransportAction::kRewind); }
  void Exit() { _SendTransport(TransportAction::kExit); }
  // The last left press, as the window reported it.
  const InputRecord& LastMouseEvent() const { return _lastMouseEvent; }

  // ---- The Editor's requests (through its listener) ----
  // Answered by the panels of the window; until a window offers them the
  // request stays unanswered, as a cancelled one does.
  void GetTextWithCaption(const std::string& caption, const std::string& initial);
  void ShowHelpAfterDelay(const std::string& name, int level);
  void GetFileOfType(const std::string& type);
  void GetFilePathOfType(const std::string& type);
  void ChoosePlugin();
  // Hides the help pop-up: the hook set with SetHideHelpHook.
  void HideHelp();

  // ---- Hooks ----
  void SetHideHelpHook(std::function<void()> hook) { _hideHelpHook = std::move(hook); }
  // Keys the view does not take (window thread).
  void SetCommandHook(std::function<void(const InputRecord&)> hook) {
    _commandHook = std::move(hook);
  }
  // Called on the drawing thread for every frame drawn; set before
  // AwakeFromNib.
  void SetFrameHook(std::function<void(const FrameInfo&)> hook) { _frameHook = std::move(hook); }

  // ---- State, for tools and tests ----
  bool IsInitialized() const { return _initialized; }
  bool DrawsMultithreaded() const { return _sgMultithread.load(); }
  RendererFlags Flags() const;
  FrameStats Stats() const;
  bool TracksMoves() const { return _firstResponder && _windowKey && _inside; }
  const DisplayLink& Link() const { return _link; }

private:
  void _FinishDrawing();
  void _SendTransport(TransportAction action);
  void _SendEvent(const Event& event);
  RefPtr<Editor> _EditorCopy() const;

  ViewSurface& _surface;
  Drawing _drawing;
  Settings* _settings;  // null: the shared store at each read

  // Window thread writes it under both locks; the drawing thread reads it
  // under _contextLock, other threads through _EditorCopy.
  RefPtr<Editor> _editor;
  mutable std::mutex _editorLock;
  std::unique_ptr<CocoaEditorListener> _listener;

  std::mutex _contextLock;  // the context's lock: one frame at a time
  DisplayLink _link;
  std::shared_ptr<Renderer> _renderer;  // drawing thread, under _contextLock
  bool _contextReady = false;           // drawing thread: swap interval set
  uint64_t _framesDrawn = 0;            // drawing thread

  bool _initialized = false;
  std::atomic<bool> _sgMultithread{true};
  std::atomic<bool> _debugRedraw{false};
  std::atomic<bool> _conservativeRedraw{false};
  std::atomic<bool> _gpuEffects{true};

  mutable std::mutex _geometryLock;
  ViewGeometry _geometry;  // under _geometryLock

  NotificationCenter::Registration _settingsChanged, _resizeStart, _resizeStop;

  // Window thread: mouse tracking (moves only while first responder, with
  // the window holding the focus, and inside) and the last left press.
  bool _firstResponder = false;
  bool _windowKey = false;
  bool _inside = false;
  InputRecord _lastMouseEvent;

  std::function<void()> _hideHelpHook;
  std::function<void(const InputRecord&)> _commandHook;
  std::function<void(const FrameInfo&)> _frameHook;

  mutable std::mutex _statsLock;
  FrameStats _stats;  // under _statsLock
};
