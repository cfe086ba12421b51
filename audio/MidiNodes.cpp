#include "audio/MidiNodes.h"

#include <algorithm>
#include <cstring>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

AudioNodeRegistration<AudioMidiNoteNode> midiNoteRegistration("MidiNote");
AudioNodeRegistration<AudioMidiCCNode> midiCCRegistration("MidiCC");

bool ChannelAccepts(int channel, const MidiEvent& event) {
  return channel == -1 || channel == event.channel;
}

// Takes the node's oldest waiting event, if any, and fills the current
// voice's block with what `value` gives after it (the one-event-per-block
// nodes). The output is not flagged constant.
template <typename Take, typename Value>
void OneEventBlock(AudioNode& node, AudioOutput& out, const AudioNode::StreamInfo& info,
                   Take&& take, Value&& value) {
  MidiEvent event;
  if (node._GetNextMidiEvent(&event)) take(event);
  Array<float>& buffer = out.GetBufferArray();
  VecFill(value(), buffer.data(), std::min<size_t>(info.frames, buffer.size()));
  out.SetConstant(false);
}

template <typename T>
WeakPtr<T> AddToPatch(const RefPtr<AudioPatch>& patch) {
  VB_ASSERT(patch);
  T* node = new T(patch);
  WeakPtr<T> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

}  // namespace

// ---- MidiNote ----

AudioMidiNoteNode::AudioMidiNoteNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), pitch(AudioNodePtr(this), "pitch"), velocity(AudioNodePtr(this), "velocity") {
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
  _channel.store(channel, std::memory_order_release);
  _resetRequest.store(true, std::memory_order_release);
}

void AudioMidiNoteNode::SetVelocitySensitivity(bool on) {
  _velocitySensitive.store(on, std::memory_order_release);
}

unsigned AudioMidiNoteNode::GetActiveVoices() const { return GetMode() == Poly ? kVoices : 1; }

void AudioMidiNoteNode::ProcessPolyphonic(const StreamInfo& info) {
  if (_resetRequest.exchange(false, std::memory_order_acq_rel)) _Reset();
  MidiEvent event;
  while (_GetNextMidiEvent(&event)) _HandleEvent(event);
  AudioNode::ProcessPolyphonic(info);
}

void AudioMidiNoteNode::Process(const StreamInfo&) {
  audio_nodes::FillConstant(pitch, _pitch.Get());
  audio_nodes::FillConstant(velocity, _velocity.Get());
}

void AudioMidiNoteNode::_Reset() {
  // Every voice falls silent and is free again; pitches, the note stack and
  // the one-voice values stay.
  for (int v = 0; v < kVoices; v++) _SetVoice(v, nullptr, 0.0f);
  std::memset(_noteVoice, -1, sizeof _noteVoice);
  _freeVoices = (1u << kVoices) - 1;
}

void AudioMidiNoteNode::_SetVoice(int v, const float* pitchValue, float velocityValue) {
  AudioStateKey* key = AudioStateBase::GetCurrentKey();
  if (key != _voiceKey) {
    for (int i = 0; i < kVoices; i++) {
      AudioStateKey* child = key->Child(AudioVoice(i));
      _voicePitch[i] = &_pitch[child];
      _voiceVelocity[i] = &_velocity[child];
    }
    _voiceKey = key;
  }
  if (pitchValue) *_voicePitch[v] = *pitchValue;
  *_voiceVelocity[v] = velocityValue;
}

void AudioMidiNoteNode::_HandleEvent(MidiEvent event) {
  if (!_velocitySensitive.load(std::memory_order_acquire)) event.velocity = 1.0;
  if (!ChannelAccepts(_channel.load(std::memory_order_acquire), event)) return;
  if (GetMode() == Poly)
    _PolyEvent(event);
  else
    _StackEvent(event);
}

void AudioMidiNoteNode::_PolyEvent(const MidiEvent& event) {
  const int note = event.number;
  const bool known = note >= 0 && note < 128;  // no other note can be held
  switch (event.type) {
    case MidiEvent::NoteOn: {
      if (!known || !_freeVoices || _noteVoice[note] >= 0) return;
      int v = __builtin_ctz(_freeVoices);  // the smallest free voice
      _freeVoices &= ~(1u << v);
      _noteVoice[note] = int8_t(v);
      float p = float(event.pitch);
      _SetVoice(v, &p, float(event.velocity));
      break;
    }
    case MidiEvent::NoteOff: {
      if (!known || _noteVoice[note] < 0) return;
      int v = _noteVoice[note];
      _noteVoice[note] = -1;
      _freeVoices |= 1u << v;
      _SetVoice(v, nullptr, 0.0f);
      break;
    }
    case MidiEvent::AllOff:
      for (int n = 0; n < 128; n++) {
        if (_noteVoice[n] < 0) continue;
        _freeVoices |= 1u << _noteVoice[n];
        _SetVoice(_noteVoice[n], nullptr, 0.0f);
        _noteVoice[n] = -1;
      }
      break;
    default:
      break;
  }
}

void AudioMidiNoteNode::_StackEvent(const MidiEvent& event) {
  switch (event.type) {
    case MidiEvent::NoteOn: {
      NoteInfo note = {float(event.pitch), float(event.velocity)};
      _pitch.Get() = note.pitch;
      _velocity.Get() = note.velocity;
      if (_stackSize == kStackSize) {  // full: the oldest entry makes room
        std::memmove(_stack, _stack + 1, sizeof(NoteInfo) * (kStackSize - 1));
        _stackSize--;
      }
      _stack[_stackSize++] = note;
      break;
    }
    case MidiEvent::NoteOff: {
      const float released = float(event.pitch);
      for (int i = 0; i < _stackSize; i++) {
        if (_stack[i].pitch != released) continue;
        std::memmove(_stack + i, _stack + i + 1, sizeof(NoteInfo) * (_stackSize - i - 1));
        _stackSize--;
        break;
      }
      // Also when nothing matched: the top note sounds again.
      if (_stackSize == 0) {
        _velocity.Get() = 0.0f;
      } else {
        _pitch.Get() = _stack[_stackSize - 1].pitch;
        _velocity.Get() = _stack[_stackSize - 1].velocity;
      }
      break;
    }
    case MidiEvent::AllOff:
      _velocity.Get() = 0.0f;
      _stackSize = 0;
      break;
    default:
      break;
  }
}

// ---- MidiCC ----

AudioMidiCCNode::AudioMidiCCNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), value(AudioNodePtr(this), "value") {
  _SetReceivesMidi();
}

AudioMidiCCNode::~AudioMidiCCNode() {}

WeakPtr<AudioMidiCCNode> AudioMidiCCNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  return AddToPatch<AudioMidiCCNode>(patch);
}

void AudioMidiCCNode::Process(const StreamInfo& info) {
  float& current = _value.Get();
  OneEventBlock(
      *this, value, info,
      [&](const MidiEvent& event) {
        if (event.type == MidiEvent::CC &&
            event.number == _controlNumber.load(std::memory_order_acquire) &&
            ChannelAccepts(_channel.load(std::memory_order_acquire), event))
          current = float(event.value / 127.0);
      },
      [&] { return current; });
}

// ---- Trigger ----

AudioTriggerNode::AudioTriggerNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), trigger(AudioNodePtr(this), "trigger") {
  _SetReceivesMidi();
}

AudioTriggerNode::~AudioTriggerNode() {}

WeakPtr<AudioTriggerNode> AudioTriggerNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  return AddToPatch<AudioTriggerNode>(patch);
}

void AudioTriggerNode::Process(const StreamInfo& info) {
  OneEventBlock(
      *this, trigger, info,
      [&](const MidiEvent& event) {
        if (event.number != _note.load(std::memory_order_acquire) ||
            !ChannelAccepts(_channel.load(std::memory_order_acquire), event))
          return;
        if (event.type == MidiEvent::NoteOff) _value.store(false, std::memory_order_release);
        if (event.type == MidiEvent::NoteOn) _value.store(true, std::memory_order_release);
      },
      [&] { return _value.load(std::memory_order_acquire) ? 1.0f : 0.0f; });
}

// ---- Self-checks ----

namespace {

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
  node->TestProcessPolyphonic();
  VB_ASSERT_EQ(node->pitch.GetValue(), 0.0f);
  VB_ASSERT_EQ(node->velocity.GetValue(), 0.0f);
  Feed(*node, TestNote(MidiEvent::NoteOn, 1, 1));
  VB_ASSERT_EQ(VoiceValue(node->pitch, 0), 1.0f);
  VB_ASSERT_EQ(VoiceValue(node->velocity, 0), 1.0f);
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
  on.number = 2;
  Feed(*node, on);
  VB_ASSERT_EQ(out->GetValue(), 0.0f);
}

namespace {
TestRegistration midiNoteTestRegistration("testAudioMidiNoteNode", testAudioMidiNoteNode);
TestRegistration triggerTestRegistration("testAudioTriggerNode", testAudioTriggerNode);
}  // namespace
