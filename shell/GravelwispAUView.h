// The plug-in's editor window for one component instance, and the factory
// a host asks for it.
//
// GravelwispAUViewFactory::UiViewForAudioUnit makes what the window layout
// holds: an on-screen window (platform/GLWindow.h, shown or hidden as
// asked) with an editor view (cocoa/EditorOpenGLView.h) set up in it, then
// attaches the view to the instance's Editor (SetAU). Without a window
// system or an OpenGL context it logs "Unable to load nib for view." and
// gives nothing; it never ends the process. Each request makes a new
// window: two for one instance are two views on the same Editor, and the
// later one holds the Editor's listener.
//
// Threads: everything here runs on the window thread (the host's UI
// thread), which also polls the window's events (GLWindow::WaitEvents).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cocoa/EditorOpenGLView.h"
#include "platform/GLWindow.h"

class GravelwispAU;

class GravelwispAUView {
public:
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectGravelwispAUView";

  // Takes the window; makes the editor view in it and sets it up.
  explicit GravelwispAUView(std::unique_ptr<GLWindow> window);
  // The view goes first (its drawing thread stops), then the window.
  ~GravelwispAUView();
  GravelwispAUView(const GravelwispAUView&) = delete;
  GravelwispAUView& operator=(const GravelwispAUView&) = delete;

  // Shows the instance: the editor view takes the Editor the component
  // gives through its accessor (none for a null instance: empty frames).
  void SetAU(GravelwispAU* au);
  GravelwispAU* GetAU() const { return mAU; }

  GLWindow& Window() { return *_window; }
  EditorOpenGLView& EditorView() { return *_gravelwispView; }

private:
  std::unique_ptr<GLWindow> _window;
  std::unique_ptr<EditorOpenGLView> _gravelwispView;
  GravelwispAU* mAU = nullptr;
};

class GravelwispAUViewFactory {
public:
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectGravelwispAUViewFactory";
  // The window the layout describes.
  static constexpr int kWidth = 1024, kHeight = 700;

  unsigned InterfaceVersion() const { return 1; }
  std::string Description() const { return "Gravelwisp Cocoa View"; }
  // The view for one instance (window thread); the preferred size is not
  // used. visible: show the window at once. parent: a host's X11 window to
  // make the window inside (0: a window of its own). Null when the window
  // cannot be made.
  std::unique_ptr<GravelwispAUView> UiViewForAudioUnit(GravelwispAU* au, int preferredWidth = 0,
                                                       int preferredHeight = 0,
                                                       bool visible = true, uintptr_t parent = 0);
  // Why the last request gave nothing (the window layer's reason).
  const std::string& LastError() const { return _error; }

private:
  std::string _error;
};
