#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cocoa/CocoaEditorListener.h"
#include "cocoa/EditorCommands.h"
#include "cocoa/EditorOpenGLView.h"
#include "cocoa/PanelKit.h"
#include "cocoa/ViewTestKit.h"
#include "modular/EditorTestUtil.h"
#include "platform/RunLoop.h"
#include "platform/Settings.h"
#include "sg/SceneTraverser.h"
#include "sg/Text.h"
#include "shell/GravelwispAU.h"
#include "support/AiffWriter.h"
#include "support/HugeFiles.h"

using namespace panel_test;
using Strings = std::vector<std::string>;

namespace {

constexpr int kCtrl = InputRecord::kControl, kShift = InputRecord::kShift;

// A view over the fake surface and renderer, with the fixture's Editor; its
// modal panels are fed from `typing`, and give up when it runs dry.
struct Rig {
  view_test::FakeSurface surface;
  std::shared_ptr<view_test::FakeRenderer::Log> log = std::make_shared<view_test::FakeRenderer::Log>();
  MemorySettings settings;
  std::unique_ptr<EditorOpenGLView> view;
  RefPtr<Editor> editor;
  std::deque<InputRecord> typing;
  int pumps = 0;

  explicit Rig(bool attach = true) {
    view = std::make_unique<EditorOpenGLView>(surface, view_test::FakeRenderer::Drawing(log), &settings);
    view->SetModalPump([this] {
      ++pumps;
      if (typing.empty()) return false;
      InputRecord r = typing.front();
      typing.pop_front();
      view->HandleInput(r);
      return true;
    });
    if (attach) {
      editor = editor_test::NewEditor();
      view->SetEditor(editor);
    }
  }
  void Type(const std::string& text, bool enter = true) {
    for (const InputRecord& r : Typed(text)) typing.push_back(r);
    if (enter) typing.push_back(Named(InputRecord::kReturn));
  }
  size_t Mark() { return editor_test::Calls(*editor).size(); }
  Strings Since(size_t mark) {
    Strings calls = editor_test::Calls(*editor);
    return Strings(calls.begin() + long(std::min(mark, calls.size())), calls.end());
  }
};

std::string Slurp(const std::string& path) { return editor_test::ReadAll(path); }

// A text read from the fixture's state, empty when it is not text.
std::string PeekText(Editor& editor, const std::string& code) {
  std::string out;
  editor.Peek(code, [&](Lua& lua, int first, int count) {
    if (count > 0 && lua_type(lua.GetState(), first) == LUA_TSTRING) out = lua_tostring(lua.GetState(), first);
  });
  return out;
}

Strings Texts(const OverlayBox& box) {
  Strings out;
  for (const OverlayLine& l : box.lines) out.push_back(l.text);
  return out;
}

}  // namespace

TEST(EditorCommands, EveryBoundKeyRunsItsActionOnTheEditor) {
  Rig rig;
  struct Case {
    InputRecord key;
    const char* action;
    Strings calls;
  };
  const std::vector<Case> cases = {
      {Letter('z', kCtrl), "undo:", {"Undo()"}},
      {Letter('z', kCtrl | kShift), "redo:", {"Redo()"}},
      {Letter('x', kCtrl), "cut:", {"Copy()", "DeleteSelection()"}},
      {Letter('c', kCtrl), "copy:", {"Copy()"}},
      // Paste takes the pasted selection back as the clipboard.
      {Letter('v', kCtrl), "paste:", {"Paste(\"fixture selection\")", "Copy()"}},
      {Named(InputRecord::kDelete), "deleteSelected:", {"DeleteSelection()"}},
      {Letter('a', kCtrl), "selectAll:", {"SelectAll()"}},
      {Named(InputRecord::kArrowUp, kCtrl), "exitPatch:", {"ExitPatch()"}},
      {Named(InputRecord::kF9), "statistics:", {"SetStatistics(true)"}},
      {Named(InputRecord::kF9, kShift), "executionTimes:", {"SetProfilingMode(true)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    size_t mark = rig.Mark();
    rig.view->HandleInput(c.key);
    EXPECT_EQ(rig.Since(mark), c.calls);
    EXPECT_EQ(EditorActionForKey(c.key), FindEditorAction(c.action));
  }
  // The menu-only actions have no key; by name they reach the Editor too.
  size_t mark = rig.Mark();
  EXPECT_TRUE(rig.view->PerformAction("clearHistory:"));
  EXPECT_EQ(rig.Since(mark), Strings{"ClearHistory()"});
  EXPECT_FALSE(rig.view->PerformAction("noSuchAction:"));
  // Other modifiers, repeats and unbound keys run nothing.
  InputRecord repeat = Letter('z', kCtrl);
  repeat.repeat = true;
  for (const InputRecord& key : {Letter('z', kCtrl | InputRecord::kAlt), Letter('z'), repeat,
                                 Named(InputRecord::kDelete, kShift), Letter('q', kCtrl)}) {
    mark = rig.Mark();
    rig.view->HandleInput(key);
    EXPECT_EQ(rig.Since(mark), Strings{});
  }
}

TEST(EditorCommands, CheckMarksFlipAndCutLeavesTheSelectionOnTheClipboard) {
  Rig rig;
  struct Step {
    MenuItem::State before;
    MenuItem::State after;
    const char* value;
  };
  for (const char* action : {"statistics:", "executionTimes:"}) {
    SCOPED_TRACE(action);
    const std::string call = std::string(action) == "statistics:" ? "SetStatistics" : "SetProfilingMode";
    MenuItem item;
    for (Step s : {Step{MenuItem::kOff, MenuItem::kOn, "true"}, Step{MenuItem::kOn, MenuItem::kOff, "nil"},
                   Step{MenuItem::kMixed, MenuItem::kOn, "true"}}) {
      item.state = s.before;
      const size_t mark = rig.Mark();
      if (call == "SetStatistics") rig.view->Statistics(item);
      else rig.view->ExecutionTimes(item);
      EXPECT_EQ(item.state, s.after);
      EXPECT_EQ(rig.Since(mark), Strings{call + "(" + s.value + ")"});
    }
  }
  // The table keeps one item per action: a second F9 turns statistics off.
  rig.view->HandleInput(Named(InputRecord::kF9));
  EXPECT_EQ(rig.view->ActionItem("statistics:").state, MenuItem::kOn);
  size_t mark = rig.Mark();
  rig.view->HandleInput(Named(InputRecord::kF9));
  EXPECT_EQ(rig.Since(mark), Strings{"SetStatistics(nil)"});
  EXPECT_EQ(rig.view->ActionItem("sgMultithread:").state, MenuItem::kOn);

  Editor::_clipboard.clear();
  rig.view->Cut();
  EXPECT_EQ(editor_test::Text(Editor::_clipboard), "fixture selection");

  // Without an Editor no action does anything (and none asks for a path).
  Rig bare(false);
  for (const EditorAction& a : EditorActions()) {
    if (a.checkable) continue;
    EXPECT_TRUE(bare.view->PerformAction(a.name));
  }
  EXPECT_EQ(bare.pumps, 0);
}

TEST(EditorCommands, TheCommandMenuListsEveryActionWithItsKeyAndTakesEveryKey) {
  Rig rig;
  rig.view->HandleInput(Named(InputRecord::kF10));
  ASSERT_TRUE(rig.view->CommandMenuOpen());
  std::vector<OverlayBox> overlay = rig.view->Overlay();
  ASSERT_EQ(overlay.size(), 1u);
  Strings lines;
  for (const OverlayLine& l : overlay[0].lines) lines.push_back(l.text);
  const Strings expected = {
      "Commands",
      "Help    F1",
      "undo:    Ctrl+Z",
      "redo:    Ctrl+Shift+Z",
      "cut:    Ctrl+X",
      "copy:    Ctrl+C",
      "paste:    Ctrl+V",
      "deleteSelected:    Delete",
      "selectAll:    Ctrl+A",
      "exitPatch:    Ctrl+Up",
      "importPatch:    Ctrl+O",
      "importSubPatch:    Ctrl+Shift+O",
      "exportPatch:    Ctrl+S",
      "exportPatchAs:    Ctrl+Shift+S",
      "replayTranscript:    Ctrl+T",
      "printDSPGraph:    F5",
      "printSceneGraph:    F6",
  };
  EXPECT_EQ(lines, expected);  // the first sixteen; the rest scroll into view
  EXPECT_EQ(overlay[0].lines[1].style, OverlayLine::kCurrentItem);
  const Strings rest = {"printLuaGraph:    F8",       "statistics:    [ ] F9",
                        "executionTimes:    [ ] Shift+F9", "clearHistory:",
                        "sendBugReport:",             "debugRedraw:    [ ] ",
                        "conservativeRedraw:    [ ] ", "sgMultithread:    [x] "};
  for (size_t i = 0; i < 24; ++i) rig.view->HandleInput(Named(InputRecord::kArrowDown));
  lines.clear();
  overlay = rig.view->Overlay();
  for (const OverlayLine& l : overlay[0].lines) lines.push_back(l.text);
  EXPECT_EQ(Strings(lines.end() - 8, lines.end()), rest);

  // While it is open it takes every key: Ctrl+Z undoes nothing, a click
  // does not reach the scene.
  size_t mark = rig.Mark();
  rig.view->HandleInput(Letter('z', kCtrl));
  InputRecord click;
  click.kind = InputRecord::kPress;
  click.button = InputRecord::kLeft;
  rig.view->HandleInput(click);
  EXPECT_EQ(rig.Since(mark), Strings{});
  // Return runs the entry under the cursor (the last: sgMultithread:).
  rig.view->HandleInput(Named(InputRecord::kReturn));
  EXPECT_FALSE(rig.view->CommandMenuOpen());
  EXPECT_FALSE(rig.view->DrawsMultithreaded());
  EXPECT_TRUE(rig.view->Overlay().empty());
  // Up from the top stays there; Escape dismisses without running anything.
  rig.view->HandleInput(Named(InputRecord::kMenu));
  rig.view->HandleInput(Named(InputRecord::kArrowUp));
  rig.view->HandleInput(Named(InputRecord::kArrowDown));
  rig.view->HandleInput(Named(InputRecord::kArrowDown));
  rig.view->HandleInput(Named(InputRecord::kReturn));  // redo:
  rig.view->HandleInput(Named(InputRecord::kF10));
  rig.view->HandleInput(Named(InputRecord::kEscape));
  EXPECT_EQ(rig.Since(mark), Strings{"Redo()"});
  EXPECT_FALSE(rig.view->CommandMenuOpen());
}

TEST(EditorHelp, LevelsPopupHelpAndHiding) {
  Rig rig;
  EditorOpenGLView& v = *rig.view;
  v.ShowHelpAfterDelay("Filter", 1);
  EXPECT_EQ(v.HelpLevel(), 1);
  EXPECT_TRUE(v.HelpPending());
  v.ShowHelpAfterDelay("Delay", 2);  // higher: replaces
  EXPECT_EQ(v.HelpLevel(), 2);
  EXPECT_EQ(v.HelpFile(), "Delay");
  v.ShowHelpAfterDelay("Gain", 1);   // lower or equal: ignored
  v.ShowHelpAfterDelay("Gain", 2);
  EXPECT_EQ(v.HelpFile(), "Delay");
  // A pointer input hides help: level back to 0, nothing pending.
  InputRecord leave;
  leave.kind = InputRecord::kLeave;
  v.HandleInput(leave);
  EXPECT_EQ(v.HelpLevel(), 0);
  EXPECT_FALSE(v.HelpPending());
  v.ShowHelpAfterDelay("Gain", 1);
  EXPECT_EQ(v.HelpLevel(), 1);
  v.HideHelp();
  // Showing it, when due, changes nothing.
  v.ShowHelpAfterDelay("Gain", 3);
  RunLoop::Main().RunDue();
  EXPECT_FALSE(v.ShowingHelp());

  // "popupHelp" false: every request is ignored; true again: accepted.
  v.HideHelp();
  rig.settings.SetBool("popupHelp", false);
  v.ShowHelpAfterDelay("Filter", 5);
  EXPECT_EQ(v.HelpLevel(), 0);
  EXPECT_FALSE(v.HelpPending());
  rig.settings.SetBool("popupHelp", true);
  // Through the scripts (ShowHelp("Filter", 2.9)) and the listener.
  rig.editor->EvalLua("fixtureAsk = 'ShowHelp'");
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(v.HelpLevel(), 2);
  EXPECT_EQ(v.HelpFile(), "Filter");
  v.HideHelp();
}

TEST(EditorPanels, RequestsFromOtherThreadsAreAnsweredOnTheWindowThread) {
  Rig rig;
  rig.editor->EvalLua("fixtureAsk = 'GetText'");
  Event e;
  e.type = Event::Key;
  e.key = 55;
  std::thread other([&] { rig.editor->ProcessEvent(e); });
  other.join();
  EXPECT_FALSE(rig.view->TextEntryOpen());  // queued
  RunLoop::Main().RunDue();
  ASSERT_TRUE(rig.view->TextEntryOpen());
  EXPECT_EQ(rig.view->TextEntry().Caption(), "Name?");
  EXPECT_EQ(rig.view->TextEntry().Text(), "initial \"text\"");
  // A view gone before its queued request runs: nothing runs.
  rig.view->GetTextCancel();
  std::thread again([&] { rig.editor->ProcessEvent(e); });
  again.join();
  rig.view->SetEditor(nullptr);
  rig.view.reset();
  EXPECT_EQ(RunLoop::Main().RunDue(), 0);
}

TEST(EditorPanels, TextEntryOkAndCancel) {
  Rig rig;
  rig.editor->EvalLua("fixtureAsk = 'GetText'");
  rig.view->HandleInput(Letter('7'));
  rig.editor->EvalLua("fixtureAsk = nil");
  ASSERT_TRUE(rig.view->TextEntryOpen());
  EXPECT_TRUE(rig.view->TextEntry().Selected());
  // Typing replaces the selected text; Backspace takes one character back.
  size_t mark = rig.Mark();
  for (const InputRecord& r : Typed("Bob")) rig.view->HandleInput(r);
  InputRecord accent;
  accent.kind = InputRecord::kText;
  accent.character = 0xe9;  // two bytes in UTF-8, one Backspace
  rig.view->HandleInput(accent);
  EXPECT_EQ(rig.view->TextEntry().Text(), "Bob\xc3\xa9");
  rig.view->HandleInput(Named(InputRecord::kBackspace));
  rig.view->HandleInput(Named(InputRecord::kBackspace));
  EXPECT_EQ(rig.view->TextEntry().Text(), "Bo");
  EXPECT_EQ(rig.Since(mark), Strings{});  // keys stay in the field
  rig.view->HandleInput(Named(InputRecord::kReturn));
  EXPECT_FALSE(rig.view->TextEntryOpen());
  EXPECT_EQ(rig.Since(mark), Strings{"EnterText(\"Bo\")"});

  // Cancel: no answer; a second request refills the field.
  rig.view->GetTextWithCaption("First", "one");
  rig.view->GetTextWithCaption("Second", "two");
  EXPECT_EQ(rig.view->TextEntry().Caption(), "Second");
  EXPECT_EQ(rig.view->Overlay()[0].lines[1].text, "two");
  EXPECT_EQ(rig.view->Overlay()[0].lines[1].style, OverlayLine::kSelectedText);
  mark = rig.Mark();
  rig.view->HandleInput(Named(InputRecord::kEscape));
  EXPECT_FALSE(rig.view->TextEntryOpen());
  EXPECT_EQ(rig.Since(mark), Strings{});
}

TEST(EditorPanels, TypedPathRules) {
  struct Case {
    PathRule rule;
    std::string typed;
    PathCheck check;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"velbrin", false}, "song.velbrin", PathCheck::kTaken, "song.velbrin"},
      {{"velbrin", false}, "song.wav", PathCheck::kWrongType, ""},
      {{"velbrin", false}, "songvelbrin", PathCheck::kWrongType, ""},
      {{"velbrin", false}, "", PathCheck::kEmpty, ""},
      {{"", false}, "any thing", PathCheck::kTaken, "any thing"},
      {{"velbrin", true}, "out", PathCheck::kTaken, "out.velbrin"},
      {{"velbrin", true}, "out.velbrin", PathCheck::kTaken, "out.velbrin"},
      {{"velbrin", true}, "", PathCheck::kEmpty, ""},
      // A type matches in any letter case; an AIFF file may end in ".aif".
      {{"velbrin", false}, "SONG.VELBRIN", PathCheck::kTaken, "SONG.VELBRIN"},
      {{"velbrin", true}, "out.Velbrin", PathCheck::kTaken, "out.Velbrin"},
      {{"velbrin", false}, "song.velbri", PathCheck::kWrongType, ""},
      {{"AIFF", false}, "tone.aiff", PathCheck::kTaken, "tone.aiff"},
      {{"AIFF", false}, "tone.aif", PathCheck::kTaken, "tone.aif"},
      {{"AIFF", false}, "TONE.AIFF", PathCheck::kTaken, "TONE.AIFF"},
      {{"aiff", false}, "TONE.AIF", PathCheck::kTaken, "TONE.AIF"},
      {{"AIFF", false}, "tone.aifc", PathCheck::kWrongType, ""},
      {{"AIFF", false}, "toneaif", PathCheck::kWrongType, ""},
      {{"AIFF", false}, "tone.wav", PathCheck::kWrongType, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string path, message;
    EXPECT_EQ(CheckTypedPath(c.rule, c.typed, &path, &message), c.check);
    if (c.check == PathCheck::kTaken) {
      EXPECT_EQ(path, c.path);
    }
    EXPECT_EQ(message.empty(), c.check != PathCheck::kWrongType);
  }
}

TEST(EditorPanels, AFileAnswersGetFileNestedAndOnlyTheAnswerIsRecorded) {
  Rig rig;
  std::ofstream("in.patch") << "patch \"bytes\"\n";
  rig.editor->EvalLua("fixtureAsk = 'GetFile'");
  // A wrong type is refused in the field, then the right one taken.
  rig.Type("in.txt");
  for (int i = 0; i < 3; ++i) rig.typing.push_back(Named(InputRecord::kBackspace));
  for (const InputRecord& r : Typed("patch")) rig.typing.push_back(r);
  rig.typing.push_back(Named(InputRecord::kReturn));
  editor_test::Recorder recorder(*rig.editor);
  const size_t mark = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.view->ModalDepth(), 0);
  EXPECT_EQ(rig.Since(mark),
            (Strings{"ProcessEvent({key=55,modifiers={},position=Vec2(0, 0),type=\"Key\"})",
                     "EnterFile(\"patch \\\"bytes\\\"\\n\")"}));
  // The transcript holds the event's set-up and the answer, not the asking
  // chunk around it.
  const Strings lines = recorder.Since();
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "event = Event()");
  EXPECT_EQ(lines[4], "editor:EnterFile(\"patch \\\"bytes\\\"\\");
  for (const std::string& line : lines) EXPECT_EQ(line.find("ProcessEvent"), std::string::npos);

  // GetFilePath answers the absolute path; a file that cannot be read is
  // reported in the window and nothing is handed on; Escape answers nothing.
  rig.editor->EvalLua("fixtureAsk = 'GetFilePath'");
  rig.Type("take.sample");
  size_t m = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(m).back(),
            "EnterText(\"" + std::filesystem::current_path().string() + "/take.sample\")");
  rig.editor->EvalLua("fixtureAsk = 'GetFile'");
  rig.Type("missing.patch");
  m = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(m).size(), 1u);
  EXPECT_NE(rig.view->Notice().find("missing.patch"), std::string::npos);
  rig.typing.push_back(Named(InputRecord::kEscape));
  m = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(m).size(), 1u);
  // A window closing under the panel gives it up, as a cancel.
  m = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(m).size(), 1u);
  EXPECT_EQ(rig.view->ModalDepth(), 0);
}

TEST(EditorPanels, ImportAndExportThroughTypedPaths) {
  Rig rig;
  // Export: ".velbrin" appended, written whole.
  rig.Type("song");
  rig.view->HandleInput(Letter('s', kCtrl));
  const std::string saved = Slurp("song.velbrin");
  EXPECT_EQ(saved.rfind("fixture document\n", 0), 0u);
  // A folder that does not exist: reported, nothing written.
  rig.Type("no/such/folder/song");
  rig.view->PerformAction("exportPatch:");
  EXPECT_NE(rig.view->Notice().find("no/such/folder/song.velbrin"), std::string::npos);
  // Export over an existing file replaces it.
  std::ofstream("old.velbrin") << "old";
  rig.Type("old.velbrin");
  rig.view->ExportPatch();
  EXPECT_EQ(Slurp("old.velbrin").rfind("fixture document\n", 0), 0u);

  // Import: the bytes to Load; an unreadable file hands on nothing.
  size_t mark = rig.Mark();
  rig.Type("nothing-here.velbrin");
  rig.view->HandleInput(Letter('o', kCtrl));
  EXPECT_EQ(rig.Since(mark), Strings{});
  rig.Type("song.velbrin");
  rig.view->ImportPatch();
  Strings calls = rig.Since(mark);
  // The view asks first whether the patch it replaces has unsaved changes.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Changed()");
  EXPECT_EQ(calls[1].rfind("Load(\"fixture document", 0), 0u) << calls[1];

  // Sub-patches: one at a time until an empty entry.
  std::ofstream("a.velbrin") << "A";
  std::ofstream("b.velbrin") << "B";
  rig.Type("a.velbrin");
  rig.Type("b.velbrin");
  rig.Type("");
  mark = rig.Mark();
  rig.view->HandleInput(Letter('o', kCtrl | kShift));
  EXPECT_EQ(rig.Since(mark), (Strings{"LoadSubPatch(\"A\")", "LoadSubPatch(\"B\")"}));
  EXPECT_TRUE(rig.typing.empty());

  // The document is named after the file exported or imported (its name
  // alone), and in a standalone window an export marks it saved; scripts
  // without SetFileName keep their name (above).
  rig.editor->EvalLua("function Editor:SetFileName(n) fixtureName = n end");
  for (bool standalone : {false, true}) {
    rig.view->SetStandalone(standalone);
    rig.Type("named");
    mark = rig.Mark();
    rig.view->ExportPatch();
    EXPECT_EQ(PeekText(*rig.editor, "return fixtureName"), "named.velbrin");
    // The view asks the scripts first whether the document is still the
    // last file's (the fixture's name is always "Untitled": it is not).
    const Strings expected = standalone ? Strings{"GetFileName()", "Save()", "UpdateSavedState()"}
                                        : Strings{"GetFileName()", "Save()"};
    EXPECT_EQ(rig.Since(mark), expected);
  }
  rig.view->SetStandalone(false);
  rig.Type(std::filesystem::current_path().string() + "/song.velbrin");
  rig.view->ImportPatch();
  EXPECT_EQ(PeekText(*rig.editor, "return fixtureName"), "song.velbrin");
  // A refused import names nothing.
  std::ofstream("refused.velbrin") << "refuse";
  rig.Type("refused.velbrin");
  rig.view->ImportPatch();
  EXPECT_EQ(PeekText(*rig.editor, "return fixtureName"), "song.velbrin");
}

// Files named by mistake are refused at once, the reason shown in the
// window, and the document stays: a file of 8 GiB is read no further than
// a document (or a transcript) may hold, a link to /dev/zero not at all.
TEST(EditorPanels, FilesPastTheirBoundAreRefusedInTheWindow) {
  Rig rig;
  ASSERT_TRUE(test_huge::MakeSparse("huge.velbrin", "fixture document\n"));
  ASSERT_TRUE(test_huge::MakeSparse("huge.patch"));
  ASSERT_TRUE(test_huge::MakeSparse("huge.lua", "editor:Undo()\n"));
  ASSERT_TRUE(test_huge::LinkToZero("zero.velbrin"));
  ASSERT_TRUE(test_huge::LinkToZero("zero.patch"));
  const std::string document = "larger than " + std::to_string(GravelwispAU::kMaxStateBytes) + " bytes";
  const std::string transcript =
      "larger than " + std::to_string(rig.editor->GetReplayLimits().fileBytes) + " bytes";
  const std::function<void()> import = [&] { rig.view->ImportPatch(); };
  const std::function<void()> subPatch = [&] {
    rig.Type("");  // after the file, the empty entry that ends the import
    rig.view->ImportSubPatch();
  };
  const std::function<void()> file = [&] { rig.view->HandleInput(Letter('7')); };
  const std::function<void()> replay = [&] { rig.view->ReplayTranscript(); };
  rig.editor->EvalLua("fixtureAsk = 'GetFile'");
  struct Case {
    const char* path;
    const std::function<void()>& ask;
    std::string why;
  } cases[] = {
      {"huge.velbrin", import, document},   {"zero.velbrin", import, "not a regular file"},
      {"huge.velbrin", subPatch, document}, {"zero.velbrin", subPatch, "not a regular file"},
      {"huge.patch", file, document},       {"zero.patch", file, "not a regular file"},
      {"huge.lua", replay, transcript},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string saved = editor_test::Text(rig.editor->Save());
    const size_t mark = rig.Mark();
    rig.Type(c.path);
    const double seconds = test_huge::ProcessorSeconds(c.ask);
    EXPECT_LT(seconds, 1.0);
    EXPECT_TRUE(rig.typing.empty());
    for (const std::string& call : rig.Since(mark)) {
      EXPECT_EQ(call.find("Load"), std::string::npos) << call;
      EXPECT_EQ(call.find("EnterFile"), std::string::npos) << call;
    }
    EXPECT_NE(rig.view->Notice().find(c.path), std::string::npos) << rig.view->Notice();
    EXPECT_NE(rig.view->Notice().find(c.why), std::string::npos) << rig.view->Notice();
    EXPECT_EQ(editor_test::Text(rig.editor->Save()), saved);
  }
}

// An export never waits on its target: a named pipe that a reader holds
// open without reading (full, so that a write into it waits), a character
// device and a folder, named or through a link, are refused at once with
// the reason in the window, both when Ctrl+Shift+S asks for the path and
// when Ctrl+S takes the document's file, and nothing reaches them. Each
// export runs on a window thread of its own, the pipe held full and unread
// until it has returned: one still running after a minute is waiting on
// the pipe, which is then read until it returns.
TEST(EditorPanels, AnExportRefusesWhatIsNotARegularFileAtOnce) {
  namespace fs = std::filesystem;
  ASSERT_EQ(mkfifo("pipe.velbrin", 0600), 0);
  const int reader = open("pipe.velbrin", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Fills the pipe through a writer of the test's own; what it wrote.
  auto fill = [&] {
    std::string wrote;
    const int writer = open("pipe.velbrin", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return wrote;
    const std::string block(4096, 'f');  // written whole or not at all
    while (write(writer, block.data(), block.size()) > 0) wrote += block;
    close(writer);
    return wrote;
  };
  // What the pipe holds now.
  auto drain = [&] {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
  };
  ASSERT_EQ(symlink("pipe.velbrin", "to-pipe.velbrin"), 0);
  ASSERT_EQ(symlink("/dev/null", "null.velbrin"), 0);
  ASSERT_TRUE(fs::create_directory("folder.velbrin"));
  for (const std::string name : {"pipe.velbrin", "to-pipe.velbrin", "null.velbrin", "folder.velbrin"}) {
    for (const bool asks : {true, false}) {
      SCOPED_TRACE(name + (asks ? ", Ctrl+Shift+S" : ", Ctrl+S"));
      const std::string filled = fill();
      ASSERT_FALSE(filled.empty());
      std::atomic<bool> ready{false}, done{false};
      std::string notice;
      bool typedAll = false;
      std::thread window([&] {
        Rig rig;
        rig.editor->EvalLua("function Editor:GetFileName() return fixtureName end");
        if (asks) {
          rig.Type(name);
        } else {
          rig.editor->EvalLua("fixtureName = '" + name + "'");
          rig.view->SetDocumentPath(name);
        }
        ready = true;
        rig.view->HandleInput(Letter('s', asks ? kCtrl | kShift : kCtrl));
        typedAll = rig.typing.empty();
        notice = rig.view->Notice();
        done = true;
      });
      const auto made = std::chrono::steady_clock::now();
      while (!ready && std::chrono::steady_clock::now() - made < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto start = std::chrono::steady_clock::now();
      while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(done) << "the export did not end by itself: it waits on its target";
      // A write still waiting is let through by reading the pipe, for a
      // minute at most; then the reader goes, and the write fails.
      std::string got;
      while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        got += drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!done) {
        // The reader goes: the write fails, and the window's thread ends.
        close(reader);
        window.join();
        FAIL() << "the export still waits on the pipe after a minute of reading";
      }
      window.join();
      got += drain();
      EXPECT_EQ(got.size(), filled.size());
      EXPECT_TRUE(got == filled) << "the pipe got what the test did not write";
      EXPECT_TRUE(typedAll);
      EXPECT_NE(notice.find(name + ": not a regular file"), std::string::npos) << notice;
    }
  }
  close(reader);
  // Each is as it was, and no temporary was left beside them.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe.velbrin")));
  EXPECT_EQ(fs::read_symlink("to-pipe.velbrin"), "pipe.velbrin");
  EXPECT_EQ(fs::read_symlink("null.velbrin"), "/dev/null");
  EXPECT_TRUE(fs::is_empty("folder.velbrin"));
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind(".velbrin-export", 0), std::string::npos) << e.path();
}

// A pipe put in the target's place after the first look, while the patch
// is saved (the window asks the editor's scripts for it between that look
// and the temporary's Create), is found open after Create and refused the
// same way: its reader, which the test holds open, gets nothing, and the
// pipe stays. The save moves a pipe made beside the target into place. The
// export runs on a window thread of its own while the pipe is drained; one
// still running after a minute is ended by the reader's going (its write
// fails).
TEST(EditorPanels, AnExportRefusesAPipePutInPlaceWhileItSaves) {
  namespace fs = std::filesystem;
  ASSERT_EQ(mkfifo("spare.fifo", 0600), 0);
  const int reader = open("spare.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::atomic<bool> done{false};
  bool moved = false;
  std::string notice;
  std::thread window([&] {
    Rig rig;
    rig.editor->EvalLua("local save = Editor.Save\n"
                        "function Editor:Save()\n"
                        "  fixtureMoved = fixtureMoved or os.rename('spare.fifo', 'late.velbrin')\n"
                        "  return save(self)\n"
                        "end");
    rig.Type("late.velbrin");
    rig.view->HandleInput(Letter('s', kCtrl | kShift));
    moved = PeekText(*rig.editor, "return tostring(fixtureMoved)") == "true";
    notice = rig.view->Notice();
    done = true;
  });
  std::string got;
  auto drain = [&] {
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done) << "the export did not end by itself: it waits on the pipe";
  drain();
  close(reader);
  window.join();
  EXPECT_TRUE(moved) << "the save put no pipe in the target's place";
  EXPECT_EQ(got, "") << "the pipe got the patch";
  EXPECT_NE(notice.find("late.velbrin: not a regular file"), std::string::npos) << notice;
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("late.velbrin")));
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind(".velbrin-export", 0), std::string::npos) << e.path();
}

TEST(EditorPanels, TheTitleNamesTheDocumentAndMarksChanges) {
  Rig rig;
  // The fixture has no GetDocumentName: the title stays as it is.
  rig.view->HandleInput(Letter('7'));
  EXPECT_TRUE(rig.surface.titles.empty());
  rig.editor->EvalLua("fixtureTitle = {'song.velbrin', true}\n"
                      "function Editor:GetDocumentName() return fixtureTitle[1], fixtureTitle[2] end");
  rig.view->HandleInput(Letter('7'));
  ASSERT_FALSE(rig.surface.titles.empty());
  EXPECT_EQ(rig.surface.titles.back(), "*song.velbrin");
  rig.editor->EvalLua("fixtureTitle = {'song.velbrin', false}");
  rig.view->ShowDocumentName();
  EXPECT_EQ(rig.surface.titles.back(), "song.velbrin");
  // Changes made elsewhere reach the title within half a second (the wait
  // leaves room for a busy machine).
  rig.editor->EvalLua("fixtureTitle = {'other.velbrin', true}");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (rig.surface.titles.back() != "*other.velbrin" && std::chrono::steady_clock::now() < until) {
    RunLoop::Main().RunDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(rig.surface.titles.back(), "*other.velbrin");
}

TEST(EditorPanels, OfferedChoicesNarrowByTheirStartAndArrowsChooseOne) {
  const std::vector<TextField::Choice> choices = {
      {"=", "An expression"},         {"HighPass", "One-pole high-pass filter"},
      {"Input", "A patch input"},     {"LowPass", "One-pole low-pass filter"},
      {"Osc", "Oscillator: sine"},    {"Output", "A patch output"},
      {"Sample", "Plays a sound"},    {"Sample & Hold", "Catches and holds a value"},
  };
  struct Case {
    std::string typed;
    Strings matches;
  };
  const std::vector<Case> cases = {
      {"", {"=", "HighPass", "Input", "LowPass", "Osc", "Output", "Sample", "Sample & Hold"}},
      {"lo", {"LowPass"}},
      {"LO", {"LowPass"}},
      {"o", {"Osc", "Output"}},
      {"sample", {"Sample", "Sample & Hold"}},
      {"sample &", {"Sample & Hold"}},
      // Three letters or more: also those whose name or help holds them.
      {"pass", {"HighPass", "LowPass"}},
      {"filter", {"HighPass", "LowPass"}},
      {"osci", {"Osc"}},
      {"ut", {}},
      {"put", {"Input", "Output"}},
      {"= a * b", {"="}},
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TextField field;
    field.Open("Node type", "", choices);
    EXPECT_FALSE(field.Selected());
    for (const InputRecord& r : Typed(c.typed)) field.Take(r);
    Strings got;
    for (int i : field.Matches()) got.push_back(choices[size_t(i)].text);
    EXPECT_EQ(got, c.matches);
    EXPECT_EQ(field.Answer(), c.typed);
    // The box: caption, text, the matches with their help, a hint.
    const OverlayBox box = TextFieldBox(field);
    ASSERT_EQ(box.lines.size(), 2 + (c.matches.empty() ? 1 : c.matches.size() + 1));
    if (c.matches.empty()) { EXPECT_EQ(box.lines[2].style, OverlayLine::kNotice); }
    for (size_t i = 0; i < c.matches.size(); ++i) {
      EXPECT_EQ(box.lines[2 + i].text, c.matches[i]);
      EXPECT_EQ(box.lines[2 + i].style, OverlayLine::kItem);
      EXPECT_FALSE(box.lines[2 + i].detail.empty());
    }
  }

  // Down and Up move through the matches; Up from the first goes back to
  // the text; typing goes back to it too.
  TextField field;
  field.Open("Node type", "o", choices);  // not selected: typing goes on from it
  struct Step {
    InputRecord key;
    std::string answer;
  };
  const std::vector<Step> steps = {
      {Named(InputRecord::kArrowDown), "Osc"},    {Named(InputRecord::kArrowDown), "Output"},
      {Named(InputRecord::kArrowDown), "Output"}, {Named(InputRecord::kArrowUp), "Osc"},
      {Named(InputRecord::kArrowUp), "o"},        {Named(InputRecord::kArrowUp), "o"},
      {Named(InputRecord::kPageDown), "Output"},  {Named(InputRecord::kPageUp), "o"},
  };
  for (const Step& step : steps) {
    field.Take(step.key);
    EXPECT_EQ(field.Answer(), step.answer);
  }
  field.Take(Named(InputRecord::kArrowDown));
  EXPECT_EQ(TextFieldBox(field).lines[2].style, OverlayLine::kCurrentItem);
  for (const InputRecord& r : Typed("u")) field.Take(r);
  EXPECT_EQ(field.Text(), "ou");
  EXPECT_EQ(field.Answer(), "ou");
  EXPECT_EQ(field.Cursor(), -1);
  // Without choices the arrows do nothing and the text opens selected.
  TextField plain;
  plain.Open("Value", "12");
  EXPECT_TRUE(plain.Selected());
  plain.Take(Named(InputRecord::kArrowDown));
  EXPECT_EQ(plain.Answer(), "12");
  EXPECT_EQ(TextFieldBox(plain).lines.size(), 2u);
}

TEST(EditorPanels, ScriptsOfferChoicesThatReturnAnswers) {
  Rig rig;
  // GetText with a list: the text field lists it; Return answers the
  // choice under the cursor, else the text.
  rig.editor->EvalLua("GetText('Node type', '', {{'LowPass', 'One-pole low-pass filter'}, 'Osc', {'Output'}})");
  ASSERT_TRUE(rig.view->TextEntryOpen());
  EXPECT_EQ(rig.view->TextEntry().Choices().size(), 3u);
  EXPECT_EQ(rig.view->TextEntry().Choices()[0].help, "One-pole low-pass filter");
  size_t mark = rig.Mark();
  for (const InputRecord& r : Typed("o")) rig.view->HandleInput(r);
  rig.view->HandleInput(Named(InputRecord::kArrowDown));
  rig.view->HandleInput(Named(InputRecord::kArrowDown));
  rig.view->HandleInput(Named(InputRecord::kReturn));
  EXPECT_EQ(rig.Since(mark), Strings{"EnterText(\"Output\")"});
  rig.editor->EvalLua("GetText('Node type', 'lo', {'LowPass'})");
  mark = rig.Mark();
  rig.view->HandleInput(Named(InputRecord::kReturn));
  EXPECT_EQ(rig.Since(mark), Strings{"EnterText(\"lo\")"});
  // Malformed lists are Lua errors in the asking chunk; nothing is asked.
  for (const char* bad : {"GetText('a', 'b', 5)", "GetText('a', 'b', {5})", "GetText('a', 'b', {{}})",
                          "GetText('a', 'b', {{'x', 5}})", "GetText('a', 'b', {string.rep('x', 1025)})",
                          "local t = {} for i = 1, 4097 do t[i] = 'x' end GetText('a', 'b', t)"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(rig.editor->EvalLuaChecked(bad, &error));
    EXPECT_NE(error.find("GetText"), std::string::npos) << error;
    EXPECT_FALSE(rig.view->TextEntryOpen());
  }
}

TEST(EditorHelp, ThePanelScrollsAndCloses) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\n";
  HelpPanel panel;
  panel.Open("Help", text);
  ASSERT_EQ(panel.Lines().size(), 50u);
  auto scroll = [](double y) {
    InputRecord r;
    r.kind = InputRecord::kScroll;
    r.scrollY = y;
    return r;
  };
  struct Step {
    InputRecord input;
    int first;
  };
  const std::vector<Step> steps = {
      {Named(InputRecord::kArrowDown), 1}, {Named(InputRecord::kPageDown), 10},
      {Named(InputRecord::kEnd), 40},      {Named(InputRecord::kPageDown), 40},
      {Named(InputRecord::kArrowDown), 40}, {Named(InputRecord::kArrowUp), 39},
      {Named(InputRecord::kHome), 0},      {Named(InputRecord::kArrowUp), 0},
      {scroll(-1), 3},                     {Named(InputRecord::kSpace), 12},
      {scroll(1), 9},                      {Named(InputRecord::kPageUp), 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(panel.Take(step.input, 10), HelpPanel::kGoesOn);
    EXPECT_EQ(panel.First(), step.first);
  }
  panel.Take(Named(InputRecord::kArrowDown), 10);
  const OverlayBox box = HelpPanelBox(panel, 10);
  ASSERT_EQ(box.lines.size(), 12u);
  EXPECT_EQ(box.lines[0].text, "Help");
  EXPECT_EQ(box.lines[1].text, "line 2");
  EXPECT_EQ(box.lines[10].text, "line 11");
  EXPECT_EQ(box.lines[11].text.rfind("Lines 2-11 of 50", 0), 0u) << box.lines[11].text;
  EXPECT_EQ(panel.Take(Named(InputRecord::kEscape), 10), HelpPanel::kClosed);
  EXPECT_EQ(panel.Take(Named(InputRecord::kF1), 10), HelpPanel::kClosed);
  // A short text does not scroll.
  panel.Open("Help", "one\ntwo");
  panel.Take(Named(InputRecord::kEnd), 10);
  EXPECT_EQ(panel.First(), 0);
}

TEST(EditorHelp, F1AndTheMenuShowTheScriptsHelpAndTheWindowsCommands) {
  Rig rig;
  // Scripts without GetHelp: the window's commands alone.
  rig.view->HandleInput(Named(InputRecord::kF1));
  ASSERT_TRUE(rig.view->HelpPanelOpen());
  EXPECT_EQ(rig.view->GetHelpPanel()->Lines()[0], "The editor scripts give no help of their own.");
  rig.view->HandleInput(Named(InputRecord::kEscape));
  EXPECT_FALSE(rig.view->HelpPanelOpen());
  rig.editor->EvalLua("function Editor:GetHelp() return 'Adding nodes\\n  Right press\\n' end");
  EXPECT_TRUE(rig.view->PerformAction("Help"));
  ASSERT_TRUE(rig.view->HelpPanelOpen());
  const Strings& lines = rig.view->GetHelpPanel()->Lines();
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Adding nodes");
  EXPECT_EQ(lines[1], "  Right press");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  undo:    Ctrl+Z"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  Help    F1"), lines.end());
  EXPECT_EQ(Texts(rig.view->Overlay()[0])[0], "Help");
  // While it is open, keys scroll it and reach nothing else; F1 closes it.
  size_t mark = rig.Mark();
  rig.view->HandleInput(Letter('z', kCtrl));
  rig.view->HandleInput(Letter('7'));
  rig.view->HandleInput(Named(InputRecord::kArrowDown));
  EXPECT_EQ(rig.Since(mark), Strings{});
  rig.view->HandleInput(Named(InputRecord::kF1));
  EXPECT_FALSE(rig.view->HelpPanelOpen());
  EXPECT_TRUE(rig.view->Overlay().empty());
}

// The product scripts' help names the keys and buttons the window takes:
// each, pressed in the window, becomes what the help says it does.
TEST(EditorHelp, TheScriptsHelpNamesTheKeysTheWindowTakes) {
  const char* resources = getenv("VELBRIN_RESOURCES");
  ASSERT_TRUE(resources && *resources);
  SetResourcesDir(resources);
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
  ASSERT_TRUE(editor) << error;
  const std::string help = PeekText(*editor, "return editor:GetHelp()");
  editor = nullptr;
  editor_test::UseFixture();
  ASSERT_FALSE(help.empty());
  // This window has no Command key.
  EXPECT_EQ(help.find("Command"), std::string::npos) << help;

  auto press = [](int modifiers, int clicks = 1) {
    InputRecord r;
    r.kind = InputRecord::kPress;
    r.button = InputRecord::kLeft;
    r.modifiers = modifiers;
    r.clickCount = clicks;
    return r;
  };
  struct Case {
    const char* said;    // in the help
    InputRecord input;   // what the window gets
    std::string type;    // the event the scripts get
    int key, button, modifiers;
    bool doubleClick;
  };
  const std::string key = Event::Key, down = Event::MouseDown;
  const Case cases[] = {
      {"Super-drag on empty space: pan", press(InputRecord::kSuper), down, 0, Event::kLeftButton,
       Event::kCommand, false},
      {"Right press (or Control-click)", press(kCtrl), down, 0, Event::kRightButton, 0, false},
      {"Shift-press adds", press(kShift), down, 0, Event::kLeftButton, Event::kShift, false},
      {"Double-click a value", press(0, 2), down, 0, Event::kLeftButton, 0, true},
      {"Keys 1-9 add", Letter('1'), key, '1', 0, 0, false},
      {"0: fit the patch", Letter('0'), key, '0', 0, 0, false},
      {"(Escape leaves)", Named(InputRecord::kEscape), key, 27, 0, 0, false},
      {"Play (Space)", Named(InputRecord::kSpace), key, 32, 0, 0, false},
      {"Rewind (Home)", Named(InputRecord::kHome), key, 13, 0, 0, false},
      {"Record (R)", Letter('r'), key, 114, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_NE(help.find(c.said), std::string::npos) << help;
    const InputTranslation t = TranslateInput(c.input, true);
    ASSERT_TRUE(t.hasEvent);
    EXPECT_EQ(std::string(t.event.type), c.type);
    EXPECT_EQ(t.event.key, c.key);
    EXPECT_EQ(t.event.button, c.button);
    EXPECT_EQ(t.event.modifiers, c.modifiers);
    EXPECT_EQ(t.event.doubleClick, c.doubleClick);
  }
  // F1 is the window's: its help panel.
  EXPECT_NE(help.find("F1: this help"), std::string::npos);
  const EditorAction* f1 = EditorActionForKey(Named(InputRecord::kF1));
  ASSERT_TRUE(f1);
  EXPECT_EQ(std::string(f1->name), "Help");
}

TEST(EditorHelp, ARestingPointerShowsTheNodesPageUntilItMoves) {
  Rig rig;
  EditorOpenGLView& v = *rig.view;
  rig.editor->EvalLua("function Editor:GetHelpPage() return 'Gain', 'Gain\\nMakes it louder\\nInputs: in' end");
  // The view follows the pointer: first responder, focused, inside.
  v.BecomeFirstResponder();
  for (InputRecord::Kind k : {InputRecord::kFocus, InputRecord::kEnter}) {
    InputRecord r;
    r.kind = k;
    v.HandleInput(r);
  }
  ASSERT_TRUE(v.TracksMoves());
  InputRecord at;
  at.kind = InputRecord::kMove;
  at.x = 120;
  at.y = 80;
  v.HandleInput(at);
  v.ShowHelpAfterDelay("Gain", 1);
  v.ShowHelp();
  EXPECT_TRUE(v.ShowingHelp());
  std::vector<OverlayBox> overlay = v.Overlay();
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_TRUE(overlay[0].atPointer);
  EXPECT_EQ(overlay[0].x, 120);
  EXPECT_EQ(overlay[0].y, 80);
  EXPECT_EQ(Texts(overlay[0]), (Strings{"Gain", "Makes it louder", "Inputs: in"}));
  EXPECT_EQ(overlay[0].lines[0].style, OverlayLine::kTitle);
  // The pointer moves: hidden, level back to 0.
  v.HandleInput(at);
  EXPECT_FALSE(v.ShowingHelp());
  EXPECT_TRUE(v.Overlay().empty());
  EXPECT_EQ(v.HelpLevel(), 0);
  // A page of another name than the one asked for shows nothing.
  v.ShowHelpAfterDelay("Delay", 1);
  v.ShowHelp();
  EXPECT_FALSE(v.ShowingHelp());
}

// A standalone window (velbrin-editor's) is the patch's only home: closing
// it with unsaved changes asks first, and an export marks the patch saved.
// A plug-in's window (the host keeps the patch) never asks, and its
// exports are copies.
TEST(EditorPanels, ClosingWithUnsavedChangesAsksSaveDiscardOrCancel) {
  const InputRecord down = Named(InputRecord::kArrowDown), ret = Named(InputRecord::kReturn),
                    esc = Named(InputRecord::kEscape);
  std::vector<InputRecord> save = {ret};
  for (const InputRecord& r : Typed("kept")) save.push_back(r);
  save.push_back(ret);
  std::vector<InputRecord> saveNowhere = {ret};
  for (const InputRecord& r : Typed("no/such/folder/kept")) saveNowhere.push_back(r);
  saveNowhere.push_back(ret);
  struct Case {
    const char* what;
    bool standalone, changed;
    std::vector<InputRecord> keys;
    bool asks, closes;
    const char* written;  // the file the document was exported to, if any
  } cases[] = {
      {"no changes", true, false, {}, false, true, nullptr},
      {"a plug-in's window", false, true, {}, false, true, nullptr},
      {"Escape", true, true, {esc}, true, false, nullptr},
      {"Cancel", true, true, {down, down, ret}, true, false, nullptr},
      {"Discard", true, true, {down, ret}, true, true, nullptr},
      {"Save", true, true, save, true, true, "kept.velbrin"},
      {"Save, the export cancelled", true, true, {ret, esc}, true, false, nullptr},
      {"Save, the export failing", true, true, saveNowhere, true, false, nullptr},
      {"the question given up", true, true, {}, true, false, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove("kept.velbrin");
    Rig rig;
    rig.view->SetStandalone(k.standalone);
    if (k.changed) rig.editor->DeleteSelection();  // an edit
    ASSERT_EQ(rig.editor->HasChanged(), k.changed);
    rig.typing.assign(k.keys.begin(), k.keys.end());
    const int pumps = rig.pumps;
    EXPECT_EQ(rig.view->ShouldCloseWindow(), k.closes);
    EXPECT_EQ(rig.pumps > pumps, k.asks);
    EXPECT_TRUE(rig.typing.empty());
    EXPECT_EQ(rig.view->ModalDepth(), 0);
    EXPECT_EQ(std::filesystem::exists("kept.velbrin"), k.written != nullptr);
    if (k.written) {
      EXPECT_EQ(Slurp(k.written).rfind("fixture document\n", 0), 0u);
      EXPECT_FALSE(rig.editor->HasChanged());  // the export marked it saved
    }
  }
  // A plug-in window's export is a copy: the patch keeps its changes.
  Rig plugin;
  plugin.editor->DeleteSelection();
  plugin.Type("copy");
  plugin.view->ExportPatch();
  EXPECT_TRUE(std::filesystem::exists("copy.velbrin"));
  EXPECT_TRUE(plugin.editor->HasChanged());
}

// Ctrl+S writes a document that has a file (the one it was opened from,
// imported from or last saved to, while the scripts name the document after
// it) to that file at once, and one without asks, the field empty; the
// close question's Save is Ctrl+S. Ctrl+Shift+S always asks, the document's
// path in the field.
TEST(EditorPanels, SaveWritesToTheDocumentsFileAndSaveAsAsksWithItsPath) {
  Rig rig;
  rig.view->SetStandalone(true);
  // Scripts that keep the name the view gives the document.
  rig.editor->EvalLua("function Editor:SetFileName(n) fixtureName = n end\n"
                      "function Editor:GetFileName() return fixtureName or 'Untitled' end");
  Strings asked;  // "caption: text" of the path question each time the panel turns
  rig.view->SetModalPump([&] {
    for (const OverlayBox& box : rig.view->Overlay())
      if (box.lines.size() >= 2 && box.lines[0].text.rfind("Export Patch", 0) == 0)
        asked.push_back(box.lines[0].text + ": " + box.lines[1].text);
    if (rig.typing.empty()) return false;
    InputRecord r = rig.typing.front();
    rig.typing.pop_front();
    rig.view->HandleInput(r);
    return true;
  });
  const std::string here = std::filesystem::current_path().string();
  auto name = [&] { return PeekText(*rig.editor, "return fixtureName"); };

  // No file yet: Ctrl+S asks, with nothing in the field.
  rig.editor->EnterText("first");
  rig.Type("song");
  rig.view->HandleInput(Letter('s', kCtrl));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], "Export Patch: ");
  EXPECT_NE(Slurp("song.velbrin").find("EnterText(\"first\")"), std::string::npos);
  EXPECT_EQ(name(), "song.velbrin");
  EXPECT_FALSE(rig.editor->HasChanged());

  // It has one now: Ctrl+S writes there at once, asking nothing.
  rig.editor->EnterText("second");
  ASSERT_TRUE(rig.editor->HasChanged());
  asked.clear();
  rig.view->HandleInput(Letter('s', kCtrl));
  EXPECT_EQ(asked, Strings{});
  EXPECT_NE(Slurp("song.velbrin").find("EnterText(\"second\")"), std::string::npos);
  EXPECT_FALSE(rig.editor->HasChanged());

  // Ctrl+Shift+S asks with the path filled in; another path typed over it
  // becomes the document's file.
  rig.editor->EnterText("third");
  rig.Type("other");
  asked.clear();
  rig.view->HandleInput(Letter('s', kCtrl | kShift));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], "Export Patch As: " + here + "/song.velbrin");
  EXPECT_NE(Slurp("other.velbrin").find("EnterText(\"third\")"), std::string::npos);
  EXPECT_EQ(Slurp("song.velbrin").find("EnterText(\"third\")"), std::string::npos);
  EXPECT_EQ(name(), "other.velbrin");
  rig.editor->EnterText("fourth");
  asked.clear();
  rig.view->HandleInput(Letter('s', kCtrl));
  EXPECT_EQ(asked, Strings{});
  EXPECT_NE(Slurp("other.velbrin").find("EnterText(\"fourth\")"), std::string::npos);
  // Return takes the path as it is filled in.
  rig.editor->EnterText("fifth");
  rig.typing.push_back(Named(InputRecord::kReturn));
  rig.view->HandleInput(Letter('s', kCtrl | kShift));
  EXPECT_NE(Slurp("other.velbrin").find("EnterText(\"fifth\")"), std::string::npos);

  // A document the scripts no longer name after the file (a new one, a
  // project a host restored) has none: both ask, the field empty.
  rig.editor->EvalLua("fixtureName = nil");
  asked.clear();
  rig.view->HandleInput(Letter('s', kCtrl));
  rig.view->HandleInput(Letter('s', kCtrl | kShift));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked, (Strings{"Export Patch: ", "Export Patch As: "}));

  // The file the program opened (SetDocumentPath) is the document's too:
  // the close question's Save writes it at once, and the window closes.
  std::ofstream("opened.velbrin") << "as it was";
  rig.view->SetDocumentPath("opened.velbrin");
  rig.editor->SetFileName("opened.velbrin");
  rig.editor->EnterText("sixth");
  rig.typing.push_back(Named(InputRecord::kReturn));  // Save
  asked.clear();
  EXPECT_TRUE(rig.view->ShouldCloseWindow());
  EXPECT_EQ(asked, Strings{});
  EXPECT_TRUE(rig.typing.empty());
  EXPECT_NE(Slurp("opened.velbrin").find("EnterText(\"sixth\")"), std::string::npos);
  EXPECT_FALSE(rig.editor->HasChanged());
}

// Importing replaces the patch shown, in a standalone window and in a
// plug-in's alike: over unsaved changes Ctrl+O asks first, with the close
// question's answers. Save exports (to the document's file, or asking for
// one) and then imports; Discard imports; Cancel, Escape, a Save cancelled
// or failing and the question given up import nothing and keep the
// changes. A file that cannot be read asks nothing.
TEST(EditorPanels, ImportingOverUnsavedChangesAsksSaveDiscardOrCancel) {
  std::ofstream("other.velbrin") << "other patch";
  const InputRecord down = Named(InputRecord::kArrowDown), ret = Named(InputRecord::kReturn),
                    esc = Named(InputRecord::kEscape);
  auto typed = [&](std::vector<InputRecord> first, const std::string& text) {
    for (const InputRecord& r : Typed(text)) first.push_back(r);
    first.push_back(ret);
    return first;
  };
  const std::vector<InputRecord> save = typed({ret}, "kept"), saveNowhere = typed({ret}, "no/such/folder/kept");
  const Strings question = {"The patch has unsaved changes", "Save    export it, then import",
                            "Discard    import without saving", "Cancel    import nothing"};
  struct Case {
    const char* what;
    bool standalone, changed;
    const char* path;                  // typed at Ctrl+O
    std::vector<InputRecord> answer;   // the keys after it
    bool asks, imports;
    const char* written;  // the file the changes were exported to, if any
  } cases[] = {
      {"no changes", true, false, "other.velbrin", {}, false, true, nullptr},
      {"Escape", true, true, "other.velbrin", {esc}, true, false, nullptr},
      {"Cancel", true, true, "other.velbrin", {down, down, ret}, true, false, nullptr},
      {"Discard", true, true, "other.velbrin", {down, ret}, true, true, nullptr},
      {"Save", true, true, "other.velbrin", save, true, true, "kept.velbrin"},
      {"Save, the export cancelled", true, true, "other.velbrin", {ret, esc}, true, false, nullptr},
      {"Save, the export failing", true, true, "other.velbrin", saveNowhere, true, false, nullptr},
      {"the question given up", true, true, "other.velbrin", {}, true, false, nullptr},
      {"a file that cannot be read", true, true, "missing.velbrin", {}, false, false, nullptr},
      {"a plug-in's window, no changes", false, false, "other.velbrin", {}, false, true, nullptr},
      {"a plug-in's window, Escape", false, true, "other.velbrin", {esc}, true, false, nullptr},
      {"a plug-in's window, Discard", false, true, "other.velbrin", {down, ret}, true, true, nullptr},
      {"a plug-in's window, Save", false, true, "other.velbrin", save, true, true, "kept.velbrin"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove("kept.velbrin");
    Rig rig;
    rig.view->SetStandalone(k.standalone);
    Strings asked;  // the question's lines each time its panel turns
    rig.view->SetModalPump([&] {
      for (const OverlayBox& box : rig.view->Overlay())
        if (!box.lines.empty() && box.lines[0].text == question[0]) asked = Texts(box);
      if (rig.typing.empty()) return false;
      InputRecord r = rig.typing.front();
      rig.typing.pop_front();
      rig.view->HandleInput(r);
      return true;
    });
    if (k.changed) rig.editor->DeleteSelection();  // an edit
    ASSERT_EQ(rig.editor->HasChanged(), k.changed);
    rig.Type(k.path);
    rig.typing.insert(rig.typing.end(), k.answer.begin(), k.answer.end());
    const size_t mark = rig.Mark();
    rig.view->HandleInput(Letter('o', kCtrl));
    EXPECT_EQ(asked, k.asks ? question : Strings{});
    const Strings calls = rig.Since(mark);
    const bool imported = std::find(calls.begin(), calls.end(), "Load(\"other patch\")") != calls.end();
    EXPECT_EQ(imported, k.imports) << testing::PrintToString(calls);
    EXPECT_TRUE(rig.typing.empty());
    EXPECT_EQ(rig.view->ModalDepth(), 0);
    EXPECT_EQ(std::filesystem::exists("kept.velbrin"), k.written != nullptr);
    if (k.written) {
      // The changes, saved before the import replaced them.
      EXPECT_NE(Slurp(k.written).find("DeleteSelection()"), std::string::npos) << Slurp(k.written);
    }
    if (k.imports) {
      EXPECT_EQ(editor_test::Text(rig.editor->Save()).find("DeleteSelection()"), std::string::npos);
    } else if (k.changed) {
      EXPECT_TRUE(rig.editor->HasChanged());
      EXPECT_NE(editor_test::Text(rig.editor->Save()).find("DeleteSelection()"), std::string::npos);
    }
  }
}

namespace {

// A Rig over the product editor scripts in a view of 480 by 320 points;
// Editors made after it run the fixture again.
struct ProductRig : Rig {
  ProductRig() : Rig(false) {
    const char* resources = getenv("VELBRIN_RESOURCES");
    if (!resources || !*resources) return;
    editor_test::UseFixture();  // the transcript in the working directory
    SetResourcesDir(resources);
    ViewGeometry g;
    g.width = 480;
    g.height = 320;
    view->SetFrameSize(g);
    std::string error;
    editor = Editor::Open(Array<char>(), &error, true);
    EXPECT_TRUE(editor) << error;
    if (editor) view->SetEditor(editor);
  }
  ~ProductRig() { editor_test::UseFixture(); }
};

// A string result of a read of the scripts, every byte of it.
std::string PeekBytes(Editor& editor, const std::string& code) {
  std::string out;
  editor.Peek(code, [&](Lua& lua, int first, int count) {
    size_t n = 0;
    const char* s = count > 0 ? lua_tolstring(lua.GetState(), first, &n) : nullptr;
    if (s) out.assign(s, n);
  });
  return out;
}

}  // namespace

// A "Sample" node's file question (GetFile("AIFF"), asked by a double-click
// on the node) takes an AIFF file whatever the letter case of its name, and
// by the ".aif" ending too: each file typed loads into the node.
TEST(EditorPanels, ASampleNodeTakesAiffFilesByAnyCaseOfTheirName) {
  ProductRig rig;
  ASSERT_TRUE(rig.editor);
  const std::string id = PeekBytes(*rig.editor, "return tostring(editor:AddNode('Sample', Vec2(200, 160)))");
  ASSERT_EQ(id, "1");
  const std::string at = PeekBytes(
      *rig.editor, "local p = editor:GetTitlePosition(1) return p.x .. ' ' .. p.y");
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(at.c_str(), "%lf %lf", &x, &y), 2) << at;
  int sound = 0;
  for (const char* name : {"tone.aiff", "tone.aif", "TONE.AIFF"}) {
    SCOPED_TRACE(name);
    // Another sound in each file: each load changes the node.
    const Bytes file = EncodeAiff(IntegerAiff(1, 16, {0, 1000 * ++sound, -1000, 0}));
    ASSERT_TRUE(WriteBytes(name, file));
    Strings refusals;  // what the path field said, each time its panel turned
    rig.view->SetModalPump([&] {
      for (const OverlayBox& box : rig.view->Overlay())
        for (const OverlayLine& line : box.lines)
          if (line.style == OverlayLine::kNotice) refusals.push_back(line.text);
      if (rig.typing.empty()) return false;
      InputRecord r = rig.typing.front();
      rig.typing.pop_front();
      rig.view->HandleInput(r);
      return true;
    });
    rig.Type(name);
    InputRecord press;
    press.kind = InputRecord::kPress;
    press.button = InputRecord::kLeft;
    press.x = x;
    press.y = y;
    press.clickCount = 2;
    rig.view->HandleInput(press);
    InputRecord release = press;
    release.kind = InputRecord::kRelease;
    rig.view->HandleInput(release);
    EXPECT_TRUE(rig.typing.empty());
    EXPECT_EQ(refusals, Strings{});
    EXPECT_EQ(PeekBytes(*rig.editor, "return editor:_Shown().byId[1].sample"),
              std::string(file.begin(), file.end()));
  }
}

// A patch the scripts refuse is reported in the window with their reason:
// a patch of a newer format version says which version it is.
TEST(EditorPanels, ARefusedImportSaysWhyInTheWindow) {
  ProductRig rig;
  ASSERT_TRUE(rig.editor);
  std::ofstream("newer.velbrin") << "velbrin-patch 2\nnode 1 \"Osc\" 100 100 \"Osc\"\n";
  const std::string before = editor_test::Text(rig.editor->Save());
  rig.Type("newer.velbrin");
  rig.view->HandleInput(Letter('o', kCtrl));
  EXPECT_EQ(rig.view->Notice(),
            "The patch in " + std::filesystem::current_path().string() +
                "/newer.velbrin was not taken: cannot load the patch: the patch is format version 2; "
                "this Velbrin reads version 1 and older");
  EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
}

TEST(EditorDumps, NamesModeContentAndOpening) {
  Rig rig;
  StandInOpener opener;
  struct Case {
    InputRecord key;
    const char* base;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Named(InputRecord::kF5), "patch", "digraph fixture {\n}\n"},
      {Named(InputRecord::kF6), "scene", "scene: fixture group\n"},
      {Named(InputRecord::kF7), "states", ""},
      {Named(InputRecord::kF8), "lua", ""},
  };
  std::string logDir = std::filesystem::current_path().string();
  std::vector<std::string> paths;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.base);
    rig.editor->EvalLua("fixtureLastString = 'state text'");
    testing::internal::CaptureStdout();
    rig.view->HandleInput(c.key);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.rfind("writing to " + logDir + "/" + c.base + "-", 0), 0u) << out;
    const std::string path = out.substr(11, out.size() - 12);
    EXPECT_EQ(path.size(), logDir.size() + 1 + std::string(c.base).size() + 1 + 6 + 4);
    EXPECT_EQ(path.substr(path.size() - 4), ".dot");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = Slurp(path);
    if (std::string(c.base) == "states") {
      EXPECT_EQ(text, "state text");
    } else if (std::string(c.base) == "lua") {
      EXPECT_NE(text.find("Editor()\n"), std::string::npos);
    } else {
      EXPECT_EQ(text, c.text);
    }
    paths.push_back(path);
  }
  // Each opened with its path as the one argument.
  Strings opened = opener.Opened(4);
  std::sort(opened.begin(), opened.end());
  Strings expected;
  for (const std::string& p : paths) expected.push_back("1 " + p);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
  // A second dump of the same kind gets a file of its own.
  testing::internal::CaptureStdout();
  const std::string again = rig.view->WriteAndOpen("scene", "x");
  testing::internal::GetCapturedStdout();
  EXPECT_NE(again, paths[1]);
  EXPECT_EQ(Slurp(paths[1]), "scene: fixture group\n");
  // The documentation page about hosted plug-ins opens the same way.
  testing::internal::CaptureStderr();
  rig.view->WhereAreMyPlugins();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Selected where are my plugins\n");
  opened = opener.Opened(6);
  ASSERT_EQ(opened.size(), 6u);
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(),
                          [](const std::string& l) { return l.rfind("1 https://", 0) == 0; }),
            1);
}

TEST(EditorDumps, AMissingOpenerOrFolderIsReportedInTheWindow) {
  Rig rig;
  const std::string oldPath = getenv("PATH");
  setenv("PATH", "/nonexistent-velbrin-bin", 1);
  testing::internal::CaptureStdout();
  const std::string path = rig.view->WriteAndOpen("scene", "text");
  testing::internal::GetCapturedStdout();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(Slurp(path), "text");  // written all the same
  EXPECT_NE(rig.view->Notice().find("xdg-open"), std::string::npos);

  SetLogDir("/nonexistent-velbrin-logs");
  testing::internal::CaptureStdout();
  EXPECT_EQ(rig.view->WriteAndOpen("scene", "text"), "");
  testing::internal::GetCapturedStdout();
  editor_test::UseFixture();
  EXPECT_NE(rig.view->Notice().find("/nonexistent-velbrin-logs"), std::string::npos);
}

TEST(PluginChooser, CatalogueGroupsSkipsAndOrders) {
  const Array<std::string> names = {"Apple: AUDelay", "Apple: AUBandpass", "Acme: Crusher",
                                    "Quillmore: Velbrin", "No colon here",    "Broken:",
                                    "Broken: ",           "apple: lower",      "Acme: crusher",
                                    "Zed: b",             "Zed: B",            "Zed: a"};
  testing::internal::CaptureStderr();
  const PluginCatalogue catalogue = GetPluginsByMfgr(names);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Plugin: Apple: AUDelay\n"), std::string::npos);
  EXPECT_NE(log.find("Plugin: Quillmore: Velbrin\n"), std::string::npos);
  EXPECT_NE(log.find("Exception while parsing plugin: No colon here\n"), std::string::npos);
  EXPECT_NE(log.find("Exception while parsing plugin: Broken:\n"), std::string::npos);
  EXPECT_NE(log.find("Exception while parsing plugin: Broken: \n"), std::string::npos);
  EXPECT_EQ(log.find("Exception while parsing plugin: Quillmore"), std::string::npos);
  const PluginCatalogue expected = {
      {"Acme", {"Crusher", "crusher"}},
      {"Apple", {"AUBandpass", "AUDelay"}},
      {"apple", {"lower"}},
      {"Zed", {"a", "B", "b"}},
  };
  EXPECT_EQ(catalogue, expected);
  // Manufacturers in the same order, letters folded, then by bytes.
  ListMenu menu = PluginMenu(catalogue);
  Strings makers;
  for (const ListMenu::Entry& e : menu.Entries()) makers.push_back(e.title);
  EXPECT_EQ(makers, (Strings{"Acme", "Apple", "apple", "Zed"}));
  EXPECT_EQ(menu.Title(), "Contextual Menu");
}

TEST(PluginChooser, KeysChooseAUnitAndEscapeAnswersNothing) {
  Rig rig;
  rig.view->SetPluginNames([] {
    return Array<std::string>{"Apple: AUDelay", "Apple: AUBandpass", "Acme: Crusher"};
  });
  rig.editor->EvalLua("fixtureAsk = 'ChoosePlugin'");
  using K = InputRecord;
  // Opens on Acme; Down to Apple, Right opens it (AUBandpass), Down,
  // Return chooses AUDelay.
  rig.typing = {Named(K::kArrowDown), Named(K::kArrowRight), Named(K::kArrowDown),
                Named(K::kReturn)};
  size_t mark = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(mark).back(), "InsertPlugin(\"Apple: AUDelay\")");
  // Return opens too, Left goes back, and down past the end stays.
  rig.typing = {Named(K::kReturn), Named(K::kArrowLeft), Named(K::kArrowDown),
                Named(K::kArrowDown), Named(K::kArrowDown), Named(K::kReturn), Named(K::kReturn)};
  mark = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(mark).back(), "InsertPlugin(\"Apple: AUBandpass\")");
  rig.typing = {Named(K::kReturn), Named(K::kEscape)};
  mark = rig.Mark();
  rig.view->HandleInput(Letter('7'));
  EXPECT_EQ(rig.Since(mark).size(), 1u);  // the event alone
  EXPECT_TRUE(rig.typing.empty());
}

namespace {

// How many node records a saved patch file holds, at any level.
int NodesOnDisk(const std::string& path) {
  const std::string text = "\n" + Slurp(path);
  int n = 0;
  for (size_t at = text.find("\nnode "); at != std::string::npos; at = text.find("\nnode ", at + 1)) ++n;
  return n;
}

// The texts an overlay shows, drawn in a view of that size, as the drawing
// thread builds them.
Strings DrawnTexts(const std::vector<OverlayBox>& boxes, double width, double height,
                   std::vector<double>* widths = nullptr) {
  Strings out;
  SgSceneTraverser traverser(BuildOverlay(boxes, width, height, 1.0));
  for (const SgSceneTraverser::Visit& v : traverser.Traverse()) {
    if (auto text = std::dynamic_pointer_cast<SgText>(v.drawable)) {
      out.push_back(text->GetString());
      const Box b = text->GetUntransformedBounds();
      if (widths) widths->push_back(b.IsEmpty() ? 0.0 : double(b.max.x - b.min.x));
    }
  }
  return out;
}

}  // namespace

// Ctrl+O of the document's own file over unsaved changes, answered Save:
// the import takes what that save wrote, so nothing of the edit is lost
// then or at the next save. The file is read again after the answer: one
// that can no longer be read then imports nothing, says why, and leaves
// the document as it was.
TEST(EditorPanels, AnImportTakesWhatTheFileHoldsAfterTheAnswer) {
  ProductRig rig;
  ASSERT_TRUE(rig.editor);
  rig.view->SetStandalone(true);
  auto shown = [&] { return PeekBytes(*rig.editor, "return tostring(#editor:GetNodeIds())"); };
  rig.view->HandleInput(Letter('1'));
  rig.view->HandleInput(Letter('2'));
  rig.Type("mine");
  rig.view->HandleInput(Letter('s', kCtrl));
  ASSERT_EQ(NodesOnDisk("mine.velbrin"), 2);
  rig.view->HandleInput(Letter('3'));
  ASSERT_TRUE(rig.editor->HasChanged());
  rig.Type("mine.velbrin");
  rig.typing.push_back(Named(InputRecord::kReturn));  // Save, the first answer
  rig.view->HandleInput(Letter('o', kCtrl));
  EXPECT_TRUE(rig.typing.empty());
  EXPECT_EQ(NodesOnDisk("mine.velbrin"), 3);
  EXPECT_EQ(shown(), "3");
  EXPECT_FALSE(rig.editor->HasChanged());
  EXPECT_EQ(rig.surface.titles.back(), "mine.velbrin");
  rig.view->HandleInput(Letter('4'));
  rig.view->HandleInput(Letter('s', kCtrl));
  EXPECT_EQ(NodesOnDisk("mine.velbrin"), 4);

  // Gone while the question was open: Discard, then nothing to import.
  std::filesystem::copy_file("mine.velbrin", "other.velbrin");
  rig.view->HandleInput(Letter('5'));
  const std::string before = editor_test::Text(rig.editor->Save());
  rig.view->SetModalPump([&] {
    for (const OverlayBox& box : rig.view->Overlay())
      if (!box.lines.empty() && box.lines[0].text == "The patch has unsaved changes")
        std::filesystem::remove("other.velbrin");
    if (rig.typing.empty()) return false;
    InputRecord r = rig.typing.front();
    rig.typing.pop_front();
    rig.view->HandleInput(r);
    return true;
  });
  rig.Type("other.velbrin");
  rig.typing.push_back(Named(InputRecord::kArrowDown));
  rig.typing.push_back(Named(InputRecord::kReturn));  // Discard
  rig.view->HandleInput(Letter('o', kCtrl));
  EXPECT_TRUE(rig.typing.empty());
  EXPECT_FALSE(std::filesystem::exists("other.velbrin"));
  EXPECT_EQ(rig.view->Notice().rfind("Cannot read " + std::filesystem::current_path().string() +
                                         "/other.velbrin: ", 0), 0u) << rig.view->Notice();
  EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
  EXPECT_TRUE(rig.editor->HasChanged());
  EXPECT_EQ(shown(), "5");
  EXPECT_EQ(rig.surface.titles.back(), "*mine.velbrin");
}

// A patch refused at Ctrl+O or Ctrl+Shift+O says why in the window, whole
// however long the file's path (the report wraps within the window), and
// without a stack trace anywhere.
TEST(EditorPanels, ARefusedPatchSaysWhyWholeWhereverItIsRefused) {
  ProductRig rig;
  ASSERT_TRUE(rig.editor);
  ViewGeometry g;
  g.width = 800;
  g.height = 600;
  rig.view->SetFrameSize(g);
  const std::filesystem::path folder =
      std::filesystem::current_path() / "Music" / "Velbrin patches" / "from the studio session";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "newer.velbrin").string();
  std::ofstream(path) << "velbrin-patch 2\nnode 1 \"Osc\" 100 100 \"Osc\"\n";
  const std::string why =
      "cannot load the patch: the patch is format version 2; this Velbrin reads version 1 and older";
  const std::string before = editor_test::Text(rig.editor->Save());
  const struct {
    const char* what;
    std::function<void()> ask;
    std::string notice;
  } cases[] = {
      {"Ctrl+O", [&] { rig.view->HandleInput(Letter('o', kCtrl)); },
       "The patch in " + path + " was not taken: " + why},
      {"Ctrl+Shift+O",
       [&] {
         rig.Type("");  // the empty entry after the file ends the import
         rig.view->HandleInput(Letter('o', kCtrl | kShift));
       },
       "The patch in " + path + " was not added: " + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.typing.clear();
    rig.Type(path);
    testing::internal::CaptureStdout();
    c.ask();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rig.typing.empty());
    EXPECT_EQ(rig.view->Notice(), c.notice);
    EXPECT_EQ(printed.find("stack trace"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Lua Error"), std::string::npos) << printed;
    EXPECT_EQ(editor_test::Text(rig.editor->Save()), before);
    // Drawn in lines that fit the window, which together say it all.
    std::vector<double> widths;
    const Strings drawn = DrawnTexts(rig.view->Overlay(), g.width, g.height, &widths);
    std::string joined;
    for (const std::string& line : drawn) joined += line;
    EXPECT_EQ(joined, c.notice) << testing::PrintToString(drawn);
    EXPECT_GT(drawn.size(), 1u);
    for (double w : widths) EXPECT_LE(w, g.width - 40);
  }
}
