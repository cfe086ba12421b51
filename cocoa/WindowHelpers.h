// Two small helpers of the editor's window: a drag handle that resizes a
// target, and the options of a window without a frame that still takes the
// keyboard.
#pragma once

#include <memory>
#include <string>

#include "platform/GLWindow.h"

// A drag handle: a press, drags and a release with the pointer's position
// in screen coordinates (y growing upward) resize the target from the
// size it had at the press: dx = x - press.x and dy = y - press.y give
// (width + dx, height - dy), so dragging down makes it taller; the target's
// origin stays. The press posts notifications::kResizeStart and the release
// kResizeStop on the default NotificationCenter (the editor view stops
// drawing between them). Window thread.
class ResizeWidget {
public:
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectResizeWidget";

  struct Point {
    double x = 0, y = 0;
  };
  struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Rect {
    Point origin;
    Size size;
  };
  // What the handle resizes.
  class Target {
  public:
    virtual ~Target() = default;
    virtual Rect Frame() const = 0;
    virtual void SetFrame(const Rect& frame) = 0;
  };

  // The target is not owned; null: the drags resize nothing.
  void SetTarget(std::shared_ptr<Target> target) { _target = std::move(target); }
  const std::shared_ptr<Target>& GetTarget() const { return _target; }

  // The handle draws nothing of its own.
  void DrawRect() {}
  void MouseDown(Point screen);
  void MouseDragged(Point screen);
  void MouseUp(Point screen);

private:
  Point _downPoint;
  Size _downSize;  // zero without a target
  std::shared_ptr<Target> _target;
};

// A window without a title bar or frame that nevertheless takes the
// keyboard focus when shown.
class BorderlessWindow {
public:
  static constexpr const char* kClassName = "ComQuillmoreVelbrinEffectBorderlessWindow";

  // The options with the frame taken away (style mask 0) and the focus
  // taken on showing.
  static GLWindow::Options AwakeFromNib(GLWindow::Options options);
  static bool CanBecomeKeyWindow() { return true; }
  // Makes such a window (window thread); null as GLWindow::Create.
  static std::unique_ptr<GLWindow> Create(const GLWindow::Options& options,
                                          std::string* error = nullptr);
};
