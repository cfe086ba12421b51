/*
 * Turns recorded curves and live MIDI notes into pitch and velocity samples for eight voices.
 * SetSplines sends copied curves to the audio thread, where ProcessPolyphonic first swaps them in,
 * then gives the block's MIDI events to _NoteOn and _NoteOff, then has ProcessVoices evaluate
 * every voice. A live note is stored as a pair of constant curves, so evaluation needs no separate
 * path for it. _noteVoice and _voiceNote mirror each other and must change together; a voice named
 * in them has its bit in _freeVoices clear.
 */
#include "audio/NotesNode.h"

#include <algorithm>
#include <cstring>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {
AudioNodeRegistration<AudioNotesNode> notesRegistration("Notes",
    "Plays recorded notes as pitch, gate and velocity on the timeline");
}  // namespace

AudioNotesNode::AudioNotesNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), pitch(AudioNodePtr(this), "pitch"), velocity(AudioNodePtr(this), "velocity") {
  _UseVoiceState(_pitchCurves);
  _UseVoiceState(_velocityCurves);
  // Filling bytes works here because the entries are int8_t: a byte of all ones reads as -1, the
  // mark for none. A wider entry type would still give -1, but another fill value would not carry
  // over.
  std::memset(_noteVoice, -1, sizeof _noteVoice);
  std::memset(_voiceNote, -1, sizeof _voiceNote);
  std::memset(_times, 0, sizeof _times);
  _SetReceivesMidi();
}

AudioNotesNode::~AudioNotesNode() {}

WeakPtr<AudioNotesNode> AudioNotesNode::New(const RefPtr<AudioPatch>& patch) {
  VB_TRACE();
  VB_ASSERT(patch);
  AudioNotesNode* node = new AudioNotesNode(patch);
  WeakPtr<AudioNotesNode> weak(node);
  // This reference is the only owning one made here, so the caller's weak one does not keep the
  // node alive.
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioNotesNode::SetSplines(int voice, const AudioSpline& pitchCurve, const AudioSpline& velocityCurve) {
  VB_TRACE();
  // Makes `voice` current, so the key read below is that voice's own; _TakeSplines later compares
  // it with the keys of the block's voices.
  AudioVoiceScope scope{AudioVoice(voice)};
  AudioSplineItem item;
  item.key = AudioStateBase::GetCurrentKey();
  // The entries exist before the curves arrive, so the audio thread never
  // makes one (entries are made under the states' own locks and the audio
  // thread alone writes their values afterwards).
  (void)_pitchCurves[item.key];
  (void)_velocityCurves[item.key];
  // Heap copies let the caller change or drop its curves as soon as the call returns.
  item.splines[0] = new AudioSpline(pitchCurve);
  item.splines[1] = new AudioSpline(velocityCurve);
  _handOver.Send(item);
}

void AudioNotesNode::_TakeSplines(const AudioVoices& voices) {
  AudioSplineItem item;
  while (_handOver.Take(&item)) {
    // Swapping leaves the voice's former curves in the item, which then goes back through Return
    // instead of being dropped here.
    _pitchCurves[item.key].Swap(*item.splines[0]);
    _velocityCurves[item.key].Swap(*item.splines[1]);
    _handOver.Return(item);
    // A voice of this block's eight holds curves from now on: live notes
    // leave it alone, and the note that held it lets go of it.
    for (int v = 0; v < kVoices; v++) {
      if (voices.Key(unsigned(v)) != item.key) continue;
      // With voice 2 matched, a full mask of 0xFF becomes 0xFB. The bit stays clear from then on:
      // _NoteOff frees only a voice it finds through _noteVoice, and that link is cut below.
      _freeVoices &= ~(1u << v);
      if (_voiceNote[v] >= 0) {
        _noteVoice[_voiceNote[v]] = -1;
        _voiceNote[v] = -1;
      }
    }
  }
}

void AudioNotesNode::_NoteOn(const MidiEvent& event, const _Curves& curves) {
  const int note = event.number;
  if (note < 0 || note >= 128) return;  // no such note can be held
  // With no voice free the note is dropped, never stolen from another; a repeated note-on for a
  // held note changes nothing. The test also guards the next line, as __builtin_ctz is undefined
  // for 0.
  if (!_freeVoices || _noteVoice[note] >= 0) return;
  const int v = __builtin_ctz(_freeVoices);  // the smallest free voice
  _freeVoices &= ~(1u << v);
  _noteVoice[note] = int8_t(v);
  _voiceNote[v] = int8_t(note);
  curves.pitch[unsigned(v)].SetConstant(float(event.pitch));
  curves.velocity[unsigned(v)].SetConstant(float(event.velocity));
}

void AudioNotesNode::_NoteOff(const MidiEvent& event, const _Curves& curves) {
  const int note = event.number;
  // A note can lack a voice because none was free at its note-on or because curves took its voice;
  // its note-off must then leave the voices alone.
  if (note < 0 || note >= 128 || _noteVoice[note] < 0) return;
  const int v = _noteVoice[note];
  _noteVoice[note] = -1;
  _voiceNote[v] = -1;
  _freeVoices |= 1u << v;
  curves.velocity[unsigned(v)].SetConstant(0.0f);  // the pitch stays
}

void AudioNotesNode::ProcessPolyphonic(const StreamInfo& info) {
  if (!AudioBlockScope::InBlock()) _TakeInputFallbacks();
  const AudioVoices& voices = _PolyphonicVoices();
  const _Curves curves = {voices.State(_pitchCurves), voices.State(_velocityCurves)};
  // Must come before the MIDI events, or a note could take a voice that curves arriving in this
  // same block claim.
  _TakeSplines(voices);
  const bool monitor = GetMonitor();
  MidiEvent event;
  while (_GetNextMidiEvent(&event)) {
    // Events are still drained while monitoring is off, so old notes don't sound late once it is
    // turned on.
    if (!monitor) continue;
    if (event.type == MidiEvent::NoteOn)
      _NoteOn(event, curves);
    else if (event.type == MidiEvent::NoteOff)
      _NoteOff(event, curves);
  }
  ProcessVoices(info, voices);
}

void AudioNotesNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceState<AudioSpline> pitchCurves = voices.State(_pitchCurves);
  const AudioVoiceState<AudioSpline> velocityCurves = voices.State(_velocityCurves);
  const AudioVoiceOutput pitchOut = voices.Out(pitch);
  const AudioVoiceOutput velocityOut = voices.Out(velocity);
  const uint32_t frames = std::min(info.frames, std::min(pitchOut.Size(), velocityOut.Size()));
  // t(i) = (i * rate + playhead) / sample rate, in double, stored as float.
  const double rate = info.playRate;
  // At rate 1, playhead 44100 and 44100 samples per second, frame 441 falls at 1.01 seconds.
  // Summing in float would lose whole frames once the position passes 16777216.
  const double playhead = double(info.playhead);
  // A sample rate of 0 makes every time 0 instead of dividing by zero.
  const double perSample = info.sampleRate ? 1.0 / double(info.sampleRate) : 0.0;
  // _times holds one slice, so 2500 frames run as 1024, 1024 and 452; `start` offsets both the
  // times and the output buffers.
  for (uint32_t start = 0; start < frames; start += kTimeSlice) {
    const int n = int(std::min<uint32_t>(kTimeSlice, frames - start));
    for (int i = 0; i < n; i++)
      _times[i] = float((double(start + uint32_t(i)) * rate + playhead) * perSample);
    for (unsigned v = 0; v < voices.Count(); v++) {
      pitchCurves[v].EvalArray(_times, pitchOut.Buffer(v) + start, n);
      velocityCurves[v].EvalArray(_times, velocityOut.Buffer(v) + start, n);
    }
  }
  for (unsigned v = 0; v < voices.Count(); v++) {
    pitchOut.SetConstant(v, false);
    velocityOut.SetConstant(v, false);
  }
}

// ---- Self-check ----

namespace {

MidiEvent LiveNote(MidiEvent::Type type) {
  MidiEvent event;
  event.type = type;
  event.number = 1;
  event.pitch = 1.0;
  event.velocity = 1.0;
  event.channel = 0;
  return event;
}

void ExpectVoice0(AudioNotesNode& node, float pitch, float velocity) {
  AudioBlockScope block;  // read the buffers themselves
  AudioVoiceScope voice{0};
  VB_ASSERT(node.pitch.GetValue() == pitch);
  VB_ASSERT(node.velocity.GetValue() == velocity);
}

}  // namespace

// The steps build on each other: the note-off frees voice 0 but keeps its pitch of 1, and the
// curves sent afterwards must replace both constants left there.
void testAudioNotesNode() {
  VB_TRACE();
  VB_STATUS("Testing AudioNotesNode");
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNotesNode> node = AudioNotesNode::New(patch);
  VB_ASSERT(node);
  node->SetMonitor(true);
  VB_ASSERT(node->pitch.GetValue() == 0 && node->velocity.GetValue() == 0);
  node->TestProcessPolyphonic();
  VB_ASSERT(node->pitch.GetValue() == 0 && node->velocity.GetValue() == 0);

  node->HandleMidiEvent(LiveNote(MidiEvent::NoteOn));
  node->TestProcessPolyphonic();
  ExpectVoice0(*node, 1, 1);
  node->HandleMidiEvent(LiveNote(MidiEvent::NoteOff));
  node->TestProcessPolyphonic();
  ExpectVoice0(*node, 1, 0);

  AudioSpline pitch, velocity;
  pitch.SetConstant(440);
  velocity.SetConstant(0.5f);
  node->SetSplines(0, pitch, velocity);
  node->TestProcessPolyphonic();
  ExpectVoice0(*node, 440, 0.5f);
}

namespace {
TestRegistration notesTestRegistration("testAudioNotesNode", testAudioNotesNode);
}  // namespace
