// "HighPass": a one-pole high-pass whose coefficient is itself a signal.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"

// out[i] = (out[i-1] + in[i] - in[i-1]) * alpha[i]: alpha 0 outputs zeros,
// alpha near 1 removes the DC and passes the rest. Each voice keeps its
// previous input and output; when either became NaN or infinite both are
// cleared at the start of the next block. The output is never flagged
// constant.
class AudioHighPassNode : public AudioVoiceNode {
public:
  explicit AudioHighPassNode(const RefPtr<AudioPatch>& patch);
  ~AudioHighPassNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput alpha;
  AudioInput in;
  AudioOutput out;
  AudioState<float> _previousInput;
  AudioState<float> _previousOutput;
};
