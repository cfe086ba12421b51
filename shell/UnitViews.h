// The windows that show hosted units' views: the generic view
// (shell/GenericView.h) drawn with our own renderer, or an LV2 plug-in's
// own UI (shell/PluginUi.h) inside a window of ours. Each is a top-level
// window titled with the unit's name.
//
// The node asks for a window (Open), shows it again (Show) and closes it
// (Close) from the editing side; each request is handed to the window
// thread (platform/WindowThread.h; our own is started when no thread has
// the role), where windows are made, polled, drawn and destroyed, so the
// caller never waits for a window. The user's close button only hides a
// window: the next Show shows the same one. A window that cannot be made
// (no display, no OpenGL) is reported once in a line and stays closed; a
// plug-in UI that cannot be made falls back to the generic view.
//
// The views talk to the unit only through its controls (shell/UnitControls.h),
// which they share with the node: a node that goes leaves its views
// nothing to reach but those controls, and they are closed too.
//
// While windows are open, the window thread ticks them about 30 times a
// second: the generic view redraws what changed, a plug-in UI gets its
// idle call and the port events of values that changed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "shell/Lv2Host.h"
#include "shell/UnitControls.h"

// What a view shows.
struct UnitViewSpec {
  std::string title;  // the unit's name
  std::shared_ptr<UnitControls> controls;
  // For a plug-in's own UI (empty ui.uri: the generic view).
  std::string pluginUri;
  Lv2UiInfo ui;
  Array<Lv2PortInfo> ports;
};

// The node's handle on its window; the window thread fills in its status.
class UnitView {
public:
  enum Kind { kGeneric, kPluginUi };
  struct Status {
    bool open = false;     // the window exists
    bool visible = false;  // and is shown
    bool closed = false;   // it was closed (or never could be made)
    Kind kind = kGeneric;  // what it shows
    unsigned long nativeWindow = 0;  // its X11 window
    int width = 0, height = 0;       // in points
    uint64_t frames = 0;             // ticks drawn or idled while shown
  };
  Status GetStatus() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _status;
  }
  const UnitViewSpec& Spec() const { return _spec; }

  // Window thread.
  void _SetStatus(const Status& status) {
    std::lock_guard<std::mutex> lock(_lock);
    _status = status;
  }
  explicit UnitView(UnitViewSpec spec) : _spec(std::move(spec)) {}

private:
  const UnitViewSpec _spec;
  mutable std::mutex _lock;
  Status _status;
};

namespace UnitViews {

// Any thread: a new view window, made on the window thread.
std::shared_ptr<UnitView> Open(UnitViewSpec spec);
// Any thread: shows the view's window again and brings it to the front.
void Show(const std::shared_ptr<UnitView>& view);
// Any thread: destroys the view's window.
void Close(const std::shared_ptr<UnitView>& view);

// The first of a plug-in's UIs that we can show inside a window of ours
// (an X11 UI, else a GTK 3 UI or one that suil wraps for GTK 3), whose
// required features we give; null when none.
const Lv2UiInfo* ChooseUi(const Lv2PluginInfo& plugin);

// Window thread: destroys every view window now (a program before it ends).
void CloseAllNow();
// Any thread: the view windows that exist.
int OpenCount();
// Any thread: ends the window thread that views started (when they did),
// after closing every view window. Programs call it before they end; for
// those that do not, it runs at exit.
void Shutdown();

}  // namespace UnitViews
