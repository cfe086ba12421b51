/*
 * Subtracts input b from input a, sample by sample, for each voice.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioSubNode::AudioSubNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      difference(AudioNodePtr(this), "difference") {}

AudioSubNode::~AudioSubNode() {}

void AudioSubNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // The operation is handed over in two forms, for one pair of values and for n samples; both must
  // keep the order a - b.
  audio_nodes::RunBinary(
      info, voices, a, b, difference, [](float x, float y) { return x - y; },
      [](const float* x, const float* y, float* z, uint32_t n) { VecSub(x, y, z, n); });
}

static AudioNodeRegistration<AudioSubNode> __audio_register_node__("Sub",
    "Difference a - b");
