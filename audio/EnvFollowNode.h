// "EnvFollow": a peak envelope follower, one level per voice.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "audio/State.h"

// The per-voice record: the current envelope and its two coefficients.
struct PeakLevel {
  float level = 0.0f;
  float attack = 0.3f;
  float release = 0.01f;
};

// For each sample the level moves towards |in| by the attack coefficient
// when |in| is above it, else by the release coefficient: level = (1 - c) x
// level + |in| x c. From silence a constant 1 gives 0.3, 0.51, 0.657, ...;
// after it, silence falls by 0.99 per sample. A level that became NaN or
// infinite is reset to 0 at the start of the next block. The output is
// never flagged constant.
class AudioEnvFollowNode : public AudioVoiceNode {
public:
  explicit AudioEnvFollowNode(const RefPtr<AudioPatch>& patch);
  ~AudioEnvFollowNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  AudioState<PeakLevel> _level;
};
