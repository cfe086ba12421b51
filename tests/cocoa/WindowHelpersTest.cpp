/*
 * Drives ResizeWidget with made-up mouse points and checks the frame it sets and the start and
 * stop notifications it posts. Box stands in for the resized target, Posted records the
 * notifications, and Rig ties both to one handle. Notifications pass through the shared default
 * center, so a Posted also hears handles outside its own Rig.
 */
#include "cocoa/WindowHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

namespace {

struct Box : ResizeWidget::Target {
  ResizeWidget::Rect frame;
  // Tells a frame never set from one set to the same value.
  int sets = 0;
  ResizeWidget::Rect Frame() const override { return frame; }
  void SetFrame(const ResizeWidget::Rect& f) override {
    frame = f;
    ++sets;
  }
};

struct Posted {
  std::vector<std::string> names;
  // Both callbacks hold this object's address, so a Posted must not be copied or moved once built.
  NotificationCenter::Registration start = NotificationCenter::Default().Observe(
      notifications::kResizeStart, [this] { names.push_back("start"); });
  NotificationCenter::Registration stop = NotificationCenter::Default().Observe(
      notifications::kResizeStop, [this] { names.push_back("stop"); });
};

// A handle on a target of the given frame.
struct Rig {
  explicit Rig(ResizeWidget::Rect frame) {
    target->frame = frame;
    handle.SetTarget(target);
  }
  std::shared_ptr<Box> target = std::make_shared<Box>();
  ResizeWidget handle;
  Posted posted;
};

}  // namespace

TEST(ResizeWidget, ADragResizesFromTheSizeAtThePressAndKeepsTheOrigin) {
  Rig rig({{10, 20}, {800, 600}});
  auto& [target, handle, posted] = rig;
  handle.MouseDown({500, 300});
  EXPECT_EQ(posted.names, std::vector<std::string>{"start"});
  // Screen y grows upward: moving down (y smaller) makes the target taller.
  handle.MouseDragged({520, 280});
  EXPECT_EQ(target->frame.size, (ResizeWidget::Size{820, 620}));
  handle.MouseDragged({540, 260});
  // Measured from the press, not the last drag: 800 + (540 - 500) = 840 and 600 + (300 - 260) =
  // 640.
  EXPECT_EQ(target->frame.size, (ResizeWidget::Size{840, 640}));
  EXPECT_EQ(target->frame.origin.x, 10);
  EXPECT_EQ(target->frame.origin.y, 20);
  handle.MouseUp({540, 260});
  EXPECT_EQ(posted.names, (std::vector<std::string>{"start", "stop"}));
  // The next press starts from the new size.
  handle.MouseDown({0, 0});
  handle.MouseDragged({-40, 40});
  EXPECT_EQ(target->frame.size, (ResizeWidget::Size{800, 600}));
  handle.MouseUp({-40, 40});
}

TEST(ResizeWidget, APressWithoutADragOrATargetResizesNothing) {
  Rig rig({{0, 0}, {800, 600}});
  auto& [target, handle, posted] = rig;
  handle.MouseDown({500, 300});
  handle.MouseUp({500, 300});
  EXPECT_EQ(posted.names, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(target->sets, 0);
  EXPECT_EQ(target->frame.size, (ResizeWidget::Size{800, 600}));

  ResizeWidget loose;
  loose.MouseDown({1, 1});
  loose.MouseDragged({100, -100});
  loose.MouseUp({100, -100});
  // The press without a target still posts both, heard here through the shared center.
  EXPECT_EQ(posted.names, (std::vector<std::string>{"start", "stop", "start", "stop"}));
}
