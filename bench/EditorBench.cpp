// The Editor's costs against their bare parts, over the editor fixture
// scripts (tests/modular/fixture in the build's editor-fixture folder):
//  - EditorEvent: one mouse move with a button and a modifier through
//    Editor::ProcessEvent (six recorded chunks, the transcript written);
//    EditorEventBareChunks: the same six chunks through Lua::EvalString on a
//    state prepared the same way, with no transcript and no lock.
//  - EditorMidi: Editor::HandleMidiEvent (the engine's intake and the
//    Editor's ring); EditorMidiBarePush: one LightPipe push of the event.
//    Both push 1000 events per batch and drain outside the timed part.
// Compare each pair's time per item.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/HostEngine.h"
#include "util/FileIO.h"
#include "modular/Editor.h"
#include "util/Lua.h"
#include "util/LuaEditorState.h"
#include "util/Resources.h"

namespace {

void UseFixture() {
  SetResourcesDir(VELBRIN_EDITOR_FIXTURE_DIR);
  static std::string logs = [] {
    std::string dir = TemporaryFolder() + "/velbrin-bench-XXXXXX";
    return mkdtemp(dir.data()) ? dir : TemporaryFolder();
  }();
  SetLogDir(logs);
}

Event MouseMove(int i) {
  Event e;
  e.type = Event::MouseMove;
  e.button = Event::kLeftButton;
  e.modifiers = Event::kShift;
  e.position = Vec2(float(i % 640), 12.5f);
  return e;
}

void EditorEvent(benchmark::State& state) {
  UseFixture();
  RefPtr<Editor> editor(new Editor(Array<char>(), true));
  int i = 0;
  for (auto _ : state) {
    editor->ProcessEvent(MouseMove(i++));
    // The fixture logs every call; keep its log short on both sides.
    if (i % 4096 == 0) editor->EvalLua("fixtureLog = {}; editor.doc = {}");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EditorEvent);

void EditorEventBareChunks(benchmark::State& state) {
  UseFixture();
  Lua lua;
  PrepareEditorState(lua, GetResourcesDirPath());
  lua.EvalString("require 'init'");
  lua.EvalString("require 'Editor'");
  lua.EvalString("editor = Editor()");
  int i = 0;
  for (auto _ : state) {
    Event e = MouseMove(i++);
    lua.EvalString("event = Event()");
    lua.EvalString("event.type = Event.MouseMove");
    lua.EvalString("event.button = Event.LeftButton");
    lua.EvalString("event.modifiers[ Event.ShiftKey ] = true");
    lua.EvalString("event.position = Vec2(" + EditorFloatText(e.position.x) + ", " +
                   EditorFloatText(e.position.y) + ")");
    lua.EvalString("editor:ProcessEvent(event)");
    if (i % 4096 == 0) lua.EvalString("fixtureLog = {}; editor.doc = {}");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EditorEventBareChunks);

constexpr int kBatch = 1000;

MidiEvent Note() {
  MidiEvent e;
  e.type = MidiEvent::NoteOn;
  e.SetNoteNumber(60);
  e.velocity = 0.5;
  return e;
}

void EditorMidi(benchmark::State& state) {
  UseFixture();
  RefPtr<HostEngine> engine(new HostEngine());
  engine->SetStreamFormat(44100, 2, 2);
  RefPtr<Editor> editor(new Editor(Array<char>(), true));
  editor->SetAudioEngine(WeakPtr<AudioEngine>(engine.Get()));
  const MidiEvent event = Note();
  float in[2] = {}, out[2] = {};
  AudioNode::StreamInfo info;
  info.frames = 1;
  info.sampleRate = 44100;
  MidiEvent taken;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) editor->HandleMidiEvent(event);
    state.PauseTiming();
    while (editor->_GetMidiEvents().Pop(&taken)) {}
    engine->ProcessSamples(in, out, info);  // drains the intake (no patch plays)
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(EditorMidi);

void EditorMidiBarePush(benchmark::State& state) {
  LightPipe<MidiEvent> pipe(1024);
  const MidiEvent event = Note();
  MidiEvent taken;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(pipe.Push(event));
    state.PauseTiming();
    while (pipe.Pop(&taken)) {}
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(EditorMidiBarePush);

}  // namespace
