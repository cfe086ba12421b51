// "PolySpline": maps its input x through a different spline in each voice,
// turning one signal into a polyphonic one with as many voices as have been
// given a spline. Splines are set per voice on the editing side and reach
// the audio thread through a lock-free pipe owned by the node.
#pragma once

#include <atomic>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/SplineHandOver.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "midi/AudioSpline.h"

class AudioPolySplineNode : public AudioVoiceNode {
public:
  explicit AudioPolySplineNode(const RefPtr<AudioPatch>& patch);
  ~AudioPolySplineNode() override;
  static WeakPtr<AudioPolySplineNode> New(const RefPtr<AudioPatch>& patch);

  // Editing side: gives `voice` (below the calling thread's current voice
  // key) its spline. Never waits for the audio thread.
  void SetSpline(int voice, AudioSpline spline);

  // Takes the splines that arrived, then maps each voice's x through its
  // spline.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  // The number of distinct voices given a spline (never decreases).
  unsigned GetActiveVoices() const override;

  AudioInput x;
  AudioOutput y;

private:
  // The spline the voice at `key` plays while the node has `voices` voices.
  const AudioSpline& _SplineAt(AudioStateKey* key, unsigned voices) const;

  // Editing side: the spline last set for each voice key; its entry count
  // is published in _voiceCount.
  AudioState<AudioSpline> _editorSplines;
  std::atomic<unsigned> _voiceCount{0};
  // Audio thread: the spline each voice key plays.
  AudioState<AudioSpline> _splines;
  // (voice key, spline) on the way in, in order; replaced splines on the
  // way back.
  AudioSplineHandOver _handOver{AudioSplineHandOver::kInOrder};
  // Audio thread: the key of the first spline received, played by a node
  // with a single voice (which runs once, under its parent key).
  AudioStateKey* _soleKey = nullptr;
  AudioSpline _silent;  // the empty spline, for keys without one
  // Audio thread: each voice's spline, found again when its stamp is not
  // the node's. The stamp moves when splines arrive (the first one may
  // become the sole key) or the voice count changes: nothing else moves
  // which spline a key plays.
  struct _Playing {
    const AudioSpline* spline = nullptr;
    uint64_t stamp = 0;
  };
  AudioState<_Playing> _playing;
  uint64_t _stamp = 1;
  unsigned _stampVoices = 0;
};

void testAudioPolySplineNode();
