// A host's stand-in for the plug-in's editor, showing it the way LV2 hosts
// show an X11 UI: the plug-in's module loaded from its bundle (no library of
// ours linked), an instance run in blocks, and its UI instantiated with
// instance access and the idle interface and, embedded, the host's own
// window (on a connection of the host's) as ui:parent with ui:resize. The
// UI's idle runs 60 times a second between blocks, as in a host's UI loop.
//
//   velbrin-ui-host BUNDLE TRIAL
//
// TRIAL is one of
//   resize    the host's window and the editor's (as a toolkit's embedding
//             sizes the widget with its window) sized to 32767 x 32767
//             until the editor has drawn frames, then back to 1024 x 700:
//             the editor draws again, and at the large size its drawable
//             stays within 16384 on a side.
//   kill      XKillClient on the embedded editor's window (what xkill
//             does): idle answers 1 (within a minute), the host closes the
//             UI and runs on for five seconds; a new UI in the same window
//             then draws.
//   kill-own  the same with the editor in a window of its own (no parent):
//             idle answers 1, the host hides it and runs on for five
//             seconds; shown again, it draws.
//
// Frames are read from the fixture scripts' trace ($VELBRIN_FIXTURE_TRACE,
// which the bundle's scripts append every call to): each frame the editor
// draws asks the scripts for their scene ("GetDrawable()"), after telling
// them a new size ("Resize(w, h)").
//
// Prints "ui host: passed" and exits 0 when everything held; a failure is
// printed and exits 1. Needs an X display.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/HostTools.h"

namespace {

const char* const kUri = "urn:quillmore:velbrin";
const char* const kUiUri = "urn:quillmore:velbrin#ui";
constexpr uint32_t kBlock = 512;
constexpr int kWidth = 1024, kHeight = 700;
constexpr int kHuge = 32767, kLargestDrawable = 16384;

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::printf("ui host: %s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

void Say(const std::string& what) {
  std::printf("ui host: %s\n", what.c_str());
  std::fflush(stdout);
}

// The plug-in and an instance of it, run in blocks of silence.
struct Plugin {
  host_tools::UridMap urids;
  const LV2_Descriptor* descriptor = nullptr;
  const LV2UI_Descriptor* ui = nullptr;
  LV2_Handle handle = nullptr;
  std::vector<float> audio[4];
  alignas(8) uint8_t events[64];

  explicit Plugin(const std::string& bundle) {
    void* module = dlopen((bundle + "/velbrin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) Fail(std::string("the module does not load: ") + dlerror());
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor"));
    for (uint32_t i = 0; entry && (descriptor = entry(i)); ++i)
      if (std::strcmp(descriptor->URI, kUri) == 0) break;
    for (uint32_t i = 0; uiEntry && (ui = uiEntry(i)); ++i)
      if (std::strcmp(ui->URI, kUiUri) == 0) break;
    if (!descriptor || !ui) Fail("the module has no descriptor for the plug-in or its UI");
    handle = descriptor->instantiate(descriptor, 48000.0, (bundle + "/").c_str(), urids.Features());
    if (!handle) Fail("the plug-in could not be instantiated");
    for (auto& a : audio) a.assign(kBlock, 0.0f);
    LV2_Atom_Sequence empty{{sizeof(LV2_Atom_Sequence_Body), urids.Map(LV2_ATOM__Sequence)}, {0, 0}};
    std::memcpy(events, &empty, sizeof empty);
    for (uint32_t p = 0; p < 4; ++p) descriptor->connect_port(handle, p, audio[p].data());
    descriptor->connect_port(handle, 4, events);
    if (descriptor->activate) descriptor->activate(handle);
  }
  ~Plugin() {
    if (descriptor->deactivate) descriptor->deactivate(handle);
    descriptor->cleanup(handle);
  }
  void Run() { descriptor->run(handle, kBlock); }
};

// One UI of the instance; embedded when a parent is given.
struct Ui {
  Plugin& plugin;
  LV2UI_Handle handle = nullptr;
  Window widget = 0;
  const LV2UI_Idle_Interface* idle = nullptr;
  const LV2UI_Show_Interface* show = nullptr;
  // The features live as long as the UI.
  LV2_Feature access, idleFeature, parentFeature, resizeFeature;
  LV2UI_Resize resize{nullptr, [](LV2UI_Feature_Handle, int, int) { return 0; }};
  std::vector<const LV2_Feature*> features;

  Ui(Plugin& p, Window parent) : plugin(p) {
    access = {LV2_INSTANCE_ACCESS_URI, plugin.handle};
    idleFeature = {LV2_UI__idleInterface, nullptr};
    parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parent)};
    resizeFeature = {LV2_UI__resize, &resize};
    features = {&plugin.urids.mapFeature, &plugin.urids.unmapFeature, &access, &idleFeature};
    if (parent) {
      features.push_back(&parentFeature);
      features.push_back(&resizeFeature);
    }
    features.push_back(nullptr);
    const LV2UI_Descriptor* d = plugin.ui;
    LV2UI_Widget w = nullptr;
    handle = d->instantiate(d, kUri, "", nullptr, nullptr, &w, features.data());
    if (!handle) Fail("the UI could not be instantiated");
    widget = Window(reinterpret_cast<uintptr_t>(w));
    idle = static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
    show = static_cast<const LV2UI_Show_Interface*>(d->extension_data(LV2_UI__showInterface));
    if (!idle || !show || !widget) Fail("the UI has no idle or show interface, or no window");
  }
  ~Ui() { plugin.ui->cleanup(handle); }
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;
  int Idle() { return idle->idle(handle); }
};

// The fixture scripts' trace, read from a place on.
struct Trace {
  std::string path;
  size_t from = 0;

  Trace() {
    const char* p = std::getenv("VELBRIN_FIXTURE_TRACE");
    if (!p || !*p) Fail("VELBRIN_FIXTURE_TRACE names no trace file");
    path = p;
  }
  // Later reads see only what is written from now on.
  void Mark() { from = host_tools::ReadFile(path).size(); }
  std::string Since() const {
    std::string text = host_tools::ReadFile(path);
    return text.size() > from ? text.substr(from) : "";
  }
  // Frames drawn since the mark: the scripts asked for their scene.
  int Frames() const { return Count(Since(), "GetDrawable()\n"); }
  // Frames drawn after the first "Resize(" since the mark, and the size.
  int FramesAfterResize(std::string* size) const {
    const std::string text = Since();
    const size_t at = text.find("Resize(");
    if (at == std::string::npos) return 0;
    *size = text.substr(at, text.find('\n', at) - at);
    return Count(text.substr(at), "GetDrawable()\n");
  }
  static int Count(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++n;
    return n;
  }
};

// The host's UI loop: blocks and the UI's idle, 60 times a second, until
// `done` holds; false when `seconds` passed first. An idle that answers 1
// is handed to `close` when given (and the UI is idled no more), else it
// fails.
bool Loop(Plugin& plugin, Ui* ui, double seconds, const std::function<bool()>& done,
          const std::function<void()>& close = nullptr) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    plugin.Run();
    if (ui && ui->Idle() != 0) {
      if (!close) Fail("the UI's idle asked to close it");
      close();
      ui = nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return true;
}

// The size of the window's first child, the editor's drawable inside the
// window the host was handed; false without one.
bool DrawableSize(Display* display, Window widget, unsigned* width, unsigned* height) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, widget, &root, &parent, &children, &count) || !count) return false;
  const Window child = children[0];
  XFree(children);
  int x, y;
  unsigned border, depth;
  return XGetGeometry(display, child, &root, &x, &y, width, height, &border, &depth) != 0;
}

void Resize(Display* display, Window parent, const Ui& ui, int width, int height) {
  XResizeWindow(display, parent, unsigned(width), unsigned(height));
  XResizeWindow(display, ui.widget, unsigned(width), unsigned(height));
  XSync(display, False);
}

void SizedBeyondWhatOpenGLDraws(Plugin& plugin, Display* display, Window parent, Trace& trace) {
  Ui ui(plugin, parent);
  if (!Loop(plugin, &ui, 60, [&] { return trace.Frames() >= 3; })) Fail("the editor did not draw");
  trace.Mark();
  Resize(display, parent, ui, kHuge, kHuge);
  Say("the host's window and the editor's are 32767 x 32767");
  std::string size;
  if (!Loop(plugin, &ui, 120, [&] { return trace.FramesAfterResize(&size) >= 3; }))
    Fail("the editor drew no frames at the large size");
  Say("frames after " + size);
  unsigned w = 0, h = 0;
  if (!DrawableSize(display, ui.widget, &w, &h)) Fail("the editor's window holds no drawable");
  if (w > unsigned(kLargestDrawable) || h > unsigned(kLargestDrawable))
    Fail("the editor's drawable is " + std::to_string(w) + " x " + std::to_string(h));
  trace.Mark();
  Resize(display, parent, ui, kWidth, kHeight);
  if (!Loop(plugin, &ui, 120, [&] { return trace.FramesAfterResize(&size) >= 5; }))
    Fail("the editor did not draw again at 1024 x 700");
  if (size != "Resize(1024, 700)") Fail("the editor was told " + size);
  Say("the editor draws again after " + size);
}

void KilledEmbedded(Plugin& plugin, Display* display, Window parent, Trace& trace) {
  auto ui = std::make_unique<Ui>(plugin, parent);
  if (!Loop(plugin, ui.get(), 60, [&] { return trace.Frames() >= 3; })) Fail("the editor did not draw");
  XKillClient(display, ui->widget);
  XSync(display, False);
  Say("killed the client of the editor's window");
  // Idle answers 1: the host closes the UI, and runs on.
  Loop(plugin, ui.get(), 60, [&] { return !ui; }, [&] { ui.reset(); });
  if (ui) Fail("the UI's idle did not answer 1 within a minute");
  Loop(plugin, nullptr, 5, [] { return false; });
  Say("the UI is closed; the host ran on for five seconds");
  trace.Mark();
  Ui again(plugin, parent);
  if (!Loop(plugin, &again, 60, [&] { return trace.Frames() >= 3; }))
    Fail("a new editor in the host's window did not draw");
  Say("a new editor in the host's window draws");
}

void KilledOwnWindow(Plugin& plugin, Display* display, Trace& trace) {
  Ui ui(plugin, 0);
  if (ui.show->show(ui.handle) != 0) Fail("the UI did not show");
  if (!Loop(plugin, &ui, 60, [&] { return trace.Frames() >= 3; })) Fail("the editor did not draw");
  XKillClient(display, ui.widget);
  XSync(display, False);
  Say("killed the client of the editor's window");
  bool closed = false;
  Loop(plugin, &ui, 60, [&] { return closed; }, [&] {
    closed = true;
    ui.show->hide(ui.handle);
  });
  if (!closed) Fail("the UI's idle did not answer 1 within a minute");
  Loop(plugin, nullptr, 5, [] { return false; });
  Say("the UI is hidden; the host ran on for five seconds");
  trace.Mark();
  if (ui.show->show(ui.handle) != 0) Fail("the UI did not show again");
  if (!Loop(plugin, &ui, 60, [&] { return trace.Frames() >= 3; })) Fail("the editor shown again did not draw");
  ui.show->hide(ui.handle);
  Say("the editor shown again draws");
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: velbrin-ui-host BUNDLE resize|kill|kill-own\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string trial = argc == 3 ? argv[2] : "";
  if (trial != "resize" && trial != "kill" && trial != "kill-own") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) Fail("no X display");
  Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0,
                                      0, 0);
  XStoreName(display, parent, "Host");
  XMapWindow(display, parent);
  XSync(display, False);
  Trace trace;
  {
    Plugin plugin(argv[1]);
    if (trial == "resize") SizedBeyondWhatOpenGLDraws(plugin, display, parent, trace);
    else if (trial == "kill") KilledEmbedded(plugin, display, parent, trace);
    else KilledOwnWindow(plugin, display, trace);
  }
  XDestroyWindow(display, parent);
  XCloseDisplay(display);
  Say("passed");
  return 0;
}
