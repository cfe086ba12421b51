// What the editor view needs of the on-screen surface it draws into: an
// OpenGL context it makes current on its drawing thread, a way to present
// a frame, and whether the window can be seen at all. The window layer
// (platform/GLWindow.h) implements it; tests give a stand-in.
//
// MakeCurrent, ReleaseCurrent, SetSwapInterval, Finish and Present run on
// the drawing thread; IsVisible and RefreshRate may be asked on any thread.
#pragma once

#include <optional>
#include <string>

// The view's size: its frame in points and, when the window system tells,
// the same area in backing-store pixels and the backing scale (pixels per
// point).
struct ViewGeometry {
  double width = 0.0, height = 0.0;
  std::optional<double> backingWidth, backingHeight;
  std::optional<double> backingScale;
};

class ViewSurface {
public:
  virtual ~ViewSurface() = default;

  // Whether the window is shown and not minimised.
  virtual bool IsVisible() const = 0;
  // The display's refresh rate in Hz, or 0 when the window system does not
  // say.
  virtual double RefreshRate() const = 0;

  // Makes the context current on the calling thread (doing nothing when it
  // already is); false when that fails.
  virtual bool MakeCurrent() = 0;
  // Leaves the calling thread with no current context.
  virtual void ReleaseCurrent() = 0;
  // Buffer swaps wait for this many display refreshes (current context).
  virtual void SetSwapInterval(int interval) = 0;
  // Waits until every queued OpenGL command has finished.
  virtual void Finish() = 0;
  // Shows the drawn frame (swaps the buffers).
  virtual void Present() = 0;

  // Window thread: names the document shown in the window's title, marked
  // while it has unsaved changes. A surface without a title ignores it.
  virtual void ShowDocumentName(const std::string& name, bool changed) {
    (void)name;
    (void)changed;
  }
};
