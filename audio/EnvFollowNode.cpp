#include "audio/EnvFollowNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioEnvFollowNode::AudioEnvFollowNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out"), _level(PeakLevel()) {}

AudioEnvFollowNode::~AudioEnvFollowNode() {}

void AudioEnvFollowNode::Process(const StreamInfo& info) {
  PeakLevel& state = _level.Get();
  const float* x = in.GetBuffer();
  float* y = out.GetBuffer();
  float level = std::isfinite(state.level) ? state.level : 0.0f;
  const float attack = state.attack, release = state.release;
  const uint32_t n = info.frames;
  for (uint32_t i = 0; i < n; i++) {
    const float v = std::fabs(x[i]);
    const float c = v > level ? attack : release;
    level = (1.0f - c) * level + v * c;
    y[i] = level;
  }
  state.level = level;
}

static AudioNodeRegistration<AudioEnvFollowNode> __audio_register_node__("EnvFollow");
