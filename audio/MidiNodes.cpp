/*
 * Turns waiting MIDI events into signals. The note node drains its queue in ProcessPolyphonic,
 * which updates the voices' pitch and velocity, and its ProcessVoices only publishes them; the
 * controller and trigger nodes share OneEventBlock, which takes a single event per block. Setters
 * store atomics, and a change of mode or channel also raises a reset request, consumed before the
 * next block's events. The checks at the end drive the nodes one event and one block at a time.
 */
#include "audio/MidiNodes.h"

#include <algorithm>
#include <cstring>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

AudioNodeRegistration<AudioMidiNoteNode> midiNoteRegistration("MidiNote",
    "Pitch, gate and velocity of the MIDI notes played, mono or polyphonic");
AudioNodeRegistration<AudioMidiCCNode> midiCCRegistration("MidiCC",
    "The value of one MIDI controller, scaled into a range");

bool ChannelAccepts(int channel, const MidiEvent& event) {
  return channel == -1 || channel == event.channel;
}

// The one-event-per-block nodes: takes the node's oldest waiting event, if
// any, hands it to take(event, voice) for every voice, and fills each
// voice's block with value(voice). The output is not flagged constant.
template <typename Take, typename Value>
void OneEventBlock(AudioNode& node, AudioOutput& out, const AudioNode::StreamInfo& info,
                   const AudioVoices& voices, Take&& take, Value&& value) {
  MidiEvent event;
  // Taken once, before the voice loop, so every voice sees the same event. Inside the loop each
  // voice would use up an event of its own.
  const bool taken = node._GetNextMidiEvent(&event);
  const AudioVoiceOutput y = voices.Out(out);
  const unsigned frames = std::min(info.frames, y.Size());
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (taken) take(event, v);
    VecFill(value(v), y.Buffer(v), frames);
    y.SetConstant(v, false);
  }
}

template <typename T>
WeakPtr<T> AddToPatch(const RefPtr<AudioPatch>& patch) {
  VB_ASSERT(patch);
  T* node = new T(patch);
  WeakPtr<T> weak(node);
  // The patch is handed the counted reference and the caller gets only a weak one, so the caller
  // must not count on its pointer to keep the node alive.
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

}  // namespace

// ---- MidiNote ----

AudioMidiNoteNode::AudioMidiNoteNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), pitch(AudioNodePtr(this), "pitch"), velocity(AudioNodePtr(this), "velocity") {
  // Names the two states that ProcessPolyphonic and ProcessVoices look up in the voice table.
  _UseVoiceState(_pitch);
  _UseVoiceState(_velocity);
  // Filling every byte with -1 works because the entries are one byte wide.
  std::memset(_noteVoice, -1, sizeof _noteVoice);
  _SetReceivesMidi();
}

AudioMidiNoteNode::~AudioMidiNoteNode() {}

WeakPtr<AudioMidiNoteNode> AudioMidiNoteNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  return AddToPatch<AudioMidiNoteNode>(patch);
}

void AudioMidiNoteNode::SetMode(Mode mode) {
  VB_TRACE();
  // The mode is stored before the request is raised, so a thread that sees the request also sees
  // the new mode.
  _mode.store(mode, std::memory_order_release);
  _resetRequest.store(true, std::memory_order_release);
  _patch->_RequestSchedule();
}

void AudioMidiNoteNode::SetModeString(const std::string& name) {
  if (name == "Poly")
    SetMode(Poly);
  else if (name == "Mono")
    SetMode(Mono);
  else if (name == "Legato")
    SetMode(Legato);
}

void AudioMidiNoteNode::SetChannel(int channel) {
  // Without the reset, a voice held in "Poly" could hang: the note-off from its old channel would
  // now be filtered out. The voice count does not change, so no new schedule is requested.
  _channel.store(channel, std::memory_order_release);
  _resetRequest.store(true, std::memory_order_release);
}

void AudioMidiNoteNode::SetVelocitySensitivity(bool on) {
  _velocitySensitive.store(on, std::memory_order_release);
}

unsigned AudioMidiNoteNode::GetActiveVoices() const { return GetMode() == Poly ? kVoices : 1; }

void AudioMidiNoteNode::ProcessPolyphonic(const StreamInfo& info) {
  // The voice count follows the mode (8 in "Poly", else 1); the table
  // stands for it, so the events of the block and its voices agree.
  const AudioVoices& table = _PolyphonicVoices();
  const _Voices voices = {table.State(_pitch), table.State(_velocity), table._perVoice};
  // Must come before the event loop, or the reset would wipe out notes that start in this block.
  // The exchange clears the flag before the work is done, so a request raised meanwhile waits for
  // the next block instead of being lost. Several requests before one block make one reset.
  if (_resetRequest.exchange(false, std::memory_order_acq_rel)) _Reset(voices);
  MidiEvent event;
  while (_GetNextMidiEvent(&event)) _HandleEvent(event, voices);
  ProcessVoices(info, table);
}

// Takes no events: it shows whatever the state holds, so events must be handled before it for them
// to be heard in the same block.
void AudioMidiNoteNode::ProcessVoices(const StreamInfo&, const AudioVoices& voices) {
  const AudioVoiceState<float> p = voices.State(_pitch);
  const AudioVoiceState<float> vel = voices.State(_velocity);
  const AudioVoiceOutput pitchOut = voices.Out(pitch);
  const AudioVoiceOutput velocityOut = voices.Out(velocity);
  for (unsigned v = 0; v < voices.Count(); v++) {
    pitchOut.FillConstant(v, p[v]);
    velocityOut.FillConstant(v, vel[v]);
  }
}

void AudioMidiNoteNode::_Reset(const _Voices& voices) {
  // Every voice falls silent and is free again; pitches, the note stack and
  // the one-voice values stay. (Outside "Poly" no voice is read: the reset
  // that comes with the next switch to "Poly" silences them then.)
  if (voices.poly)
    for (int v = 0; v < kVoices; v++) voices.velocity[v] = 0.0f;
  // The table and the mask change together: no note owns a voice, and all eight bits (255) say
  // free. If only one were reset, a voice could be handed out while another note still pointed to
  // it.
  std::memset(_noteVoice, -1, sizeof _noteVoice);
  _freeVoices = (1u << kVoices) - 1;
}

void AudioMidiNoteNode::_HandleEvent(MidiEvent event, const _Voices& voices) {
  // The event came by value, so only this copy changes. Note-offs are overwritten too, without
  // effect, as neither path reads their velocity.
  if (!_velocitySensitive.load(std::memory_order_acquire)) event.velocity = 1.0;
  if (!ChannelAccepts(_channel.load(std::memory_order_acquire), event)) return;
  if (voices.poly)
    _PolyEvent(event, voices);
  else
    _StackEvent(event, voices);
}

void AudioMidiNoteNode::_PolyEvent(const MidiEvent& event, const _Voices& voices) {
  const int note = event.number;
  const bool known = note >= 0 && note < 128;  // no other note can be held
  switch (event.type) {
    case MidiEvent::NoteOn: {
      // A repeated note-on for a held note is ignored, so a note never owns two voices and one
      // note-off frees it. The mask must not be zero below, where counting trailing zeros would be
      // undefined.
      if (!known || !_freeVoices || _noteVoice[note] >= 0) return;
      // With voices 0 and 2 taken the mask is 250 (binary 11111010), whose lowest set bit gives
      // voice 1.
      int v = __builtin_ctz(_freeVoices);  // the smallest free voice
      _freeVoices &= ~(1u << v);
      _noteVoice[note] = int8_t(v);
      voices.pitch[v] = float(event.pitch);
      voices.velocity[v] = float(event.velocity);
      break;
    }
    case MidiEvent::NoteOff: {
      // Covers the note-off of a note that was dropped for lack of a voice. Its entry is -1, which
      // must not reach the shift or the voice index.
      if (!known || _noteVoice[note] < 0) return;
      int v = _noteVoice[note];
      _noteVoice[note] = -1;
      _freeVoices |= 1u << v;
      voices.velocity[v] = 0.0f;  // the pitch stays
      break;
    }
    case MidiEvent::AllOff:
      // Goes through the notes rather than the voices, so that each table entry is cleared along
      // with its bit in the mask.
      for (int n = 0; n < 128; n++) {
        if (_noteVoice[n] < 0) continue;
        _freeVoices |= 1u << _noteVoice[n];
        voices.velocity[_noteVoice[n]] = 0.0f;
        _noteVoice[n] = -1;
      }
      break;
    default:
      break;
  }
}

void AudioMidiNoteNode::_StackEvent(const MidiEvent& event, const _Voices& voices) {
  // Outside "Poly" there is a single voice, so index 0 is the only valid one here.
  float& currentPitch = voices.pitch[0];
  float& currentVelocity = voices.velocity[0];
  switch (event.type) {
    case MidiEvent::NoteOn: {
      NoteInfo note = {float(event.pitch), float(event.velocity)};
      currentPitch = note.pitch;
      currentVelocity = note.velocity;
      if (_stackSize == kStackSize) {  // full: the oldest entry makes room
        // The ranges overlap, hence memmove: entries 1 to 127 slide down to 0 to 126, and the new
        // note goes on top at 127.
        std::memmove(_stack, _stack + 1, sizeof(NoteInfo) * (kStackSize - 1));
        _stackSize--;
      }
      _stack[_stackSize++] = note;
      break;
    }
    case MidiEvent::NoteOff: {
      // Narrowed to float just as the note-on did, so that the exact comparison with the stored
      // pitch can match.
      const float released = float(event.pitch);
      for (int i = 0; i < _stackSize; i++) {
        if (_stack[i].pitch != released) continue;
        // Closes the gap and keeps the order of the rest: removing entry 1 of 4 moves two entries
        // down. Only the first match from the bottom goes, so a pitch pushed twice needs two
        // note-offs.
        std::memmove(_stack + i, _stack + i + 1, sizeof(NoteInfo) * (_stackSize - i - 1));
        _stackSize--;
        break;
      }
      // Also when nothing matched: the top note sounds again.
      if (_stackSize == 0) {
        // The pitch is left alone, so the output stays at the last note's pitch while the velocity
        // drops to 0.
        currentVelocity = 0.0f;
      } else {
        // Holding pitches 1 and 2 and releasing 2 returns to 1; releasing 1 instead leaves 2
        // sounding.
        currentPitch = _stack[_stackSize - 1].pitch;
        currentVelocity = _stack[_stackSize - 1].velocity;
      }
      break;
    }
    case MidiEvent::AllOff:
      currentVelocity = 0.0f;
      // Emptying the stack matters as much as the velocity: a later note-off would otherwise bring
      // an old note back.
      _stackSize = 0;
      break;
    default:
      break;
  }
}

// ---- MidiCC ----

AudioMidiCCNode::AudioMidiCCNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), value(AudioNodePtr(this), "value") {
  _UseVoiceState(_value);
  _SetReceivesMidi();
}

AudioMidiCCNode::~AudioMidiCCNode() {}

WeakPtr<AudioMidiCCNode> AudioMidiCCNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  return AddToPatch<AudioMidiCCNode>(patch);
}

void AudioMidiCCNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceState<float> current = voices.State(_value);
  OneEventBlock(
      *this, value, info, voices,
      [&](const MidiEvent& event, unsigned v) {
        // An event that fails any of these tests is still used up, and the held value is shown
        // again. A match of 127 gives 1.0 and one of 64 about 0.504; the double divisor avoids an
        // integer division.
        if (event.type == MidiEvent::CC &&
            event.number == _controlNumber.load(std::memory_order_acquire) &&
            ChannelAccepts(_channel.load(std::memory_order_acquire), event))
          current[v] = float(event.value / 127.0);
      },
      [&](unsigned v) { return current[v]; });
}

// ---- Trigger ----

AudioTriggerNode::AudioTriggerNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), trigger(AudioNodePtr(this), "trigger") {
  // No voice state is named here, because the gate is a single atomic flag shared by all voices.
  _SetReceivesMidi();
}

AudioTriggerNode::~AudioTriggerNode() {}

WeakPtr<AudioTriggerNode> AudioTriggerNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  return AddToPatch<AudioTriggerNode>(patch);
}

void AudioTriggerNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  OneEventBlock(
      *this, trigger, info, voices,
      [&](const MidiEvent& event, unsigned) {
        // Number and channel are tested before the type, so a note-off of another note cannot
        // close the gate. Events other than note-on and note-off leave the flag as it is.
        if (event.number != _note.load(std::memory_order_acquire) ||
            !ChannelAccepts(_channel.load(std::memory_order_acquire), event))
          return;
        if (event.type == MidiEvent::NoteOff) _value.store(false, std::memory_order_release);
        if (event.type == MidiEvent::NoteOn) _value.store(true, std::memory_order_release);
      },
      [&](unsigned) { return _value.load(std::memory_order_acquire) ? 1.0f : 0.0f; });
}

// ---- Self-checks ----

namespace {

// The number can stay at its default in the legato check, where notes are matched by pitch; the
// "Poly" check matches by number and passes distinct ones.
MidiEvent TestNote(MidiEvent::Type type, double pitchValue, int number = 1) {
  MidiEvent e;
  e.type = type;
  e.number = number;
  e.velocity = 1.0;
  e.pitch = pitchValue;
  return e;
}

// Hands the node one event and runs one single-frame block.
void Feed(AudioNode& node, const MidiEvent& event) {
  node.HandleMidiEvent(event);
  node.TestProcessPolyphonic();
}

float VoiceValue(AudioOutput& out, int voice) {
  // Selects the voice whose value GetValue reads. The pop must follow, or later reads would still
  // be made for this voice.
  AudioStateBase::PushVoice(voice);
  float v = out.GetValue();
  AudioStateBase::PopVoice();
  return v;
}

void testLegato() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  VB_ASSERT_EQ(node->pitch.GetValue(), 0.0f);
  VB_ASSERT_EQ(node->velocity.GetValue(), 0.0f);
  // Each step lists the event and the pitch and velocity expected after it. The third falls back
  // to the note still held; the fourth and the last fall silent but keep their pitch.
  struct {
    MidiEvent event;
    float pitch, velocity;
  } steps[] = {
      {TestNote(MidiEvent::NoteOn, 1), 1, 1},  {TestNote(MidiEvent::NoteOn, 2), 2, 1},
      {TestNote(MidiEvent::NoteOff, 2), 1, 1}, {TestNote(MidiEvent::NoteOff, 1), 1, 0},
      {TestNote(MidiEvent::NoteOn, 2), 2, 1},  {TestNote(MidiEvent::AllOff, 0), 2, 0},
  };
  for (const auto& step : steps) {
    Feed(*node, step.event);
    VB_ASSERT_EQ(node->pitch.GetValue(), step.pitch);
    VB_ASSERT_EQ(node->velocity.GetValue(), step.velocity);
  }
}

void testPoly() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioMidiNoteNode> node = AudioMidiNoteNode::New(patch);
  node->SetMode(AudioMidiNoteNode::Poly);
  // This block carries out the reset that SetMode requested, before the first note arrives.
  node->TestProcessPolyphonic();
  VB_ASSERT_EQ(node->pitch.GetValue(), 0.0f);
  VB_ASSERT_EQ(node->velocity.GetValue(), 0.0f);
  Feed(*node, TestNote(MidiEvent::NoteOn, 1, 1));
  VB_ASSERT_EQ(VoiceValue(node->pitch, 0), 1.0f);
  VB_ASSERT_EQ(VoiceValue(node->velocity, 0), 1.0f);
  // The second note must take voice 1 and leave voice 0 as it was.
  Feed(*node, TestNote(MidiEvent::NoteOn, 2, 2));
  VB_ASSERT_EQ(VoiceValue(node->pitch, 0), 1.0f);
  VB_ASSERT_EQ(VoiceValue(node->velocity, 0), 1.0f);
  VB_ASSERT_EQ(VoiceValue(node->pitch, 1), 2.0f);
  VB_ASSERT_EQ(VoiceValue(node->velocity, 1), 1.0f);
  Feed(*node, TestNote(MidiEvent::AllOff, 0, 0));
  VB_ASSERT_EQ(VoiceValue(node->velocity, 1), 0.0f);
  VB_ASSERT_EQ(node->velocity.GetValue(), 0.0f);
}

}  // namespace

void testAudioMidiNoteNode() {
  VB_TRACE();
  testLegato();
  testPoly();
}

void testAudioTriggerNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioTriggerNode> node = AudioTriggerNode::New(patch);
  VB_ASSERT(node);
  WeakPtr<AudioOutput> out = node->GetOutput("trigger");
  VB_ASSERT(out);
  VB_ASSERT_EQ(out->GetValue(), 0.0f);
  node->TestProcessPolyphonic();
  Println("checking value after processing");
  VB_ASSERT_EQ(out->GetValue(), 0.0f);
  // Until this call the note is -1, so the block above ran with no note chosen.
  node->SetNote(1);
  MidiEvent on;
  on.type = MidiEvent::NoteOn;
  on.number = 1;
  Feed(*node, on);
  VB_ASSERT_EQ(out->GetValue(), 1.0f);
  MidiEvent off = on;
  off.type = MidiEvent::NoteOff;
  Feed(*node, off);
  VB_ASSERT_EQ(out->GetValue(), 0.0f);
  // A note-on for another number must not open the gate.
  on.number = 2;
  Feed(*node, on);
  VB_ASSERT_EQ(out->GetValue(), 0.0f);
}

namespace {
TestRegistration midiNoteTestRegistration("testAudioMidiNoteNode", testAudioMidiNoteNode);
TestRegistration triggerTestRegistration("testAudioTriggerNode", testAudioTriggerNode);
}  // namespace
