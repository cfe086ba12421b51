// Hosted units' views in real windows (run under a virtual X server, driven
// with xdotool as a person would): the generic view of a plug-in without a
// UI of its own and of a kit unit, an LV2 plug-in's own UI inside our
// window, the editor's double-click, a script that shows a view and goes
// on, and windows that go every way a window can go.
//
// With VELBRIN_TEST_PICTURES set, the windows' pictures are written there
// (the gallery's).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "audio/AudioTestUtil.h"
#include "audio/Patch.h"
#include "cocoa/window/WindowTestKit.h"
#include "dsp/SoundMeasure.h"
#include "modular/Editor.h"
#include "platform/Settings.h"
#include "platform/ToolkitWindow.h"
#include "shell/AUNode.h"
#include "shell/GenericView.h"
#include "shell/TestUnits.h"
#include "shell/UnitViews.h"
#include "support/PngWriter.h"
#include "util/Resources.h"

// Last: Xlib's macros.
#include "support/XServer.h"
#include <X11/Xutil.h>
#undef Status
#undef None
#undef Bool

namespace {

using Clock = std::chrono::steady_clock;
using M = GenericViewModel;

const char kOverdrive[] = "David Robillard: MDA Overdrive";
const char kControls[] = "Velbrin Test: Controls";
const char kLimiter[] = "Robin Gareus: x42-dpl - Digital Peak Limiter Mono";
const char kGate[] = "Antanas Bruzas: abGate";

template <typename F>
bool WaitUntil(F condition, double seconds = 60.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string XDo(const std::vector<std::string>& args) {
  ChildResult r = RunProgram("/usr/bin/xdotool", args);
  return r.out;
}

std::string Text(const Array<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Id(unsigned long window) { return std::to_string(window); }
std::string Num(double v) { return std::to_string(int(std::lround(v))); }

// The centre of row k of a generic view, from its top edge (xdotool's y).
double RowY(size_t k) { return M::kTitleHeight + M::kRowHeight * (double(k) + 0.5); }
// The control's ends, for a view of the default width.
constexpr double kTrack0 = M::kPad + M::kNameWidth + M::kGap;
constexpr double kTrack1 = M::kWidth - M::kPad - M::kValueWidth - M::kGap;

// A press, moves and a release along a row.
void Drag(unsigned long window, double x0, double y, double x1) {
  const std::string w = Id(window);
  XDo({"mousemove", "--window", w, Num(x0), Num(y), "mousedown", "1", "sleep", "0.05", "mousemove", "--window", w,
       Num((x0 + x1) / 2), Num(y), "sleep", "0.05", "mousemove", "--window", w, Num(x1), Num(y), "sleep", "0.05",
       "mouseup", "1"});
}

// Repeated clicks come 10 ms apart: a loaded machine cannot stretch them
// past the double-click interval.
void Click(unsigned long window, double x, double y, int repeat = 1) {
  XDo({"mousemove", "--window", Id(window), Num(x), Num(y), "sleep", "0.05", "click", "--repeat",
       std::to_string(repeat), "--delay", "10", "1"});
}

// The window's pixels as they are on the screen, RGBA, rows top first.
std::vector<uint8_t> Grab(unsigned long window, int* width, int* height) {
  std::vector<uint8_t> rgba;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return rgba;
  XWindowAttributes a;
  int x = 0, y = 0;
  ::Window child;
  if (XGetWindowAttributes(d, ::Window(window), &a) &&
      XTranslateCoordinates(d, ::Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    if (XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(a.width), unsigned(a.height), AllPlanes,
                                  ZPixmap)) {
      *width = a.width;
      *height = a.height;
      rgba.reserve(size_t(a.width) * size_t(a.height) * 4);
      for (int row = 0; row < a.height; row++)
        for (int col = 0; col < a.width; col++) {
          unsigned long p = XGetPixel(image, col, row);
          rgba.push_back(uint8_t((p & image->red_mask) >> 16));
          rgba.push_back(uint8_t((p & image->green_mask) >> 8));
          rgba.push_back(uint8_t(p & image->blue_mask));
          rgba.push_back(255);
        }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
  return rgba;
}

// Writes the window's picture into the gallery's folder, when one is set.
void Picture(unsigned long window, const std::string& name) {
  const char* dir = std::getenv("VELBRIN_TEST_PICTURES");
  if (!dir || !*dir) return;
  int w = 0, h = 0;
  std::vector<uint8_t> pixels = Grab(window, &w, &h);
  ASSERT_FALSE(pixels.empty());
  EXPECT_TRUE(test_png::WriteRgba(std::string(dir) + "/" + name + ".png", uint32_t(w), uint32_t(h), pixels));
}

// The pixel at (x, y) from the top left, as 0xRRGGBB.
uint32_t PixelAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
  const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4;
  return uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2];
}

// A patch with one hosted unit fed a sine on every input.
struct Rig {
  explicit Rig(const std::string& name) {
    node = AudioAUNode::New(patch, name, 44100.0);
    patch->AddNode(RefPtr<AudioNode>(node.get()));
    source = RefPtr<SourceNode>(new SourceNode(patch, [](int, long t) {
      return float(0.4 * std::sin(2.0 * M_PI * 220.0 * double(t) / 44100.0));
    }));
    patch->AddNode(RefPtr<AudioNode>(source.get()));
    for (const WeakPtr<AudioInput>& in : node->_inputs) in->Connect(WeakPtr<AudioOutput>(&source->out));
  }
  // The first output over `blocks` blocks of 256 frames.
  std::vector<float> Run(int blocks) {
    std::vector<float> out;
    for (int b = 0; b < blocks; b++) {
      AudioNode::StreamInfo info;
      info.frames = 256;
      info.sampleRate = 44100;
      patch->ProcessPolyphonic(info);
      AudioBlockScope inside;
      const float* p = node->_outputs[0]->GetReadBuffer();
      out.insert(out.end(), p, p + 256);
    }
    return out;
  }
  float Value(size_t k) const { return node->GetParameters()[k].value; }
  UnitView::Status View() const { return node->GetViewStatus(); }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioAUNode> node;
  RefPtr<SourceNode> source;
};

class UnitViewsTest : public testing::Test {
protected:
  void SetUp() override {
    RegisterTestUnits();
    SetResourcesDir(VELBRIN_RESOURCES_DIR);
    AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
    Settings::Shared().SetString("theme", "Midnight");
  }
  void TearDown() override {
    // Every window closes and the window thread ends: nothing is left for
    // the next test, and nothing leaks.
    UnitViews::Shutdown();
    EXPECT_EQ(UnitViews::OpenCount(), 0);
  }
};

// A plug-in without a UI of its own: the generic view with its ports'
// names and ranges; a drag on the drive row sets the parameter, the state
// and the sound; the close button hides the same window; HideView closes it;
// the patch going closes it too.
TEST_F(UnitViewsTest, GenericViewOfAPluginWithoutAUi) {
  Rig rig(kOverdrive);
  ASSERT_TRUE(rig.node->IsValid()) << "mda-lv2 is installed by scripts/deps.sh";
  Array<AudioAUNodeParameter> parameters = rig.node->GetParameters();
  ASSERT_EQ(parameters.size(), 3u);
  const char* names[] = {"Drive", "Muffle", "Output"};
  for (size_t k = 0; k < 3; k++) {
    EXPECT_EQ(parameters[k].name, names[k]);
    EXPECT_EQ(parameters[k].minimum, 0.0f);
    EXPECT_EQ(parameters[k].maximum, 1.0f);
  }
  const Array<char> before = rig.node->GetState();
  const double quiet = Rms(rig.Run(40), 2560, 10240);

  testing::internal::CaptureStdout();
  rig.node->ShowView();
  rig.node->ShowView();  // a second call before the window exists: still one window
  std::string printed = testing::internal::GetCapturedStdout();
  const size_t showing = printed.find("Showing view for AudioAUNode");
  const size_t carbon = printed.find("Error setting up carbon interface.");
  const size_t generic = printed.find("AudioAUNode::_ShowGenericView");
  ASSERT_NE(generic, std::string::npos) << printed;
  EXPECT_LT(showing, carbon);
  EXPECT_LT(carbon, generic);
  EXPECT_EQ(printed.find("Showing view", showing + 1), std::string::npos) << printed;

  ASSERT_TRUE(WaitUntil([&] { return rig.View().visible && rig.View().frames > 0; }));
  const UnitView::Status shown = rig.View();
  EXPECT_EQ(shown.kind, UnitView::kGeneric);
  EXPECT_EQ(shown.width, int(M::kWidth));
  EXPECT_EQ(shown.height, int(M::kTitleHeight + 3 * M::kRowHeight + M::kPad));
  EXPECT_EQ(UnitViews::OpenCount(), 1);
  EXPECT_EQ(XDo({"getwindowname", Id(shown.nativeWindow)}), std::string(kOverdrive) + "\n");

  // Half way along the drive's track.
  Drag(shown.nativeWindow, kTrack0 + 4, RowY(0), (kTrack0 + kTrack1) / 2);
  ASSERT_TRUE(WaitUntil([&] { return rig.Value(0) > 0.4f; })) << rig.Value(0);
  const float drive = rig.Value(0);
  EXPECT_NEAR(drive, 0.5f, 0.02f);
  EXPECT_NE(rig.node->GetState(), before);
  // The sound: what a node set to that drive plays, and not what it played.
  const std::vector<float> driven = rig.Run(40);
  Rig same(kOverdrive);
  ASSERT_TRUE(same.node->SetParameter(parameters[0].id, drive));
  const std::vector<float> expected = same.Run(80);
  const double loud = Rms(driven, 2560, 10240);
  EXPECT_GT(std::fabs(20 * std::log10(loud / quiet)), 1.0) << quiet << " " << loud;
  EXPECT_NEAR(loud, Rms(expected, 10240 + 2560, 20480), loud * 1e-3);

  // The close button hides the window; ShowView shows the same one, the
  // value kept.
  ASSERT_TRUE(x_test::CloseLikeAUser(Id(shown.nativeWindow)));
  ASSERT_TRUE(WaitUntil([&] { return !rig.View().visible; }));
  EXPECT_TRUE(rig.View().open);
  const uint64_t frames = rig.View().frames;
  testing::internal::CaptureStdout();
  rig.node->ShowView();
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Showing view"), std::string::npos) << printed;
  // Shown and drawn again.
  ASSERT_TRUE(WaitUntil([&] { return rig.View().visible && rig.View().frames > frames; }));
  EXPECT_EQ(rig.View().nativeWindow, shown.nativeWindow);
  EXPECT_EQ(rig.Value(0), drive);
  EXPECT_EQ(UnitViews::OpenCount(), 1);
  Picture(shown.nativeWindow, "unit-generic-view-overdrive");

  // The state carries the value to another node.
  Rig restored(kOverdrive);
  restored.node->RestoreState(rig.node->GetState());
  EXPECT_EQ(restored.Value(0), drive);

  // HideView closes it; the next ShowView makes a new one.
  rig.node->HideView();
  ASSERT_TRUE(WaitUntil([&] { return UnitViews::OpenCount() == 0; }));
  EXPECT_TRUE(rig.View().closed);
  rig.node->ShowView();
  ASSERT_TRUE(WaitUntil([&] { return rig.View().visible; }));
  // The patch goes with the window open: the window goes too.
  std::shared_ptr<UnitControls> controls = rig.node->GetControls();
  rig.node = nullptr;
  rig.source = nullptr;
  rig.patch = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return UnitViews::OpenCount() == 0; }));
  // What the views shared outlives them harmlessly.
  EXPECT_EQ(controls->Get(0), drive);
}

// A kit unit: its parameters listed in rows, each kind with its control: a
// switch, a list of choices, a typed value; both themes.
TEST_F(UnitViewsTest, GenericViewOfAKitUnit) {
  Rig rig(kControls);
  ASSERT_TRUE(rig.node->IsValid());
  rig.node->ShowView();
  ASSERT_TRUE(WaitUntil([&] { return rig.View().visible && rig.View().frames > 0; }));
  const unsigned long w = rig.View().nativeWindow;
  const double height = M::kTitleHeight + 4 * M::kRowHeight + M::kPad;
  EXPECT_EQ(rig.View().height, int(height));
  Picture(w, "unit-generic-view");

  // The switch.
  Click(w, kTrack0 + 20, RowY(1));
  ASSERT_TRUE(WaitUntil([&] { return rig.Value(1) == 1.0f; }));
  // The choices: a press opens the list (above the row: it does not fit
  // below), a press on "3" takes it.
  Click(w, kTrack0 + 40, RowY(2));
  const double listTop = (M::kTitleHeight + 2 * M::kRowHeight) - 4 * M::kChoiceHeight;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Click(w, kTrack0 + 40, listTop + 3.5 * M::kChoiceHeight);
  ASSERT_TRUE(WaitUntil([&] { return rig.Value(2) == 3.0f; })) << rig.Value(2);
  // A typed value, with its unit. (Tried again when a loaded machine
  // stretched the double-click past its interval.)
  for (int attempt = 0; attempt < 3 && rig.Value(0) != -6.5f; attempt++) {
    Click(w, M::kWidth - M::kPad - 40, RowY(0), 2);
    XDo({"windowfocus", "--sync", Id(w)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XDo({"type", "--delay", "30", "--", "-6.5 dB"});
    XDo({"key", "Return"});
    WaitUntil([&] { return rig.Value(0) == -6.5f; }, 10.0);
  }
  ASSERT_EQ(rig.Value(0), -6.5f);
  // Mute is on: silence.
  EXPECT_LT(Rms(rig.Run(8), 256, 2048), 1e-6);

  // The other theme: its background colour, at once.
  int width = 0, h = 0;
  std::vector<uint8_t> midnight = Grab(w, &width, &h);
  ASSERT_FALSE(midnight.empty());
  Settings::Shared().SetString("theme", "Daylight");
  const int x = width - 4, y = h - 4;  // a corner: background only
  auto near = [](uint32_t pixel, const Color& c) {
    const float channels[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; i++)
      if (std::abs(int((pixel >> (16 - 8 * i)) & 0xFF) - int(std::lround(channels[i] * 255))) > 1) return false;
    return true;
  };
  EXPECT_TRUE(near(PixelAt(midnight, width, x, y), GenericViewTheme::Named("Midnight").background))
      << std::hex << PixelAt(midnight, width, x, y);
  std::vector<uint8_t> daylight;
  EXPECT_TRUE(WaitUntil([&] {
    daylight = Grab(w, &width, &h);
    return near(PixelAt(daylight, width, x, y), GenericViewTheme::Named("Daylight").background);
  })) << std::hex << PixelAt(daylight, width, x, y);
  Picture(w, "unit-generic-view-daylight");
}

// LV2 plug-ins' own UIs inside our window: an X11 UI in an X11 window, a
// Qt 5 UI wrapped by suil in a GTK 3 window. Our values reach the UI, and
// what it sets reaches the unit; the window manager's close hides it; the
// node going closes it.
TEST_F(UnitViewsTest, PluginUiInsideOurWindow) {
  struct Case {
    const char* name;       // the unit
    const char* parameter;  // set from our side, then seen in the UI
    float value;
    const char* picture;
    const char* package;    // what installs it (scripts/deps.sh)
  };
  const Case cases[] = {
      {kLimiter, "Input Gain", 30.0f, "unit-plugin-ui", "x42-plugins"},
      {kGate, "Threshold", 0.0f, "unit-plugin-ui-toolkit", "abgate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.name);
    ASSERT_TRUE(rig.node->IsValid()) << c.package << " is installed by scripts/deps.sh";
    testing::internal::CaptureStdout();
    rig.node->ShowView();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Showing view for AudioAUNode"), std::string::npos);
    EXPECT_EQ(printed.find("_ShowGenericView"), std::string::npos) << printed;
    ASSERT_TRUE(WaitUntil([&] { return rig.View().visible && rig.View().frames > 3; }));
    EXPECT_EQ(rig.View().kind, UnitView::kPluginUi);
    const unsigned long w = rig.View().nativeWindow;
    EXPECT_EQ(XDo({"getwindowname", Id(w)}), std::string(c.name) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int width = 0, height = 0;
    std::vector<uint8_t> first = Grab(w, &width, &height);
    ASSERT_GT(width, 100);
    ASSERT_GT(height, 50);
    Picture(w, c.picture);

    // Ours to the UI: drawn anew.
    Array<AudioAUNodeParameter> parameters = rig.node->GetParameters();
    int k = -1;
    for (size_t i = 0; i < parameters.size(); i++)
      if (parameters[i].name == c.parameter) k = int(i);
    ASSERT_GE(k, 0);
    ASSERT_TRUE(rig.node->SetParameter(parameters[size_t(k)].id, c.value));
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<uint8_t> now = Grab(w, &width, &height);
      return now.size() == first.size() && now != first;
    }));

    // The UI's to the unit: the wheel over its controls moves one.
    std::vector<float> values;
    for (const AudioAUNodeParameter& p : rig.node->GetParameters()) values.push_back(p.value);
    auto changed = [&] {
      Array<AudioAUNodeParameter> now = rig.node->GetParameters();
      for (size_t i = 0; i < now.size(); i++)
        if (now[i].value != values[i]) return true;
      return false;
    };
    for (int x = 20; x < width && !changed(); x += 30)
      for (int y = 20; y < height && !changed(); y += 30)
        XDo({"mousemove", "--window", Id(w), std::to_string(x), std::to_string(y), "click", "4", "click", "4"});
    EXPECT_TRUE(WaitUntil([&] { return changed(); }, 10.0));

    // Closed by the window manager: hidden, UI and all; shown again as it was.
    ASSERT_TRUE(x_test::CloseLikeAUser(Id(w)));
    ASSERT_TRUE(WaitUntil([&] { return !rig.View().visible; }));
    rig.node->ShowView();
    ASSERT_TRUE(WaitUntil([&] { return rig.View().visible; }));
    EXPECT_EQ(rig.View().nativeWindow, w);
    EXPECT_EQ(rig.View().kind, UnitView::kPluginUi);
    // The node goes with its UI open: the UI and its window go.
    rig.patch = nullptr;
    rig.source = nullptr;
    rig.node = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return UnitViews::OpenCount() == 0; }));
  }

  // Qt's widgets live on the thread that made its application: once that
  // window thread has ended, a Qt UI shows as the generic view instead of
  // ending the process.
  UnitViews::Shutdown();
  Rig rig(kGate);
  testing::internal::CaptureStdout();
  rig.node->ShowView();
  ASSERT_TRUE(WaitUntil([&] { return rig.View().visible && rig.View().frames > 0; }));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rig.View().kind, UnitView::kGeneric);
  EXPECT_NE(printed.find("could not be shown (Qt 5 runs on another thread)"), std::string::npos) << printed;
}

// A host that runs GTK 2 (Ardour does) cannot have GTK 3 beside it: no
// toolkit window is offered there, a Qt UI is not chosen, and nothing of
// GTK 3 is loaded. (In a process of its own, made for the purpose.)
TEST(ToolkitWindowTest, NoneBesideAnotherGtk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL)) _exit(2);
        const Lv2PluginInfo* gate = Lv2Catalog::Get().Find(kGate);
        if (!gate || gate->uis.empty()) _exit(3);
        const bool chosen = UnitViews::ChooseUi(*gate) != nullptr;
        const bool loaded = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
        _exit(ToolkitWindow::Available() || chosen || loaded ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// The editor: a double-click on a hosted unit's node shows its view; the
// value set there is kept by a saved document and by undoing a load.
TEST_F(UnitViewsTest, EditorDoubleClickAndTheDocument) {
  RefPtr<Editor> editor(new Editor(Array<char>(), true));
  editor->InsertPlugin(kControls);
  editor->EvalLua("unitRecord = editor:_Shown().byId[editor:GetNodeIds()[1]]\n"
                  "defaultState = unitRecord.audio:GetState()\n"
                  "editor:_DoubleClick({kind = 'title', id = unitRecord.id})");
  // The window, found as a person would: by its title.
  std::string found;
  ASSERT_TRUE(WaitUntil([&] {
    found = XDo({"search", "--onlyvisible", "--name", std::string("^") + kControls + "$"});
    return !found.empty();
  }));
  const unsigned long w = std::stoul(found);
  Click(w, kTrack0 + 20, RowY(1));  // the mute switch
  std::string error;
  ASSERT_TRUE(WaitUntil([&] {
    bool changed = false;
    editor->Peek("return unitRecord.audio:GetState() ~= defaultState",
                 [&](Lua& lua, int first, int) { changed = lua_toboolean(lua.GetState(), first); });
    return changed;
  }));
  // Saved and loaded: the value is there.
  Array<char> saved = editor->Save();
  RefPtr<Editor> loaded(new Editor(saved, true));
  ASSERT_TRUE(loaded->EvalLuaChecked(
      "local r = editor:_Shown().byId[editor:GetNodeIds()[1]]\n"
      "assert(r.audio:IsValid())\n"
      "mutedState = r.audio:GetState()",
      &error))
      << error;
  std::string mutedState;
  ASSERT_TRUE(editor->Peek("return unitRecord.audio:GetState()", [&](Lua& lua, int first, int) {
    mutedState = Text(lua.CheckBuffer(first));
  }));
  std::string loadedState;
  ASSERT_TRUE(loaded->Peek("return mutedState", [&](Lua& lua, int first, int) { loadedState = Text(lua.CheckBuffer(first)); }));
  EXPECT_EQ(loadedState, mutedState);
  // A patch loaded into the document and the load undone: the unit keeps
  // what the user set.
  ASSERT_TRUE(editor->EvalLuaChecked("editor:LoadSubPatch(editor:Save())\neditor:Undo()", &error)) << error;
  std::string after;
  ASSERT_TRUE(editor->Peek("return unitRecord.audio:GetState()", [&](Lua& lua, int first, int) {
    after = Text(lua.CheckBuffer(first));
  }));
  EXPECT_EQ(after, mutedState);
  loaded = nullptr;
  editor = nullptr;  // the node goes, and its window with it
  ASSERT_TRUE(WaitUntil([&] { return UnitViews::OpenCount() == 0; }));
}

// velbrin-lua: a script shows a view and goes on running while a person
// (here xdotool) uses it.
TEST_F(UnitViewsTest, ScriptShowsAViewAndGoesOn) {
  {
    std::ofstream script("show.lua");
    script << "local patch = NewAudioPatch()\n"
              "local node = NewAudioAUNode(patch, 'Velbrin Test: Controls')\n"
              "local before = node:GetState()\n"
              "node:ShowView()\n"
              "print('shown')\n"
              "io.stdout:flush()\n"
              "local t = os.time()\n"
              "while node:GetState() == before do\n"
              "  if os.time() - t > 30 then error('nothing changed') end\n"
              "end\n"
              "print('changed')\n";
  }
  window_test::Child child;
  // As in the window tests: Xlib's input method leaves two blocks behind.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  ASSERT_TRUE(child.Start({VELBRIN_LUA_PROGRAM, "--test-units", "show.lua"}));
  std::string found;
  ASSERT_TRUE(WaitUntil([&] {
    found = XDo({"search", "--onlyvisible", "--name", std::string("^") + kControls + "$"});
    return !found.empty() || child.Poll();
  }));
  ASSERT_FALSE(found.empty()) << child.Output();
  // Pressed until the script sees the change (the first press may come
  // before the window takes input).
  for (int i = 0; i < 20 && !child.Poll(); i++) {
    Click(std::stoul(found), kTrack0 + 20, RowY(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(child.Wait(nullptr, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.Output();
  EXPECT_NE(child.Output().find("changed"), std::string::npos) << child.Output();
}

}  // namespace
