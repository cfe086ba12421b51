/*
 * Computes the remainder of a / b with fmodf, per value and per block. The result takes the sign
 * of a, so -5 and 3 give -2, and a zero b gives NaN.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioModNode::AudioModNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      remainder(AudioNodePtr(this), "remainder") {}

AudioModNode::~AudioModNode() {}

void AudioModNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // Both forms must call the same function to agree.
  audio_nodes::RunBinary(
      info, voices, a, b, remainder, [](float x, float y) { return fmodf(x, y); },
      [](const float* x, const float* y, float* z, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) z[i] = fmodf(x[i], y[i]);
      });
}

static AudioNodeRegistration<AudioModNode> __audio_register_node__("Mod",
    "Remainder of a / b");
