// The plug-in's LV2 UI in this process, as a host drives it: the plug-in
// instantiated from the bundle copy holding the editor's fixture scripts,
// the UI through instance access, its window on the virtual X server this
// program runs under, input from xdotool.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cocoa/window/WindowTestKit.h"
#include "modular/EditorTestUtil.h"
#include "shell/GravelwispAU.h"
#include "shell/GravelwispAUView.h"
#include "shell/Lv2Adapter.h"
#include "shell/Lv2Ui.h"
#include "support/HugeFiles.h"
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

// Keeps the GL driver a window loaded (Mesa's *_dri.so) in the process
// until it ends. The window's display unloads it as it closes; the few
// blocks it keeps for the process's life are then reported by the leak
// checker from a module it can no longer name, where the test programs'
// suppression of the driver's own memory cannot reach them.
void KeepGLDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "_dri.so") == 0)
          dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

struct Ui {
  const LV2UI_Descriptor* descriptor = VelbrinLv2UiDescriptor(0);
  LV2UI_Handle handle = nullptr;
  const LV2UI_Show_Interface* show = nullptr;
  const LV2UI_Idle_Interface* idle = nullptr;

  LV2UI_Widget widget = nullptr;
  // The sizes handed to ui:resize.
  std::vector<std::pair<int, int>> resized;

  // With a parent feature when `parent` is given (its value may be 0), and
  // ui:resize when `resize`.
  bool Open(LV2_Handle plugin, std::optional<Window> parent = std::nullopt, bool resize = false) {
    LV2_Feature access = {LV2_INSTANCE_ACCESS_URI, plugin};
    LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};
    LV2_Feature parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parent.value_or(0))};
    LV2UI_Resize resizer = {this, [](LV2UI_Feature_Handle h, int w, int hh) {
                              static_cast<Ui*>(h)->resized.emplace_back(w, hh);
                              return 0;
                            }};
    LV2_Feature resizeFeature = {LV2_UI__resize, &resizer};
    std::vector<const LV2_Feature*> features = {&idleFeature};
    if (plugin) features.push_back(&access);
    if (parent) features.push_back(&parentFeature);
    if (resize) features.push_back(&resizeFeature);
    features.push_back(nullptr);
    handle = descriptor->instantiate(descriptor, kVelbrinLv2Uri, VELBRIN_UI_TEST_BUNDLE, nullptr,
                                     nullptr, &widget, features.data());
    show = static_cast<const LV2UI_Show_Interface*>(
        descriptor->extension_data(LV2_UI__showInterface));
    idle = static_cast<const LV2UI_Idle_Interface*>(
        descriptor->extension_data(LV2_UI__idleInterface));
    return handle != nullptr;
  }
  ~Ui() {
    KeepGLDriversLoaded();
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
    KeepGLDriversLoaded();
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

// A host's window on the test's own connection to the display. The
// connection stays open for the whole program: the virtual X server can
// drop a client that connects just as another one closes (the window layer
// connects at each first window).
struct HostWindow {
  Display* display = Connection();
  Window id = 0;
  HostWindow() {
    if (!display) return;
    id = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1100, 760, 0, 0, 0);
    XStoreName(display, id, "Host");
    XMapWindow(display, id);
    XSync(display, False);
  }
  ~HostWindow() {
    if (id) XDestroyWindow(display, id);
    if (display) XSync(display, False);
  }
  static Display* Connection() {
    static Display* display = XOpenDisplay(nullptr);
    return display;
  }
  Window ParentOf(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
  }
  bool Viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
};

// Inside a host's window (ui:parent): the editor's window is made in it and
// shown at once, its size goes to ui:resize, clicks reach the instance's
// Editor through the idle calls, and show and hide map and unmap it. When
// the host's window goes first, the editor's goes with it: idle then
// reports the UI closed, and neither the drawing nor the cleanup ends the
// process.
TEST_F(Lv2UiWindow, EmbeddedInTheHostsWindow) {
  HostWindow host;
  ASSERT_NE(host.id, 0u);
  Ui ui;
  ASSERT_TRUE(ui.Open(plugin.handle, host.id, true));
  const Window editor = Window(reinterpret_cast<uintptr_t>(ui.widget));
  ASSERT_NE(editor, 0u);
  EXPECT_EQ(host.ParentOf(editor), host.id);
  EXPECT_EQ(ui.resized, (std::vector<std::pair<int, int>>{{1024, 700}}));
  std::vector<Ui*> uis{&ui};
  ASSERT_TRUE(IdleUntil(uis, [&] { return host.Viewable(editor); }));
  EXPECT_EQ(ui.idle->idle(ui.handle), 0);

  const int before = plugin.Presses();
  Click(uis, std::to_string(editor));
  EXPECT_TRUE(IdleUntil(uis, [&] { return plugin.Presses() == before + 1; }));

  EXPECT_EQ(ui.show->hide(ui.handle), 0);
  EXPECT_TRUE(IdleUntil(uis, [&] { return !host.Viewable(editor); }));
  EXPECT_EQ(ui.show->show(ui.handle), 0);
  EXPECT_TRUE(IdleUntil(uis, [&] { return host.Viewable(editor); }));
  EXPECT_EQ(host.ParentOf(editor), host.id);

  // The host's window goes while the editor draws.
  XDestroyWindow(host.display, host.id);
  XSync(host.display, False);
  host.id = 0;
  EXPECT_TRUE(IdleUntil(uis, [&] { return ui.idle->idle(ui.handle) == 1; }));
  EXPECT_EQ(ui.show->show(ui.handle), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // frames that would draw
  EXPECT_EQ(ui.idle->idle(ui.handle), 1);
}

TEST_F(Lv2UiWindow, WithoutAWindowSystemOrInstanceAccessThereIsNoUi) {
  GravelwispAUViewFactory factory;
  EXPECT_EQ(factory.InterfaceVersion(), 1u);
  EXPECT_EQ(factory.Description(), "Gravelwisp Cocoa View");

  // No instance access, or a parent that is not a window: no UI, and no
  // window made.
  {
    Ui ui;
    EXPECT_FALSE(ui.Open(nullptr));
  }
  {
    HostWindow host;
    const Window gone = host.id;
    XDestroyWindow(host.display, host.id);
    XSync(host.display, False);
    host.id = 0;
    Ui ui;
    EXPECT_FALSE(ui.Open(plugin.handle, gone));
  }
  // A parent feature without a window: a window of its own, as without the
  // feature.
  {
    Ui ui;
    ASSERT_TRUE(ui.Open(plugin.handle, Window(0)));
    EXPECT_NE(ui.widget, nullptr);
    ASSERT_EQ(ui.show->show(ui.handle), 0);
    EXPECT_TRUE(IdleUntil({&ui}, [&] { return Windows({&ui}).size() == 1; }));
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

namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The cases that type into the window (a ctest case of their own).
class Lv2UiKeys : public Lv2UiWindow {};

// The fixture's document without its count of ticks, which the update
// thread moves.
std::string Document(Editor& editor) {
  const std::string text = editor_test::Text(editor.Save());
  return text.substr(0, text.rfind("ticks "));
}

}  // namespace

// A replay started in the plug-in's window runs beside the host's loop:
// the idle call that took the last key returns while it runs, as does
// every later one, and the user closing the window, the host hiding the UI
// or cleaning it up (after the instance, too) each end the replay
// (cancelled, its thread joined: it does not run on to its bound) and the
// UI, the document as it was. Asked first about the unsaved changes, the
// user discards them.
TEST_F(Lv2UiKeys, AReplayHoldsNeitherTheHostsIdleNorItsClose) {
  // A replay that runs until it is stopped, with a minute of processor
  // time, far past what any run here takes before it stops the replay; the
  // replay's own editor logs its calls to the trace (the live one, started
  // before, does not).
  const std::string here = std::filesystem::current_path().string();
  std::ofstream(here + "/long.lua") << "editor:Undo()\nwhile true do end\n";
  std::ofstream(here + "/short.lua") << "editor:SetZoom(2, 3)\n";
  const std::string trace = here + "/replay.trace";
  setenv("VELBRIN_FIXTURE_TRACE", trace.c_str(), 1);
  RefPtr<Editor> editor = plugin.component->GetEditor();
  Editor::ReplayLimits limits;
  limits.instructions = uint64_t(1) << 60;
  limits.seconds = 60;
  editor->SetReplayLimits(limits);
  enum End { kClosed, kHidden, kCleanedUp, kInstanceFirst };  // the instance's end last
  for (const End end : {kClosed, kHidden, kCleanedUp, kInstanceFirst}) {
    SCOPED_TRACE(end == kClosed      ? "the user closes the window"
                 : end == kHidden    ? "the host hides the UI"
                 : end == kCleanedUp ? "the host cleans it up"
                                     : "the host ends the instance, then the UI");
    std::filesystem::remove(trace);
    Ui ui;
    ASSERT_TRUE(ui.Open(plugin.handle));
    std::vector<Ui*> uis{&ui};
    ASSERT_EQ(ui.show->show(ui.handle), 0);
    Strings windows;
    ASSERT_TRUE(IdleUntil(uis, [&] { return (windows = Windows(uis)).size() == 1; }));
    XDoTool(uis, {"windowfocus", "--sync", windows[0]});
    editor->DeleteSelection();  // an edit, not saved
    ASSERT_TRUE(editor->HasChanged());

    // Ctrl+T, the transcript's path (in the working folder), Discard: one
    // run of xdotool, whose end a thread of the test notes while the idle
    // calls go on.
    window_test::Child keys;
    ASSERT_TRUE(keys.Start({"xdotool", "key", "ctrl+t", "l", "o", "n", "g", "period", "l", "u", "a",
                            "Return", "Down", "Return"}));
    std::thread waiter([&] {
      waitpid(keys.pid, &keys.status, 0);
      keys.ended = true;
    });
    // Until the replay runs, then a second more.
    Clock::time_point running{};
    const auto limit = Clock::now() + std::chrono::seconds(90);
    while (running == Clock::time_point{} || Clock::now() - running < std::chrono::seconds(1)) {
      if (Clock::now() > limit) break;
      ui.idle->idle(ui.handle);
      if (running == Clock::time_point{} && Slurp(trace).find("Undo()\n") != std::string::npos)
        running = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    ASSERT_NE(running, Clock::time_point{}) << "the replay did not start";
    const std::string before = Document(*editor);
    EXPECT_NE(before.find("DeleteSelection()"), std::string::npos);  // discarded only by a replay
    // The replay runs on: no idle call, the one that took the last key
    // included, waited for its end.
    std::string error;
    EXPECT_FALSE(editor->PlayTranscript(here + "/short.lua", &error));
    EXPECT_EQ(error, "a transcript is replaying already");

    // The end cancels the replay: it takes nothing like the processor time
    // the replay would spend running on to its bound.
    const double spent = test_huge::ProcessSeconds([&] {
      if (end == kClosed) {
        ASSERT_TRUE(x_test::CloseLikeAUser(windows[0]));
        EXPECT_TRUE(IdleUntil({}, [&] { return ui.idle->idle(ui.handle) == 1; }));
        ui.show->hide(ui.handle);
      } else if (end == kHidden) {
        EXPECT_EQ(ui.show->hide(ui.handle), 0);
      } else {
        if (end == kInstanceFirst) {
          plugin.descriptor->cleanup(plugin.handle);
          plugin.handle = nullptr;
        }
        ui.descriptor->cleanup(ui.handle);
        ui.handle = nullptr;
      }
    });
    if (HasFatalFailure()) return;
    EXPECT_LT(spent, limits.seconds / 2) << "the replay ran on to its bound";
    EXPECT_TRUE(Windows({}).empty());
    // Cancelled: the document as it was; its thread gone, the Editor
    // replays again.
    EXPECT_EQ(Document(*editor), before);
    EXPECT_TRUE(editor->PlayTranscript(here + "/short.lua", &error)) << error;
  }
  unsetenv("VELBRIN_FIXTURE_TRACE");
}
