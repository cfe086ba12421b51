// "Filter": a resonant low-pass, one biquad per voice.
#pragma once

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "dsp/BiQuad.h"

// "frequency" is the cutoff in hertz (held between 20 and 0.49 of the sample
// rate), "resonance" runs from 0 (damping 1) to 1 (no damping: the filter
// rings). Both are read once per block, from the block's first sample, so a
// change within a block acts at the next one. A voice at rest (clear
// history) fed constant silence outputs a constant zero block without
// touching its coefficients; a history that turned NaN or infinite is
// cleared at the start of the next block.
class AudioFilterNode : public AudioVoiceNode {
public:
  explicit AudioFilterNode(const RefPtr<AudioPatch>& patch);
  ~AudioFilterNode() override;
  // Runs the voices four at a time, one voice per vector lane: every voice
  // computes exactly what it computes alone.
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // One voice: its biquad and the inputs its coefficients were made from
  // (NaN until the first block), so they are made again only when those
  // change.
  struct _Voice {
    BiQuad filter;
    float cutoff = __builtin_nanf("");
    float resonance = __builtin_nanf("");
    float rate = __builtin_nanf("");
  };

  AudioInput frequency;
  AudioInput resonance;
  AudioInput in;
  AudioOutput out;
  AudioState<_Voice> _filter;
};
