/*
 * Turns each voice's input into a smoothed magnitude: ProcessVoices picks up the voice's stored
 * level, runs it through the block sample by sample, and stores it for the next block.
 */
#include "audio/EnvFollowNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioEnvFollowNode::AudioEnvFollowNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out"), _level(PeakLevel()) {
  _UseVoiceState(_level);
}

AudioEnvFollowNode::~AudioEnvFollowNode() {}

void AudioEnvFollowNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<PeakLevel> levels = voices.State(_level);
  const uint32_t n = info.frames;
  for (unsigned v = 0; v < voices.Count(); v++) {
    PeakLevel& state = levels[v];
    const float* in_ = x.Buffer(v);
    float* out_ = y.Buffer(v);
    // Each level is computed from the one before, so without this check a single NaN input sample
    // would keep the voice at NaN for good.
    float level = std::isfinite(state.level) ? state.level : 0.0f;
    // 1 - c taken once per block keeps the subtraction off the chain from
    // one sample's level to the next; the result is the same.
    const float attack = state.attack, release = state.release;
    const float keepAttack = 1.0f - attack, keepRelease = 1.0f - release;
    for (uint32_t i = 0; i < n; i++) {
      const float s = std::fabs(in_[i]);
      const bool rising = s > level;
      const float c = rising ? attack : release;
      const float keep = rising ? keepAttack : keepRelease;
      // With the default coefficients, a level of 0.5 and an input of -1 give 0.7 x 0.5 + 1 x 0.3
      // = 0.65.
      level = keep * level + s * c;
      out_[i] = level;
    }
    state.level = level;
  }
}

static AudioNodeRegistration<AudioEnvFollowNode> __audio_register_node__("EnvFollow",
    "Follows the peak level of its input");
