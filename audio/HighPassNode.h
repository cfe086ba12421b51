// "HighPass": a one-pole high-pass whose coefficient is itself a signal.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"

// out[i] = (out[i-1] + in[i] - in[i-1]) * alpha[i]: alpha 0 outputs zeros,
// alpha near 1 removes the DC and passes the rest. Each voice keeps its
// previous input and output; when either became NaN or infinite both are
// cleared at the start of the next block. The output is never flagged
// constant.
class AudioHighPassNode : public AudioNode {
public:
  explicit AudioHighPassNode(const RefPtr<AudioPatch>& patch);
  ~AudioHighPassNode() override;
  void Process(const StreamInfo& info) override;

  AudioInput alpha;
  AudioInput in;
  AudioOutput out;
  AudioState<float> _previousInput;
  AudioState<float> _previousOutput;
};
