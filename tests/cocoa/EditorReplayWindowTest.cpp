// The window's transcript replay (Ctrl+T): the replay runs beside the
// window, which shows how far it has come and takes only Escape, which
// cancels it; the Editor's lock stays free meanwhile, and a replay that
// does not finish changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cocoa/EditorOpenGLView.h"
#include "cocoa/PanelKit.h"
#include "cocoa/ViewTestKit.h"
#include "modular/EditorTestUtil.h"
#include "platform/Settings.h"

using namespace panel_test;

namespace {

struct ReplayRig {
  view_test::FakeSurface surface;
  std::shared_ptr<view_test::FakeRenderer::Log> log = std::make_shared<view_test::FakeRenderer::Log>();
  MemorySettings settings;
  std::unique_ptr<EditorOpenGLView> view;
  RefPtr<Editor> editor = editor_test::NewEditor();
  std::vector<InputRecord> typing;  // the transcript's path, typed into the panel
  // Each turn of the replay's modal loop, once the path is taken: false
  // gives the window up.
  std::function<bool(int turn)> turn;
  int turns = 0;

  explicit ReplayRig(const std::string& transcript) {
    view = std::make_unique<EditorOpenGLView>(surface, view_test::FakeRenderer::Drawing(log), &settings);
    view->SetEditor(editor);
    typing = Typed(transcript);
    typing.push_back(Named(InputRecord::kReturn));
    view->SetModalPump([this] {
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

// A replay that runs until it is stopped, with room to run for minutes.
void RunsLong(Editor& editor) {
  Write("long.lua", "editor:Undo()\nwhile true do editor:Undo() end\n");
  Editor::ReplayLimits limits;
  limits.instructions = uint64_t(1) << 60;
  limits.seconds = 300;
  editor.SetReplayLimits(limits);
}

}  // namespace

TEST(EditorReplayWindow, TheWindowShowsTheReplayAndEscapeCancelsIt) {
  ReplayRig rig("long.lua");
  RunsLong(*rig.editor);
  const std::string before = editor_test::Text(rig.editor->Save());
  std::vector<std::string> shown;
  double lockedSeconds = 0;
  rig.turn = [&](int turn) {
    // Once the replay runs its lines (it holds the lock to start, which a
    // busy machine makes longer), or after half a minute of turns at least.
    const bool running = rig.Box().size() >= 2 && rig.Box()[1].rfind("0%", 0) != 0;
    if (shown.empty() && turn >= 50 && (running || turn >= 15000)) {
      shown = rig.Box();
      // The Editor's lock is free: a host saving its project meanwhile
      // gets the document at once (a replay holding the lock would keep it
      // waiting for minutes; the bound leaves room for a busy machine).
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
      lockedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A key for the editor goes nowhere while the replay runs.
      rig.view->HandleInput(Letter('z', InputRecord::kControl));
      rig.view->HandleInput(Named(InputRecord::kEscape));
    }
    return true;
  };
  const auto start = std::chrono::steady_clock::now();
  rig.view->ReplayTranscript();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "Replaying long.lua");
  EXPECT_NE(shown[1].find("% of its lines"), std::string::npos) << shown[1];
  EXPECT_LT(lockedSeconds, 5.0);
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
  rig.turn = [](int) { return true; };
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
