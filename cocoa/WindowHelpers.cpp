/*
 * Turns pointer positions into a new target size and forces the options of a frameless window. A
 * press must come before the drags, since each drag adds its whole offset to the size stored at
 * the press, not to the previous drag's result.
 */
#include "cocoa/WindowHelpers.h"

#include "platform/NotificationCenter.h"

void ResizeWidget::MouseDown(Point screen) {
  _downPoint = screen;
  _downSize = _target ? _target->Frame().size : Size();
  NotificationCenter::Default().Post(notifications::kResizeStart);
}

void ResizeWidget::MouseDragged(Point screen) {
  if (!_target) return;
  const double dx = screen.x - _downPoint.x, dy = screen.y - _downPoint.y;
  Rect frame = _target->Frame();
  // A pointer going from y 300 to y 280 gives dy = -20, so a height of 100 becomes 120.
  frame.size = Size{_downSize.width + dx, _downSize.height - dy};
  _target->SetFrame(frame);
}

void ResizeWidget::MouseUp(Point) { NotificationCenter::Default().Post(notifications::kResizeStop); }

GLWindow::Options BorderlessWindow::AwakeFromNib(GLWindow::Options options) {
  options.decorated = false;
  options.focused = CanBecomeKeyWindow();
  return options;
}

std::unique_ptr<GLWindow> BorderlessWindow::Create(const GLWindow::Options& options,
                                                   std::string* error) {
  return GLWindow::Create(AwakeFromNib(options), error);
}
