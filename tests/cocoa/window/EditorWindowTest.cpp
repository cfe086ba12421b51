#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/PanelKit.h"
#include "cocoa/ViewTestKit.h"
#include "cocoa/window/WindowTestKit.h"
#include "gfx/Image.h"
#include "modular/EditorTestUtil.h"
#include "platform/GLWindow.h"
#include "support/Tracee.h"
#include "support/XServer.h"

using namespace window_test;
using Strings = std::vector<std::string>;

namespace {

constexpr int kWidth = 200, kHeight = 150;

struct Fixture {
  std::string title = "velbrin-window-test-" + std::to_string(getpid());
  std::unique_ptr<GLWindow> window;
  RefPtr<Editor> editor;
  std::shared_ptr<view_test::FakeRenderer::Log> log =
      std::make_shared<view_test::FakeRenderer::Log>();
  std::unique_ptr<EditorOpenGLView> view;
  std::string windowId;

  std::atomic<int> framesDrawn{0}, editorFrames{0};

  // The window and its view, over the fake renderer or the OpenGL one.
  bool Open(bool attach = true, bool openGL = false) {
    // OpenGL drawing reads its shaders from the resources before any
    // Editor is made.
    editor_test::UseFixture();
    GLWindow::Options o;
    o.width = kWidth;
    o.height = kHeight;
    o.title = title;
    std::string error;
    window = GLWindow::Create(o, &error);
    if (!window) {
      ADD_FAILURE() << error;
      return false;
    }
    view = std::make_unique<EditorOpenGLView>(
        *window, openGL ? EditorOpenGLView::GLDrawing() : view_test::FakeRenderer::Drawing(log));
    view->SetFrameHook([this](const EditorOpenGLView::FrameInfo& info) {
      ++framesDrawn;
      editorFrames += info.drewEditor;
    });
    view->AwakeFromNib();
    window->SetSink(view.get());
    if (attach) {
      editor = editor_test::NewEditor();
      view->SetEditor(editor);
    }
    PumpFor(std::chrono::milliseconds(200));
    std::string found = XDoTool({"search", "--sync", "--name", title});
    windowId = found.substr(0, found.find('\n'));
    return !windowId.empty();
  }
  ~Fixture() {
    if (window) window->SetSink(nullptr);
    view.reset();
    window.reset();
  }
  // The events the scripts got, moves left out.
  Strings Events() {
    Strings out;
    for (const std::string& c : editor_test::Calls(*editor))
      if (c.rfind("ProcessEvent(", 0) == 0 && c.find("type=\"MouseMove\"") == std::string::npos)
        out.push_back(c);
    return out;
  }
};

}  // namespace

TEST(EditorWindow, InputFromTheWindowSystemReachesTheScripts) {
  Fixture f;
  ASSERT_TRUE(f.Open());
  Strings commands;
  f.view->SetCommandHook([&](const InputRecord& r) {
    if (r.character) commands.push_back(std::to_string(r.modifiers) + ":" + char(r.character));
  });
  const std::string& w = f.windowId;
  XDoTool({"windowfocus", "--sync", w});
  const uint64_t framesBefore = f.view->Link().Frames();
  auto at = [&](int x, int y) { return Strings{"mousemove", "--window", w, std::to_string(x), std::to_string(y)}; };
  auto join = [](std::initializer_list<Strings> parts) {
    Strings all;
    for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Window points are y down from the top; the view's y grows upward from
  // the bottom (150 high). Presses are far enough apart not to count as
  // one another's second click.
  const std::vector<Strings> steps = {
      join({at(50, 40), {"click", "1"}}),
      join({at(20, 20), {"click", "--repeat", "2", "--delay", "80", "1"}}),
      join({at(100, 40), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}}),
      join({at(120, 40), {"keydown", "shift", "keydown", "super", "mousedown", "1"}, at(130, 50),
            {"mouseup", "1", "keyup", "super", "keyup", "shift"}}),
      join({at(150, 40), {"keydown", "alt", "mousedown", "1"}, at(160, 60),
            {"mouseup", "1", "keyup", "alt"}}),
      {"click", "5", "click", "5", "click", "5", "click", "4"},
      {"key", "7", "alt+7", "a", "KP_7", "space", "r", "Home", "Escape", "ctrl+r"},
  };
  const size_t mark = f.Events().size();
  bool moved = false;
  for (const Strings& s : steps) {
    XDoTool(s);
    for (const std::string& c : editor_test::Calls(*f.editor))
      moved = moved || c.find("type=\"MouseMove\"") != std::string::npos;
  }
  Strings events = f.Events();
  events.erase(events.begin(), events.begin() + long(mark));
  const std::string down = "ProcessEvent({button=\"Left\",", up = down;
  const Strings expected = {
      down + "modifiers={},position=Vec2(50, 110),type=\"MouseDown\"})",
      up + "modifiers={},position=Vec2(50, 110),type=\"MouseUp\"})",
      down + "modifiers={},position=Vec2(20, 130),type=\"MouseDown\"})",
      up + "modifiers={},position=Vec2(20, 130),type=\"MouseUp\"})",
      down + "doubleClick=true,modifiers={},position=Vec2(20, 130),type=\"MouseDown\"})",
      up + "modifiers={},position=Vec2(20, 130),type=\"MouseUp\"})",
      // Control-click: the right button down, the left one up.
      "ProcessEvent({button=\"Right\",modifiers={},position=Vec2(100, 110),type=\"MouseDown\"})",
      up + "modifiers={},position=Vec2(100, 110),type=\"MouseUp\"})",
      down + "modifiers={Command=true,Shift=true},position=Vec2(120, 110),type=\"MouseDown\"})",
      down + "modifiers={Command=true,Shift=true},position=Vec2(130, 100),type=\"MouseDrag\"})",
      up + "modifiers={},position=Vec2(130, 100),type=\"MouseUp\"})",
      down + "modifiers={},position=Vec2(150, 110),type=\"MouseDown\"})",
      down + "modifiers={},position=Vec2(160, 90),type=\"MouseDrag\"})",
      up + "modifiers={},position=Vec2(160, 90),type=\"MouseUp\"})",
      "ProcessEvent({modifiers={},position=Vec2(0, 0),type=\"MouseWheel\",wheelRotation=-1})",
      "ProcessEvent({modifiers={},position=Vec2(0, 0),type=\"MouseWheel\",wheelRotation=-1})",
      "ProcessEvent({modifiers={},position=Vec2(0, 0),type=\"MouseWheel\",wheelRotation=-1})",
      "ProcessEvent({modifiers={},position=Vec2(0, 0),type=\"MouseWheel\",wheelRotation=1})",
      "ProcessEvent({key=55,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=55,modifiers={Alt=true},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=55,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=32,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=114,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=13,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
      "ProcessEvent({key=27,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
  };
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(moved);  // focused and inside: moves are tracked
  // Letters and Control-R are left to the command bindings.
  EXPECT_EQ(commands, (Strings{"0:a", "2:r"}));
  // Frames kept coming while the events arrived.
  EXPECT_GT(f.view->Link().Frames(), framesBefore + 20);
}

TEST(EditorWindow, DrawingModesSwitchWhileFramesComeAndNoEditorDrawsNothing) {
  Fixture f;
  ASSERT_TRUE(f.Open(false, true));
  // No Editor attached: frames are presented, nothing is drawn.
  const int start = f.framesDrawn;
  EXPECT_TRUE(PumpUntil([&] { return f.framesDrawn > start + 5; }));
  EXPECT_EQ(f.editorFrames, 0);

  f.editor = editor_test::NewEditor();
  f.view->SetEditor(f.editor);
  auto countSince = [&](size_t mark, const std::string& prefix) {
    Strings calls = editor_test::Calls(*f.editor);
    int n = 0;
    for (size_t i = mark; i < calls.size(); ++i) n += calls[i].rfind(prefix, 0) == 0;
    return n;
  };
  MenuItem item;
  item.state = MenuItem::kOn;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool multithreaded = round % 2 == 0;
    const char* drawnBy = multithreaded ? "GetDrawable()" : "Draw(";
    const char* other = multithreaded ? "Draw(" : "GetDrawable()";
    EXPECT_EQ(f.view->DrawsMultithreaded(), multithreaded);
    // Once a frame begun before the switch is over, every frame goes the
    // mode's way: the scene fetched and drawn outside the Editor, or the
    // scripts drawing.
    int frames = f.editorFrames;
    EXPECT_TRUE(PumpUntil([&] { return f.editorFrames > frames + 1; }));
    const size_t mark = editor_test::Calls(*f.editor).size();
    frames = f.editorFrames;
    EXPECT_TRUE(PumpUntil([&] { return countSince(mark, drawnBy) >= 3; }));
    EXPECT_EQ(countSince(mark, other), 0);
    EXPECT_GE(f.editorFrames, frames + 2);  // the third may still be under way
    f.view->SgMultithread(item);
  }
}

namespace {

bool FileContains(const std::string& path, const std::string& text) {
  return editor_test::ReadAll(path).find(text) != std::string::npos;
}

bool DirectoryEmpty(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec);
}

}  // namespace

TEST(EditorWindow, ASignalEndsTheEditorProgramCleanly) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "term"}, {SIGINT, "int"}, {SIGHUP, "hup"}};
  for (auto [signal, name] : signals) {
    SCOPED_TRACE(name);
    const std::string trace = std::filesystem::absolute(std::string("trace-") + name).string();
    const std::string logs = std::filesystem::absolute(std::string("logs-") + name).string();
    std::filesystem::create_directory(logs);
    setenv("VELBRIN_FIXTURE_TRACE", trace.c_str(), 1);
    Child child;
    ASSERT_TRUE(child.Start({VELBRIN_EDITOR_PROGRAM, "--resources", VELBRIN_EDITOR_FIXTURE_DIR,
                             "--log-dir", logs, "--size", "160x120", "--title", name}));
    unsetenv("VELBRIN_FIXTURE_TRACE");
    // Running: the transcript is there and the view has told the scripts
    // its size.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FileContains(trace, "Resize(160, 120)") && std::chrono::steady_clock::now() < end &&
           !child.Poll())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(FileContains(trace, "Resize(160, 120)"));
    EXPECT_FALSE(DirectoryEmpty(logs));
    kill(child.pid, signal);
    ASSERT_TRUE(child.Wait(nullptr));
    // Torn down, then ended by the signal, as the shell expects.
    EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal) << child.status;
    std::string log = editor_test::ReadAll(trace);
    EXPECT_EQ(log.substr(log.size() - 8), "Close()\n");
    EXPECT_TRUE(DirectoryEmpty(logs));  // the transcript went with the Editor
  }
}

namespace {

// A display whose server takes every connection and never answers, as a
// stale forwarded display or a stopped server does: display N's abstract
// local socket (":N", where a client looks first; no file is made) or its
// TCP port on the loopback address ("127.0.0.1:N", port 6000 + N), N the
// first free from 500 on. What a client sends is read and dropped; the
// connections stay open until Release.
class SilentDisplay {
public:
  enum Kind { kLocal, kTcp };

  explicit SilentDisplay(Kind kind) {
    for (int n = 500; n < 1000 && display.empty(); ++n) {
      const int fd = socket(kind == kLocal ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      bool bound;
      if (kind == kLocal) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address),
                     socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
      } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(6000 + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      }
      if (bound && listen(fd, 8) == 0) {
        _listener = fd;
        display = (kind == kLocal ? ":" : "127.0.0.1:") + std::to_string(n);
      } else {
        close(fd);
      }
    }
  }
  ~SilentDisplay() { Release(); }
  SilentDisplay(const SilentDisplay&) = delete;
  SilentDisplay& operator=(const SilentDisplay&) = delete;

  // Waits until a client has connected and sent the start of its
  // connection setup (it then waits for the server's answer), for `limit`
  // at most, or until `gone` says it never will.
  bool TakeClient(const std::function<bool()>& gone, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && !gone()) {
      pollfd p{_client >= 0 ? _client : _listener, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (_client < 0) {
        _client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      char bytes[256];
      if (read(_client, bytes, sizeof bytes) > 0) return true;
      close(_client);  // a client that left at once: the next one
      _client = -1;
    }
    return false;
  }
  // Closes the connections and the socket: a client still waiting sees the
  // server gone.
  void Release() {
    for (int* fd : {&_client, &_listener}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  std::string display;  // empty when no display number was free

private:
  int _listener = -1, _client = -1;
};

}  // namespace

// Until its window takes input velbrin-editor has nothing to save: an
// ending signal ends it at once, by the signal, also while it waits for a
// display's server that never answers (the open of the display), with its
// transcript removed and nothing printed (Xlib says nothing as it dies).
// The verdict is whether it ended before the test let the server go; the
// server that answers (the test's own display) is met at any point of the
// start, the window up or not yet, and ends it as cleanly.
TEST(EditorWindow, AnEndingSignalEndsTheEditorProgramAtOnceWhileItStarts) {
  const char* resources = getenv("VELBRIN_RESOURCES");
  ASSERT_NE(resources, nullptr);
  const char* own = getenv("DISPLAY");
  ASSERT_NE(own, nullptr);
  const std::string ownDisplay = own;
  struct Case {
    const char* what;
    int kind;  // a SilentDisplay::Kind, or -1 for the test's own display
    int signal;
  } cases[] = {
      {"a silent local display, SIGINT", SilentDisplay::kLocal, SIGINT},
      {"a silent local display, SIGTERM", SilentDisplay::kLocal, SIGTERM},
      {"a silent local display, SIGHUP", SilentDisplay::kLocal, SIGHUP},
      {"a silent TCP display, SIGINT", SilentDisplay::kTcp, SIGINT},
      {"a silent TCP display, SIGTERM", SilentDisplay::kTcp, SIGTERM},
      {"a silent TCP display, SIGHUP", SilentDisplay::kTcp, SIGHUP},
      {"the test's own display, SIGINT", -1, SIGINT},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string logs = std::filesystem::absolute("start-logs-" + std::to_string(++number)).string();
    std::filesystem::create_directory(logs);
    std::optional<SilentDisplay> server;
    if (c.kind >= 0) {
      server.emplace(SilentDisplay::Kind(c.kind));
      ASSERT_FALSE(server->display.empty()) << "no display number from 500 to 999 is free";
    }
    Child child;
    setenv("DISPLAY", server ? server->display.c_str() : ownDisplay.c_str(), 1);
    const bool started = child.Start({VELBRIN_EDITOR_PROGRAM, "--resources", resources, "--log-dir", logs,
                                      "--size", "160x120", "--title", c.what}, true);
    setenv("DISPLAY", ownDisplay.c_str(), 1);
    ASSERT_TRUE(started);
    if (server) {
      ASSERT_TRUE(server->TakeClient([&] { return child.Poll(); }, std::chrono::seconds(60)))
          << child.Output();
    } else {
      // The scripts are loaded (the transcript is made) and the window is
      // being made, or is up.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (DirectoryEmpty(logs) && !child.Poll() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_FALSE(DirectoryEmpty(logs)) << child.Output();
    }
    kill(child.pid, c.signal);
    // A cap far beyond the moment the end takes, as a safety net.
    const bool endedFirst = child.Wait(nullptr, std::chrono::seconds(30));
    if (server) server->Release();
    ASSERT_TRUE(endedFirst || child.Wait(nullptr, std::chrono::seconds(60)));
    EXPECT_TRUE(endedFirst) << "still running when the server went";
    EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == c.signal) << child.status;
    EXPECT_EQ(child.Output(), "");
    EXPECT_TRUE(DirectoryEmpty(logs));  // the transcript is gone
  }
}

namespace {

// velbrin-editor over the product's editor scripts, in a window of its own.
struct EditorProgram {
  Child child;
  std::string logs, windowId;

  std::string title;

  bool Start(const std::string& name, const Strings& more = {}) {
    logs = std::filesystem::absolute("logs-" + name).string();
    std::filesystem::create_directory(logs);
    title = "velbrin-close-" + name + "-" + std::to_string(getpid());
    const char* resources = getenv("VELBRIN_RESOURCES");
    Strings args{VELBRIN_EDITOR_PROGRAM, "--resources", resources ? resources : "", "--log-dir", logs,
                 "--size", "320x240", "--title", title};
    args.insert(args.end(), more.begin(), more.end());
    if (!resources || !child.Start(args)) return false;
    std::string found = XDoTool({"search", "--sync", "--name", title});
    windowId = found.substr(0, found.find('\n'));
    // The view has given the scripts its size: events reach them now.
    return !windowId.empty() && TranscriptHas("editor:Resize(320, 240)");
  }
  // Waits (up to 20 s) for the transcript to hold the text.
  bool TranscriptHas(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !child.Poll()) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(logs, ec))
        if (FileContains(entry.path().string(), text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // How often the program has said it asks before closing.
  size_t Questions() const {
    const std::string out = child.Output(), line = "the patch has unsaved changes";
    size_t n = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  }
  bool WaitForQuestions(size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Questions() < n && std::chrono::steady_clock::now() < end && !child.Poll())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Questions() >= n;
  }
  bool EndedCleanly() {
    return child.Wait(nullptr) && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
  }
  // Torn down as cleanly, then ended by the signal.
  bool EndedBy(int signal) {
    return child.Wait(nullptr) && WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal &&
           DirectoryEmpty(logs);
  }
};

}  // namespace

// Closing velbrin-editor's window as a user does: with no changes it ends at
// once; with an edit since the last save it asks first (save, discard,
// cancel), and Escape keeps the window and its patch.
TEST(EditorWindow, ClosingTheEditorProgramWithUnsavedChangesAsksFirst) {
  {
    EditorProgram p;
    ASSERT_TRUE(p.Start("clean"));
    ASSERT_TRUE(x_test::CloseLikeAUser(p.windowId));
    EXPECT_TRUE(p.EndedCleanly());
    EXPECT_EQ(p.Questions(), 0u);
  }
  EditorProgram p;
  ASSERT_TRUE(p.Start("edited"));
  XDoTool({"windowfocus", "--sync", p.windowId});
  XDoTool({"key", "1"});  // adds an oscillator
  ASSERT_TRUE(p.TranscriptHas("event.key = 49"));
  ASSERT_TRUE(x_test::CloseLikeAUser(p.windowId));
  ASSERT_TRUE(p.WaitForQuestions(1));
  XDoTool({"key", "Escape"});
  // Still there: a second close asks again; Discard ends it.
  ASSERT_TRUE(x_test::CloseLikeAUser(p.windowId));
  ASSERT_TRUE(p.WaitForQuestions(2));
  EXPECT_FALSE(p.child.Poll());
  XDoTool({"key", "Down", "Return"});
  EXPECT_TRUE(p.EndedCleanly());
  EXPECT_TRUE(DirectoryEmpty(p.logs));
}

// The file velbrin-editor opens names the document in the window's title,
// unmarked until an edit.
TEST(EditorWindow, TheEditorProgramNamesTheFileItOpens) {
  const std::filesystem::path file = std::filesystem::absolute("opened song.velbrin");
  std::filesystem::copy_file(std::string(getenv("VELBRIN_RESOURCES")) + "/chord.velbrin", file,
                             std::filesystem::copy_options::overwrite_existing);
  EditorProgram p;
  ASSERT_TRUE(p.Start("opened", {"--state", file.string()}));
  auto name = [&] {
    const std::string out = XDoTool({"getwindowname", p.windowId});
    return out.substr(0, out.find('\n'));
  };
  EXPECT_EQ(name(), "opened song.velbrin - " + p.title);
  XDoTool({"windowfocus", "--sync", p.windowId});
  XDoTool({"key", "1"});  // adds an oscillator
  ASSERT_TRUE(p.TranscriptHas("event.key = 49"));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (name() != "*opened song.velbrin - " + p.title && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(name(), "*opened song.velbrin - " + p.title);
  kill(p.child.pid, SIGTERM);
  EXPECT_TRUE(p.EndedBy(SIGTERM));
}

// velbrin-editor started on a patch its scripts refuse says why on standard
// error, without a stack trace, and in its window (the report drawn over
// the empty document, where a patch it takes shows none).
TEST(EditorWindow, TheEditorProgramSaysWhyItDoesNotTakeAPatch) {
  std::ofstream("newer.velbrin") << "velbrin-patch 2\nnode 1 \"Osc\" 100 100 \"Osc\"\n";
  std::ofstream("empty.velbrin") << "velbrin-patch 1\n";
  // The report's orange ink: how many pixels of the window's picture show
  // it (the editor's own colours are cool).
  auto reported = [](const std::string& name, std::string* output) {
    const std::string shot = std::filesystem::absolute(name + ".png").string();
    const std::string logs = std::filesystem::absolute("logs-" + name).string();
    std::filesystem::create_directory(logs);
    const char* resources = getenv("VELBRIN_RESOURCES");
    // Mesa's software driver loses blocks of its own as the window's
    // context ends: no leak check for the drawing child (as for the
    // screenshot's).
    const char* sanitizer = getenv("ASAN_OPTIONS");
    const std::string saved = sanitizer ? sanitizer : "";
    if (sanitizer) setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
    Child child;
    const bool started =
        resources && child.Start({VELBRIN_EDITOR_PROGRAM, "--resources", resources, "--log-dir", logs,
                                  "--size", "640x360", "--state", name + ".velbrin", "--screenshot", shot,
                                  "--frames", "5"},
                                 true);
    if (sanitizer) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    if (!started || !child.Wait(nullptr, std::chrono::milliseconds(60000)) || !WIFEXITED(child.status) ||
        WEXITSTATUS(child.status) != 0) {
      ADD_FAILURE() << name << ": " << child.Output();
      return -1;
    }
    *output = child.Output();
    Image image(shot);
    int ink = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        const Color c = image.GetColor(x, y);
        ink += c.r > 0.4f && c.r - c.b > 0.25f && c.g > c.b;
      }
    return ink;
  };
  std::string output;
  EXPECT_GT(reported("newer", &output), 200);
  EXPECT_NE(output.find("velbrin-editor: the scripts did not take newer.velbrin: cannot load the patch: "
                        "the patch is format version 2; this Velbrin reads version 1 and older; "
                        "starting empty\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("stack trace"), std::string::npos) << output;
  EXPECT_EQ(reported("empty", &output), 0);
  EXPECT_EQ(output.find("did not take"), std::string::npos) << output;
}

namespace {

// velbrin-editor taking a screenshot after three frames, its transcript in
// a folder of its own ("logs-" and the name), the command `before` first
// and the arguments `more` after.
Strings ScreenshotArguments(const std::string& name, const std::string& shot, const Strings& before = {},
                            const Strings& more = {}) {
  namespace fs = std::filesystem;
  const char* resources = getenv("VELBRIN_RESOURCES");
  const std::string logs = fs::absolute("logs-" + name).string();
  fs::create_directory(logs);
  Strings args = before;
  Strings editor = {VELBRIN_EDITOR_PROGRAM, "--resources", resources ? resources : "", "--log-dir", logs,
                    "--size", "320x240", "--screenshot", shot, "--frames", "3"};
  args.insert(args.end(), editor.begin(), editor.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The programs started while it lives run without the leak check: Mesa's
// software driver loses blocks of its own as the window's context ends.
class NoLeakCheckForTheDrawingChild {
public:
  NoLeakCheckForTheDrawingChild() {
    if (sanitizer_) setenv("ASAN_OPTIONS", (saved_ + ":detect_leaks=0").c_str(), 1);
  }
  ~NoLeakCheckForTheDrawingChild() {
    if (sanitizer_) setenv("ASAN_OPTIONS", saved_.c_str(), 1);
  }

private:
  const char* sanitizer_ = getenv("ASAN_OPTIONS");
  const std::string saved_ = sanitizer_ ? sanitizer_ : "";
};

// No temporary of the screenshot's is left in the working folder.
void ExpectNoTemporaryLeft() {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    EXPECT_NE(entry.path().filename().string().rfind(".velbrin-", 0), 0u) << entry.path();
}

}  // namespace

// velbrin-editor's screenshot is written as the programs write their
// outputs: once the window is gone, into a named pipe whose reader comes a
// moment later; a screenshot that cannot be written says why. Under a
// file-size limit its transcript does not fit in, the editor warns once
// and goes on without it.
TEST(EditorWindow, TheEditorProgramsScreenshotIsWrittenAsOutputsAre) {
  namespace fs = std::filesystem;
  ASSERT_NE(getenv("VELBRIN_RESOURCES"), nullptr);
  NoLeakCheckForTheDrawingChild noLeakCheck;
  auto start = [&](Child& child, const std::string& name, const std::string& shot,
                   const Strings& before = {}, const Strings& more = {}) {
    return child.Start(ScreenshotArguments(name, shot, before, more), true);
  };
  auto isPng = [](const std::string& bytes) { return bytes.rfind("\x89PNG\r\n", 0) == 0; };

  // A reader that comes half a second after the window is gone.
  {
    ASSERT_EQ(mkfifo("later.fifo", 0600), 0);
    Child child;
    ASSERT_TRUE(start(child, "later", "later.fifo"));
    std::string got;
    std::atomic<bool> stop{false}, read{false};
    std::thread reader([&] {
      // The window is gone once the editor's transcript, made as it
      // opened, is removed.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (const bool empty : {false, true})
        while (DirectoryEmpty("logs-later") != empty && !stop && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      got = editor_test::ReadAll("later.fifo");
      read = true;
    });
    const bool ended = child.Wait(nullptr, std::chrono::milliseconds(60000));
    stop = true;
    // The reader's open waits for a writer. When none comes (the program
    // did not wait for its reader, or did not end), the test stands in for
    // one after ten seconds, so that the reader ends.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read) {
      if (std::chrono::steady_clock::now() > end) {
        const int writer = open("later.fifo", O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.Output();
    EXPECT_TRUE(isPng(got)) << got.size();
  }
  // A folder that is not there.
  {
    Child child;
    ASSERT_TRUE(start(child, "nowhere", "nowhere/shot.png"));
    ASSERT_TRUE(child.Wait(nullptr, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1) << child.Output();
    EXPECT_NE(child.Output().find("velbrin-editor: cannot write the screenshot nowhere/shot.png: "
                                  "No such file or directory"),
              std::string::npos)
        << child.Output();
  }
  // A patch whose transcript is larger than the file-size limit.
  {
    std::ofstream big("big.velbrin");
    big << "velbrin-patch 1\nview 1 0 0\n";
    for (int i = 1; i < 2000; ++i)
      big << "node " << i << " \"Osc\" " << (i % 50) * 30 << " " << (i / 50) * 30 << " \"Osc\"\n"
          << "value " << i << " \"pitch\" 220\n";
    big.close();
    ASSERT_GT(fs::file_size("big.velbrin"), size_t(100) << 10);
    Child child;
    ASSERT_TRUE(start(child, "limited", "limited.png", {"bash", "-c", "ulimit -f 50; exec \"$@\"", "bash"},
                      {"--state", "big.velbrin"}));
    ASSERT_TRUE(child.Wait(nullptr, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
        << child.status << child.Output();
    EXPECT_TRUE(isPng(editor_test::ReadAll("limited.png")));
    const std::string out = child.Output(), warning = "the editor goes on without it";
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning), out.rfind(warning)) << out;
  }
  ExpectNoTemporaryLeft();
}

// No reader of the screenshot's pipe ever, or no writer of the --state
// file ever: an ending signal ends the wait and the program, nothing left
// behind, also one that comes after the program last looked for one and
// before it began to wait. The signal is sent as the program is about to
// open the pipe, and the open is held back until the signal's handler has
// run.
TEST(EditorWindow, AnEndingSignalJustBeforeTheEditorProgramWaitsForAPipeIsNeverLost) {
  namespace fs = std::filesystem;
  if (const std::string why = tracing::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NE(getenv("VELBRIN_RESOURCES"), nullptr);
  NoLeakCheckForTheDrawingChild noLeakCheck;
  struct Case {
    const char* fifo;
    int access;  // the program's open
    Strings more;
  } cases[] = {
      {"never.fifo", O_WRONLY, {}},
      {"nowriter.fifo", O_RDONLY, {"--state", "nowriter.fifo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    ASSERT_EQ(mkfifo(c.fifo, 0600), 0);
    const std::string name(c.fifo);
    tracing::Tracee program;
    ASSERT_TRUE(program.Start(ScreenshotArguments(name, c.access == O_WRONLY ? name : "unused.png", {}, c.more),
                              name + ".out", std::chrono::seconds(60)))
        << program.Refusal();
    bool signalled = false;
    for (;;) {
      const tracing::Stop stop = program.Next();
      if (stop.kind == tracing::Stop::kEnded) break;
      if (stop.kind != tracing::Stop::kEntry || stop.call != SYS_openat ||
          int(stop.args[2] & O_ACCMODE) != c.access)
        continue;
      const std::string path = program.String(stop.args[1]);
      if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
        continue;
      program.SignalJustBefore(SIGTERM);
      signalled = true;
      break;
    }
    ASSERT_TRUE(signalled) << program.Output();
    const int status = program.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << program.Output();
    EXPECT_FALSE(fs::exists("unused.png"));
  }
  ExpectNoTemporaryLeft();
}

// Saving in velbrin-editor's window: Ctrl+S writes the file the program
// opened at once and the title loses its "*"; Ctrl+Shift+S asks with that
// path filled in; the close question's Save writes the document's file at
// once and the program ends.
TEST(EditorWindow, SaveWritesTheOpenedFileAndSaveAsAsksWithItsPath) {
  namespace fs = std::filesystem;
  const fs::path file = fs::absolute("saved song.velbrin"), other = fs::absolute("saved song 2.velbrin");
  fs::copy_file(std::string(getenv("VELBRIN_RESOURCES")) + "/chord.velbrin", file,
                fs::copy_options::overwrite_existing);
  fs::remove(other);
  EditorProgram p;
  ASSERT_TRUE(p.Start("saved", {"--state", file.string()}));
  auto name = [&] {
    const std::string out = XDoTool({"getwindowname", p.windowId});
    return out.substr(0, out.find('\n'));
  };
  auto waitForName = [&](const std::string& wanted) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (name() != wanted && std::chrono::steady_clock::now() < end && !p.child.Poll())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return name();
  };
  // Each "1" adds an oscillator at the pointer.
  auto oscillators = [](const fs::path& f) {
    const std::string text = editor_test::ReadAll(f.string());
    size_t n = 0;
    for (size_t at = text.find("Osc"); at != std::string::npos; at = text.find("Osc", at + 1)) ++n;
    return n;
  };
  const size_t before = oscillators(file);
  XDoTool({"windowfocus", "--sync", p.windowId});
  XDoTool({"key", "1"});
  EXPECT_EQ(waitForName("*saved song.velbrin - " + p.title), "*saved song.velbrin - " + p.title);

  XDoTool({"key", "ctrl+s"});
  EXPECT_EQ(waitForName("saved song.velbrin - " + p.title), "saved song.velbrin - " + p.title);
  EXPECT_GT(oscillators(file), before);
  EXPECT_EQ(p.Questions(), 0u);

  // Save As: the field holds the file's path; its ".velbrin" replaced by
  // " 2" names another file, which the document takes.
  const size_t saved = oscillators(file);
  XDoTool({"key", "1"});
  ASSERT_EQ(waitForName("*saved song.velbrin - " + p.title), "*saved song.velbrin - " + p.title);
  XDoTool({"key", "ctrl+shift+s"});
  XDoTool({"key", "--delay", "30", "End", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
           "BackSpace", "BackSpace", "BackSpace", "BackSpace"});
  XDoTool({"type", " 2"});
  XDoTool({"key", "Return"});
  EXPECT_EQ(waitForName("saved song 2.velbrin - " + p.title), "saved song 2.velbrin - " + p.title);
  EXPECT_GT(oscillators(other), saved);
  EXPECT_EQ(oscillators(file), saved);

  // An edit, then closing: the question's Save writes the new file at once.
  const size_t savedAs = oscillators(other);
  XDoTool({"key", "1"});
  ASSERT_EQ(waitForName("*saved song 2.velbrin - " + p.title), "*saved song 2.velbrin - " + p.title);
  ASSERT_TRUE(x_test::CloseLikeAUser(p.windowId));
  ASSERT_TRUE(p.WaitForQuestions(1));
  XDoTool({"key", "Return"});  // Save
  EXPECT_TRUE(p.EndedCleanly()) << p.child.Output();
  EXPECT_GT(oscillators(other), savedAs);
  EXPECT_EQ(oscillators(file), saved);
}

namespace {

// Runs xdotool commands, one after another, once a modal panel of the view
// has started, and keeps the panel's event loop turning (up to 20 s)
// meanwhile; counts the frames drawn while the panel ran.
struct ModalTyper {
  Fixture& f;
  std::vector<Strings> commands;
  size_t next = 0;
  std::unique_ptr<Child> child;
  bool started = false;
  int framesAtStart = 0, framesAtEnd = 0;
  std::chrono::steady_clock::time_point deadline;

  ModalTyper(Fixture& fixture, std::vector<Strings> c) : f(fixture), commands(std::move(c)) {
    f.view->SetModalPump([this] {
      if (!started) {
        started = true;
        framesAtStart = f.framesDrawn;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      }
      if ((!child || child->Poll()) && next < commands.size()) {
        Strings args = commands[next++];
        args.insert(args.begin(), "xdotool");
        child = std::make_unique<Child>();
        child->Start(args);
      }
      GLWindow::WaitEvents(0.01);
      framesAtEnd = f.framesDrawn;
      return std::chrono::steady_clock::now() < deadline;
    });
  }
};

}  // namespace

TEST(EditorWindow, PanelsTakeTypedTextPathsAndMenuKeys) {
  Fixture f;
  ASSERT_TRUE(f.Open(true, true));  // the OpenGL renderer: the overlay is really drawn
  const std::string& w = f.windowId;
  XDoTool({"mousemove", "1000", "740"});  // no pointer events over the scene
  XDoTool({"windowfocus", "--sync", w});
  // The calls of the scripts, frames left out.
  auto calls = [&] {
    Strings out;
    for (const std::string& c : editor_test::Calls(*f.editor))
      if (c != "GetDrawable()") out.push_back(c);
    return out;
  };
  auto last = [&] { return calls().back(); };

  // Text entry: the initial text selected, typing replaces it, Return is OK.
  f.editor->EvalLua("fixtureAsk = 'GetText'");
  XDoTool({"key", "7"});
  f.editor->EvalLua("fixtureAsk = nil");
  ASSERT_TRUE(f.view->TextEntryOpen());
  XDoTool({"type", "Bob"});
  EXPECT_EQ(f.view->TextEntry().Text(), "Bob");
  XDoTool({"key", "Return"});
  EXPECT_FALSE(f.view->TextEntryOpen());
  EXPECT_EQ(last(), "EnterText(\"Bob\")");
  // Escape cancels: no answer.
  f.editor->EvalLua("fixtureAsk = 'GetText'");
  XDoTool({"key", "7"});
  f.editor->EvalLua("fixtureAsk = nil");
  XDoTool({"type", "zz"});
  XDoTool({"key", "Escape"});
  EXPECT_FALSE(f.view->TextEntryOpen());
  EXPECT_NE(last(), "EnterText(\"zz\")");

  // A typed path answers GetFile inside the asking call; frames go on
  // meanwhile without the Editor.
  {
    std::ofstream("in.patch") << "typed bytes";
    ModalTyper typer(f, {{"type", "--delay", "20", "in.patch"}, {"key", "Return"}});
    editor_test::Recorder recorder(*f.editor);
    f.editor->EvalLua("fixtureAsk = 'GetFile'");
    XDoTool({"key", "7"});
    f.editor->EvalLua("fixtureAsk = nil");
    EXPECT_TRUE(typer.started);
    EXPECT_EQ(f.view->ModalDepth(), 0);
    EXPECT_EQ(last(), "EnterFile(\"typed bytes\")");
    Strings lines = recorder.Since();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "editor:EnterFile(\"typed bytes\")"), lines.end());
    for (const std::string& line : lines) EXPECT_EQ(line.find("ProcessEvent"), std::string::npos) << line;
    EXPECT_GT(typer.framesAtEnd, typer.framesAtStart + 3);
  }

  // The plug-in chooser: opens on Acme; Down to Apple, Right opens it,
  // Down, Return chooses.
  {
    f.view->SetPluginNames(
        [] { return Array<std::string>{"Apple: AUDelay", "Apple: AUBandpass", "Acme: Crusher"}; });
    ModalTyper typer(f, {{"key", "--delay", "30", "Down", "Right", "Down", "Return"}});
    f.editor->EvalLua("fixtureAsk = 'ChoosePlugin'");
    XDoTool({"key", "7"});
    f.editor->EvalLua("fixtureAsk = nil");
    EXPECT_TRUE(typer.started);
    EXPECT_EQ(last(), "InsertPlugin(\"Apple: AUDelay\")");
  }

  // A dump key and an editing key.
  panel_test::StandInOpener opener;
  const size_t mark = calls().size();
  XDoTool({"key", "F6", "ctrl+z"});
  Strings opened = opener.Opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_NE(opened[0].find("/scene-"), std::string::npos);
  EXPECT_EQ(editor_test::ReadAll(opened[0].substr(2)), "scene: fixture group\n");
  const Strings after = calls();
  EXPECT_EQ(Strings(after.begin() + long(mark), after.end()), (Strings{"PrintSceneGraph()", "Undo()"}));
}

// Ctrl+O in velbrin-editor's window over an edited patch asks first, as
// closing does: Escape keeps the patch and its edit; Discard imports; Save
// writes the edit to the document's file, then imports.
TEST(EditorWindow, ImportingOverAnEditInTheEditorProgramAsksFirst) {
  namespace fs = std::filesystem;
  const std::string resources = getenv("VELBRIN_RESOURCES");
  const fs::path first = fs::absolute("first.velbrin"), second = fs::absolute("second.velbrin");
  fs::copy_file(resources + "/chord.velbrin", first, fs::copy_options::overwrite_existing);
  fs::copy_file(resources + "/echo.velbrin", second, fs::copy_options::overwrite_existing);
  EditorProgram p;
  ASSERT_TRUE(p.Start("import", {"--state", first.string()}));
  // The document's name in the title, once it is `wanted` (up to 20 s).
  auto waitForName = [&](const std::string& wanted) {
    std::string name;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      const std::string out = XDoTool({"getwindowname", p.windowId});
      name = out.substr(0, out.find('\n'));
      name = name.substr(0, name.rfind(" - " + p.title));
    } while (name != wanted && std::chrono::steady_clock::now() < end && !p.child.Poll());
    return name;
  };
  auto importFile = [&](const fs::path& file, const Strings& answer) {
    XDoTool({"key", "ctrl+o"});
    XDoTool({"type", "--delay", "10", file.string()});
    Strings keys{"key", "--delay", "30", "Return"};
    keys.insert(keys.end(), answer.begin(), answer.end());
    XDoTool(keys);
  };
  auto count = [](const fs::path& file, const std::string& what) {
    const std::string text = editor_test::ReadAll(file.string());
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string firstText = editor_test::ReadAll(first.string());
  XDoTool({"windowfocus", "--sync", p.windowId});
  XDoTool({"key", "1"});  // adds an oscillator
  ASSERT_EQ(waitForName("*first.velbrin"), "*first.velbrin");

  // Escape: the question goes, the edited patch stays; the next key reaches
  // it.
  importFile(second, {"Escape"});
  XDoTool({"key", "3"});
  ASSERT_TRUE(p.TranscriptHas("event.key = 51"));
  EXPECT_EQ(waitForName("*first.velbrin"), "*first.velbrin");
  // Discard: the other patch, unchanged; the edited one was not written.
  importFile(second, {"Down", "Return"});
  EXPECT_EQ(waitForName("second.velbrin"), "second.velbrin");
  EXPECT_EQ(editor_test::ReadAll(first.string()), firstText);
  // Save: the edit written to the document's file, then the import.
  const size_t filters = count(second, "\"Filter\"");
  XDoTool({"key", "2"});  // adds a filter
  ASSERT_EQ(waitForName("*second.velbrin"), "*second.velbrin");
  importFile(first, {"Return"});
  EXPECT_EQ(waitForName("first.velbrin"), "first.velbrin");
  EXPECT_GT(count(second, "\"Filter\""), filters);
  kill(p.child.pid, SIGTERM);
  EXPECT_TRUE(p.EndedBy(SIGTERM)) << p.child.Output();
}
