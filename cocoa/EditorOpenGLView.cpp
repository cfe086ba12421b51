#include "cocoa/EditorOpenGLView.h"

#include <cmath>

#include "cocoa/CocoaEditorListener.h"
#include "cocoa/EditorCommands.h"
#include "gfx/Color.h"
#include "gl/GLRenderer.h"
#include "platform/RunLoop.h"
#include "sg/Drawable.h"
#include "util/Error.h"

namespace {

using Clock = std::chrono::steady_clock;

int Truncated(double v) { return std::isfinite(v) ? int(std::trunc(v)) : 0; }

}  // namespace

EditorOpenGLView::Drawing EditorOpenGLView::GLDrawing() {
  Drawing d;
  d.make = [](float width, float height) -> std::shared_ptr<Renderer> {
    return GLRenderer::New(0, 0, width, height);
  };
  d.apply = [](Renderer& renderer, const RendererFlags& flags) {
    auto& gl = static_cast<GLRenderer&>(renderer);
    gl.debugRedraw = flags.debugRedraw;
    gl.conservativeRedraw = flags.conservativeRedraw;
    gl.sgMultithread = flags.sgMultithread;
    gl.gpuEffects = flags.gpuEffects;
  };
  return d;
}

EditorOpenGLView::EditorOpenGLView(ViewSurface& surface, Drawing drawing, Settings* settings)
    : _surface(surface),
      _drawing(std::move(drawing)),
      _settings(settings),
      _link([this] { DrawView(); }, [this] { _FinishDrawing(); }),
      _windowThread(std::this_thread::get_id()) {
  _actionItems.resize(EditorActions().size());
  ActionItem("sgMultithread:").state = MenuItem::kOn;  // the view starts multithreaded
  _modalPump = [] {
    GLWindow::WaitEvents(0.05);
    return true;
  };
}

EditorOpenGLView::~EditorOpenGLView() {
  // A replay under way ends first: its thread uses the Editor.
  _EndReplay(true, true);
  // No tracking, no ticking: the drawing thread ends (tearing the renderer
  // down on it) before anything it uses goes.
  _firstResponder = false;
  _inside = false;
  _link.End();
  RunLoop::Main().Cancel(this);
  RunLoop::Main().Cancel(&_notice);
  RunLoop::Main().Cancel(&_namingScheduled);
  _helpPage.clear();
  _settingsChanged.Reset();
  _resizeStart.Reset();
  _resizeStop.Reset();
  if (_editor) _editor->ClearListener(_listener.get());
  _listener.reset();
  HideHelp();
  {
    std::lock_guard<std::mutex> context(_contextLock);
    std::lock_guard<std::mutex> lock(_editorLock);
    _editor = nullptr;
  }
}

// ---- Set-up ----

void EditorOpenGLView::AwakeFromNib() {
  if (_initialized) return;
  _sgMultithread = true;
  SetupDisplayLink();
  BecomeFirstResponder();
  // The swap interval is set by the drawing thread at its first frame: the
  // context is current there only.
  NotificationCenter& center = NotificationCenter::Default();
  _settingsChanged = center.Observe(notifications::kSettingsDidChange, [this] { DefaultsChanged(); });
  _resizeStart = center.Observe(notifications::kResizeStart, [this] { StartResizing(); });
  _resizeStop = center.Observe(notifications::kResizeStop, [this] { StopResizing(); });
  _initialized = true;
}

void EditorOpenGLView::SetupDisplayLink() {
  if (!_link.IsBegun() && !_link.Begin(_surface.RefreshRate())) {
    Println("Error creating display link");
    return;
  }
  _link.Start();
}

void EditorOpenGLView::StartAnimation() { _link.Start(); }

void EditorOpenGLView::StopAnimation() { _link.Stop(); }

void EditorOpenGLView::SetEditor(const RefPtr<Editor>& editor) {
  _EndReplay(true);
  RefPtr<Editor> previous;
  {
    std::lock_guard<std::mutex> context(_contextLock);
    std::lock_guard<std::mutex> lock(_editorLock);
    previous = _editor;
    _editor = editor;
    _ReleaseLastRoot();  // the previous Editor's scene
  }
  _textEntryOpen = false;
  _PublishOverlay();
  // The listener goes back before it is deleted; the previous Editor is
  // released here, on the window thread.
  if (previous) previous->ClearListener(_listener.get());
  _listener.reset();
  previous = nullptr;
  if (!editor) return;
  _listener = std::make_unique<CocoaEditorListener>(*this);
  editor->SetListener(WeakPtr<Editor::Listener>(_listener.get()));
  ViewGeometry g;
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    g = _geometry;
  }
  editor->Resize(Truncated(g.width), Truncated(g.height));
  DefaultsChanged();
  ShowDocumentName();
  _ScheduleDocumentName();
}

RefPtr<Editor> EditorOpenGLView::_EditorCopy() const {
  std::lock_guard<std::mutex> lock(_editorLock);
  return _editor;
}

void EditorOpenGLView::WindowBecameMain() {
  if (_editor) _editor->Activate();
}

void EditorOpenGLView::WindowResignMain() { HideHelp(); }

void EditorOpenGLView::BecomeFirstResponder() { _firstResponder = true; }

void EditorOpenGLView::ResignFirstResponder() { _firstResponder = false; }

void EditorOpenGLView::DefaultsChanged() {
  UpdateTheme();
  UpdateGPUEffects();
}

void EditorOpenGLView::UpdateTheme() {
  Settings& settings = _settings ? *_settings : Settings::Shared();
  std::optional<std::string> theme = settings.GetString("theme");
  if (!theme) return;
  if (RefPtr<Editor> editor = _EditorCopy()) editor->SetTheme(*theme);
}

void EditorOpenGLView::UpdateGPUEffects() {
  Settings& settings = _settings ? *_settings : Settings::Shared();
  _gpuEffects = settings.GetBool("gpuEffects").value_or(false);
}

// ---- Drawing ----

void EditorOpenGLView::SetFrameSize(const ViewGeometry& geometry) {
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    _geometry = geometry;
  }
  Redisplay();
}

void EditorOpenGLView::Redisplay() { _link.RequestFrame(); }

void EditorOpenGLView::WindowLost() {
  _windowLost = true;
  _link.End();
  if (_replay) _replay->control.cancel.store(true);
}

EditorOpenGLView::RendererFlags EditorOpenGLView::Flags() const {
  RendererFlags f;
  f.debugRedraw = _debugRedraw;
  f.conservativeRedraw = _conservativeRedraw;
  f.sgMultithread = _sgMultithread;
  f.gpuEffects = _gpuEffects;
  return f;
}

EditorOpenGLView::FrameStats EditorOpenGLView::Stats() const {
  std::lock_guard<std::mutex> lock(_statsLock);
  return _stats;
}

void EditorOpenGLView::DrawView() {
  if (!_surface.IsVisible()) return;
  std::lock_guard<std::mutex> context(_contextLock);
  const Clock::time_point start = Clock::now();
  if (!_surface.MakeCurrent()) return;
  if (!_contextReady) {
    _surface.SetSwapInterval(1);
    _contextReady = true;
  }
  ViewGeometry g;
  {
    std::lock_guard<std::mutex> lock(_geometryLock);
    g = _geometry;
  }
  if (!_renderer && _drawing.make) _renderer = _drawing.make(float(g.width), float(g.height));

  FrameInfo info;
  info.number = ++_framesDrawn;
  // The drawing size: the bounds in backing pixels when the window says,
  // else the bounds in points.
  const bool backing = g.backingWidth && g.backingHeight;
  info.pixelWidth = Truncated(backing ? *g.backingWidth : g.width);
  info.pixelHeight = Truncated(backing ? *g.backingHeight : g.height);
  Clock::duration editorTime{0};
  if (_editor && _renderer) {
    const RendererFlags flags = Flags();  // one reading for the frame
    if (_drawing.apply) _drawing.apply(*_renderer, flags);
    _renderer->SetSize(float(info.pixelWidth), float(info.pixelHeight));
    Clock::time_point t = Clock::now();
    // While the window thread holds the Editor through a modal panel, the
    // Editor is left alone and the last fetched scene drawn again.
    const bool live = !_modal.load() && _editor->Resize(Truncated(g.width), Truncated(g.height), _modal);
    if (flags.sgMultithread) {
      if (live) {
        std::optional<float> scale;
        if (g.backingScale) scale = float(*g.backingScale);
        if (std::shared_ptr<SgDrawable> root = _editor->GetDrawable(scale, _modal)) {
          _ReleaseLastRoot();
          _lastRoot = std::move(root);
        }
      }
      editorTime = Clock::now() - t;
      _renderer->Clear(Black);
      if (_lastRoot) _renderer->Draw(_lastRoot);
    } else {
      // The scripts draw; a fetched scene is stale from now on.
      _ReleaseLastRoot();
      const bool drew = live && _editor->Draw(_renderer, _modal);
      editorTime = Clock::now() - t;
      if (!drew) _renderer->Clear(Black);
    }
    _DrawOverlay(g, flags);
    _surface.Finish();
    info.drewEditor = true;
  }
  if (_frameHook) _frameHook(info);
  _surface.Present();
  const Clock::duration frameTime = Clock::now() - start;
  std::lock_guard<std::mutex> lock(_statsLock);
  ++_stats.frames;
  _stats.frameTime += std::chrono::duration_cast<std::chrono::nanoseconds>(frameTime);
  _stats.editorTime += std::chrono::duration_cast<std::chrono::nanoseconds>(editorTime);
}

void EditorOpenGLView::_ReleaseLastRoot() {
  // The owning side lets it go: no drawable of the Editor dies here.
  if (_lastRoot) SgReleaseQueue::Push(std::move(_lastRoot));
  _lastRoot = nullptr;
}

void EditorOpenGLView::_DrawOverlay(const ViewGeometry& g, const RendererFlags& flags) {
  std::vector<OverlayBox> boxes;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(_overlayLock);
    if (_overlayVersion != _overlayBuilt) {
      boxes = _overlayBoxes;
      _overlayBuilt = _overlayVersion;
      changed = true;
    }
  }
  const bool resized = g.width != _overlayGeometry.width || g.height != _overlayGeometry.height ||
                       g.backingScale != _overlayGeometry.backingScale;
  if (changed || (resized && _overlay)) {
    if (!changed) {
      std::lock_guard<std::mutex> lock(_overlayLock);
      boxes = _overlayBoxes;
    }
    // Made and dropped on this thread alone, never shared: no commit.
    _overlay = boxes.empty() ? nullptr
                             : BuildOverlay(boxes, g.width, g.height, g.backingScale.value_or(1.0));
    _overlayGeometry = g;
  }
  if (!_overlay) return;
  // Drawn from its current copies: the thread is not marked for it.
  RendererFlags unmarked = flags;
  unmarked.sgMultithread = false;
  if (_drawing.apply) _drawing.apply(*_renderer, unmarked);
  _renderer->Draw(_overlay);
  if (_drawing.apply) _drawing.apply(*_renderer, flags);
}

void EditorOpenGLView::_FinishDrawing() {
  std::lock_guard<std::mutex> context(_contextLock);
  _ReleaseLastRoot();
  _overlay = nullptr;
  if (_renderer) {
    _surface.MakeCurrent();
    _renderer = nullptr;
  }
  _surface.ReleaseCurrent();
}

// ---- Flag actions ----

void EditorOpenGLView::DebugRedraw(MenuItem& sender) { _debugRedraw = sender.FlipCheckMark(); }

void EditorOpenGLView::ConservativeRedraw(MenuItem& sender) {
  _conservativeRedraw = sender.FlipCheckMark();
}

void EditorOpenGLView::SgMultithread(MenuItem& sender) {
  // The view's mode and the renderer's marking change together: the
  // drawing thread reads both from this one flag.
  _sgMultithread = sender.FlipCheckMark();
}

// ---- Input ----

void EditorOpenGLView::HandleInput(const InputRecord& input) {
  const bool panelOpen = !_modals.empty() || _commandMenu || _textEntryOpen || _helpPanel;
  if (input.kind == InputRecord::kMove || input.kind == InputRecord::kPress) {
    _pointerX = input.x;
    _pointerY = input.y;
  }
  switch (input.kind) {
    case InputRecord::kEnter: _inside = true; break;
    case InputRecord::kLeave: _inside = false; break;
    case InputRecord::kFocus:
      _windowKey = true;
      // Inside a modal panel the Editor is in the middle of a call.
      if (_modals.empty()) WindowBecameMain();
      return;
    case InputRecord::kUnfocus:
      _windowKey = false;
      WindowResignMain();
      return;
    default: break;
  }
  // An open panel takes every key and typed character; the pointer does not
  // reach the scene meanwhile.
  // A typed character follows its key: it belongs where the key went, so
  // the "7" that asked for a panel does not land in it.
  if (input.kind == InputRecord::kKey) _keyToPanel = panelOpen;
  if (panelOpen) {
    // The help panel alone scrolls with the wheel.
    const bool helpOnTop = _modals.empty() && !_commandMenu && !_textEntryOpen;
    if (input.kind == InputRecord::kScroll && helpOnTop) return _HelpPanelTake(input);
    if (input.kind != InputRecord::kKey && input.kind != InputRecord::kText) return;
    if (input.kind == InputRecord::kText && !_keyToPanel) return;
    if (!_modals.empty()) _ModalTake(*_modals.back(), input);
    else if (_commandMenu) _CommandMenuTake(input);
    else if (_textEntryOpen) _TextEntryTake(input);
    else if (input.kind == InputRecord::kKey) _HelpPanelTake(input);
    // A key may have answered the scripts or run a command.
    if (input.kind == InputRecord::kKey) ShowDocumentName();
    return;
  }
  const InputTranslation t = TranslateInput(input, TracksMoves());
  if (t.hideHelp) HideHelp();
  if (t.isMouseDown) _lastMouseEvent = input;
  if (t.hasEvent) _SendEvent(t.event);
  if (t.toCommandBindings) {
    if (OpensCommandMenu(input)) {
      OpenCommandMenu();
    } else if (const EditorAction* action = EditorActionForKey(input)) {
      PerformAction(action->name);
    } else if (_commandHook) {
      _commandHook(input);
    }
  }
  // The title follows what the input did (a move alone changes nothing).
  if (input.kind != InputRecord::kMove) ShowDocumentName();
}

void EditorOpenGLView::_SendTransport(TransportAction action) { _SendEvent(TransportEvent(action)); }

void EditorOpenGLView::_SendEvent(const Event& event) {
  if (_editor) _editor->ProcessEvent(event);
}

void EditorOpenGLView::HideHelp() {
  const bool shown = !_helpPage.empty();
  _showingHelp = false;
  _helpPage.clear();
  _helpLevel = 0;
  RunLoop::Main().Cancel(&_helpLevel);
  if (_hideHelpHook) _hideHelpHook();
  if (shown) _PublishOverlay();
}
