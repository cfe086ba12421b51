/*
 * Runs the windows of hosted units' views on the window thread, while other threads only post
 * requests to it. Open, Show and Close queue their work through Post; MakeWindow then builds a
 * plug-in window or a generic one and enters it in the map behind Windows. While that map has
 * entries, TickAll re-arms itself and lets each window poll, draw and publish its status into the
 * UnitView, where callers read it. The map and the tick flag have no lock, so they must be touched
 * on the window thread alone.
 */
#include "shell/UnitViews.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <map>
#include <vector>

#include "gl/GLRenderer.h"
#include "platform/GLWindow.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "platform/ToolkitWindow.h"
#include "platform/WindowThread.h"
#include "sg/Drawable.h"
#include "shell/GenericView.h"
#include "shell/PluginUi.h"
#include "util/Error.h"
#include "util/Resources.h"

namespace {

constexpr double kTickSeconds = 1.0 / 30.0;

// The run loop's owner tag of every task posted here.
const int kOwner = 0;

// Counts the entries of Windows() apart from the map, so that OpenCount can answer on another
// thread without touching it.
std::atomic<int> gOpen{0};

// NaN equals nothing, itself included; without the second test a control holding NaN would force a
// redraw on each visible tick.
bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// One view's window (window thread).
class ViewWindow : public WindowSink {
public:
  explicit ViewWindow(std::shared_ptr<UnitView> view) : _view(std::move(view)) {}
  ~ViewWindow() override {
    if (_window) _window->SetSink(nullptr);
  }

  // Makes the window and what it shows; false with the reason.
  virtual bool Make(std::string* error) = 0;
  // One tick while the window exists.
  virtual void Tick() = 0;
  virtual UnitView::Kind Kind() const = 0;
  const std::shared_ptr<UnitView>& View() const { return _view; }

  virtual void Show() {
    _window->Raise();
    _Shown();
    _Publish();
  }
  void HandleInput(const InputRecord&) override {}
  void SetFrameSize(const ViewGeometry&) override {}

protected:
  // The close button hides the window: the view stays ready for the next
  // Show. Whether the window is shown afterwards.
  bool _HideWhenClosed() {
    if (_window->ShouldClose()) {
      // Without the clear, the old request would hide the window again on the tick after the next
      // Show.
      _window->ClearCloseRequest();
      _window->Hide();
      _Publish();
    }
    return _window->IsVisible();
  }
  virtual void _Shown() {}
  void _Publish() {
    const ViewGeometry g = _window->Geometry();
    _Publish(_window->IsVisible(), _window->NativeWindow(), int(g.width), int(g.height));
  }
  void _Publish(bool visible, unsigned long nativeWindow, int width, int height) {
    UnitView::Status s;
    s.open = true;
    s.visible = visible;
    s.kind = Kind();
    s.nativeWindow = nativeWindow;
    s.width = width;
    s.height = height;
    s.frames = _frames;
    _view->_SetStatus(s);
  }

  std::shared_ptr<UnitView> _view;
  std::unique_ptr<GLWindow> _window;
  uint64_t _frames = 0;
};

// The generic view drawn with our renderer, on the window thread.
class GenericWindow : public ViewWindow {
public:
  explicit GenericWindow(std::shared_ptr<UnitView> view)
      : ViewWindow(view), _model(view->Spec().title, view->Spec().controls) {}
  ~GenericWindow() override {
    // The renderer's GL objects belong to this window's context, so they are released while it is
    // current and before the base class destroys the window.
    if (_renderer && _window->MakeCurrent()) {
      _renderer = nullptr;
      _window->ReleaseCurrent();
    }
  }

  UnitView::Kind Kind() const override { return UnitView::kGeneric; }

  bool Make(std::string* error) override {
    // The renderer's shaders come from the resources folder.
    if (!HasResourcesDir()) {
      if (error) *error = "no resources folder to draw with";
      return false;
    }
    GLWindow::Options options;
    options.width = int(std::ceil(_model.PreferredWidth()));
    options.height = int(std::ceil(std::min(_model.PreferredHeight(), 900.0)));
    options.title = _view->Spec().title;
    options.focused = true;
    _window = GLWindow::Create(options, error);
    if (!_window) return false;
    _window->SetSink(this);
    _Publish();
    return true;
  }

  void HandleInput(const InputRecord& input) override {
    if (_model.HandleInput(input)) _dirty = true;
  }
  void SetFrameSize(const ViewGeometry& g) override {
    _model.SetSize(g.width, g.height);
    _dirty = true;
  }
  void NeedsDisplay() override { _dirty = true; }

  void Tick() override {
    if (!_HideWhenClosed()) return;
    const std::string theme = Settings::Shared().GetString("theme").value_or("Midnight");
    if (theme != _theme) {
      _theme = theme;
      _dirty = true;
    }
    const UnitControls& controls = _model.Controls();
    // New slots start as NaN, which differs from any ordinary value, so a control counts as
    // changed the first time it is seen.
    _shown.resize(controls.Count(), std::nanf(""));
    for (size_t k = 0; k < controls.Count(); k++) {
      const float v = controls.Get(k);
      if (!SameValue(v, _shown[k])) {
        _shown[k] = v;
        _dirty = true;
      }
    }
    if (_dirty) _Draw();
  }

private:
  void _Shown() override { _dirty = true; }

  void _Draw() {
    const ViewGeometry g = _window->Geometry();
    const double scale = g.backingScale.value_or(1.0);
    const float width = float(g.backingWidth.value_or(g.width)), height = float(g.backingHeight.value_or(g.height));
    // Returning here leaves _dirty set, so a window with no size yet, or no context, is tried
    // again on the next tick.
    if (!(width > 0 && height > 0) || !_window->MakeCurrent()) return;
    if (!_renderer) {
      _renderer = GLRenderer::New(0, 0, width, height);
      // Drawn from the current copies, by the thread that builds them.
      _renderer->sgMultithread = false;
    }
    const GenericViewTheme theme = GenericViewTheme::Named(_theme);
    _renderer->SetSize(width, height);
    _renderer->Clear(theme.background);
    std::shared_ptr<SgDrawable> scene = BuildGenericViewScene(_model, theme, scale);
    _renderer->Draw(scene);
    _window->Finish();
    _window->Present();
    _window->ReleaseCurrent();
    _dirty = false;
    _frames++;
    _Publish();
  }

  GenericViewModel _model;
  std::shared_ptr<GLRenderer> _renderer;
  std::vector<float> _shown;
  std::string _theme;
  bool _dirty = true;
};

// A plug-in's own UI inside our window.
class PluginWindow : public ViewWindow {
public:
  using ViewWindow::ViewWindow;
  ~PluginWindow() override {
    // The UI goes before the window it lives in.
    _ui.reset();
  }

  UnitView::Kind Kind() const override { return UnitView::kPluginUi; }

  bool Make(std::string* error) override {
    GLWindow::Options options;
    options.width = 400;
    options.height = 300;
    options.title = _view->Spec().title;
    // Stays hidden until the UI is embedded and sized; if the UI fails, the window goes without
    // having been shown.
    options.visible = false;
    options.focused = true;
    _window = GLWindow::Create(options, error);
    if (!_window) return false;
    _window->SetSink(this);
    // The resize callback holds this bare pointer, which stays valid because the destructor drops
    // _ui before _window goes.
    GLWindow* window = _window.get();
    _ui = PluginUiHost::Make(_view->Spec(), PluginUiContainer::kX11, _window->NativeWindow(),
                             [window](int width, int height) { window->SetSize(width, height); }, error);
    if (!_ui) return false;
    int width = 0, height = 0;
    _ui->GetSize(&width, &height);
    if (width > 0 && height > 0) _window->SetSize(width, height);
    _window->Raise();
    _Publish();
    return true;
  }

  void SetFrameSize(const ViewGeometry& g) override {
    // The sink is set before the UI exists, so a size can arrive while _ui is still null.
    if (_ui) _ui->Resized(int(g.width), int(g.height));
  }

  void Tick() override {
    if (!_HideWhenClosed() || !_ui) return;
    if (!_ui->Tick()) {
      // The UI asked to be closed: hidden, as the close button does.
      _window->Hide();
    }
    _frames++;
    _Publish();
  }

private:
  std::unique_ptr<PluginUiHost> _ui;
};

// A plug-in's toolkit UI (GTK 3, or wrapped for it) inside a GTK 3 window
// of ours.
class ToolkitPluginWindow : public ViewWindow {
public:
  using ViewWindow::ViewWindow;
  ~ToolkitPluginWindow() override {
    // The UI goes before the window it lives in, hidden first.
    if (_toolkit) {
      _toolkit->Hide();
      ToolkitWindow::Pump();
    }
    _ui.reset();
    _toolkit.reset();
  }

  UnitView::Kind Kind() const override { return UnitView::kPluginUi; }

  bool Make(std::string* error) override {
    _toolkit = ToolkitWindow::Create(_view->Spec().title, error);
    if (!_toolkit) return false;
    ToolkitWindow* window = _toolkit.get();
    _ui = PluginUiHost::Make(_view->Spec(), PluginUiContainer::kGtk3, 0,
                             [window](int width, int height) { window->SetSize(width, height); }, error);
    if (!_ui) return false;
    _toolkit->Add(_ui->Widget());
    int width = 0, height = 0;
    _ui->GetSize(&width, &height);
    if (width > 0 && height > 0) _toolkit->SetSize(width, height);
    Show();
    return true;
  }

  void Show() override {
    _toolkit->Raise();
    ToolkitWindow::Pump();
    _Publish();
  }

  void Tick() override {
    ToolkitWindow::Pump();
    if (_toolkit->ShouldClose()) {
      _toolkit->ClearCloseRequest();
      _toolkit->Hide();
    }
    if (_toolkit->IsVisible() && _ui) {
      if (!_ui->Tick()) _toolkit->Hide();  // the UI asked to be closed
      int width = 0, height = 0;
      _toolkit->GetSize(&width, &height);
      // No sink reports size changes in this class, so the current size is handed to the UI on
      // each visible tick, changed or not.
      _ui->Resized(width, height);
      _frames++;
    }
    _Publish();
  }

private:
  // Hides the base overloads, so the four-argument one is called by its class name. It is not
  // virtual: the base Show would still reach the version that reads _window, which is null here,
  // and so this class has its own Show.
  void _Publish() {
    int width = 0, height = 0;
    _toolkit->GetSize(&width, &height);
    ViewWindow::_Publish(_toolkit->IsVisible(), _toolkit->NativeWindow(), width, height);
  }

  std::unique_ptr<ToolkitWindow> _toolkit;
  std::unique_ptr<PluginUiHost> _ui;
};

// The key is a bare pointer, but each ViewWindow shares ownership of its view, so the address
// cannot be reused while the entry exists. The map is never deleted, so it is still there for the
// exit handler.
std::map<const UnitView*, std::unique_ptr<ViewWindow> >& Windows() {
  static auto* windows = new std::map<const UnitView*, std::unique_ptr<ViewWindow> >;
  return *windows;
}

bool gTicking = false;  // window thread

void TickAll() {
  // The flag means that a TickAll is queued. Cleared first, so that returning on an empty map ends
  // the chain and the next MakeWindow can start it again.
  gTicking = false;
  if (Windows().empty()) return;
  for (auto& [view, window] : Windows()) window->Tick();
  gTicking = true;
  RunLoop::Main().After(&kOwner, kTickSeconds, TickAll);
}

void StartTicking() {
  if (gTicking) return;
  gTicking = true;
  RunLoop::Main().After(&kOwner, 0.0, TickAll);
}

void Closed(const std::shared_ptr<UnitView>& view) {
  UnitView::Status s = view->GetStatus();
  s.open = s.visible = false;
  s.closed = true;
  view->_SetStatus(s);
}

void MakeWindow(const std::shared_ptr<UnitView>& view) {
  if (Windows().count(view.get())) return;
  const std::string& title = view->Spec().title;
  std::unique_ptr<ViewWindow> window;
  std::string error;
  if (!view->Spec().ui.uri.empty()) {
    PluginUiContainer container = PluginUiContainer::kX11;
    // Only the container matters here, and it stays kX11 if the call leaves it alone; a UI that
    // cannot be made shows up as a failing Make.
    PluginUiSupported(view->Spec().ui, nullptr, &container);
    if (container == PluginUiContainer::kGtk3)
      window = std::make_unique<ToolkitPluginWindow>(view);
    else
      window = std::make_unique<PluginWindow>(view);
    if (!window->Make(&error)) {
      Println("the UI of '%' could not be shown (%); its parameters are shown instead", title, error);
      window.reset();
    }
  }
  if (!window) {
    window = std::make_unique<GenericWindow>(view);
    if (!window->Make(&error)) {
      LogError("cannot open a window for '%': %", title, error);
      Closed(view);
      return;
    }
  }
  // Entered only after a successful Make, so ticks, Show and Close never meet a half-made window.
  Windows()[view.get()] = std::move(window);
  gOpen.fetch_add(1);
  StartTicking();
}

void Post(std::function<void()> task) {
  const bool started = !WindowThread::IsClaimed();
  if (!WindowThread::EnsureRunning()) {
    LogError("no window thread: hosted units' views cannot be shown");
    return;
  }
  // A program that ends without Shutdown still closes the windows of a
  // window thread we started, before the libraries go.
  static std::atomic<bool> registered{false};
  // The exchange returns the old value, so the handler is registered once even if two threads get
  // here together.
  if (started && WindowThread::OwnRunning() && !registered.exchange(true)) std::atexit([] { UnitViews::Shutdown(); });
  RunLoop::Main().Post(&kOwner, std::move(task));
}

}  // namespace

namespace UnitViews {

// The returned view may still have its default status, as the posted task fills it in later; the
// captured pointer keeps the view alive even if the caller drops it at once.
std::shared_ptr<UnitView> Open(UnitViewSpec spec) {
  auto view = std::make_shared<UnitView>(std::move(spec));
  Post([view] { MakeWindow(view); });
  return view;
}

void Show(const std::shared_ptr<UnitView>& view) {
  if (!view) return;
  Post([view] {
    auto it = Windows().find(view.get());
    if (it != Windows().end()) it->second->Show();
  });
}

void Close(const std::shared_ptr<UnitView>& view) {
  if (!view) return;
  Post([view] {
    auto it = Windows().find(view.get());
    if (it != Windows().end()) {
      std::unique_ptr<ViewWindow> window = std::move(it->second);
      // Out of the map before it is destroyed, so work done during the teardown, such as the
      // toolkit pump, cannot find a dying window there.
      Windows().erase(it);
      window.reset();
      gOpen.fetch_sub(1);
    }
    // Runs with or without a window, so a view that never got one is marked closed as well.
    Closed(view);
  });
}

const Lv2UiInfo* ChooseUi(const Lv2PluginInfo& plugin) {
  // An X11 UI first: it needs no toolkit of ours.
  const Lv2UiInfo* toolkit = nullptr;
  // With a GTK 3 UI listed first and an X11 UI second, the X11 one is returned; with two GTK 3
  // UIs, the first. The pointer leads into plugin.uis and is good only while that list is.
  for (const Lv2UiInfo& ui : plugin.uis) {
    PluginUiContainer container = PluginUiContainer::kX11;
    if (!PluginUiSupported(ui, nullptr, &container)) continue;
    if (container == PluginUiContainer::kX11) return &ui;
    if (!toolkit) toolkit = &ui;
  }
  return toolkit;
}

void CloseAllNow() {
  // Requests already due run first, so an Open among them becomes a window that the loop below
  // closes; Cancel then drops what is left, the next tick included.
  RunLoop::Main().RunDue();
  RunLoop::Main().Cancel(&kOwner);
  // The cancelled TickAll can no longer clear the flag; left true, it would keep StartTicking from
  // starting a new chain.
  gTicking = false;
  while (!Windows().empty()) {
    auto it = Windows().begin();
    std::unique_ptr<ViewWindow> window = std::move(it->second);
    Windows().erase(it);
    // Taken before the window goes, since the window may hold the last reference and Closed still
    // needs the view.
    std::shared_ptr<UnitView> view = window->View();
    window.reset();
    gOpen.fetch_sub(1);
    Closed(view);
  }
}

int OpenCount() { return gOpen.load(); }

void Shutdown() {
  // Does nothing when the window thread is not our own, or when called on that thread, which
  // cannot wait for its own end.
  if (WindowThread::OwnRunning() && !WindowThread::OnWindowThread()) WindowThread::StopOwn([] { CloseAllNow(); });
}

}  // namespace UnitViews
