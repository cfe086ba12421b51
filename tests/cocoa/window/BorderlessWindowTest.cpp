/*
 * Creates a borderless window hidden, shows it and waits for keyboard focus, then checks that an
 * ordinary window made from the same options, title aside, does have a frame.
 */
#include <gtest/gtest.h>

#include "cocoa/WindowHelpers.h"
#include "cocoa/window/WindowTestKit.h"

using namespace window_test;

TEST(BorderlessWindow, HasNoFrameAndTakesTheKeyboardWhenShown) {
  GLWindow::Options o;
  o.width = 120;
  o.height = 80;
  o.title = "velbrin-borderless-" + std::to_string(getpid());
  o.visible = false;
  std::string error;
  std::unique_ptr<GLWindow> window = BorderlessWindow::Create(o, &error);
  ASSERT_NE(window, nullptr) << error;
  EXPECT_TRUE(BorderlessWindow::CanBecomeKeyWindow());
  EXPECT_FALSE(window->IsDecorated());
  EXPECT_FALSE(window->IsVisible());
  window->Show();
  EXPECT_TRUE(window->IsVisible());
  // Focus comes from the window system some time after Show, so the wait allows up to five
  // seconds.
  EXPECT_TRUE(PumpUntil([&] { return window->HasFocus(); }, std::chrono::milliseconds(5000)));

  // An ordinary window keeps its frame.
  o.title += "-framed";
  std::unique_ptr<GLWindow> framed = GLWindow::Create(o, &error);
  ASSERT_NE(framed, nullptr) << error;
  EXPECT_TRUE(framed->IsDecorated());
}
