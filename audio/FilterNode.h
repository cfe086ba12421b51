// "Filter": a resonant low-pass, one biquad per voice.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "dsp/BiQuad.h"

// "frequency" is the cutoff in hertz (held between 20 and 0.49 of the sample
// rate), "resonance" runs from 0 (damping 1) to 1 (no damping: the filter
// rings). Both are read once per block, from the block's first sample, so a
// change within a block acts at the next one. A voice at rest (clear
// history) fed constant silence outputs a constant zero block without
// touching its coefficients; a history that turned NaN or infinite is
// cleared at the start of the next block.
class AudioFilterNode : public AudioNode {
public:
  explicit AudioFilterNode(const RefPtr<AudioPatch>& patch);
  ~AudioFilterNode() override;
  void Process(const StreamInfo& info) override;
  // Runs the voices four at a time, one voice per vector lane: every voice
  // computes exactly what Process computes for it alone.
  void ProcessPolyphonic(const StreamInfo& info) override;

  AudioInput frequency;
  AudioInput resonance;
  AudioInput in;
  AudioOutput out;
  AudioState<BiQuad> _filter;

private:
  // What the current voice's block needs once its coefficients are set:
  // its filter and its buffers. Null when the voice is at rest and silent
  // (its output is then already filled).
  struct _VoiceRun {
    BiQuad* filter;
    const float* x;
    float* y;
  };
  bool _PrepareVoice(const StreamInfo& info, _VoiceRun* run);
};
