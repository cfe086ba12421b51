// "LowPass": a one-pole low-pass whose coefficient is itself a signal.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"

// out[i] = out[i-1] * alpha[i] + in[i] * (1 - alpha[i]): alpha 0 passes
// "in" through, alpha 1 holds the previous output, and alpha = exp(-2 pi
// fc / rate) puts the -3 dB point near fc for fc well below the rate. Each
// voice keeps its previous output; one that became NaN or infinite is
// cleared at the start of the next block. The output is never flagged
// constant.
class AudioLowPassNode : public AudioVoiceNode {
public:
  explicit AudioLowPassNode(const RefPtr<AudioPatch>& patch);
  ~AudioLowPassNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput alpha;
  AudioInput in;
  AudioOutput out;
  AudioState<float> _previousOutput;
};
