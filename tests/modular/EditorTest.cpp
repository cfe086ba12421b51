// The Editor's chunks, transcript and document operations, driven over the
// fixture scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <memory>
#include <set>

#include "EditorTestUtil.h"
#include "support/HugeFiles.h"
#include "audio/HostEngine.h"
#include "gl/Renderer.h"
#include "sg/Drawable.h"
#include "sg/Group.h"
#include "sg/State.h"

using namespace editor_test;
using Strings = std::vector<std::string>;

namespace {

// Every byte value once in order, then a few quoting characters again with a zero byte at the end.
// Bytes that need escaping in a Lua string stand next to ones that don't, and text cut at a zero
// byte fails any comparison of length.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  return bytes + "\"\\\n\r\0 end" + std::string(1, '\0');
}

// Pins down the three opening lines that other tests count on: tests that index into the
// transcript or the call list rely on these lines, and on the first two calls being Editor() and
// SetRepr.
TEST(Editor, ConstructionRecordsTheScriptsStartAndDestructionRemovesTheFile) {
  std::string path;
  {
    // The inner scope drops the only reference to the Editor, so its destructor has run by the
    // time access() looks for the file. The path is kept outside because it is still needed then.
    RefPtr<Editor> editor = NewEditor();
    path = editor->GetTranscriptPath();
    EXPECT_EQ(ReadAll(path), "require 'Editor'\neditor = Editor()\neditor:SetRepr(\"editor\")\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write, and nobody else may
    // do anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // "/Transcript.lua." is 16 characters, so the prefix takes the log directory plus 16, and the
    // six random ones bring the whole path to the directory plus 22.
    EXPECT_EQ(path.substr(0, GetLogDir().size() + 16), GetLogDir() + "/Transcript.lua.");
    EXPECT_EQ(path.size(), GetLogDir().size() + 22);  // six random characters
    EXPECT_EQ(Calls(*editor), (Strings{"Editor()", "SetRepr(\"editor\")"}));
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(Editor, SavedStateAtConstruction) {
  // Accepted bytes go to Editor.Load as they are; refused ones start an
  // empty document instead of ending the process.
  RefPtr<Editor> loaded = NewEditor(AllBytes());
  // The length is checked inside Lua along with the equality, so two equally shortened strings
  // could not pass. EvalLuaChecked hands a failed assert back as text, which the test can print.
  std::string error;
  EXPECT_TRUE(loaded->EvalLuaChecked(
      "assert(editor.loadedFrom == state and #state == " + std::to_string(AllBytes().size()) + ")",
      &error))
      << error;
  RefPtr<Editor> refused = NewEditor("refuse these bytes");
  // The refused Load stays in the transcript, followed by the constructor call that took its
  // place. With the require and SetRepr lines that makes four.
  Strings lines = Lines(*refused);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "editor = Editor.Load(\"refuse these bytes\")");
  EXPECT_EQ(lines[2], "editor = Editor()");
  // The saved text lists the calls the document received, and only the fallback Editor() appears
  // in it: the refused bytes left no trace.
  EXPECT_EQ(Text(refused->Save()), "fixture document\nEditor()\nSetRepr(\"editor\")\nticks 0\n");
}

// Numbers keep six significant digits, so 123456.7 becomes 123457 and 1234567 goes over to an
// exponent. Lua has no literal for NaN or the infinities, so they are written as divisions that
// yield them, in brackets so that they stay one operand. Negative zero keeps its sign.
TEST(Editor, FloatsAsChunksWriteThem) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.5, "1.5"}, {0, "0"}, {-0.0, "-0"}, {10, "10"}, {float(0.1f), "0.1"},
      {123456.7, "123457"}, {1234567, "1.23457e+06"}, {1e-7, "1e-07"}, {-2.5e-5, "-2.5e-05"},
      {3.4028234663852886e38, "3.40282e+38"}, {NAN, "(0/0)"}, {INFINITY, "(1/0)"},
      {-INFINITY, "(-1/0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EditorFloatText(c.value), c.text) << c.value;
}

// Each case gives an event and the exact lines it must turn into. The type, the position and the
// closing ProcessEvent call appear in every case, even for a position of zero, while flags,
// buttons and modifiers appear only when set. Key writes its key even at 0, and Zoom leaves out a
// wheelRotation that was set.
TEST(Editor, EventsBecomeOneChunkPerField) {
  // Starts from a default Event and lets the case change only the fields it is about, so whatever
  // else shows up in the lines comes from the defaults.
  auto make = [](const char* type, auto set) {
    Event e;
    e.type = type;
    set(e);
    return e;
  };
  struct Case {
    Event event;
    Strings lines;
  } cases[] = {
      {make(Event::MouseDown, [](Event& e) {
         // Buttons 1, 2 and 3 are written as LeftButton, MiddleButton and RightButton; the cases
         // below cover all three.
         e.button = 1;
         e.modifiers = Event::kShift;
         e.position = Vec2(10, 20);
       }),
       {"event = Event()", "event.type = Event.MouseDown", "event.button = Event.LeftButton",
        "event.modifiers[ Event.ShiftKey ] = true", "event.position = Vec2(10, 20)",
        "editor:ProcessEvent(event)"}},
      {make(Event::Key, [](Event&) {}),
       {"event = Event()", "event.type = Event.Key", "event.key = 0",
        "event.position = Vec2(0, 0)", "editor:ProcessEvent(event)"}},
      {make(Event::MouseWheel, [](Event& e) { e.wheelRotation = 1.5f; }),
       {"event = Event()", "event.type = Event.MouseWheel", "event.wheelRotation = 1.5",
        "event.position = Vec2(0, 0)", "editor:ProcessEvent(event)"}},
      {make(Event::Zoom, [](Event& e) { e.zoom = NAN; e.wheelRotation = 3; }),
       {"event = Event()", "event.type = Event.Zoom", "event.zoom = (0/0)",
        "event.position = Vec2(0, 0)", "editor:ProcessEvent(event)"}},
      {make(Event::MouseUp, [](Event& e) {
         // 15 sets all four modifier bits, which come out as one line each in the order Shift,
         // Alt, Control, Command.
         e.modifiers = 15;
         // 7 names no button, so the event gets no button line at all.
         e.button = 7;
         e.key = 65;  // read only for Key
       }),
       {"event = Event()", "event.type = Event.MouseUp",
        "event.modifiers[ Event.ShiftKey ] = true", "event.modifiers[ Event.AltKey ] = true",
        "event.modifiers[ Event.ControlKey ] = true",
        "event.modifiers[ Event.CommandKey ] = true", "event.position = Vec2(0, 0)",
        "editor:ProcessEvent(event)"}},
      {make(Event::Tap, [](Event& e) {
         e.doubleClick = e.doubleTap = true;
         e.button = 3;
         // Both coordinates go through the float text: -123456789 is cut to six digits, and the
         // small value keeps its exponent.
         e.position = Vec2(1e-7f, -123456789.0f);
       }),
       {"event = Event()", "event.type = Event.Tap", "event.doubleClick = true",
        "event.doubleTap = true", "event.button = Event.RightButton",
        "event.position = Vec2(1e-07, -1.23457e+08)", "editor:ProcessEvent(event)"}},
      {make(Event::LongPress, [](Event& e) {
         e.button = 2;
         e.position = Vec2(INFINITY, -INFINITY);
       }),
       {"event = Event()", "event.type = Event.LongPress", "event.button = Event.MiddleButton",
        "event.position = Vec2((1/0), (-1/0))", "editor:ProcessEvent(event)"}},
  };
  RefPtr<Editor> editor = NewEditor();
  for (const Case& c : cases) {
    // A new Recorder for each case, so that Since() holds only the lines of that case, although
    // all cases share one Editor.
    Recorder recorder(*editor);
    editor->ProcessEvent(c.event);
    EXPECT_EQ(recorder.Since(), c.lines) << c.event.type;
  }
  // The scripts saw the table the chunks built.
  EXPECT_EQ(Calls(*editor)[2],
            "ProcessEvent({button=\"Left\",modifiers={Shift=true},position=Vec2(10, 20),"
            "type=\"MouseDown\"})");
  // Here (1/0) has been evaluated, so the scripts hold a real infinity and print it as inf. The
  // empty modifiers table shows that nothing carried over from earlier events.
  EXPECT_EQ(Calls(*editor).back(),
            "ProcessEvent({button=\"Middle\",modifiers={},position=Vec2(inf, -inf),"
            "type=\"LongPress\"})");
}

TEST(Editor, EveryTypeNameIsItsOwnText) {
  // A set of pointers compares addresses, not text, so its final size of 15 means that no two
  // types share a pointer.
  std::set<const char*> seen;
  for (int i = 0; i < Event::kTypeCount; ++i) {
    const char* type = Event::GetTypes()[i];
    seen.insert(type);
    // The name is copied into a temporary first, so the pointer passed in differs from the one in
    // the table. FindType therefore has to match by text and give back the table's own pointer,
    // which is what EXPECT_EQ compares for a const char*.
    EXPECT_EQ(Event::FindType(std::string(type).c_str()), type);
  }
  EXPECT_EQ(seen.size(), 15u);
  EXPECT_EQ(Event::FindType("Event.Nothing"), nullptr);
  EXPECT_EQ(Event::FindType(nullptr), nullptr);
}

// A new Editor counts as 0 by 0, so the first call changes nothing and records nothing. After that
// a repeated size is dropped, but a change of one pixel in one direction is enough to record.
TEST(Editor, ResizeOnlyOnChange) {
  RefPtr<Editor> editor = NewEditor();
  Recorder recorder(*editor);
  editor->Resize(0, 0);
  editor->Resize(640, 480);
  editor->Resize(640, 480);
  editor->Resize(640, 481);
  EXPECT_EQ(recorder.Since(), (Strings{"editor:Resize(640, 480)", "editor:Resize(640, 481)"}));
}

// Runs each operation and expects exactly one chunk from it. Booleans take different forms
// depending on the command: 1 or 0 for SetFullScreen and Connect, true or nil for the mode
// switches. Getters record as well, since they fetch their answer by assigning it to a global.
// SetTheme with the theme already in use only asks for the name and stops there.
TEST(Editor, CommandChunks) {
  struct Case {
    const char* chunk;
    std::function<void(Editor&)> run;
  } cases[] = {
      {"editor:Undo()", [](Editor& e) { e.Undo(); }},
      {"editor:Redo()", [](Editor& e) { e.Redo(); }},
      {"editor:ClearHistory()", [](Editor& e) { e.ClearHistory(); }},
      {"editor:DeleteSelection()", [](Editor& e) { e.DeleteSelection(); }},
      {"editor:SelectAll()", [](Editor& e) { e.SelectAll(); }},
      {"editor:Activate()", [](Editor& e) { e.Activate(); }},
      {"editor = editor:New()", [](Editor& e) { e.New(); }},
      {"editor:UpdateSavedState()", [](Editor& e) { e.UpdateSavedState(); }},
      {"Reload()", [](Editor& e) { e.ReloadLua(); }},
      {"editor:ZoomToFitPatch()", [](Editor& e) { e.ZoomToFitPatch(); }},
      {"editor:BeginConnectionMode()", [](Editor& e) { e.BeginConnectionMode(); }},
      {"editor:EndConnectionMode()", [](Editor& e) { e.EndConnectionMode(); }},
      {"editor:SetFullScreen(1)", [](Editor& e) { e.SetFullScreen(true); }},
      {"editor:SetFullScreen(0)", [](Editor& e) { e.SetFullScreen(false); }},
      {"editor:SetStatistics(true)", [](Editor& e) { e.SetStatistics(true); }},
      {"editor:SetStatistics(nil)", [](Editor& e) { e.SetStatistics(false); }},
      {"editor:SetShowCPULoad(true)", [](Editor& e) { e.SetShowCPULoad(true); }},
      {"editor:SetPerformanceMode(nil)", [](Editor& e) { e.SetPerformanceMode(false); }},
      {"editor:SetProfilingMode(true)", [](Editor& e) { e.SetProfilingMode(true); }},
      {"editor:SetZoom(2, 0.333333)", [](Editor& e) { e.SetZoom(2, 1.0f / 3); }},
      {"editor:SetZoom(1e+10, -1e-10)", [](Editor& e) { e.SetZoom(1e10f, -1e-10f); }},
      {"editor:SetPan(Vec2(-1.5, 2.25e+07))", [](Editor& e) { e.SetPan(Vec2(-1.5f, 2.25e7f)); }},
      {"editor:Connect(Vec2(1, 2),Vec2(3, 4),1)",
       [](Editor& e) { e.Connect(Vec2(1, 2), Vec2(3, 4), true); }},
      {"editor:Connect(Vec2(0, 0),Vec2(0.5, 0),0)",
       [](Editor& e) { e.Connect(Vec2(0, 0), Vec2(0.5f, 0), false); }},
      {"windowName = editor:GetFileName()",
       [](Editor& e) { EXPECT_EQ(e.GetName(), "Untitled"); }},
      {"zoom = editor:GetZoom()", [](Editor& e) { EXPECT_EQ(e.GetZoom(), 1.5f); }},
      {"pan = editor:GetPan()", [](Editor& e) { EXPECT_EQ(e.GetPan(), Vec2(3, 4)); }},
      {"exited = editor:ExitPatch()", [](Editor& e) { EXPECT_FALSE(e.ExitPatch()); }},
      {"state = editor:Save()",
       [](Editor& e) { EXPECT_EQ(Text(e.Save()).substr(0, 17), "fixture document\n"); }},
      {"theme = GetThemeName()", [](Editor& e) { e.SetTheme("Daylight"); }},
  };
  RefPtr<Editor> editor = NewEditor();
  for (const Case& c : cases) {
    // All cases run on the same Editor, so each needs its own Recorder to count just its one
    // chunk.
    Recorder recorder(*editor);
    c.run(*editor);
    EXPECT_EQ(recorder.Since(), Strings{c.chunk});
  }
  // The scripts got the arguments as the chunks wrote them.
  Strings calls = Calls(*editor);
  // The chunk has no space after the commas between arguments, but the call list does. The list is
  // therefore made from the values the scripts received, not copied from the chunk's text.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Connect(Vec2(1, 2), Vec2(3, 4), 1)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetStatistics(nil)"), calls.end());
}

// These operations reach the scripts without going through the transcript: the call list shows
// that they arrived, while the Recorder stays empty.
TEST(Editor, StraightOperationsRecordNothing) {
  // Draw needs a renderer that isn't null, but nothing has to be drawn, so both overrides are
  // empty.
  struct TestRenderer : Renderer {
    void Clear(const Color&) override {}
    void Draw(const std::shared_ptr<SgDrawable>&) override {}
  };
  RefPtr<Editor> editor = NewEditor();
  // The test holds the reference that keeps the engine alive, because the Editor is only given a
  // weak one.
  RefPtr<HostEngine> engine(new HostEngine());
  Recorder recorder(*editor);
  EXPECT_TRUE(editor->HasChanged() == false);
  EXPECT_EQ(editor->PrintDot(), "digraph fixture {\n}\n");
  EXPECT_EQ(editor->PrintSceneGraph(), "scene: fixture group\n");
  editor->PrintStateGraph();
  editor->PrintLuaGraph();
  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  editor->Draw(std::make_shared<TestRenderer>());
  std::shared_ptr<SgDrawable> drawable = editor->GetDrawable();
  EXPECT_EQ(recorder.Since(), Strings{});
  Strings calls = Calls(*editor);
  // Checked before indexing back from the end: size() is unsigned, so subtracting 3 from a shorter
  // list would wrap round to a huge index.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[calls.size() - 3].substr(0, 15), "SetAudioEngine(");
  EXPECT_EQ(calls[calls.size() - 2].substr(0, 5), "Draw(");

  // GetDrawable hands over the scripts' group committed: a thread marked as
  // rendering sees its child.
  auto group = std::dynamic_pointer_cast<SgGroup>(drawable);
  ASSERT_TRUE(group);
  // Marks this thread as rendering until the end of the test, so the read below sees committed
  // state only. A child that had been added but not committed would not be counted.
  SgStateBase::RenderScope rendering;
  EXPECT_EQ(std::as_const(group->_children).Get().size(), 1u);
}

TEST(Editor, GetDrawableCommitsTheBackingScaleWithTheRoot) {
  // The root from the first call is kept and measured both times. A scale of 2 takes the point (1,
  // 1, 1) to (2, 2, 2), and the second GetDrawable must not set it back to 1.
  RefPtr<Editor> editor = NewEditor();
  std::shared_ptr<SgDrawable> root = editor->GetDrawable(2.0f);
  {
    // The frame that passed the scale draws with it: it is in the commit.
    SgStateBase::RenderScope rendering;
    EXPECT_EQ(root->ToGlobal(Vec3(1, 1, 1)), Vec3(2, 2, 2));
  }
  // Without a scale the root keeps what it has.
  editor->GetDrawable();
  // The first render scope ended with its block, so the GetDrawable call between them ran outside
  // rendering.
  SgStateBase::RenderScope rendering;
  EXPECT_EQ(root->ToGlobal(Vec3(1, 1, 1)), Vec3(2, 2, 2));
}

// The bytes travel inside a quoted Lua string, so quotes, backslashes, line breaks and zeros all
// have to survive both the quoting and Lua's reading of it. The fixture's PrintStateGraph gives
// back the text the scripts last received, which makes a direct comparison possible.
TEST(Editor, QuotedOperationsHandTheScriptsEveryByte) {
  const std::string bytes = AllBytes();
  struct Case {
    const char* name;
    std::function<void(Editor&)> run;
  } cases[] = {
      {"LoadSubPatch", [&](Editor& e) { e.LoadSubPatch(Bytes(bytes)); }},
      {"EnterFile", [&](Editor& e) { e.EnterFile(Bytes(bytes)); }},
      {"EnterText", [&](Editor& e) { e.EnterText(bytes); }},
      {"InsertPlugin", [&](Editor& e) { e.InsertPlugin(bytes); }},
  };
  RefPtr<Editor> editor = NewEditor();
  for (const Case& c : cases) {
    c.run(*editor);
    EXPECT_EQ(editor->PrintStateGraph(), bytes) << c.name;
  }
  // Load: the global `state` holds the bytes as given.
  EXPECT_TRUE(editor->Load(Bytes(bytes)));
  std::string error;
  EXPECT_TRUE(editor->EvalLuaChecked(
      "assert(editor.loadedFrom == state and #state == " + std::to_string(bytes.size()) + ")",
      &error)) << error;
  // A theme name comes back from GetThemeName byte for byte: the second
  // call finds it current and only asks.
  editor->SetTheme(bytes);
  Recorder recorder(*editor);
  editor->SetTheme(bytes);
  EXPECT_EQ(recorder.Since(), Strings{"theme = GetThemeName()"});
}

// A failed load still records its chunk, then repeats SetRepr and Resize on the editor that
// stayed. The recorded lines are therefore the same as for a load that worked, apart from the
// outcome.
TEST(Editor, LoadKeepsTheOldEditorWhenRefused) {
  RefPtr<Editor> editor = NewEditor();
  editor->Resize(300, 200);
  editor->Undo();
  std::string before = Text(editor->Save());
  // Makes the fixture raise an error in Load whatever the bytes are. It runs before the Recorder
  // is made, so this chunk is not among the lines compared.
  editor->EvalLua("fixtureRaise.Load = true");
  Recorder recorder(*editor);
  EXPECT_FALSE(editor->Load(Bytes("new document")));
  EXPECT_EQ(recorder.Since(), (Strings{"editor = Editor.Load(\"new document\")",
                                       "editor:SetRepr(\"editor\")", "editor:Resize(300, 200)"}));
  // The saved text ends in "ticks 0" and a line break, 8 characters. Cutting them off both texts
  // leaves the call lists, and the old list must be the start of the new one.
  std::string after = Text(editor->Save());
  // The old document, with the two repeated calls added to it.
  EXPECT_EQ(after.substr(0, before.size() - 8), before.substr(0, before.size() - 8));
  EXPECT_NE(after.find("SetRepr(\"editor\")\nResize(300, 200)\nticks"), std::string::npos);

  // An accepted load hands the engine over, unrecorded.
  editor->EvalLua("fixtureRaise.Load = nil");
  // Without an engine set beforehand there would be nothing to hand over to the new editor object.
  RefPtr<HostEngine> engine(new HostEngine());
  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  EXPECT_TRUE(editor->Load(Bytes("x")));
  // The transcript starts afresh there, with the theme the scripts draw in.
  EXPECT_EQ(Lines(*editor),
            (Strings{"require 'Editor'", "SetTheme(\"Daylight\")", "editor = Editor.Load(\"x\")",
                     "editor:SetRepr(\"editor\")", "editor:Resize(300, 200)"}));
  // The handover shows up among the scripts' calls, second to last, although the transcript
  // compared above has no line for it.
  Strings calls = Calls(*editor);
  EXPECT_EQ(calls[calls.size() - 2].substr(0, 15), "SetAudioEngine(");
}

// A refused load says why in the scripts' own words; an accepted one leaves
// the reason as it was.
TEST(Editor, ARefusedLoadGivesTheScriptsReason) {
  RefPtr<Editor> editor = NewEditor();
  std::string why;
  EXPECT_FALSE(editor->Load(Bytes("refuse these bytes"), &why));
  EXPECT_NE(why.find("fixture: refused saved bytes"), std::string::npos) << why;
  editor->EvalLua("fixtureRaise.Load = true");
  EXPECT_FALSE(editor->Load(Bytes("new document"), &why));
  EXPECT_NE(why.find("fixture: Load raised as asked"), std::string::npos) << why;
  editor->EvalLua("fixtureRaise.Load = nil");
  // A value no script would give, so any write to the reason by a successful load would show.
  why = "unchanged";
  EXPECT_TRUE(editor->Load(Bytes("new document"), &why));
  EXPECT_EQ(why, "unchanged");
  EXPECT_FALSE(editor->Load(Bytes("refuse again")));  // no reason asked for
}

// The four operations that take text or bytes from outside survive a script error. Undo, Resize
// and the like end the process on one, as the death tests below check. That is why the closing
// Undo also proves that the Editor is still usable.
TEST(Editor, OutsideDataFailuresAreReportedAndTheEditorCarriesOn) {
  RefPtr<Editor> editor = NewEditor();
  const char* ops[] = {"LoadSubPatch", "EnterFile", "EnterText", "InsertPlugin"};
  editor->EvalLua(
      "for _, n in ipairs({'LoadSubPatch', 'EnterFile', 'EnterText', 'InsertPlugin'}) do "
      "fixtureRaise[n] = true end");
  Recorder recorder(*editor);
  editor->LoadSubPatch(Bytes("a"));
  editor->EnterFile(Bytes("b"));
  editor->EnterText("c");
  editor->InsertPlugin("d");
  EXPECT_EQ(recorder.Since(),
            (Strings{"editor:LoadSubPatch(\"a\")", "editor:EnterFile(\"b\")",
                     "editor:EnterText(\"c\")", "editor:InsertPlugin(\"d\")"}));
  // The failures are looked for in PrintLuaGraph's text, which must name every operation that
  // raised.
  for (const char* op : ops) EXPECT_TRUE(editor->PrintLuaGraph().find(op) != std::string::npos);
  editor->Undo();  // still working
}

// Changing the theme asks for the current one, sets the new one, then saves the document and loads
// it again, followed by SetRepr and the last size. The quotes in the name check that it is escaped
// like any other string.
TEST(Editor, ThemeChangeRebuildsTheEditor) {
  RefPtr<Editor> editor = NewEditor();
  editor->Resize(5, 6);
  Recorder recorder(*editor);
  editor->SetTheme("Midnight \"blue\"");
  Strings lines = recorder.Since();
  // The saved document's line breaks continue the load chunk's string.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "theme = GetThemeName()");
  EXPECT_EQ(lines[1], "SetTheme(\"Midnight \\\"blue\\\"\")");
  EXPECT_EQ(lines[2], "state = editor:Save()");
  // The doubled backslash is a single one in the transcript: it ends the line and carries the
  // string over to the next.
  EXPECT_EQ(lines[3], "editor = Editor.Load(\"fixture document\\");
  EXPECT_EQ(lines[lines.size() - 2], "editor:SetRepr(\"editor\")");
  EXPECT_EQ(lines.back(), "editor:Resize(5, 6)");
  EXPECT_EQ(editor->GetName(), "Untitled");
  editor->EvalLua("assert(GetThemeName() == 'Midnight \"blue\"')");
}

TEST(Editor, CopyAndPasteShareOneClipboard) {
  // The clipboard is static and outlives the Editors, so it is emptied here and again at the end
  // to keep tests from affecting each other.
  Editor::_clipboard.clear();
  RefPtr<Editor> a = NewEditor(), b = NewEditor();
  Recorder nothing(*b);
  b->Paste();  // empty clipboard: nothing at all
  EXPECT_EQ(nothing.Since(), Strings{});

  a->Copy();
  EXPECT_EQ(Text(Editor::_clipboard), "fixture selection");
  Recorder recorder(*b);
  b->Paste();
  // A paste is followed by a copy of what was pasted, so the clipboard afterwards holds the pasted
  // form. The next paste then starts from that, not from the first copy.
  EXPECT_EQ(recorder.Since(), (Strings{"editor:Paste(buf)", "buf = editor:Copy()"}));
  EXPECT_EQ(Text(Editor::_clipboard), "pasted:fixture selection");

  // A refused paste keeps the clipboard and skips the copy.
  b->EvalLua("fixtureRaise.Paste = true");
  Recorder refused(*b);
  b->Paste();
  EXPECT_EQ(refused.Since(), Strings{"editor:Paste(buf)"});
  EXPECT_EQ(Text(Editor::_clipboard), "pasted:fixture selection");
  Editor::_clipboard.clear();
}

// While the scripts handle an event they may cause another chunk, either directly or by asking the
// listener, whose answer comes back as an Enter or Insert call. The transcript then keeps that
// inner chunk in place of editor:ProcessEvent(event). Recording both would do the inner work twice
// on replay.
TEST(Editor, NestedChunksRecordOnlyTheInnermost) {
  RefPtr<Editor> editor = NewEditor();
  TestListener listener(editor.Get());
  listener.file = "file \"bytes\"\t";
  listener.path = "/a path/with \\ in it";
  listener.plugin = "Maker: Unit";
  editor->SetListener(WeakPtr<Editor::Listener>(&listener));
  struct Case {
    const char* ask;
    const char* line;
  } cases[] = {
      {"fixtureRecord = 'editor:Redo()'", "editor:Redo()"},
      {"fixtureAsk = 'GetFile'", "editor:EnterFile(\"file \\\"bytes\\\"\\9\")"},
      {"fixtureAsk = 'GetFilePath'", "editor:EnterText(\"/a path/with \\\\ in it\")"},
      {"fixtureAsk = 'ChoosePlugin'", "editor:InsertPlugin(\"Maker: Unit\")"},
  };
  for (const Case& c : cases) {
    // Clears both switches before setting one, so a case doesn't repeat the request of the case
    // before it. Being outside the Recorder, the line isn't counted.
    editor->EvalLua(std::string("fixtureAsk = nil; fixtureRecord = nil; ") + c.ask);
    Recorder recorder(*editor);
    Event e;
    e.type = Event::MouseDown;
    editor->ProcessEvent(e);
    Strings lines = recorder.Since();
    // Three lines build the event and the fourth is the inner chunk. The event has no button or
    // modifiers, so there are no lines for them.
    ASSERT_EQ(lines.size(), 4u) << c.ask;
    EXPECT_EQ(lines[2], "event.position = Vec2(0, 0)");
    EXPECT_EQ(lines[3], std::string(c.line)) << c.ask;
  }
  // Three requests for four cases, because the first records a chunk without asking anyone.
  EXPECT_EQ(listener.calls,
            (Strings{"GetFile patch", "GetFilePath sample", "ChoosePlugin"}));
  editor->SetListener(WeakPtr<Editor::Listener>());
}

// In the fixture scripts, keys 1 to 5 each make one request: text, file, file path, plugin and
// help, in that order.
TEST(Editor, RequestsReachTheListenerOnlyWhileOneIsSet) {
  RefPtr<Editor> editor = NewEditor();
  Event e;
  e.type = Event::Key;
  // Without a listener nothing is asked and nothing fails.
  for (int key = 1; key <= 5; ++key) {
    e.key = key;
    editor->ProcessEvent(e);
  }
  // Held by a unique_ptr so that it can be deleted while the Editor lives on, as happens at the
  // end of the test.
  auto listener = std::make_unique<TestListener>(editor.Get());
  editor->SetListener(WeakPtr<Editor::Listener>(listener.get()));
  for (int key = 1; key <= 5; ++key) {
    e.key = key;
    editor->ProcessEvent(e);
  }
  EXPECT_EQ(listener->calls,
            (Strings{"GetText Name? | initial \"text\"", "GetFile patch", "GetFilePath sample",
                     "ChoosePlugin", "ShowHelp Filter 2"}));
  // Giving back a listener that is not the Editor's keeps the Editor's
  // (an earlier view closing while a later one holds it).
  TestListener later(editor.Get());
  editor->SetListener(WeakPtr<Editor::Listener>(&later));
  editor->ClearListener(listener.get());
  e.key = 4;
  editor->ProcessEvent(e);
  EXPECT_EQ(later.calls, Strings{"ChoosePlugin"});
  editor->ClearListener(nullptr);
  // Now the listener given back is the one in use, so the next key 4 asks nobody and the record
  // stays at one entry.
  editor->ClearListener(&later);
  e.key = 4;
  editor->ProcessEvent(e);
  EXPECT_EQ(later.calls, Strings{"ChoosePlugin"});
  // A view clears the listener before deleting it.
  editor->SetListener(WeakPtr<Editor::Listener>());
  listener.reset();
  e.key = 2;
  editor->ProcessEvent(e);
  // Expects CheckVersion to return no values at all, which differs from returning nil: select('#')
  // would count a nil as one.
  editor->EvalLua("assert(select('#', CheckVersion('9.9')) == 0)");
}

// A recorded session replays into a fresh Editor to the same document.
TEST(Editor, ReplayReproducesTheDocument) {
  RefPtr<Editor> live = NewEditor();
  TestListener listener(live.Get());
  // The explicit length of 14 keeps the zero byte in the middle; built from the literal alone, the
  // string would end after "patch".
  listener.file = std::string("patch\0bytes\"\\\n", 14);
  live->SetListener(WeakPtr<Editor::Listener>(&listener));
  Event e;
  e.type = Event::MouseDown;
  e.button = 1;
  e.modifiers = 5;
  e.position = Vec2(12.5f, NAN);
  live->ProcessEvent(e);
  live->_Tick(2);
  live->Resize(800, 600);
  e = Event();
  e.type = Event::Key;
  e.key = 2;  // asks for a file; the answer nests
  live->ProcessEvent(e);
  e.key = 6;  // records its own line
  live->ProcessEvent(e);
  e.key = 1;  // asks for text; the sheet answers later
  live->ProcessEvent(e);
  live->EnterText("typed \"text\"");
  live->_Tick(3);
  live->SetZoom(1.25f, INFINITY);
  live->Connect(Vec2(1, 2), Vec2(3, 4), true);
  live->SetTheme("Night");
  live->Copy();
  live->Paste();
  live->InsertPlugin("Maker: Unit");
  live->LoadSubPatch(Bytes(AllBytes()));
  // An accepted load starts the transcript afresh, so the file replayed below begins with the
  // theme and this load and goes on with the operations after it.
  EXPECT_TRUE(live->Load(Bytes(AllBytes())));
  live->Undo();
  live->_Tick(1);
  live->SetStatistics(true);
  std::string saved = Text(live->Save());
  live->SetListener(WeakPtr<Editor::Listener>());

  // Read while the live Editor still exists, because its destructor removes the file.
  std::string transcript = ReadAll(live->GetTranscriptPath());
  // The stream is a temporary, closed and flushed at the end of the statement, so the file is
  // complete before it is played.
  std::ofstream("session.lua", std::ios::binary) << transcript;
  RefPtr<Editor> fresh = NewEditor();
  TestListener replayListener(fresh.Get());
  fresh->SetListener(WeakPtr<Editor::Listener>(&replayListener));
  std::string error;
  ASSERT_TRUE(fresh->PlayTranscript("session.lua", &error)) << error;
  EXPECT_EQ(Text(fresh->Save()), saved);
  // GetText asked nothing while replaying; nothing else was asked either,
  // since the nested answer replaced its request.
  EXPECT_EQ(replayListener.calls, Strings{});
  fresh->SetListener(WeakPtr<Editor::Listener>());
}

// The transcript is written by hand with no answers in it, so every request is really made. All of
// them reach the listener except GetText, whose answer a recorded session carries as a later line
// of its own.
TEST(Editor, ReplayAsksTheListenerButForText) {
  RefPtr<Editor> editor = NewEditor();
  TestListener listener(editor.Get());
  editor->SetListener(WeakPtr<Editor::Listener>(&listener));
  std::string asks;
  for (int key = 1; key <= 5; ++key)
    asks += "event = Event()\nevent.type = Event.Key\nevent.key = " + std::to_string(key) +
            "\neditor:ProcessEvent(event)\n";
  std::ofstream("asks.lua") << asks;
  ASSERT_TRUE(editor->PlayTranscript("asks.lua"));
  EXPECT_EQ(listener.calls,
            (Strings{"GetFile patch", "GetFilePath sample", "ChoosePlugin", "ShowHelp Filter 2"}));
  // Outside a replay GetText asks again.
  Event e;
  e.type = Event::Key;
  e.key = 1;
  editor->ProcessEvent(e);
  EXPECT_EQ(listener.calls.back(), "GetText Name? | initial \"text\"");
  editor->SetListener(WeakPtr<Editor::Listener>());
}

// Covers the ways a transcript could step outside its role: reading other globals, requiring
// modules that aren't loaded, setting globals, replacing the editor, and text that isn't a valid
// chunk. Each must fail with its own message and leave the document as it was.
TEST(Editor, HostileTranscriptsFailWithoutEffect) {
  RefPtr<Editor> editor = NewEditor();
  std::string before = Text(editor->Save());
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"os", "os.execute('touch hostile-os')", "may not read the global 'os'"},
      {"io", "io.open('hostile-io', 'w'):write('x')", "may not read the global 'io'"},
      {"load", "load('editor:Undo()')()", "may not read the global 'load'"},
      {"loadstring", "loadstring('x')", "may not read the global 'loadstring'"},
      {"dofile", "dofile('x')", "may not read the global 'dofile'"},
      {"setfenv", "setfenv(1, {})", "may not read the global 'setfenv'"},
      {"getfenv", "getfenv(0).os.exit(3)", "may not read the global 'getfenv'"},
      {"_G", "_G.os.exit(3)", "may not read the global '_G'"},
      {"string library", "string.rep('x', 2)", "may not read the global 'string'"},
      {"require os", "require('os').exit(3)", "may only require the editor's loaded modules"},
      {"require io", "require 'io'", "may only require the editor's loaded modules"},
      {"require a new file", "require 'demo'", "may only require the editor's loaded modules"},
      {"a global write", "Undo = 1", "may not set the global 'Undo'"},
      {"a method replaced", "Editor = nil", "may not set the global 'Editor'"},
      {"the editor dropped", "editor = nil", "may only set 'editor' to an editor object"},
      {"the editor replaced", "editor = {Save = 1}", "may only set 'editor' to an editor object"},
      {"bytecode", "\x1bLJ\x02\x00", "wrong mode"},
      {"syntax", "editor:Undo(", "unexpected symbol"},
      {"a failing chunk", "editor:Nothing()", "attempt to call method 'Nothing'"},
  };
  for (const Case& c : cases) {
    std::ofstream("hostile.lua", std::ios::binary) << c.text;
    std::string error;
    EXPECT_FALSE(editor->PlayTranscript("hostile.lua", &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  // Both files would appear in the working directory if either chunk had run, so their absence
  // shows that the refusal came before any effect.
  EXPECT_NE(access("hostile-os", F_OK), 0);
  EXPECT_NE(access("hostile-io", F_OK), 0);
  std::string error;
  // A missing file, a device that never ends and a directory. All three must come back with an
  // error, and the device must not keep the reader going for ever.
  for (const char* path : {"no-such-file.lua", "/dev/zero", "."}) {
    EXPECT_FALSE(editor->PlayTranscript(path, &error)) << path;
    EXPECT_NE(error.find("cannot read"), std::string::npos) << path;
  }
  EXPECT_EQ(Text(editor->Save()), before);

  // A real bytecode dump of a harmless chunk is refused too.
  Lua lua;
  // A separate Lua state with all the standard libraries makes the dump, since it needs
  // string.dump and loadstring, and a transcript may use neither.
  lua_State* L = lua.GetState();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, "dump = string.dump(loadstring('editor:Undo()'))"), 0);
  lua_getglobal(L, "dump");
  size_t n = 0;
  // The length is taken along with the pointer because bytecode can contain zero bytes. The
  // pointer belongs to Lua and stays good while the string is on the stack.
  const char* dump = lua_tolstring(L, -1, &n);
  std::ofstream("dump.lua", std::ios::binary) << std::string(dump, n);
  EXPECT_FALSE(editor->PlayTranscript("dump.lua", &error));
  EXPECT_EQ(Text(editor->Save()), before);
}

// A transcript is read no further than its bound: one byte more is refused,
// and a file of 8 GiB at once, unread; the document stays.
TEST(Editor, TranscriptsPastTheBoundAreRefusedUnread) {
  RefPtr<Editor> editor = NewEditor();
  const std::string before = Text(editor->Save());
  // The file starts with a valid Undo, so if even its beginning were played the saved document
  // would differ.
  ASSERT_TRUE(test_huge::MakeSparse("huge.lua", "editor:Undo()\n"));
  std::string error;
  // Starts as true, so the check below passes only if PlayTranscript really returned false.
  bool played = true;
  const double seconds =
      test_huge::ProcessorSeconds([&] { played = editor->PlayTranscript("huge.lua", &error); });
  EXPECT_FALSE(played);
  EXPECT_EQ(error, "cannot read the transcript 'huge.lua': larger than " +
                       std::to_string(editor->GetReplayLimits().fileBytes) + " bytes");
  // Processor time isn't stretched by other load on the machine. Going through gigabytes would
  // take noticeably longer than refusing the file by its size.
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(Text(editor->Save()), before);

  Editor::ReplayLimits limits = editor->GetReplayLimits();
  limits.fileBytes = 100;
  editor->SetReplayLimits(limits);
  const std::string line = "editor:Undo()\n";
  // The Undo line is 14 bytes; 85 dashes and a line break bring the file to exactly 100. The next
  // file has 86 dashes and so 101 bytes. The dashes form a Lua comment, so both files are valid
  // chunks and only the size decides.
  std::ofstream("fits.lua") << line << std::string(100 - line.size() - 1, '-') << "\n";
  std::ofstream("over.lua") << line << std::string(100 - line.size(), '-') << "\n";
  EXPECT_TRUE(editor->PlayTranscript("fits.lua", &error)) << error;
  EXPECT_FALSE(editor->PlayTranscript("over.lua", &error));
  EXPECT_EQ(error, "cannot read the transcript 'over.lua': larger than 100 bytes");
}

// A chunk that fails is recorded just like one that works. The checked form returns false with the
// message, where EvalLua would end the process.
TEST(Editor, EvalLuaRecordsAndTheCheckedFormReports) {
  RefPtr<Editor> editor = NewEditor();
  Recorder recorder(*editor);
  editor->EvalLua("editor:Undo()");
  std::string error;
  EXPECT_FALSE(editor->EvalLuaChecked("error('scripted')", &error));
  EXPECT_NE(error.find("scripted"), std::string::npos);
  EXPECT_EQ(recorder.Since(), (Strings{"editor:Undo()", "error('scripted')"}));
}

// ---- The fatal paths kept for native callers and the scripts' own faults ----

TEST(EditorDeathTest, ScriptFaultsInEventsResizesAndCommandsAreFatal) {
  struct Case {
    const char* raise;
    std::function<void(Editor&)> run;
  } cases[] = {
      {"ProcessEvent", [](Editor& e) { Event ev; ev.type = Event::Tap; e.ProcessEvent(ev); }},
      {"Resize", [](Editor& e) { e.Resize(1, 2); }},
      {"Undo", [](Editor& e) { e.Undo(); }},
      {"SetZoom", [](Editor& e) { e.SetZoom(1, 2); }},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the abort doesn't end the test run. The Editor is
    // made inside it, and each case switches on the fixture's error for just the operation it then
    // calls.
    EXPECT_DEATH(
        {
          RefPtr<Editor> editor = NewEditor();
          editor->EvalLua(std::string("fixtureRaise.") + c.raise + " = true");
          c.run(*editor);
        },
        "Assertion failed: not err")
        << c.raise;
  }
}

// Misuse from the C++ side, caught at different points: a chunk that fails in Lua, a null argument
// stopped before any chunk, and script results of the wrong type, where the message says what came
// back.
TEST(EditorDeathTest, NativeMistakesAreFatal) {
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->ProcessEvent(Event());
      },
      "Assertion failed: not err");
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->Draw(nullptr);
      },
      "Assertion failed: renderer");
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->EvalLua("function editor:GetDrawable() return 7 end");
        editor->GetDrawable();
      },
      "GetDrawable gave 7, not a Drawable");
  // The getter's chunk assigns the global zoom, and C++ then reads it and checks its type. The
  // message therefore names the global and not the method.
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->EvalLua("function editor:GetZoom() return 'x' end");
        editor->GetZoom();
      },
      "left 'zoom' as a string, not a number");
  // EvalLua treats text that doesn't even parse like an error at run time. Callers who expect bad
  // text need EvalLuaChecked.
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->EvalLua("syntax error here");
      },
      "Assertion failed: not err");
}

}  // namespace
