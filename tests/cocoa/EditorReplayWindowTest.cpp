// The window's transcript replay (Ctrl+T): the replay runs beside the
// window, which shows how far it has come and takes only Escape, which
// cancels it; the Editor's lock stays free meanwhile, and a replay that
// does not finish changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/PanelKit.h"
#include "cocoa/ViewTestKit.h"
#include "modular/EditorTestUtil.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "support/HugeFiles.h"

using namespace panel_test;

namespace {

struct ReplayRig {
  view_test::FakeSurface surface;
  std::shared_ptr<view_test::FakeRenderer::Log> log = std::make_shared<view_test::FakeRenderer::Log>();
  MemorySettings settings;
  std::unique_ptr<EditorOpenGLView> view;
  RefPtr<Editor> editor = editor_test::NewEditor();
  std::vector<InputRecord> typing;  // the transcript's path, typed into the panel
  // Each turn of a modal loop once nothing is left to type: false gives the
  // window up.
  std::function<bool(int turn)> turn = [](int) { return true; };
  int turns = 0;
  // Called at every turn of a modal loop, first.
  std::function<void()> watch;

  explicit ReplayRig(const std::string& transcript) {
    view = std::make_unique<EditorOpenGLView>(surface, view_test::FakeRenderer::Drawing(log), &settings);
    view->SetEditor(editor);
    typing = Typed(transcript);
    typing.push_back(Named(InputRecord::kReturn));
    view->SetModalPump([this] {
      if (watch) watch();
      if (!typing.empty()) {
        InputRecord r = typing.front();
        typing.erase(typing.begin());
        view->HandleInput(r);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return turn(++turns);
    });
  }
  // The lines of the box the window shows over the scene, its first box.
  std::vector<std::string> Box() const {
    std::vector<std::string> lines;
    std::vector<OverlayBox> boxes = view->Overlay();
    if (!boxes.empty())
      for (const OverlayLine& l : boxes[0].lines) lines.push_back(l.text);
    return lines;
  }
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

using Clock = std::chrono::steady_clock;

// A host's loop: turns of the window thread's run loop until done() holds
// (true) or the seconds pass (false).
bool HostLoop(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    RunLoop::Main().RunDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The processor time of a replay that runs until it is stopped: a minute
// of it, far past what any run here takes before it stops the replay, so
// that a replay that ends otherwise ran past that bound.
constexpr double kLongReplaySeconds = 60;

// A replay that runs until it is stopped, or until kLongReplaySeconds.
void RunsLong(Editor& editor) {
  Write("long.lua", "editor:Undo()\nwhile true do editor:Undo() end\n");
  Editor::ReplayLimits limits;
  limits.instructions = uint64_t(1) << 60;
  limits.seconds = kLongReplaySeconds;
  editor.SetReplayLimits(limits);
}

}  // namespace

TEST(EditorReplayWindow, TheWindowShowsTheReplayAndEscapeCancelsIt) {
  ReplayRig rig("long.lua");
  RunsLong(*rig.editor);
  const std::string before = editor_test::Text(rig.editor->Save());
  std::vector<std::string> shown;
  rig.turn = [&](int turn) {
    // Once the replay runs its lines (it holds the lock to start, which a
    // busy machine makes longer), or after half a minute of turns at least.
    const bool running = rig.Box().size() >= 2 && rig.Box()[1].rfind("0%", 0) != 0;
    if (shown.empty() && turn >= 50 && (running || turn >= 15000)) {
      shown = rig.Box();
      // The Editor's lock is free: a host saving its project meanwhile
      // gets the document while the replay runs on (a replay holding the
      // lock would keep it waiting until the replay ran past its bound,
      // and the Escape would then come too late to cancel it).
      EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
      // A key for the editor goes nowhere while the replay runs.
      rig.view->HandleInput(Letter('z', InputRecord::kControl));
      rig.view->HandleInput(Named(InputRecord::kEscape));
    }
    return true;
  };
  rig.view->ReplayTranscript();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Replaying long.lua");
  EXPECT_NE(shown[1].find("% of its lines"), std::string::npos) << shown[1];
  // The Escape ended it, before its bound.
  EXPECT_NE(rig.view->Notice().find("the replay was cancelled"), std::string::npos) << rig.view->Notice();
  EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);  // the Ctrl+Z undid nothing either
  EXPECT_TRUE(rig.Box().empty() || rig.Box()[0] != "Replaying long.lua");
}

TEST(EditorReplayWindow, AWindowClosingCancelsTheReplayAndAFinishedOneIsTaken) {
  {
    ReplayRig rig("long.lua");
    RunsLong(*rig.editor);
    const std::string before = editor_test::Text(rig.editor->Save());
    rig.turn = [](int turn) { return turn < 20; };  // then the window goes
    rig.view->ReplayTranscript();
    EXPECT_NE(rig.view->Notice().find("the replay was cancelled"), std::string::npos)
        << rig.view->Notice();
    EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
  }
  // Another Editor attached from a turn of the loop: the replay is
  // cancelled, and the loop ends with it.
  {
    ReplayRig rig("long.lua");
    RunsLong(*rig.editor);
    const std::string before = editor_test::Text(rig.editor->Save());
    rig.turn = [&](int turn) {
      if (turn == 20) rig.view->SetEditor(editor_test::NewEditor());
      return true;
    };
    rig.view->ReplayTranscript();
    EXPECT_NE(rig.view->Notice().find("the replay was cancelled"), std::string::npos)
        << rig.view->Notice();
    EXPECT_FALSE(rig.view->Replaying());
    EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
  }
  // A replay that finishes: its document is the editor's, and the box goes.
  Write("short.lua", "editor:SetZoom(2, 3)\neditor:Undo()\n");
  ReplayRig rig("short.lua");
  rig.turn = [](int) { return true; };
  rig.view->ReplayTranscript();
  EXPECT_EQ(rig.view->Notice(), "");
  const std::string saved = editor_test::Text(rig.editor->Save());
  EXPECT_NE(saved.find("SetZoom(2, 3)\nUndo()"), std::string::npos) << saved;
  EXPECT_TRUE(rig.Box().empty());
}

// After a replay that failed, the document's unsaved changes are still
// there: closing the window asks about them.
TEST(EditorReplayWindow, AfterAFailedReplayClosingStillAsksAboutTheChanges) {
  Write("failing.lua", "editor:Undo()\nlocal x = nosuch_global\n");
  ReplayRig rig("failing.lua");
  rig.view->SetStandalone(true);
  rig.editor->DeleteSelection();  // an edit, not saved
  ASSERT_TRUE(rig.editor->HasChanged());
  // Asked first: Discard.
  rig.typing.push_back(Named(InputRecord::kArrowDown));
  rig.typing.push_back(Named(InputRecord::kReturn));
  rig.view->ReplayTranscript();
  EXPECT_NE(rig.view->Notice().find("nosuch_global"), std::string::npos) << rig.view->Notice();
  EXPECT_TRUE(rig.editor->HasChanged());
  bool asked = false;
  rig.turn = [&](int) {
    asked = rig.view->ModalDepth() > 0;
    return false;  // the question given up: as Cancel
  };
  EXPECT_FALSE(rig.view->ShouldCloseWindow());
  EXPECT_TRUE(asked);
}

// A replay that succeeds replaces the document, so over unsaved changes it
// asks first, as an import does, in velbrin-editor's window and in a
// plug-in's (whose loop is the host's) alike: Save exports and replays,
// Discard replays, Cancel, Escape and the question given up replay
// nothing. The replayed document, in no file, counts as unsaved.
TEST(EditorReplayWindow, AReplayOverUnsavedChangesAsksFirstInEitherWindow) {
  Write("loads.lua", "editor = Editor.Load(\"replayed\")\n");
  const InputRecord down = Named(InputRecord::kArrowDown), ret = Named(InputRecord::kReturn),
                    esc = Named(InputRecord::kEscape);
  std::vector<InputRecord> save = {ret};
  for (const InputRecord& r : Typed("kept")) save.push_back(r);
  save.push_back(ret);
  const std::vector<std::string> question = {"The patch has unsaved changes", "Save    export it, then replay",
                                             "Discard    replay without saving", "Cancel    replay nothing"};
  struct Case {
    const char* what;
    bool changed;
    std::vector<InputRecord> answer;
    bool asks, replays, written;
  } cases[] = {
      {"no changes", false, {}, false, true, false},
      {"Escape", true, {esc}, true, false, false},
      {"Cancel", true, {down, down, ret}, true, false, false},
      {"Discard", true, {down, ret}, true, true, false},
      {"Save", true, save, true, true, true},
      {"the question given up", true, {}, true, false, false},
  };
  for (const bool plugin : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(plugin ? "a plug-in's window, " : "velbrin-editor's window, ") + k.what);
      std::filesystem::remove("kept.velbrin");
      ReplayRig rig("loads.lua");
      rig.view->SetStandalone(!plugin);
      rig.view->SetHostLoop(plugin);
      rig.typing.insert(rig.typing.end(), k.answer.begin(), k.answer.end());
      std::vector<std::string> asked;
      bool asking = false;
      rig.watch = [&] {
        const std::vector<std::string> box = rig.Box();
        asking = box == question;
        if (asking) asked = box;
      };
      rig.turn = [&](int) { return !asking; };  // the question given up
      if (k.changed) rig.editor->DeleteSelection();  // an edit
      ASSERT_EQ(rig.editor->HasChanged(), k.changed);
      rig.view->ReplayTranscript();
      ASSERT_TRUE(HostLoop([&] { return !rig.view->Replaying(); }, 30));
      EXPECT_EQ(asked, k.asks ? question : std::vector<std::string>{});
      EXPECT_TRUE(rig.typing.empty());
      EXPECT_EQ(rig.view->ModalDepth(), 0);
      EXPECT_EQ(rig.view->Notice(), "");
      const std::string doc = editor_test::Text(rig.editor->Save());
      EXPECT_EQ(doc.find("Load(\"replayed\")") != std::string::npos, k.replays) << doc;
      EXPECT_EQ(std::filesystem::exists("kept.velbrin"), k.written);
      if (k.written) {
        std::ifstream in("kept.velbrin");
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(kept.find("DeleteSelection()"), std::string::npos) << kept;
      }
      if (!k.replays) {
        EXPECT_NE(doc.find("DeleteSelection()"), std::string::npos) << doc;
      }
      // Replayed or kept, the document is not in a file: closing asks.
      EXPECT_TRUE(rig.editor->HasChanged());
    }
  }
}

// In a host's loop (a plug-in's window) the call that starts a replay
// returns while it runs: the loop's later turns show how far it has come,
// none waiting for the replay; a key goes nowhere and a second replay does
// not start. Escape, the window lost, another Editor attached or the view
// going each end it (cancelled, its thread joined: the replay does not run
// on to its bound meanwhile) and leave the document as it was.
TEST(EditorReplayWindow, InAHostsLoopTheReplayRunsBesideItAndEndsWithItsWindow) {
  const std::function<void(ReplayRig&)> ends[] = {
      [](ReplayRig& rig) {
        rig.view->HandleInput(Named(InputRecord::kEscape));
        EXPECT_TRUE(HostLoop([&] { return !rig.view->Replaying(); }, 60)) << "the replay did not end";
      },
      [](ReplayRig& rig) {
        rig.view->WindowLost();
        EXPECT_TRUE(HostLoop([&] { return !rig.view->Replaying(); }, 60)) << "the replay did not end";
      },
      [](ReplayRig& rig) { rig.view->SetEditor(editor_test::NewEditor()); },
      [](ReplayRig& rig) { rig.view.reset(); },
  };
  const char* names[] = {"Escape", "the window lost", "another Editor", "the view going"};
  for (size_t i = 0; i < std::size(ends); ++i) {
    SCOPED_TRACE(names[i]);
    ReplayRig rig("long.lua");
    RunsLong(*rig.editor);
    rig.view->SetHostLoop(true);
    // Were the replay waited for in a nested loop, the window would be
    // given up after a second.
    rig.turn = [](int turn) { return turn < 500; };
    const std::string before = editor_test::Text(rig.editor->Save());
    // The box is there at once. The replay takes the Editor's lock to
    // start, so with the lock held meanwhile it has run none of its lines
    // yet, however soon its thread would run them.
    std::vector<std::string> atOnce;
    rig.editor->RunLocked([&] {
      rig.view->ReplayTranscript();
      atOnce = rig.Box();
    });
    ASSERT_TRUE(rig.view->Replaying());
    ASSERT_EQ(atOnce, (std::vector<std::string>{"Replaying long.lua", "0% of its lines",
                                                "Escape cancels the replay"}));
    // A later turn shows the replay under way, once it has run a line
    // (which a busy machine can hold back for a while).
    std::vector<std::string> shown;
    EXPECT_TRUE(HostLoop([&] { return (shown = rig.Box()).size() >= 2 && shown[1] != "0% of its lines"; },
                         60));
    EXPECT_NE(shown.size() >= 2 ? shown[1].find("% of its lines") : std::string::npos, std::string::npos)
        << testing::PrintToString(shown);
    const int turns = rig.turns;
    rig.view->HandleInput(Letter('z', InputRecord::kControl));
    rig.view->ReplayTranscript();
    EXPECT_EQ(rig.turns, turns);  // nothing asked
    // Turns go on while the replay runs: none waited for its end.
    HostLoop([] { return false; }, 0.3);
    EXPECT_TRUE(rig.view->Replaying());
    // The end cancels the replay: it takes nothing like the processor time
    // the replay would spend running on to its bound.
    const double spent = test_huge::ProcessSeconds([&] { ends[i](rig); });
    EXPECT_LT(spent, kLongReplaySeconds / 2) << "the replay ran on to its bound";
    if (rig.view) {
      EXPECT_NE(rig.view->Notice().find("the replay was cancelled"), std::string::npos) << rig.view->Notice();
      EXPECT_EQ(rig.view->ModalDepth(), 0);
    }
    EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
    // Its thread is gone: the Editor replays again.
    Write("short.lua", "editor:SetZoom(2, 3)\n");
    std::string error;
    EXPECT_TRUE(rig.editor->PlayTranscript("short.lua", &error)) << error;
  }
}
