// The MIDI-driven node types: "MidiNote" (pitch and velocity of held notes,
// one voice or eight), "MidiCC" (one controller as a control signal) and the
// trigger node (one note as a gate). Each registers as a MIDI receiver of
// its patch, takes events from its own ring on the audio thread and filters
// them itself. Channel rule: Omni (-1) accepts every channel, any other
// value only events of that channel.
//
// Settings (mode, channel, controller, note, flags) are single atomic words
// the editing side stores and the audio thread reads at its next block; a
// setting that needs work on the voices only raises a request that the
// audio thread carries out. Nothing here allocates on the audio thread once
// each voice has run: the voice bookkeeping and the note stack have fixed
// capacity. The nodes follow the node pattern of audio/VoiceNode.h: per-voice
// state and output buffers come from the voice table, resolved when the
// schedule changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

// "MidiNote": in "Mono" and "Legato" (which behave alike) one voice follows a
// stack of held notes, matched by pitch: the latest held note sounds. In
// "Poly" each held note gets the smallest free voice of eight, matched by
// note number; a note-on with no free voice is dropped, and a note-off sets
// its voice's velocity to 0 and keeps the pitch. Every event waiting is
// handled at the start of a block; both outputs are constant over a block.
class AudioMidiNoteNode : public AudioVoiceNode {
public:
  enum Mode : int32_t { Mono = 0, Legato = 1, Poly = 2 };
  static constexpr int Omni = -1;
  static constexpr int kVoices = 8;
  static constexpr int kStackSize = 128;

  // One held note of the stack.
  struct NoteInfo {
    float pitch;
    float velocity;
  };

  explicit AudioMidiNoteNode(const RefPtr<AudioPatch>& patch);
  ~AudioMidiNoteNode() override;
  static WeakPtr<AudioMidiNoteNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side. SetMode and SetChannel ask the next block to release every
  // voice first; SetMode also reschedules the patch (the voice count follows
  // the mode), which must still exist.
  void SetMode(Mode mode);
  // "Mono", "Legato" or "Poly", exactly; any other name changes nothing.
  void SetModeString(const std::string& name);
  void SetChannel(int channel);
  // Off (the default): every note sounds at velocity 1.
  void SetVelocitySensitivity(bool on);
  Mode GetMode() const { return Mode(_mode.load(std::memory_order_acquire)); }

  // Carries out a reset request, handles every waiting event, then writes
  // the outputs of every voice. (Process, for one voice, only writes.)
  void ProcessPolyphonic(const StreamInfo& info) override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  // 8 in "Poly", else 1.
  unsigned GetActiveVoices() const override;

  AudioOutput pitch;
  AudioOutput velocity;

private:
  // The pitch and velocity entries of the block's voices: voices 0..7 in
  // "Poly", else the node's own key alone.
  struct _Voices {
    AudioVoiceState<float> pitch;
    AudioVoiceState<float> velocity;
    bool poly;
  };
  void _Reset(const _Voices& voices);
  void _HandleEvent(MidiEvent event, const _Voices& voices);
  void _PolyEvent(const MidiEvent& event, const _Voices& voices);
  void _StackEvent(const MidiEvent& event, const _Voices& voices);

  std::atomic<int32_t> _mode{Legato};
  std::atomic<bool> _resetRequest{false};
  std::atomic<int32_t> _channel{Omni};
  std::atomic<bool> _velocitySensitive{false};
  AudioState<float> _pitch{0.0f};
  AudioState<float> _velocity{0.0f};
  // Audio thread only.
  uint32_t _freeVoices = (1u << kVoices) - 1;  // bit v set: voice v is free
  int8_t _noteVoice[128];                     // note number to voice, -1 for none
  NoteInfo _stack[kStackSize];                // held notes, the latest on top
  int _stackSize = 0;
};

// "MidiCC": the last value of one controller (64 at first) scaled from 0..127
// to 0..1, per voice key, 0 until the first. One event of any kind is taken
// per block: a burst of events is worked off over as many blocks.
class AudioMidiCCNode : public AudioVoiceNode {
public:
  static constexpr int Omni = -1;

  explicit AudioMidiCCNode(const RefPtr<AudioPatch>& patch);
  ~AudioMidiCCNode() override;
  static WeakPtr<AudioMidiCCNode> New(const RefPtr<AudioPatch>& patch);

  // Both act on the next event taken; the value held stays.
  void SetChannel(int channel) { _channel.store(channel, std::memory_order_release); }
  void SetControlNumber(int number) { _controlNumber.store(number, std::memory_order_release); }

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioOutput value;

private:
  std::atomic<int32_t> _channel{Omni};
  std::atomic<int32_t> _controlNumber{64};
  AudioState<float> _value{0.0f};
};

// The trigger node: 1 from the block that takes a note-on of its note, 0
// from the block that takes its note-off; its note is -1 (none) at first.
// One event of any kind per block. It has no registered type name.
class AudioTriggerNode : public AudioVoiceNode {
public:
  explicit AudioTriggerNode(const RefPtr<AudioPatch>& patch);
  ~AudioTriggerNode() override;
  static WeakPtr<AudioTriggerNode> New(const RefPtr<AudioPatch>& patch);

  // The note and channel act on the next event taken; the state stays.
  void SetNote(int note) { _note.store(note, std::memory_order_release); }
  void SetChannel(int channel) { _channel.store(channel, std::memory_order_release); }
  // Sets the state directly, shown from the next block.
  void SetValue(bool on) { _value.store(on, std::memory_order_release); }

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioOutput trigger;

private:
  std::atomic<bool> _value{false};
  std::atomic<int32_t> _note{-1};
  std::atomic<int32_t> _channel{-1};
};

void testAudioMidiNoteNode();
void testAudioTriggerNode();
