// Replayed transcripts are outside data: what they may read, write and call,
// their bounds, recorded refusals, the editor they leave, and how long the
// transcript itself grows.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EditorTestUtil.h"
#include "modular/EditorReplay.h"
#include "util/Format.h"

using namespace editor_test;
using Strings = std::vector<std::string>;

namespace {

std::string WriteTranscript(const std::string& text) {
  const std::string path = "replayed.lua";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// What the scripts hold under the name, read without recording.
template <typename T>
T PeekValue(Editor& editor, const std::string& expression) {
  T value{};
  std::string error;
  EXPECT_TRUE(editor.Peek("return " + expression,
                          [&](Lua& lua, int first, int count) {
                            if (count >= 1 && lua.Is<T>(first)) value = lua.Check<T>(first);
                          },
                          &error))
      << error;
  return value;
}

// A failed replay leaves the editor as it was: the same editor object (it
// ran in an editor of its own), holding the same document.
struct AsItWas {
  explicit AsItWas(Editor& e) : editor(e) {
    editor.EvalLua("editor.beforeTheReplay = true");
    saved = Text(editor.Save());
  }
  void Expect(const std::string& what) {
    EXPECT_TRUE(PeekValue<bool>(editor, "editor.beforeTheReplay == true")) << what;
    EXPECT_EQ(Text(editor.Save()), saved) << what;
  }
  Editor& editor;
  std::string saved;
};

// The editor the replay left takes what a window and a host give it.
void ExpectUsable(Editor& editor) {
  Event e;
  e.type = Event::MouseDown;
  e.button = Event::kLeftButton;
  e.position = Vec2(10, 20);
  editor.ProcessEvent(e);
  editor._Tick(2);
  EXPECT_TRUE(editor.GetDrawable());
  editor.Undo();
  editor.Resize(320, 240);
  EXPECT_EQ(editor.GetZoom(), 1.5f);
  EXPECT_TRUE(editor.Load(editor.Save()));
  EXPECT_TRUE(PeekValue<bool>(editor, "jit.status()"));  // the compiler is back on
}

TEST(EditorReplay, ReadsTheEditorItsClassesAndModulesOnlyThroughViews) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"editor.ProcessEvent = false", "may not set 'ProcessEvent'"},
      {"editor.GetDrawable = function() return 5 end", "may not set 'GetDrawable'"},
      {"editor.doc[1] = 'x'", "may not set '1'"},
      {"Editor.Load = nil", "may not set 'Load'"},
      {"Editor.__index.Undo = nil", "may not set 'Undo'"},
      {"Event.MouseDown = 5", "may not set 'MouseDown'"},
      {"require('init').strict = true", "may not set 'strict'"},
      {"globalTranscript.__index.End = nil", "may not set 'End'"},
      {"editor:GetDrawable().__index.Insert = nil", "may not set 'Insert'"},
      // The replay's own editor has no event under way (a transcript starts
      // afresh only between gestures).
      {"event.type = 1", "attempt to index global 'event'"},
      {"rawset(editor, 'ProcessEvent', false)", "may not read the global 'rawset'"},
      {"getmetatable(editor).__index = nil", "may not read the global 'getmetatable'"},
      {"local g = editor:GetDrawable() g.Insert(g, g)", "may call only the editor's methods"},
      {"editor:ProcessEvent(function() end)", "may not hand the editor a function"},
      {"local n = ('x'):rep(3)", "may not call string methods"},
  };
  RefPtr<Editor> editor = NewEditor();
  editor->ProcessEvent([] {
    Event e;
    e.type = Event::Tap;
    return e;
  }());
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(editor->PlayTranscript(WriteTranscript(c.text), &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    ExpectUsable(*editor);
  }
  // What transcripts hold still replays: events built field by field,
  // values read back, an editor replaced by one of its class (a document
  // taken, as a Load).
  const uint64_t documents = editor->GetDocumentCount();
  std::string error;
  EXPECT_TRUE(editor->PlayTranscript(
      WriteTranscript("event = Event()\nevent.type = Event.Key\nevent.position = Vec2(1, 2)\n"
                      "event.modifiers[Event.ShiftKey] = true\neditor:ProcessEvent(event)\n"
                      "state = editor:Save()\neditor = Editor.Load(state)\nzoom = editor:GetZoom()\n"
                      "editor:SetPan(Vec2(zoom, #state))\n"),
      &error))
      << error;
  EXPECT_NE(editor->PrintLuaGraph().find("\nSetPan(Vec2(1.5,"), std::string::npos);
  EXPECT_EQ(editor->GetDocumentCount(), documents + 1);
}

TEST(EditorReplay, AContractBrokenThroughTheScriptsIsFoundAndTheEditorStaysAsItWas) {
  const char* const cases[] = {
      "editor:StoreField('ProcessEvent', false)",
      "editor:StoreField('GetDrawable', Editor.Close)",  // gives no Drawable
      "editor:StoreField('Timer', 5)",
  };
  for (const char* text : cases) {
    RefPtr<Editor> editor = NewEditor();
    editor->Resize(300, 200);
    editor->Undo();
    AsItWas before(*editor);
    std::string error;
    EXPECT_FALSE(editor->PlayTranscript(WriteTranscript(text), &error)) << text;
    EXPECT_NE(error.find("left the editor without"), std::string::npos) << text << ": " << error;
    before.Expect(text);
    ExpectUsable(*editor);
  }
}

TEST(EditorReplay, StopsAtItsBoundsAndTheEditorStaysUsable) {
  struct Case {
    const char* setup;  // switches of the fixture, for the replay's own editor
    const char* text;
    bool calls;  // into the scripts
    const char* message;
  } cases[] = {
      {"", "while true do end", false, "bound of 20000000 instructions"},
      {"", "for i = 1, 1e15 do end", false, "bound of 20000000 instructions"},
      {"", "local function f() return f() end f()", false, "bound of 20000000 instructions"},
      {"", "editor:Undo() while true do editor:Undo() end", true, "bound of 20000000 instructions"},
      // A loop in the scripts.
      {"fixtureTimerSpin = 1e9", "editor:Timer()", true, "bound of 20000000 instructions"},
      // The scripts catch the bound's error and return, again and again.
      {"fixtureTimerSpin = 1e9 fixtureTimerCatches = true", "while true do editor:Timer() end",
       true, "bound of 20000000 instructions"},
      {"", "local s = 'x' while true do s = s .. s end", false, "more than 32 MiB of memory"},
      {"", "editor:Undo() local t = {} while true do t = {t, t, t, t} end", true,
       "more than 32 MiB"},
  };
  for (const Case& c : cases) {
    RefPtr<Editor> editor = NewEditor();
    Editor::ReplayLimits limits;
    limits.instructions = 20000000;
    limits.instructionsPerByte = 0;
    limits.heapBytes = size_t(32) << 20;
    editor->SetReplayLimits(limits);
    AsItWas before(*editor);
    FixtureSetup setup(c.setup);
    std::string error;
    EXPECT_FALSE(editor->PlayTranscript(WriteTranscript(c.text), &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    before.Expect(c.text);
    EXPECT_FALSE(PeekValue<bool>(*editor, "fixtureTimerSpin ~= nil")) << c.text;
    ExpectUsable(*editor);
  }
}

// The processor time this thread spent in f and the time f took, in seconds.
struct Spent {
  double cpu, wall;
};
template <typename F>
Spent Measure(F f) {
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  const double cpu0 = cpu();
  const auto wall0 = std::chrono::steady_clock::now();
  f();
  return {cpu() - cpu0,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count()};
}

// A concatenation of a large string is one instruction and, once its result
// is a string already there, allocates nothing: neither the count nor the
// memory cap stops this loop. A comment grants instructions by the byte.
const std::string kConcatenating =
    "local s = 'x' for i = 1, 27 do s = s .. s end\nwhile true do local y = s .. 'a' end\n";
const std::string kPadded = "--" + std::string(size_t(8) << 20, '-') + "\nwhile true do end\n";

// What a replay of the editor costs besides its transcript (its own state
// made from the editor's session and let go), on this machine as busy as
// it is now: a replay that fails at its first call. A large value handed
// over (a 64 MiB string) takes long where free pages are dear.
double ReplaySetUp(Editor& editor) {
  std::string error;
  return Measure([&] { editor.PlayTranscript(WriteTranscript("editor:Update(1) error('stop')"), &error); })
      .cpu;
}

// The set-up measured before a replay, or, while the replay took `over` or
// more besides it, the largest of that and the set-up measured again after
// (up to three times): a machine that got busier meanwhile slows the
// replay's own set-up too, and handing a large value over varies widely
// where free pages are dear.
double SetUpAround(Editor& editor, double before, double spent, double over) {
  double setUp = before;
  for (int again = 0; again < 3 && spent - setUp >= over; ++again)
    setUp = std::max(setUp, ReplaySetUp(editor));
  return setUp;
}

// Replays the text and checks that it stopped on its time budget, within
// the budget and a little more of the thread's processor time besides the
// replay's set-up.
void ExpectStoppedInTime(Editor& editor, const std::string& text, double budget,
                         const std::string& what) {
  double setUp = ReplaySetUp(editor);
  std::string error;
  bool ok = true;
  const Spent spent = Measure([&] { ok = editor.PlayTranscript(WriteTranscript(text), &error); });
  setUp = SetUpAround(editor, setUp, spent.cpu, budget + 1);
  EXPECT_FALSE(ok) << what;
  EXPECT_NE(error.find(Format("ran past its bound of % s of processor time", budget)),
            std::string::npos)
      << what << ": " << error;
  EXPECT_LT(spent.cpu - setUp, budget + 1) << what << " (set-up " << setUp << " s)";
  EXPECT_LT(spent.wall, 20 * (budget + 2 + setUp)) << what;  // however busy the machine
}

TEST(EditorReplay, StopsWithinItsTimeBudget) {
  struct Case {
    const char* live;   // run in the editor before the replay (its session carries it)
    const char* setup;  // switches of the fixture, for the replay's own editor
    std::string text;
  } cases[] = {
      {"", "", kConcatenating},
      {"", "", kPadded},
      // A large string there before the replay: comparing it with another
      // allocates nothing, and each comparison takes milliseconds.
      {"buf = string.rep('x', 2^26)", "", "local t = buf .. 'a' while true do local c = buf < t end"},
      {"", "", "editor:Undo()\n" + kConcatenating},
      // The time spent inside the scripts: in one call, and in calls that
      // catch the bound's error and return.
      {"", "fixtureTimerSpin = 1e9", "editor:Timer()"},
      {"", "fixtureTimerSpin = 1e9 fixtureTimerCatches = true", "while true do editor:Timer() end"},
  };
  const double budget = 0.5;
  for (const Case& c : cases) {
    const std::string what = c.text.substr(0, 60);
    RefPtr<Editor> editor = NewEditor();
    Editor::ReplayLimits limits;
    limits.seconds = budget;
    editor->SetReplayLimits(limits);
    if (*c.live) editor->EvalLua(c.live);
    AsItWas before(*editor);
    FixtureSetup setup(c.setup);
    ExpectStoppedInTime(*editor, c.text, budget, what);
    before.Expect(what);
    EXPECT_FALSE(PeekValue<bool>(*editor, "fixtureTimerSpin ~= nil")) << what;
    ExpectUsable(*editor);
  }
}

// The budget an editor starts with: two minutes, room for a session at the
// node cap (a replay holds no lock meanwhile).
TEST(EditorReplayBudget, TheDefaultHolds) {
  EXPECT_EQ(Editor::ReplayLimits().seconds, 120.0);
  RefPtr<Editor> editor = NewEditor();
  const std::string before = Text(editor->Save());
  ExpectStoppedInTime(*editor, kConcatenating, 120, "the concatenating transcript");
  EXPECT_EQ(Text(editor->Save()), before);
  ExpectUsable(*editor);
}

// Without the timer's signal the budget still holds within twice its
// length: through the watchdog thread, and with neither through the checks
// in the replaying thread itself.
TEST(EditorReplay, WithoutItsTimerTheBudgetStillHolds) {
  const double budget = 1.5;
  for (int clocks : {int(ReplaySandbox::kWatchdog), 0}) {
    ReplaySandbox::SetClocks(clocks);
    for (const std::string& text :
         {kConcatenating, kPadded,
          std::string("local t = buf .. 'a' while true do local c = buf < t end"),
          // The string handed over, compared where no call can check.
          std::string("local b = buf while true do local c = b < b end")}) {
      const std::string what = Format("clocks %: %", clocks, text.substr(0, 40));
      RefPtr<Editor> editor = NewEditor();
      Editor::ReplayLimits limits;
      limits.seconds = budget;
      editor->SetReplayLimits(limits);
      editor->EvalLua("buf = string.rep('x', 2^26)");
      double setUp = ReplaySetUp(*editor);
      std::string error;
      bool ok = true;
      const Spent spent = Measure([&] { ok = editor->PlayTranscript(WriteTranscript(text), &error); });
      setUp = SetUpAround(*editor, setUp, spent.cpu, 2 * budget);
      EXPECT_FALSE(ok) << what;
      EXPECT_NE(error.find("of processor time"), std::string::npos) << what << ": " << error;
      EXPECT_LT(spent.cpu - setUp, 2 * budget) << what << " (set-up " << setUp << " s)";
      ExpectUsable(*editor);
    }
  }
  ReplaySandbox::SetClocks(ReplaySandbox::kTimerSignal | ReplaySandbox::kWatchdog);
}

// Only the replaying thread touches a replay's Lua state: the interpreter
// updates its hook settings without a lock, so a hook set from another
// thread can lose one of the interpreter's own updates, and a lost one can
// stop every later hook, and every bound with it. Where no timer can be
// made, the watchdog tells the replaying thread that the time is up by a
// flag the hook reads: while the thread runs no Lua past its budget, the
// state's hook stays as the thread set it, and the next instructions stop.
TEST(EditorReplay, TheWatchdogLeavesTheLuaStateToTheReplayingThread) {
  struct WatchdogOnly {
    WatchdogOnly() { ReplaySandbox::SetClocks(ReplaySandbox::kWatchdog); }
    ~WatchdogOnly() { ReplaySandbox::SetClocks(ReplaySandbox::kTimerSignal | ReplaySandbox::kWatchdog); }
  } watchdogOnly;
  struct Hook {
    lua_Hook hook;
    int mask, count;
    bool operator==(const Hook&) const = default;
    static Hook Of(lua_State* L) { return {lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L)}; }
  };
  struct Seen {
    Hook before{}, after{};
  } seen;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ReplaySandbox::Bounds bounds;
  bounds.instructions = uint64_t(1) << 50;
  bounds.heapBytes = size_t(1) << 30;
  bounds.seconds = 0.05;
  {
    ReplaySandbox sandbox(L, bounds);
    const std::string error = sandbox.Protected(
        [](lua_State* L) {
          Seen& seen = *static_cast<Seen*>(lua_touserdata(L, 1));
          seen.before = seen.after = Hook::Of(L);
          // Twice the budget of this thread's processor time, then time
          // enough for the watchdog (every 5 ms) to find it up, however
          // busy the machine.
          timespec t{};
          auto cpu = [&t] {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
          };
          for (const double start = cpu(); cpu() - start < 0.1;) {
          }
          for (int i = 0; i < 100 && seen.after == seen.before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            seen.after = Hook::Of(L);
          }
          return 0;
        },
        &seen);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(seen.after == seen.before) << "the hook's count went from " << seen.before.count << " to "
                                          << seen.after.count;
    std::string why;
    EXPECT_FALSE(sandbox.Run("while true do end", &why));
    EXPECT_NE(why.find("of processor time"), std::string::npos) << why;
  }
  lua_close(L);
}

// Waits until the replay runs its transcript's lines (however long a busy
// machine takes to start it), at most a minute; whether it does.
bool Replaying(const Editor::ReplayControl& control) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (control.progress.load() <= 0.0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return control.progress.load() > 0.0;
}

// A replay holds the editor's lock only to start and, when it succeeds, to
// take the editor's place: meanwhile the host saves and draws at once, and
// another thread can cancel it. An editor edited meanwhile is not replaced.
TEST(EditorReplay, RunsOutsideTheLockAndCanBeCancelled) {
  RefPtr<Editor> editor = NewEditor();
  Editor::ReplayLimits limits;
  limits.instructions = uint64_t(1) << 60;
  limits.seconds = 120;
  editor->SetReplayLimits(limits);
  AsItWas before(*editor);
  Editor::ReplayControl control;
  bool ok = true;
  std::string error;
  const std::string path = WriteTranscript("editor:Undo()\nwhile true do editor:Undo() end\n");
  std::thread replay([&] { ok = editor->PlayTranscript(path, &error, nullptr, &control); });
  EXPECT_TRUE(Replaying(control));
  // Had the replay held the lock, these would wait until it ran past a
  // bound, and the cancel after them would come too late: they return
  // while it runs on.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Text(editor->Save()), before.saved);
    EXPECT_TRUE(editor->GetDrawable());
  }
  control.cancel.store(true);
  replay.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("the replay was cancelled"), std::string::npos) << error;
  before.Expect("cancelled");
  ExpectUsable(*editor);

  // The editor edited while a replay ran keeps its edit.
  RefPtr<Editor> edited = NewEditor();
  const std::string slow = WriteTranscript(
      "editor:Undo()\nfor i = 1, 400000 do local z = Vec2(i, i) end\neditor:Redo()\n");
  Editor::ReplayControl secondControl;
  std::thread second([&] { ok = edited->PlayTranscript(slow, &error, nullptr, &secondControl); });
  EXPECT_TRUE(Replaying(secondControl));
  edited->EvalLua("editor:SelectAll()");
  const std::string mine = Text(edited->Save());
  second.join();
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("changed while the transcript replayed"), std::string::npos) << error;
  EXPECT_EQ(Text(edited->Save()), mine);
}

// The replay's timer signal is handled only while a replay runs; a handler
// a host sets for it meanwhile stays when the replay ends.
TEST(EditorReplay, AHandlerSetForItsSignalMeanwhileStays) {
  static std::atomic<int> hostSignals{0};
  struct sigaction before {};
  sigaction(SIGRTMAX - 3, nullptr, &before);
  RefPtr<Editor> editor = NewEditor();
  Editor::ReplayLimits limits;
  limits.instructions = uint64_t(1) << 60;
  limits.seconds = 60;
  editor->SetReplayLimits(limits);
  Editor::ReplayControl control;
  const std::string path = WriteTranscript("while true do editor:Undo() end\n");
  std::thread replay([&] { editor->PlayTranscript(path, nullptr, nullptr, &control); });
  EXPECT_TRUE(Replaying(control));
  struct sigaction host {};
  host.sa_handler = [](int) { ++hostSignals; };
  sigemptyset(&host.sa_mask);
  ASSERT_EQ(sigaction(SIGRTMAX - 3, &host, nullptr), 0);
  control.cancel.store(true);
  replay.join();
  struct sigaction now {};
  sigaction(SIGRTMAX - 3, nullptr, &now);
  EXPECT_TRUE(!(now.sa_flags & SA_SIGINFO) && now.sa_handler == host.sa_handler);
  raise(SIGRTMAX - 3);
  EXPECT_EQ(hostSignals.load(), 1);
  sigaction(SIGRTMAX - 3, &before, nullptr);
}

TEST(EditorReplay, GoesOnPastARecordedRefusedLoad) {
  RefPtr<Editor> live = NewEditor();
  live->Resize(300, 200);
  live->Undo();
  EXPECT_FALSE(live->Load(Bytes("refuse these bytes")));
  live->Redo();
  live->EnterText("typed after the refusal");
  live->_Tick(2);
  live->SelectAll();
  const std::string saved = Text(live->Save());

  RefPtr<Editor> fresh = NewEditor();
  std::string error, refused;
  ASSERT_TRUE(fresh->PlayTranscript(WriteTranscript(ReadAll(live->GetTranscriptPath())), &error,
                                    &refused))
      << error;
  EXPECT_NE(refused.find("the recorded Load was refused"), std::string::npos) << refused;
  EXPECT_NE(refused.find("fixture: refused saved bytes"), std::string::npos) << refused;
  EXPECT_EQ(Text(fresh->Save()), saved);
}

// ---- The transcript's length ----

TEST(EditorTranscript, ALoadStartsItAfresh) {
  RefPtr<Editor> live = NewEditor();
  const std::string document(1 << 18, 'd');
  live->Copy();
  for (int i = 0; i < 5; ++i) {
    live->Resize(100 + i, 100);
    EXPECT_TRUE(live->Load(Bytes(document + std::to_string(i))));
    live->Undo();
  }
  // One document in it, not five; what the lines after the load read
  // (the theme, the last copy) comes first.
  const std::string transcript = ReadAll(live->GetTranscriptPath());
  EXPECT_LT(transcript.size(), document.size() + 4096);
  Strings lines = Lines(*live);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(Strings(lines.begin(), lines.begin() + 3),
            (Strings{"require 'Editor'", "SetTheme(\"Daylight\")", "buf = \"fixture selection\""}));
  EXPECT_EQ(Strings(lines.begin() + 4, lines.end()),
            (Strings{"editor:SetRepr(\"editor\")", "editor:Resize(104, 100)", "editor:Undo()"}));

  RefPtr<Editor> fresh = NewEditor();
  std::string error;
  ASSERT_TRUE(fresh->PlayTranscript(WriteTranscript(transcript), &error)) << error;
  EXPECT_EQ(Text(fresh->Save()), Text(live->Save()));
}

TEST(EditorTranscript, PastItsBoundItStartsAfreshFromASavedCopyBetweenGestures) {
  RefPtr<Editor> live = NewEditor();
  live->_SetTranscriptBound(2000);
  Event press;
  press.type = Event::MouseDown;
  Event drag;
  drag.type = Event::MouseDrag;
  for (int i = 0; i < 200; ++i) {
    press.position = drag.position = Vec2(float(i), 1);
    live->ProcessEvent(press);
    live->ProcessEvent(drag);  // never a fresh start: the gesture goes on
  }
  const std::string transcript = ReadAll(live->GetTranscriptPath());
  size_t events = 0;
  for (size_t at = 0; (at = transcript.find("\nevent = Event()\n", at)) != std::string::npos; ++at)
    ++events;
  EXPECT_LT(events, 40u);  // 400 without fresh starts
  EXPECT_EQ(transcript.rfind("require 'Editor'\nSetTheme(\"Daylight\")\neditor = Editor.Load(\"", 0),
            0u);
  // The copy, then the press that found the transcript past its bound.
  EXPECT_NE(transcript.find("\neditor:SetRepr(\"editor\")\nevent = Event()\n"
                            "event.type = Event.MouseDown\n"),
            std::string::npos);
  EXPECT_NE(transcript.find("event.position = Vec2(199, 1)\neditor:ProcessEvent(event)\n"),
            std::string::npos);

  // A replay starts from the copy, which holds the session before it.
  RefPtr<Editor> fresh = NewEditor();
  std::string error;
  ASSERT_TRUE(fresh->PlayTranscript(WriteTranscript(ReadAll(live->GetTranscriptPath())), &error))
      << error;
  const std::string replayed = PeekValue<std::string>(*fresh, "editor.loadedFrom");
  EXPECT_NE(replayed.find("ProcessEvent({modifiers={},position=Vec2(150"), std::string::npos);
  EXPECT_NE(Text(fresh->Save()).find("ProcessEvent({modifiers={},position=Vec2(199"),
            std::string::npos);
}

// ---- Scripts that fail to load ----

TEST(EditorOpen, ScriptsThatFailToLoadAreRefusedNamingTheFile) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* file;     // the file changed
    const char* text;     // its new text (appended when it starts with "+")
    const char* named;    // the file the message names
    const char* message;  // and part of the error
  } cases[] = {
      {"syntax error", "Editor.luajit", "+\nfunction Editor:(", "Editor.luajit", "'<name>' expected"},
      {"a module raising", "Raising.luajit", "error('raised on purpose')", "Raising.luajit",
       "raised on purpose"},
      {"empty init", "init.luajit", "", "init.luajit", "do not define Event, GetThemeName"},
      {"init raising", "init.luajit", "error('init gave up')", "init.luajit", "init gave up"},
      {"Editor() raising", "Editor.luajit", "+\nfixtureRaise.Editor = true", "Editor.luajit",
       "makes no editor"},
      {"a method missing", "Editor.luajit", "+\nEditor.Timer = nil", "Editor.luajit",
       "does not define editor:Timer"},
      {"SetRepr raising", "Editor.luajit", "+\nfixtureRaise.SetRepr = true", "Editor.luajit",
       "SetRepr"},
  };
  for (const Case& c : cases) {
    const fs::path dir = fs::absolute(std::string("scripts-") + c.name);
    fs::create_directories(dir);
    fs::copy(VELBRIN_EDITOR_FIXTURE_DIR, dir,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
      std::ofstream out(dir / c.file, c.text[0] == '+' ? std::ios::app : std::ios::trunc);
      out << (c.text[0] == '+' ? c.text + 1 : c.text);
    }
    if (std::string(c.file) == "Raising.luajit")
      std::ofstream(dir / "Editor.luajit", std::ios::app) << "\nrequire 'Raising'\n";
    SetResourcesDir(dir.string());
    std::string error;
    RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
    EXPECT_FALSE(editor) << c.name;
    EXPECT_NE(error.find((dir / c.named).string()), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  UseFixture();
}

// The module globals (Event, GetThemeName, SetTheme, Reload) may come from
// either module: a set whose init is empty and whose "Editor" module holds
// everything opens, and an editor put back after a failed replay keeps its
// theme.
TEST(EditorOpen, TheModuleGlobalsMayComeFromTheEditorModule) {
  namespace fs = std::filesystem;
  UseFixture();  // the transcript in this test's folder
  const fs::path dir = fs::absolute("scripts-all-in-Editor");
  fs::create_directories(dir);
  fs::copy(VELBRIN_EDITOR_FIXTURE_DIR, dir,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string init = ReadAll((dir / "init.luajit").string());
  init.erase(init.rfind("return"));  // the module's last statement
  const std::string editorModule = ReadAll((dir / "Editor.luajit").string());
  std::ofstream(dir / "Editor.luajit", std::ios::trunc) << init << editorModule;
  std::ofstream(dir / "init.luajit", std::ios::trunc);
  SetResourcesDir(dir.string());
  std::string error;
  RefPtr<Editor> editor = Editor::Open(Array<char>(), &error, true);
  ASSERT_TRUE(editor) << error;
  editor->SetTheme("Midnight");
  EXPECT_EQ(PeekValue<std::string>(*editor, "GetThemeName()"), "Midnight");
  EXPECT_FALSE(editor->PlayTranscript(WriteTranscript("editor:StoreField('Timer', 5)"), &error));
  EXPECT_EQ(PeekValue<std::string>(*editor, "GetThemeName()"), "Midnight");
  ExpectUsable(*editor);
  UseFixture();
}

}  // namespace
