// The plug-in's LV2 UI in this process, as a host drives it: the plug-in
// instantiated from the bundle copy holding the editor's fixture scripts,
// the UI through instance access, its window on the virtual X server this
// program runs under, input from xdotool.
#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cocoa/window/WindowTestKit.h"
#include "modular/EditorTestUtil.h"
#include "shell/GravelwispAU.h"
#include "shell/GravelwispAUView.h"
#include "shell/Lv2Adapter.h"
#include "shell/Lv2Ui.h"
#include "support/XServer.h"

using Strings = std::vector<std::string>;

namespace {

struct Plugin {
  const LV2_Descriptor* descriptor = VelbrinLv2Descriptor(0);
  LV2_Handle handle = nullptr;
  GravelwispAU* component = nullptr;
  Plugin() {
    handle = descriptor->instantiate(descriptor, 44100.0, VELBRIN_UI_TEST_BUNDLE, nullptr);
    component = VelbrinLv2Component(handle);
  }
  ~Plugin() {
    if (handle) descriptor->cleanup(handle);
  }
  // The mouse presses the instance's own Editor was given.
  int Presses() {
    int n = 0;
    for (const std::string& c : editor_test::Calls(*component->GetEditor()))
      n += c.find("type=\"MouseDown\"") != std::string::npos;
    return n;
  }
};

struct Ui {
  const LV2UI_Descriptor* descriptor = VelbrinLv2UiDescriptor(0);
  LV2UI_Handle handle = nullptr;
  const LV2UI_Show_Interface* show = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;

  bool Open(LV2_Handle plugin) {
    LV2_Feature access = {LV2_INSTANCE_ACCESS_URI, plugin};
    LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};
    const LV2_Feature* features[] = {&idleFeature, plugin ? &access : nullptr, nullptr};
    LV2UI_Widget widget = nullptr;
    handle = descriptor->instantiate(descriptor, kVelbrinLv2Uri, VELBRIN_UI_TEST_BUNDLE, nullptr,
                                     nullptr, &widget, features);
    show = static_cast<const LV2UI_Show_Interface*>(
        descriptor->extension_data(LV2_UI__showInterface));
    idle = static_cast<const LV2UI_Idle_Interface*>(
        descriptor->extension_data(LV2_UI__idleInterface));
    return handle != nullptr;
  }
  ~Ui() {
    if (handle) descriptor->cleanup(handle);
  }
};

// Runs the UIs' idle calls (the host's UI loop) while `done` is false, at
// most limit; whether it became true.
template <typename F>
bool IdleUntil(const std::vector<Ui*>& uis, F done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (Ui* ui : uis) ui->idle->idle(ui->handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs xdotool while the UIs idle; its output.
std::string XDoTool(const std::vector<Ui*>& uis, Strings args) {
  args.insert(args.begin(), "xdotool");
  window_test::Child child;
  if (!child.Start(args)) return "(xdotool did not start)";
  IdleUntil(uis, [&] { return child.Poll(); });
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
  IdleUntil(uis, [&] { return std::chrono::steady_clock::now() > settle; });
  return child.Output();
}

// The visible editor windows' ids.
Strings Windows(const std::vector<Ui*>& uis) {
  // Titled "Velbrin", or a document's name, " - " and "Velbrin".
  std::string out = XDoTool(uis, {"search", "--onlyvisible", "--name", "(^| - )Velbrin$"});
  Strings ids;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    ids.push_back(out.substr(at, end - at));
  std::sort(ids.begin(), ids.end());
  return ids;
}

void Click(const std::vector<Ui*>& uis, const std::string& window) {
  XDoTool(uis, {"mousemove", "--window", window, "200", "150", "click", "1"});
}

class Lv2UiWindow : public testing::Test {
protected:
  void SetUp() override {
    // The user's settings are this test's own.
    char* cwd = getcwd(nullptr, 0);
    setenv("XDG_CONFIG_HOME", cwd, 1);
    free(cwd);
    ASSERT_NE(plugin.component, nullptr) << "the plug-in did not open from " << VELBRIN_UI_TEST_BUNDLE;
  }
  Plugin plugin;
};

}  // namespace

TEST_F(Lv2UiWindow, TheWindowShowsTheInstancesEditorAndReopensAfterTheUserClosesIt) {
  Ui ui;
  ASSERT_TRUE(ui.Open(plugin.handle));
  ASSERT_NE(ui.show, nullptr);
  ASSERT_NE(ui.idle, nullptr);
  std::vector<Ui*> uis{&ui};
  EXPECT_TRUE(Windows(uis).empty());  // made hidden; shown by show()
  ASSERT_EQ(ui.show->show(ui.handle), 0);
  Strings windows;
  ASSERT_TRUE(IdleUntil(uis, [&] { return (windows = Windows(uis)).size() == 1; }));
  EXPECT_EQ(ui.idle->idle(ui.handle), 0);

  // A click reaches the instance's own Editor.
  const int before = plugin.Presses();
  Click(uis, windows[0]);
  EXPECT_TRUE(IdleUntil(uis, [&] { return plugin.Presses() == before + 1; }));

  // Closed by the user: idle reports it and keeps reporting it; the window
  // is gone.
  ASSERT_TRUE(x_test::CloseLikeAUser(windows[0]));
  EXPECT_TRUE(IdleUntil({}, [&] { return ui.idle->idle(ui.handle) == 1; }));
  EXPECT_EQ(ui.idle->idle(ui.handle), 1);
  EXPECT_TRUE(Windows(uis).empty());
  ui.show->hide(ui.handle);

  // Shown again: a new window on the same Editor.
  ASSERT_EQ(ui.show->show(ui.handle), 0);
  EXPECT_EQ(ui.idle->idle(ui.handle), 0);
  ASSERT_TRUE(IdleUntil(uis, [&] { return (windows = Windows(uis)).size() == 1; }));
  Click(uis, windows[0]);
  EXPECT_TRUE(IdleUntil(uis, [&] { return plugin.Presses() == before + 2; }));

  // Hidden: torn down; a second hide and a show after it are fine.
  EXPECT_EQ(ui.show->hide(ui.handle), 0);
  EXPECT_EQ(ui.show->hide(ui.handle), 0);
  EXPECT_TRUE(Windows(uis).empty());
  EXPECT_EQ(ui.idle->idle(ui.handle), 0);
  ASSERT_EQ(ui.show->show(ui.handle), 0);
  EXPECT_TRUE(IdleUntil(uis, [&] { return Windows(uis).size() == 1; }));
}

TEST_F(Lv2UiWindow, TwoUisOfOneInstanceAreTwoWindowsOnItsEditor) {
  Ui first, second;
  ASSERT_TRUE(first.Open(plugin.handle));
  std::vector<Ui*> uis{&first, &second};
  first.show->show(first.handle);
  Strings one;
  ASSERT_TRUE(IdleUntil({&first}, [&] { return (one = Windows({&first})).size() == 1; }));
  ASSERT_TRUE(second.Open(plugin.handle));
  second.show->show(second.handle);
  Strings both;
  ASSERT_TRUE(IdleUntil(uis, [&] { return (both = Windows(uis)).size() == 2; }));
  const std::string later = both[0] == one[0] ? both[1] : both[0];

  const int before = plugin.Presses();
  Click(uis, one[0]);
  Click(uis, later);
  EXPECT_TRUE(IdleUntil(uis, [&] { return plugin.Presses() == before + 2; }));
  // Closing the earlier window leaves the later one working.
  first.show->hide(first.handle);
  EXPECT_EQ(Windows(uis), Strings{later});
  Click(uis, later);
  EXPECT_TRUE(IdleUntil(uis, [&] { return plugin.Presses() == before + 3; }));
}

TEST_F(Lv2UiWindow, WithoutAWindowSystemOrInstanceAccessThereIsNoUi) {
  GravelwispAUViewFactory factory;
  EXPECT_EQ(factory.InterfaceVersion(), 1u);
  EXPECT_EQ(factory.Description(), "Gravelwisp Cocoa View");

  // No instance access: no UI, and no window made.
  {
    Ui ui;
    EXPECT_FALSE(ui.Open(nullptr));
  }
  // No X display: the factory's message and no UI.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  testing::internal::CaptureStdout();
  {
    Ui ui;
    EXPECT_FALSE(ui.Open(plugin.handle));
  }
  std::string out = testing::internal::GetCapturedStdout();
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_NE(out.find("Unable to load nib for view."), std::string::npos) << out;
  // The instance goes on without it.
  EXPECT_NE(plugin.component->GetEditor().Get(), nullptr);
}
