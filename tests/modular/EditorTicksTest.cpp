// The Editor's update thread, tick coalescing and MIDI hand-over.
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitiser's allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "EditorTestUtil.h"
#include "audio/HostEngine.h"
#include "audio/MidiNodes.h"
#include "util/Lua.h"
#include "util/RealTime.h"

using namespace editor_test;
using Strings = std::vector<std::string>;

namespace {

MidiEvent Note(int value) {
  MidiEvent e;
  e.type = MidiEvent::NoteOn;
  e.number = 60;
  e.value = value;
  e.velocity = 0.5;
  return e;
}

size_t Count(const Strings& calls, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}

// A host engine at 44100 Hz playing a patch with one "MidiNote" node, and an
// Editor handing host MIDI to that engine.
struct EditorOnEngine {
  RefPtr<HostEngine> engine{new HostEngine()};
  bool formatted = engine->SetStreamFormat(44100, 2, 2);
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  RefPtr<Editor> editor;

  EditorOnEngine() {
    engine->SetPatch(patch);
    editor = NewEditor();
    editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  }
};

TEST(EditorTicks, TicksAreRecordedAsOneCountBeforeTheNextChunk) {
  RefPtr<Editor> editor = NewEditor();
  Recorder recorder(*editor);
  editor->Undo();
  editor->_Tick(3);
  editor->Undo();
  editor->_Tick(1);
  editor->_Tick(1);
  editor->Resize(4, 4);
  editor->Resize(4, 4);  // evaluates nothing, so the tick stays pending
  editor->_Tick(1);
  editor->HasChanged();  // straight chunks take no count either
  editor->Redo();
  EXPECT_EQ(recorder.Since(),
            (Strings{"editor:Undo()", "editor:Update(3)", "editor:Undo()", "editor:Update(2)",
                     "editor:Resize(4, 4)", "editor:Update(1)", "editor:Redo()"}));
}

// The thread ticks once a period, never faster, over the time it ran as
// measured here (a busy machine stretches it and gives fewer ticks).
TEST(EditorTicks, TheThreadTicksUntilHeld) {
  RefPtr<Editor> editor = NewEditor();
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::steady_clock::now() - start; };
  editor->_HoldTicks(false);
  while ((since() < std::chrono::milliseconds(120) || Count(Calls(*editor), "Timer()") < 2) &&
         since() < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  editor->_HoldTicks(true);
  const double periods =
      std::chrono::duration<double>(since()).count() / (Editor::kTickMicroseconds * 1e-6);
  size_t ticks = Count(Calls(*editor), "Timer()");
  EXPECT_GE(ticks, 2u);
  EXPECT_LE(ticks, size_t(periods) + 1) << periods << " periods";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count(Calls(*editor), "Timer()"), ticks);
  Recorder recorder(*editor);
  editor->Undo();
  EXPECT_EQ(recorder.Since(),
            (Strings{"editor:Update(" + std::to_string(ticks) + ")", "editor:Undo()"}));
}

TEST(EditorTicks, MidiReachesTheScriptsAtTheNextTickInOrder) {
  RefPtr<HostEngine> engine(new HostEngine());
  RefPtr<Editor> editor = NewEditor();
  // Without an engine host MIDI goes nowhere.
  editor->HandleMidiEvent(Note(1));
  editor->_Tick(1);
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), 0u);

  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  for (int i = 0; i < Editor::kMidiSlots; ++i) editor->HandleMidiEvent(Note(i));
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), 0u);  // nothing before the tick
  editor->_Tick(1);
  Strings calls = Calls(*editor);
  Strings midi;
  for (const std::string& c : calls)
    if (c.compare(0, 17, "ProcessMidiEvent(") == 0) midi.push_back(c);
  ASSERT_EQ(midi.size(), 1023u);  // the 1024th found the ring full
  for (int i = 0; i < 1023; i += 511)
    EXPECT_NE(midi[i].find("value=" + std::to_string(i) + ","), std::string::npos) << midi[i];
  EXPECT_NE(midi.back().find("value=1022,"), std::string::npos);
  EXPECT_EQ(calls.back(), "Timer()");  // MIDI first, the timer last
  // Each event is counted: handed to the scripts or dropped (the one
  // without an engine, the one that found the ring full).
  MidiCounts counts = editor->GetMidiCounts();
  EXPECT_EQ(counts.received, 1u + Editor::kMidiSlots);
  EXPECT_EQ(counts.delivered, 1023u);
  EXPECT_EQ(counts.dropped, 2u);

  // The ring has room again; a tick without MIDI only runs the timer.
  editor->HandleMidiEvent(Note(5000));
  editor->_Tick(1);
  editor->_Tick(1);
  calls = Calls(*editor);
  EXPECT_EQ(calls[calls.size() - 3].find("ProcessMidiEvent("), 0u);
  EXPECT_EQ(calls[calls.size() - 2], "Timer()");
  EXPECT_EQ(calls.back(), "Timer()");

  // A failing MIDI handler is reported and the tick goes on.
  editor->EvalLua("fixtureRaise.ProcessMidiEvent = true");
  editor->HandleMidiEvent(Note(1));
  editor->_Tick(1);
  EXPECT_EQ(Calls(*editor).back(), "Timer()");

  // An engine that is gone stops the hand-over.
  editor->EvalLua("fixtureRaise.ProcessMidiEvent = nil");
  size_t before = Count(Calls(*editor), "ProcessMidiEvent(");
  engine = RefPtr<HostEngine>();
  editor->HandleMidiEvent(Note(2));
  editor->_Tick(1);
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), before);
}

// Renders one block of the engine on the calling thread (at most 64 frames;
// the buffers are the thread's own, made before it renders).
void Render(HostEngine& engine, int frames = 64) {
  thread_local std::vector<float> in(128), out(128);
  AudioNode::StreamInfo info;
  info.frames = uint32_t(frames);
  info.sampleRate = 44100;
  engine.ProcessSamples(in.data(), out.data(), info);
}

TEST(EditorTicks, HostMidiReachesThePatchTheEngineIsPlaying) {
  EditorOnEngine s;
  ASSERT_TRUE(s.formatted);
  RefPtr<HostEngine>& engine = s.engine;
  RefPtr<Editor>& editor = s.editor;
  MidiEvent a = Note(0);
  a.SetNoteNumber(69);
  a.velocity = 1.0;
  editor->HandleMidiEvent(a);
  Render(*engine);
  EXPECT_EQ(s.node->pitch.GetValue(), 440.0f);
  editor->_Tick(1);
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), 1u);

  // With the patch gone the scripts still get the event.
  engine->SetPatch(RefPtr<AudioPatch>());
  s.patch = RefPtr<AudioPatch>();
  engine->FinishFades();
  engine->CollectDroppedPatches();
  editor->HandleMidiEvent(a);
  Render(*engine);
  editor->_Tick(1);
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), 2u);
}

TEST(EditorTicks, HostMidiTakesNoLockAndAllocatesNothing) {
  EditorOnEngine s;
  ASSERT_TRUE(s.formatted);
  RefPtr<HostEngine>& engine = s.engine;
  RefPtr<Editor>& editor = s.editor;
  Render(*engine);  // the first block settles the patch's schedule
  Render(*engine);

  // Another thread holds the Editor's lock meanwhile: had the render thread
  // waited for it, a lock wait would count.
  std::thread holder([&] { editor->EvalLua("local t = os.clock() + 0.3 while os.clock() < t do end"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ResetAudioThreadCounts();
  {
    AudioThreadScope audio;
    for (int block = 0; block < 20; ++block) {
      for (int i = 0; i < 40; ++i) editor->HandleMidiEvent(Note(i));
      Render(*engine);
    }
  }
  AudioThreadCounts counts = GetAudioThreadCounts();
  holder.join();
  EXPECT_EQ(counts, AudioThreadCounts{});
  editor->_Tick(1);
  EXPECT_EQ(Count(Calls(*editor), "ProcessMidiEvent("), 800u);
}

// The process's heap in use, in bytes: the sanitiser's count where it
// replaces the allocator, else glibc's.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// The scripts' heap in kB after a full collection.
double ScriptHeapAfterCollection(Editor& editor) {
  double kB = -1;
  EXPECT_TRUE(editor.Peek("collectgarbage() collectgarbage() return collectgarbage('count')",
                          [&](Lua& lua, int first, int) { kB = lua_tonumber(lua.GetState(), first); }));
  return kB;
}

// A plug-in runs for hours while MIDI arrives: many events through the
// editor's MIDI path (the product scripts, their MIDI indicator shown,
// faded out and made anew, the patch playing the notes) leave the scripts'
// heap and the process's heap where they were, after a full collection.
TEST(EditorMidiMemory, ManyEventsLeaveBothHeapsAsTheyWere) {
  const char* resources = getenv("VELBRIN_RESOURCES");
  const std::string dir = resources && *resources ? resources : VELBRIN_RESOURCES_DIR;
  UseFixture();  // the log folder
  SetResourcesDir(dir);
  RefPtr<HostEngine> engine(new HostEngine());
  ASSERT_TRUE(engine->SetStreamFormat(44100, 2, 2));
  RefPtr<Editor> editor(new Editor(Bytes(ReadAll(dir + "/midi-synth.velbrin")), true));
  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  editor->Resize(800, 600);
  // The compiler's traces live on the scripts' heap too, and it adds them
  // for thousands of events as it finds hot paths: without it the count
  // is exact.
  editor->EvalLua("jit.off() jit.flush()");
  // A cycle of 192 events: notes on and off at several velocities and
  // controllers, on two channels; a render and three ticks (as the update
  // thread runs them) every fourth event, and a pause every 500.
  int sent = 0;
  auto send = [&](int count) {
    for (int i = 0; i < count; ++i, ++sent) {
      const int k = sent % 96;
      MidiEvent e;
      if (k % 8 == 7) {
        e.type = MidiEvent::CC;
        e.number = 1 + k % 3;
        e.value = k;
      } else {
        e.type = k % 2 ? MidiEvent::NoteOff : MidiEvent::NoteOn;
        e.SetNoteNumber(static_cast<unsigned char>(36 + k / 2));
        e.velocity = k % 2 ? 0.0 : (k + 1) / 128.0;
      }
      e.channel = sent / 96 % 2;
      editor->HandleMidiEvent(e);
      if (sent % 4 == 3) {
        Render(*engine);
        editor->_Tick(3);
      }
      if (sent % 500 == 499) editor->_Tick(100);
    }
  };
  send(2000);  // what the first events make once (caches, buffers)
  const double scripts = ScriptHeapAfterCollection(*editor);
  const size_t process = HeapInUse();
  send(20000);
  double shown = 0;
  ASSERT_TRUE(editor->Peek("return editor.midiEvents",
                           [&](Lua& lua, int first, int) { shown = lua_tonumber(lua.GetState(), first); }));
  EXPECT_EQ(shown, 22000);
  EXPECT_LT(ScriptHeapAfterCollection(*editor) - scripts, 4.0);  // kB
  EXPECT_LT(double(HeapInUse()) - double(process), 16.0 * 1024);
  editor = RefPtr<Editor>();
  UseFixture();
}

TEST(EditorTicks, DestructionWaitsForATickInProgress) {
  RefPtr<Editor> editor = NewEditor();
  editor->EvalLua("fixtureTrace = 'trace.txt'; fixtureTimerSpin = 0.3");
  editor->_HoldTicks(false);
  // Wait until the thread is inside a tick, then let go of the Editor.
  for (int i = 0; i < 400 && ReadAll("trace.txt").find("Timer()") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(ReadAll("trace.txt").find("Timer()"), std::string::npos);
  editor = RefPtr<Editor>();
  std::string lines = ReadAll("trace.txt");
  ASSERT_GE(lines.size(), 28u);
  EXPECT_EQ(lines.substr(lines.size() - 28), "Timer()\nTimerDone()\nClose()\n");
}

TEST(EditorDeathTest, AFailingTimerIsFatal) {
  EXPECT_DEATH(
      {
        RefPtr<Editor> editor = NewEditor();
        editor->EvalLua("fixtureRaise.Timer = true");
        editor->_Tick(1);
      },
      "Assertion failed: not err");
}

// MIDI from a render thread, events from a main thread and ticks from the
// update thread, all at once (run under ThreadSanitizer by scripts/tsan.sh).
TEST(EditorThreads, MidiEventsAndTicksOnThreeThreads) {
  EditorOnEngine s;
  ASSERT_TRUE(s.formatted);
  RefPtr<HostEngine>& engine = s.engine;
  RefPtr<Editor>& editor = s.editor;
  editor->_HoldTicks(false);
  std::atomic<bool> done{false};
  std::thread render([&] {
    int i = 0;
    while (!done.load()) {
      for (int k = 0; k < 8; ++k) editor->HandleMidiEvent(Note(i++ % 1000));
      Render(*engine, 32);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread main([&] {
    for (int i = 0; i < 60; ++i) {
      Event e;
      e.type = Event::MouseMove;
      e.position = Vec2(float(i), 1);
      editor->ProcessEvent(e);
      if (i % 10 == 0) editor->Save();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  main.join();
  done = true;
  render.join();
  editor->_HoldTicks(true);
  editor->_Tick(1);
  Strings calls = Calls(*editor);
  EXPECT_EQ(Count(calls, "ProcessEvent("), 60u);
  EXPECT_GT(Count(calls, "ProcessMidiEvent("), 0u);
  EXPECT_GT(Count(calls, "Timer()"), 1u);
  editor = RefPtr<Editor>();
}

}  // namespace
