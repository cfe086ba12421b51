// The curve-driven nodes: "Spline" (one curve for every voice of its input)
// and "Notes" (pitch and velocity curves over the host's timeline, with live
// notes while monitoring), and the audio thread's hand-over of their curves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/NotesNode.h"
#include "audio/PolySplineNode.h"
#include "audio/SplineNode.h"
#include "midi/MidiEvent.h"
#include "util/RealTime.h"

namespace {

AudioSpline Knots(std::vector<std::pair<float, float>> knots, AudioSpline::Mode mode = AudioSpline::Linear) {
  AudioSpline s;
  for (auto [x, y] : knots) s.Insert(x, y);
  if (mode == AudioSpline::Held) s.SetModeByName("Held");
  return s;
}

AudioSpline Constant(float value) {
  AudioSpline s;
  s.SetConstant(value);
  return s;
}

AudioNode::StreamInfo Transport(uint32_t frames, uint32_t rate, uint32_t playhead, bool playing) {
  AudioNode::StreamInfo info;
  info.frames = frames;
  info.sampleRate = rate;
  info.playhead = playhead;
  info.playRate = playing ? 1.0 : 0.0;
  return info;
}

// Voice `voice`'s samples of the last block (-1: the node's own key).
std::vector<float> Samples(AudioOutput& out, unsigned frames, int voice = -1) {
  AudioBlockScope block;
  return ReadOutput(out, frames, voice);
}

bool IsConstant(AudioOutput& out, int voice = -1) {
  AudioBlockScope block;
  if (voice >= 0) AudioStateBase::PushVoice(voice);
  bool constant = out.IsConstant();
  if (voice >= 0) AudioStateBase::PopVoice();
  return constant;
}

// ---- Spline ----

// Constant x: one evaluation fills the block, flagged constant.
TEST(AudioSplineNode, ConstantInputsMapThroughTheNewestSpline) {
  struct Row {
    const char* what;
    std::vector<AudioSpline> sent;  // SetSpline calls before the block
    float x;
    float y;
  };
  const std::vector<Row> rows = {
      {"new node", {}, 0.7f, 0.0f},
      {"new node, negative x", {}, -3.0f, 0.0f},
      {"halfway", {Knots({{0, 0}, {1, 2}})}, 0.5f, 1.0f},
      {"the second of two", {Knots({{0, 0}, {1, 2}}), Knots({{0, 5}, {1, 7}})}, 0.5f, 6.0f},
      {"below the first knot", {Knots({{0, 3}, {1, 2}})}, -1.0f, 3.0f},
      {"beyond the last knot", {Knots({{0, 3}, {1, 2}})}, 42.0f, 2.0f},
      {"held", {Knots({{0, 0}, {0.5f, 3}, {1, 2}}, AudioSpline::Held)}, 0.75f, 3.0f},
      {"constant mode", {Constant(7)}, 1e30f, 7.0f},
      {"minus infinity", {Knots({{0, 3}, {1, 2}})}, -std::numeric_limits<float>::infinity(), 3.0f},
  };
  for (const Row& row : rows) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioSplineNode> node = AudioSplineNode::New(patch);
    for (const AudioSpline& s : row.sent) node->SetSpline(s);
    node->x.SetFallback(row.x);
    patch->ProcessPolyphonic(Block(16));
    EXPECT_EQ(Samples(node->y, 16), std::vector<float>(16, row.y)) << row.what;
    EXPECT_TRUE(IsConstant(node->y)) << row.what;
  }
}

// A polyphonic x gives as many voices, each through the same spline; a
// gliding x is mapped sample by sample and not flagged constant.
TEST(AudioSplineNode, VaryingAndPolyphonicInputsMapSampleBySample) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<SourceNode> ramp(new SourceNode(patch, [](int, long t) { return 0.01f * float(t); }));
  patch->AddNode(RefPtr<AudioNode>(ramp.get()));
  WeakPtr<AudioPolySplineNode> voices = AudioPolySplineNode::New(patch);  // three voices
  for (int v = 0; v < 3; v++) voices->SetSpline(v, Knots({{0, 0.25f * float(v)}, {1, 0.25f * float(v) + 1}}));
  voices->x.Connect(WeakPtr<AudioOutput>(&ramp->out));
  WeakPtr<AudioSplineNode> node = AudioSplineNode::New(patch);
  const AudioSpline curve = Knots({{0, 1}, {1, 3}});
  node->SetSpline(curve);
  node->x.Connect(WeakPtr<AudioOutput>(&voices->y));
  patch->ProcessPolyphonic(Block(32));
  patch->ProcessPolyphonic(Block(32));
  EXPECT_EQ(node->GetActiveVoices(), 3u);
  EXPECT_TRUE(node->y.IsPolyphonic());
  AudioSpline reference = curve;
  for (int v = 0; v < 3; v++) {
    const std::vector<float> x = Samples(voices->y, 32, v);
    const std::vector<float> y = Samples(node->y, 32, v);
    EXPECT_NE(x[0], x[31]);
    for (int i = 0; i < 32; i++) EXPECT_EQ(y[i], reference.Eval(x[i])) << v << " " << i;
    EXPECT_FALSE(IsConstant(node->y, v));
  }

  RefPtr<AudioPatch> gliding = AudioPatch::New();
  WeakPtr<AudioSplineNode> glide = AudioSplineNode::New(gliding);
  glide->SetSpline(Knots({{0, 0}, {1, 2}}));
  glide->x.SetFallback(0.0f);
  gliding->ProcessPolyphonic(Block(64));
  glide->x.SetFallbackSmoothed(1.0f);
  gliding->ProcessPolyphonic(Block(64));
  AudioBlockScope block;
  std::vector<float> y = ReadOutput(glide->y, 64);
  const float* x = glide->x.GetBuffer();
  EXPECT_FALSE(glide->y.IsConstant());
  EXPECT_LT(x[0], x[63]);
  AudioSpline doubling = Knots({{0, 0}, {1, 2}});
  for (int i = 0; i < 64; i++) EXPECT_EQ(y[i], doubling.Eval(x[i])) << i;
}

// A NaN x reads as the first knot's value on both paths: the output stays
// finite and the next samples are mapped as usual.
TEST(AudioSplineNode, NotANumberReadsAsTheFirstKnot) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (AudioSpline::Mode mode : {AudioSpline::Linear, AudioSpline::Held}) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioSplineNode> node = AudioSplineNode::New(patch);
    node->SetSpline(Knots({{0, 4}, {0.5f, 6}, {1, 8}}, mode));
    node->x.SetFallback(nan);
    patch->ProcessPolyphonic(Block(8));
    EXPECT_EQ(Samples(node->y, 8), std::vector<float>(8, 4.0f));

    const std::vector<float> xs = {0.75f, nan, 0.75f, 2.0f, nan, -1.0f, 0.25f, nan};
    RefPtr<SourceNode> source(new SourceNode(patch, [xs](int, long t) { return xs[size_t(t) % xs.size()]; }));
    patch->AddNode(RefPtr<AudioNode>(source.get()));
    node->x.Connect(WeakPtr<AudioOutput>(&source->out));
    patch->ProcessPolyphonic(Block(8));
    patch->ProcessPolyphonic(Block(8));
    const std::vector<float> want = mode == AudioSpline::Linear
                                        ? std::vector<float>{7, 4, 7, 8, 4, 4, 5, 4}
                                        : std::vector<float>{6, 4, 6, 8, 4, 4, 4, 4};
    EXPECT_EQ(Samples(node->y, 8), want) << mode;
  }
}

// With no block running, the editing side never waits: 5,000 curves return
// at once, at most one waits beside the full pipe, and the newest plays at
// the next block.
TEST(AudioSplineNode, ManyCurvesWithoutABlockNeverBlockTheEditor) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioSplineNode> node = AudioSplineNode::New(patch);
  node->x.SetFallback(0.0f);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5000; i++) node->SetSpline(Knots({{0, float(i)}, {1, 0}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(node->GetWaitingCount(), 1u);
  patch->ProcessPolyphonic(Block(4));
  EXPECT_EQ(node->y.GetValue(), 4999.0f);
  EXPECT_EQ(node->GetWaitingCount(), 0u);
  // What the audio thread replaced went back; the editing side goes on.
  for (int i = 0; i < 3000; i++) node->SetSpline(Constant(float(-i)));
  patch->ProcessPolyphonic(Block(4));
  EXPECT_EQ(node->y.GetValue(), -2999.0f);
}

// ---- Notes ----

class NotesTest : public testing::Test {
protected:
  void SetUp() override {
    AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
    node = AudioNotesNode::New(patch);
  }

  void Send(MidiEvent::Type type, int number, double velocity = 0.5) {
    MidiEvent e;
    e.type = type;
    e.number = number;
    e.pitch = 100.0 * number;
    e.velocity = velocity;
    e.channel = number % 16;
    node->HandleMidiEvent(e);
  }
  void Run(uint32_t frames = 4) { patch->ProcessPolyphonic(Block(frames)); }
  // Every voice's first pitch and velocity.
  std::vector<float> Pitches() { return Firsts(node->pitch); }
  std::vector<float> Velocities() { return Firsts(node->velocity); }
  std::vector<float> Firsts(AudioOutput& out) {
    std::vector<float> v;
    for (int i = 0; i < AudioNotesNode::kVoices; i++) v.push_back(Samples(out, 1, i)[0]);
    return v;
  }

  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNotesNode> node;
};

TEST_F(NotesTest, ANewNodeIsSilentOnEightVoicesAndNeverConstant) {
  EXPECT_EQ(node->GetActiveVoices(), 8u);
  EXPECT_EQ(node->pitch.GetValue(), 0.0f);
  Run();
  EXPECT_TRUE(node->pitch.IsPolyphonic());
  EXPECT_EQ(Pitches(), std::vector<float>(8, 0.0f));
  EXPECT_EQ(Velocities(), std::vector<float>(8, 0.0f));
  EXPECT_EQ(node->pitch.GetValue(), 0.0f);  // outside any voice
  node->SetSplines(3, Constant(440), Constant(0.5f));
  Run();
  EXPECT_EQ(Samples(node->pitch, 4, 3), std::vector<float>(4, 440.0f));
  for (int v = 0; v < 8; v++) EXPECT_FALSE(IsConstant(node->pitch, v) || IsConstant(node->velocity, v));
}

// Live notes and curves share the eight voices: a note takes the smallest
// voice holding neither, curves take a voice away from live notes, and
// curves set on a live note's voice stay when that note ends.
TEST_F(NotesTest, VoicesGoToLiveNotesBesideCurves) {
  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<float> pitches, velocities;  // voices 0..7 after the block
  };
  const std::vector<float> none(8, 0.0f);
  auto set = [&](int v, float p, float vel) { return [=, this] { node->SetSplines(v, Constant(p), Constant(vel)); }; };
  const std::vector<Row> rows = {
      {"monitoring off: a note changes nothing", [&] { Send(MidiEvent::NoteOn, 1); }, none, none},
      {"three notes", [&] { node->SetMonitor(true); Send(MidiEvent::NoteOn, 1); Send(MidiEvent::NoteOn, 2); Send(MidiEvent::NoteOn, 3); },
       {100, 200, 300, 0, 0, 0, 0, 0}, {.5, .5, .5, 0, 0, 0, 0, 0}},
      {"a second note-on, a stray note-off and all-off change nothing",
       [&] {
         Send(MidiEvent::NoteOn, 2, 1.0);
         Send(MidiEvent::NoteOff, 9);
         Send(MidiEvent::AllOff, 0);
       },
       {100, 200, 300, 0, 0, 0, 0, 0}, {.5, .5, .5, 0, 0, 0, 0, 0}},
      {"note-off frees voice 1, pitch kept", [&] { Send(MidiEvent::NoteOff, 2); },
       {100, 200, 300, 0, 0, 0, 0, 0}, {.5, 0, .5, 0, 0, 0, 0, 0}},
      {"the next note takes voice 1", [&] { Send(MidiEvent::NoteOn, 4, 0.25); },
       {100, 400, 300, 0, 0, 0, 0, 0}, {.5, .25, .5, 0, 0, 0, 0, 0}},
      {"curves on voices 3 and 4: the next note takes 5",
       [&] { set(3, 30, .3f)(); set(4, 40, .4f)(); Send(MidiEvent::NoteOn, 6); },
       {100, 400, 300, 30, 40, 600, 0, 0}, {.5, .25, .5, .3f, .4f, .5, 0, 0}},
      {"curves on the live note's voice 0 win over its note-off",
       [&] { set(0, 11, .1f)(); Send(MidiEvent::NoteOff, 1); },
       {11, 400, 300, 30, 40, 600, 0, 0}, {.1f, .25, .5, .3f, .4f, .5, 0, 0}},
      {"and voice 0 stays taken", [&] { Send(MidiEvent::NoteOn, 1); },
       {11, 400, 300, 30, 40, 600, 100, 0}, {.1f, .25, .5, .3f, .4f, .5, .5, 0}},
      {"curves for voice 8 and above are never played", [&] { set(8, 1, 1)(); set(1000, 1, 1)(); }, {11, 400, 300, 30, 40, 600, 100, 0},
       {.1f, .25, .5, .3f, .4f, .5, .5, 0}},
      {"monitoring off leaves sounding notes on", [&] { node->SetMonitor(false); Send(MidiEvent::NoteOff, 3); },
       {11, 400, 300, 30, 40, 600, 100, 0}, {.1f, .25, .5, .3f, .4f, .5, .5, 0}},
      {"curves on every voice: live notes change nothing",
       [&] {
         node->SetMonitor(true);
         for (int v = 0; v < 8; v++) set(v, float(v), 1)();
         Send(MidiEvent::NoteOn, 10);
         Send(MidiEvent::NoteOff, 4);
       },
       {0, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    row.act();
    Run();
    EXPECT_EQ(Pitches(), row.pitches) << row.what;
    EXPECT_EQ(Velocities(), row.velocities) << row.what;
  }
}

// Curves set and notes played before the same block: the curves apply
// first, so the note skips their voice.
TEST_F(NotesTest, CurvesArriveBeforeTheBlocksLiveNotes) {
  node->SetMonitor(true);
  node->SetSplines(0, Constant(1), Constant(1));
  Send(MidiEvent::NoteOn, 5);
  Run();
  EXPECT_EQ(Pitches(), (std::vector<float>{1, 500, 0, 0, 0, 0, 0, 0}));
}

// With no block running, curves beyond the pipe wait in order on the
// editing side; the next block applies every one of them, the newest per
// voice last, and the replaced ones go back to be freed.
TEST_F(NotesTest, ManyCurvesWithoutABlockAllArriveAtTheNextBlock) {
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 6000; i++) node->SetSplines(i % 8, Constant(float(i + round)), Constant(1));
    Run();
    std::vector<float> newest;
    for (int v = 0; v < 8; v++) newest.push_back(float(5992 + v + round));
    EXPECT_EQ(Pitches(), newest) << round;
  }
}

// Frame i of a block reads the curves at (i * rate + playhead) / sample
// rate, computed in double and stored as float: an identity curve shows the
// times themselves. Blocks longer than the node's slice give what one pass
// would.
TEST_F(NotesTest, CurvesAreReadAtEachSamplesTime) {
  node->SetSplines(2, Knots({{0, 0}, {1e7f, 1e7f}}), Knots({{0, 100}, {1, 200}}));
  struct Transport {
    uint32_t rate, playhead, frames;
  };
  const std::vector<Transport> transports = {
      {8, 4, 4},          {44100, 0, 64},       {44100, 44099, 3000},   {48000, 123456789, 1024},
      {96000, 7, 2049},   {192000, 4000000000u, 700}, {22050, 1, 4096},
  };
  for (const Transport& t : transports) {
    for (bool playing : {true, false}) {
      patch->ProcessPolyphonic(::Transport(t.frames, t.rate, t.playhead, playing));
      const std::vector<float> times = Samples(node->pitch, t.frames, 2);
      for (uint32_t i = 0; i < t.frames; i++) {
        const double frame = playing ? double(i) : 0.0;
        const float want = float((frame + double(t.playhead)) * (1.0 / double(t.rate)));
        ASSERT_EQ(times[i], want) << t.rate << " " << t.playhead << " " << playing << " frame " << i;
      }
    }
  }
  // The example of a curve from 100 to 200 over the first second.
  patch->ProcessPolyphonic(::Transport(4, 8, 4, true));
  EXPECT_EQ(Samples(node->velocity, 4, 2), (std::vector<float>{150, 162.5f, 175, 187.5f}));
  patch->ProcessPolyphonic(::Transport(4, 8, 4, false));
  EXPECT_EQ(Samples(node->velocity, 4, 2), std::vector<float>(4, 150.0f));
}

// ---- The audio thread ----

// A "Spline" and a "PolySpline" given new curves before every block, and a
// monitoring "Notes" with chords on and off in every block, allocate, free
// and wait for nothing once their first block has run; nor while another
// thread keeps sending curves.
TEST(CurveNodesRealTime, NewCurvesEveryBlockAllocateNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  AudioStateBase::SetCurrentKey(AudioStateBase::GetRootKey());
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioSplineNode> spline = AudioSplineNode::New(patch);
  WeakPtr<AudioPolySplineNode> poly = AudioPolySplineNode::New(patch);
  WeakPtr<AudioNotesNode> notes = AudioNotesNode::New(patch);
  notes->SetMonitor(true);
  CopyNode* copy = new CopyNode(patch);
  copy->record = false;
  patch->AddNode(RefPtr<AudioNode>(copy));
  copy->in.Connect(notes->GetOutput("pitch"));
  spline->x.Connect(WeakPtr<AudioOutput>(&poly->y));
  for (int v = 0; v < 4; v++) poly->SetSpline(v, Knots({{0, 0}, {1, float(v)}}));
  notes->SetSplines(7, Knots({{0, 1}, {10, 2}}), Constant(1));

  auto curves = [&](int i) {
    spline->SetSpline(Knots({{0, float(i)}, {0.5f, 1}, {1, float(i % 7)}}));
    poly->SetSpline(i % 4, Knots({{0, 0.1f * float(i % 10)}, {1, 2}}));
  };
  auto block = [&](int i) {
    AudioThreadScope audio;
    for (int k = 0; k < 6; k++) {
      MidiEvent e;
      e.type = i % 2 ? MidiEvent::NoteOff : MidiEvent::NoteOn;
      e.number = 40 + (i / 2) % 30 + k * 5;
      e.pitch = 50.0 * (k + 1);
      e.velocity = 0.5;
      patch->HandleMidiEvent(e);
    }
    patch->ProcessPolyphonic(Transport(64, 48000, uint32_t(i) * 64, true));
  };
  curves(0);
  block(0);
  ResetAudioThreadCounts();
  for (int i = 1; i < 400; i++) {
    curves(i);
    block(i);
  }
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());

  std::atomic<bool> stop{false};
  std::thread editor([&] {
    for (int i = 0; i < 20000 && !stop; i++) curves(i);
  });
  for (int i = 400; i < 3000; i++) block(i);
  stop = true;
  editor.join();
  EXPECT_EQ(GetAudioThreadCounts(), AudioThreadCounts());
  block(3000);
  EXPECT_EQ(copy->GetActiveVoices(), 8u);
  EXPECT_FLOAT_EQ(notes->pitch.GetValueForVoice(7), 1.4f);  // 4 seconds in
}

}  // namespace
