/*
 * Divides one signal by another for each voice, giving 0 in place of a quotient wherever the
 * divisor is zero.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioDivNode::AudioDivNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      quotient(AudioNodePtr(this), "quotient") {}

AudioDivNode::~AudioDivNode() {}

void AudioDivNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  audio_nodes::RunBinary(
      info, voices, a, b, quotient, [](float x, float y) { return y == 0.0f ? 0.0f : x / y; },
      [](const float* x, const float* y, float* z, uint32_t n) {
        // Divides everything first, then overwrites the samples with a zero divisor, so the order
        // matters: 3 / 0 leaves an infinity that the loop turns into 0.
        VecDiv(x, y, z, n);
        for (uint32_t i = 0; i < n; i++)
          if (y[i] == 0.0f) z[i] = 0.0f;
      });
}

static AudioNodeRegistration<AudioDivNode> __audio_register_node__("Div",
    "Quotient a / b (0 where b is 0)");
