#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "AudioTestUtil.h"
#include "CountingAllocator.h"
#include "audio/MidiNodes.h"
#include "util/RealTime.h"

namespace {

MidiEvent Event(MidiEvent::Type type, int number, double pitch = 0, double velocity = 1,
                int channel = 0) {
  MidiEvent e;
  e.type = type;
  e.number = number;
  e.pitch = pitch;
  e.velocity = velocity;
  e.channel = channel;
  return e;
}
// A note whose pitch is its number's.
MidiEvent Note(MidiEvent::Type type, int number, double velocity = 1, int channel = 0) {
  return Event(type, number, MidiNoteFrequency(number), velocity, channel);
}
MidiEvent AllOff(int channel = 0) { return Event(MidiEvent::AllOff, 0, 0, 0, channel); }
MidiEvent Controller(int number, int value, int channel = 0) {
  MidiEvent e = Event(MidiEvent::CC, number, 0, 0, channel);
  e.value = value;
  return e;
}

// One block of the patch: events queued first, then a full block.
void Block(AudioPatch& patch, const std::vector<MidiEvent>& events) {
  for (const MidiEvent& e : events) patch.HandleMidiEvent(e);
  patch.ProcessPolyphonic(::Block(1));
}

// One block of a table: a setting changed first (optional), the events
// queued before it, and the outputs expected after it.
struct PitchVelocity {
  float pitch, velocity;
};
struct NoteRow {
  std::function<void(AudioMidiNoteNode&)> set;
  std::vector<MidiEvent> events;
  std::vector<PitchVelocity> voices;  // one entry per voice (one in Mono and Legato)
};

void RunNoteRows(AudioPatch& patch, AudioMidiNoteNode& node, const std::vector<NoteRow>& rows,
                 const char* name) {
  int index = 0;
  for (const NoteRow& row : rows) {
    if (row.set) row.set(node);
    Block(patch, row.events);
    if (row.voices.size() == 1) {
      EXPECT_EQ(node.pitch.GetValue(), row.voices[0].pitch) << name << ", row " << index;
      EXPECT_EQ(node.velocity.GetValue(), row.voices[0].velocity) << name << ", row " << index;
    } else {
      ASSERT_EQ(node.pitch.GetActiveVoices(), row.voices.size()) << name << ", row " << index;
      for (size_t v = 0; v < row.voices.size(); v++) {
        EXPECT_EQ(node.pitch.GetValueForVoice(AudioVoice(v)), row.voices[v].pitch)
            << name << ", row " << index << ", voice " << v;
        EXPECT_EQ(node.velocity.GetValueForVoice(AudioVoice(v)), row.voices[v].velocity)
            << name << ", row " << index << ", voice " << v;
      }
    }
    index++;
  }
}

TEST(MidiNoteNode, MonoAndLegatoFollowAStackMatchedByPitch) {
  // One note number throughout: only the pitch tells the notes apart.
  auto on = [](double pitch, double velocity) { return Event(MidiEvent::NoteOn, 1, pitch, velocity); };
  auto off = [](double pitch) { return Event(MidiEvent::NoteOff, 1, pitch, 0); };
  auto sensitive = [](AudioMidiNoteNode& n) { n.SetVelocitySensitivity(true); };
  const std::vector<NoteRow> rows = {
      {nullptr, {}, {{0, 0}}},
      {nullptr, {on(1, 0.5)}, {{1, 1}}},  // velocities do not count yet
      {nullptr, {off(1)}, {{1, 0}}},
      {sensitive, {on(1, 0.25)}, {{1, 0.25}}},
      {nullptr, {on(2, 0.5)}, {{2, 0.5}}},
      {nullptr, {on(3, 0.75)}, {{3, 0.75}}},
      {nullptr, {off(2)}, {{3, 0.75}}},  // a middle note leaves, the top sounds on
      {nullptr, {off(3)}, {{1, 0.25}}},  // back to the first, with its own velocity
      {nullptr, {off(9)}, {{1, 0.25}}},  // not held: the top is asserted again
      {nullptr, {on(1, 0.5), on(1, 1)}, {{1, 1}}},  // one pitch held three times
      {nullptr, {off(1), off(1)}, {{1, 1}}},  // the oldest entries leave first
      {nullptr, {on(4, 0.5), AllOff()}, {{4, 0}}},
      {nullptr, {off(4)}, {{4, 0}}},  // the stack is empty
  };
  for (AudioMidiNoteNode::Mode mode : {AudioMidiNoteNode::Mono, AudioMidiNoteNode::Legato}) {
    RefPtr<AudioPatch> patch = AudioPatch::New();
    WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
    node->SetMode(mode);
    RunNoteRows(*patch, *node, rows, mode == AudioMidiNoteNode::Mono ? "Mono" : "Legato");
  }
}

TEST(MidiNoteNode, PolyGivesEachNoteTheSmallestFreeVoice) {
  auto f = [](int note) { return MidiNoteFrequency(note); };
  std::vector<MidiEvent> nine;
  for (int note = 60; note < 69; note++) nine.push_back(Note(MidiEvent::NoteOn, note));
  std::vector<PitchVelocity> held;
  for (int v = 0; v < 8; v++) held.push_back({f(60 + v), 1});
  std::vector<PitchVelocity> released3 = held, took3 = held, silent = held;
  released3[3] = {f(63), 0};  // the pitch stays
  took3[3] = {f(70), 1};
  for (PitchVelocity& p : silent) p.velocity = 0;
  silent[3].pitch = f(70);
  std::vector<PitchVelocity> after = silent;
  after[0] = {f(40), 1};

  const std::vector<NoteRow> rows = {
      {nullptr, {}, std::vector<PitchVelocity>(8, {0, 0})},
      {nullptr, nine, held},  // the ninth finds no voice and is dropped
      {nullptr, {Note(MidiEvent::NoteOff, 68)}, held},  // it was never held
      {nullptr, {Note(MidiEvent::NoteOff, 63)}, released3},
      {nullptr, {Note(MidiEvent::NoteOn, 70)}, took3},
      {nullptr, {Note(MidiEvent::NoteOn, 60, 0.5)}, took3},  // already held
      {nullptr, {AllOff()}, silent},
      {nullptr, {Note(MidiEvent::NoteOn, 40)}, after},  // every voice was freed
      // Note numbers outside 0..127 are never held.
      {nullptr, {Note(MidiEvent::NoteOff, 40), Event(MidiEvent::NoteOn, 300, 5)}, [&] {
         std::vector<PitchVelocity> v = after;
         v[0].velocity = 0;
         return v;
       }()},
  };
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  node->SetMode(AudioMidiNoteNode::Poly);
  RunNoteRows(*patch, *node, rows, "Poly");
}

TEST(MidiNoteNode, ChannelFilterAndVelocitySensitivity) {
  auto channel = [](int c) { return [c](AudioMidiNoteNode& n) { n.SetChannel(c); }; };
  auto sensitive = [](bool on) { return [on](AudioMidiNoteNode& n) { n.SetVelocitySensitivity(on); }; };
  const float a = MidiNoteFrequency(57), b = MidiNoteFrequency(69);
  const std::vector<NoteRow> rows = {
      {channel(3), {Note(MidiEvent::NoteOn, 57, 0.5, 3)}, {{a, 1}}},
      // Other channels change nothing, note-offs and all-notes-off included.
      {nullptr, {Note(MidiEvent::NoteOn, 69, 1, 2)}, {{a, 1}}},
      {nullptr, {Note(MidiEvent::NoteOff, 57, 0, 2), AllOff(2)}, {{a, 1}}},
      {sensitive(true), {Note(MidiEvent::NoteOn, 69, 0.5, 3)}, {{b, 0.5}}},
      {channel(-1), {Note(MidiEvent::NoteOff, 69, 0, 9)}, {{a, 1}}},
      {sensitive(false), {Note(MidiEvent::NoteOn, 69, 0.5, 15)}, {{b, 1}}},
  };
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  RunNoteRows(*patch, *node, rows, "channels");

  // "Poly" the same way.
  node->SetMode(AudioMidiNoteNode::Poly);
  node->SetChannel(3);
  Block(*patch, {Note(MidiEvent::NoteOn, 60, 1, 2), Note(MidiEvent::NoteOn, 61, 1, 3)});
  EXPECT_EQ(node->pitch.GetValueForVoice(0), MidiNoteFrequency(61));
  EXPECT_EQ(node->velocity.GetValueForVoice(1), 0.0f);
}

TEST(MidiNoteNode, ModeChangeResetsVoicesAndReschedulesDownstream) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  CopyNode* copy = new CopyNode(patch);
  copy->record = false;
  patch->AddNode(RefPtr<AudioNode>(copy));
  copy->in.Connect(node->GetOutput("velocity"));
  Block(*patch, {});
  EXPECT_EQ(copy->GetActiveVoices(), 1u);

  node->SetModeString("poly");  // not a mode's name
  node->SetModeString("Poly");
  EXPECT_EQ(node->GetActiveVoices(), 8u);
  std::vector<MidiEvent> chord;
  for (int note = 50; note < 58; note++) chord.push_back(Note(MidiEvent::NoteOn, note));
  Block(*patch, chord);
  EXPECT_EQ(copy->GetActiveVoices(), 8u);
  for (int v = 0; v < 8; v++) EXPECT_EQ(copy->out.GetValueForVoice(v), 1.0f) << v;

  // The same mode again still releases every voice at the next block.
  node->SetMode(AudioMidiNoteNode::Poly);
  Block(*patch, {Note(MidiEvent::NoteOn, 70)});
  EXPECT_EQ(node->pitch.GetValueForVoice(0), MidiNoteFrequency(70));
  for (int v = 0; v < 8; v++) EXPECT_EQ(node->velocity.GetValueForVoice(v), v == 0 ? 1.0f : 0.0f) << v;

  node->SetModeString("Legato");
  Block(*patch, {Note(MidiEvent::NoteOn, 45)});
  EXPECT_EQ(copy->GetActiveVoices(), 1u);
  EXPECT_EQ(copy->out.GetValue(), 1.0f);
  EXPECT_EQ(node->pitch.GetValue(), MidiNoteFrequency(45));

  // Back to Poly: every voice is free again, so a note takes voice 0.
  node->SetModeString("Poly");
  Block(*patch, {Note(MidiEvent::NoteOn, 46)});
  EXPECT_EQ(copy->GetActiveVoices(), 8u);
  EXPECT_EQ(node->pitch.GetValueForVoice(0), MidiNoteFrequency(46));
  for (int v = 1; v < 8; v++) EXPECT_EQ(node->velocity.GetValueForVoice(v), 0.0f) << v;
}

// One block of a one-event-per-block node: settings first, the events queued
// before it, the value expected after it.
struct OneEventRow {
  std::function<void()> set;
  std::vector<MidiEvent> events;
  float value;
};

void RunOneEventRows(AudioPatch& patch, AudioOutput& out, const std::vector<OneEventRow>& rows) {
  int index = 0;
  for (const OneEventRow& row : rows) {
    if (row.set) row.set();
    for (const MidiEvent& e : row.events) patch.HandleMidiEvent(e);
    patch.ProcessPolyphonic(::Block(16));
    AudioBlockScope inside;  // read the whole block
    const float* samples = out.GetReadBuffer();
    for (int i = 0; i < 16; i++) ASSERT_EQ(samples[i], row.value) << "row " << index << ", sample " << i;
    EXPECT_FALSE(out.IsConstant());
    index++;
  }
}

TEST(MidiCCNode, OneEventPerBlockScaledTo0To1) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiCCNode> node = AudioMidiCCNode::New(patch);
  const std::vector<OneEventRow> rows = {
      {nullptr, {}, 0},
      {nullptr, {Note(MidiEvent::NoteOn, 64), Controller(64, 127, 5)}, 0},  // the note first
      {nullptr, {}, 1},
      {nullptr, {}, 1},
      {nullptr, {Controller(64, 64), Controller(64, 0)}, float(64 / 127.0)},
      {nullptr, {}, 0},
      {nullptr, {Controller(7, 100), AllOff(), Event(MidiEvent::ResetControllers, 0)}, 0},
      {nullptr, {}, 0},
      {nullptr, {}, 0},
      {[&] { node->SetChannel(3); }, {Controller(64, 127, 2)}, 0},
      {nullptr, {Controller(64, 127, 3)}, 1},
      {[&] { node->SetControlNumber(1); }, {Controller(64, 0, 3)}, 1},  // the value stays
      {nullptr, {Controller(1, 0, 3)}, 0},
      {[&] { node->SetChannel(-1); }, {Controller(1, 127, 11)}, 1},
  };
  RunOneEventRows(*patch, node->value, rows);
}

TEST(TriggerNode, FollowsItsNoteOneEventPerBlock) {
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioTriggerNode> node = AudioTriggerNode::New(patch);
  const std::vector<OneEventRow> rows = {
      {nullptr, {Note(MidiEvent::NoteOn, 1)}, 0},  // no note yet
      {[&] { node->SetNote(1); }, {Note(MidiEvent::NoteOn, 1, 0)}, 1},  // any velocity
      {nullptr, {Note(MidiEvent::NoteOff, 1)}, 0},
      {nullptr, {Note(MidiEvent::NoteOn, 2)}, 0},
      {nullptr, {Controller(1, 127)}, 0},  // a controller of the note's number
      {nullptr, {Note(MidiEvent::NoteOn, 1), Note(MidiEvent::NoteOff, 1)}, 1},
      {nullptr, {}, 0},
      {[&] { node->SetChannel(4); }, {Note(MidiEvent::NoteOn, 1, 1, 3)}, 0},
      {nullptr, {Note(MidiEvent::NoteOn, 1, 1, 4)}, 1},
      {nullptr, {AllOff(4)}, 1},
      {[&] { node->SetNote(2); }, {Note(MidiEvent::NoteOff, 1, 0, 4)}, 1},  // the old note
      {[&] { node->SetValue(false); }, {}, 0},
      {[&] { node->SetValue(true); }, {}, 1},
      {nullptr, {}, 1},
      {nullptr, {Note(MidiEvent::NoteOff, 2, 0, 4)}, 0},
  };
  RunOneEventRows(*patch, node->trigger, rows);
}

// The audio thread plays a Poly "MidiNote" with eight-note chords on and off
// in every block, feeding a node downstream, beside "MidiCC" and trigger
// nodes: once warm it allocates, frees and waits for nothing.
TEST(MidiNodesRealTime, ChordsEveryBlockAllocateNothing) {
  ASSERT_TRUE(CountingAllocatorInstalled());
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> notes = AudioMidiNoteNode::New(patch);
  notes->SetMode(AudioMidiNoteNode::Poly);
  notes->SetVelocitySensitivity(true);
  CopyNode* copy = new CopyNode(patch);
  copy->record = false;
  patch->AddNode(RefPtr<AudioNode>(copy));
  copy->in.Connect(notes->GetOutput("pitch"));
  WeakPtr<AudioMidiCCNode> cc = AudioMidiCCNode::New(patch);
  WeakPtr<AudioTriggerNode> trigger = AudioTriggerNode::New(patch);
  trigger->SetNote(60);

  AudioThreadCounts counts;
  float sum = 0;
  std::thread audio([&] {
    AudioThreadScope marked;
    for (int block = 0; block < 420; block++) {
      if (block == 20) ResetAudioThreadCounts();
      int base = 36 + (block / 2) % 40;
      for (int k = 0; k < 8; k++)
        patch->HandleMidiEvent(Note(block % 2 ? MidiEvent::NoteOff : MidiEvent::NoteOn, base + k * 3,
                                    (k + 1) / 8.0));
      patch->HandleMidiEvent(Controller(64, block % 128));
      patch->ProcessPolyphonic(::Block(64));
      AudioBlockScope inside;
      for (int v = 0; v < 8; v++) {
        AudioVoiceScope voice{v};
        sum += copy->out.GetReadBuffer()[0];
      }
    }
    counts = GetAudioThreadCounts();
  });
  audio.join();
  EXPECT_GT(sum, 0.0f);
  EXPECT_EQ(copy->GetActiveVoices(), 8u);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.lockWaits, 0u);
}

}  // namespace
