// MIDI delivery to the MIDI-driven nodes: N receivers (a mix of "MidiNote"
// in "Poly", "MidiCC" and trigger nodes, in turn) in one patch, E events
// queued before each 64-frame block. The counter "per_event_receiver" is the
// block's time over E x N (over N for E = 0: the block's cost per
// receiver). The baseline, MidiEventsThroughOnePipe, pushes and pops the
// same E events through one LightPipe: its "per_event" is the cost one
// receiver would have if delivery were only the ring's hand-over.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/MidiNodes.h"
#include "audio/Patch.h"
#include "util/LightPipe.h"

namespace {

constexpr uint32_t kFrames = 64;

// A repeating mix: note-ons and note-offs of eight notes and a controller.
std::vector<MidiEvent> Events(int count) {
  std::vector<MidiEvent> events;
  for (int i = 0; i < count; i++) {
    MidiEvent e;
    int note = 48 + (i / 2) % 8;
    switch (i % 3) {
      case 0:
      case 1:
        e.type = (i / 3) % 2 ? MidiEvent::NoteOff : MidiEvent::NoteOn;
        e.SetNoteNumber(note);
        e.velocity = 0.75;
        break;
      default:
        e.type = MidiEvent::CC;
        e.number = 64;
        e.value = i % 128;
        break;
    }
    events.push_back(e);
  }
  return events;
}

void MidiReceivers(benchmark::State& state) {
  const int receivers = int(state.range(0));
  const int count = int(state.range(1));
  RefPtr<AudioPatch> patch = AudioPatch::New();
  for (int i = 0; i < receivers; i++) {
    switch (i % 3) {
      case 0:
        AudioMidiNoteNode::New(patch)->SetMode(AudioMidiNoteNode::Poly);
        break;
      case 1:
        AudioMidiCCNode::New(patch);
        break;
      default:
        AudioTriggerNode::New(patch)->SetNote(50);
        break;
    }
  }
  const std::vector<MidiEvent> events = Events(count);
  AudioNode::StreamInfo info;
  info.frames = kFrames;
  info.sampleRate = 48000;
  auto block = [&] {
    for (const MidiEvent& e : events) patch->HandleMidiEvent(e);
    patch->ProcessPolyphonic(info);
  };
  for (int i = 0; i < 20; i++) block();  // every voice's state is made
  for (auto _ : state) {
    block();
    benchmark::ClobberMemory();
  }
  double per = double(receivers) * (count ? count : 1);
  state.counters["per_event_receiver"] =
      benchmark::Counter(double(state.iterations()) * per, benchmark::Counter::kIsRate |
                                                               benchmark::Counter::kInvert);
}
BENCHMARK(MidiReceivers)
    ->ArgNames({"receivers", "events"})
    ->ArgsProduct({{1, 8, 64}, {0, 16, 256}});

void MidiEventsThroughOnePipe(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::vector<MidiEvent> events = Events(count);
  LightPipe<MidiEvent> pipe(1024);
  MidiEvent out;
  double sum = 0;
  for (auto _ : state) {
    for (const MidiEvent& e : events) pipe.Push(e);
    while (pipe.Pop(&out)) sum += out.velocity;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_event"] = benchmark::Counter(double(state.iterations()) * count,
                                                   benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(MidiEventsThroughOnePipe)->ArgName("events")->Arg(16)->Arg(256);

}  // namespace
