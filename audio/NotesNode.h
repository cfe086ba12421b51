// "Notes": plays notes on eight voices as curves over the host's timeline.
// Each voice has a pitch curve and a velocity curve, evaluated at the time
// (in seconds) of every sample of the block: playing, frame i of a block at
// playhead p reads the curves at (p + i) / sample rate; stopped, every frame
// reads them at p / sample rate. The editing side sets a voice's curves with
// SetSplines; with monitoring on, each live note takes the smallest voice
// that holds neither curves nor a live note and sounds as constant curves at
// its pitch and velocity until its note-off (velocity 0, pitch kept).
//
// SetSplines travels to the audio thread through the node's pipe (in order,
// never spinning on the editing side) and is applied at the start of the
// next block, before that block's live notes. Only the audio thread changes
// the free voices and the note-to-voice table. A voice given curves while a
// live note holds it keeps the curves: that note's later note-off is
// ignored. Curves given for voices of 8 or more are stored but never played.
// Turning monitoring off leaves sounding notes on (their note-offs are
// discarded too). The outputs are never flagged constant.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/SplineHandOver.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "midi/AudioSpline.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

class AudioNotesNode : public AudioVoiceNode {
public:
  static constexpr int kVoices = 8;
  // Frames whose times are computed at once; longer blocks run in slices.
  static constexpr int kTimeSlice = 1024;

  explicit AudioNotesNode(const RefPtr<AudioPatch>& patch);
  ~AudioNotesNode() override;
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioNotesNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: whether live notes sound (read at the next block).
  void SetMonitor(bool on) { _monitor.store(on, std::memory_order_release); }
  bool GetMonitor() const { return _monitor.load(std::memory_order_acquire); }
  // Editing side: the curves of `voice` (below the calling thread's current
  // voice key) from the next block on; the voice no longer takes live notes.
  void SetSplines(int voice, const AudioSpline& pitch, const AudioSpline& velocity);

  // Applies the curves that arrived and the block's live notes, then writes
  // every voice. (Process, for one voice, only writes.)
  void ProcessPolyphonic(const StreamInfo& info) override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  unsigned GetActiveVoices() const override { return kVoices; }

  AudioOutput pitch;
  AudioOutput velocity;

private:
  // The block's curve entries of voices 0..7.
  struct _Curves {
    AudioVoiceState<AudioSpline> pitch;
    AudioVoiceState<AudioSpline> velocity;
  };
  void _TakeSplines(const AudioVoices& voices);
  void _NoteOn(const MidiEvent& event, const _Curves& curves);
  void _NoteOff(const MidiEvent& event, const _Curves& curves);

  std::atomic<bool> _monitor{false};
  AudioState<AudioSpline> _pitchCurves;
  AudioState<AudioSpline> _velocityCurves;
  AudioSplineHandOver _handOver{AudioSplineHandOver::kInOrder};
  // Audio thread only.
  uint32_t _freeVoices = (1u << kVoices) - 1;  // bit v set: voice v is free
  int8_t _noteVoice[128];                     // note number to voice, -1 for none
  int8_t _voiceNote[kVoices];                 // voice to its live note, -1 for none
  float _times[kTimeSlice];                   // the slice's sample times, in seconds
};

void testAudioNotesNode();
