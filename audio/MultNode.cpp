/*
 * Multiplies two signals, a and b, into one output by handing the ports and the arithmetic to a
 * shared binary-operation runner.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

AudioMultNode::AudioMultNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      product(AudioNodePtr(this), "product") {}

AudioMultNode::~AudioMultNode() {}

WeakPtr<AudioMultNode> AudioMultNode::New(const RefPtr<AudioPatch>& patch) {
  return audio_nodes::NewInPatch<AudioMultNode>(patch);
}

void AudioMultNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // The product is given twice, for one pair of samples and for a run of n, so a change to one
  // form must be made to the other.
  audio_nodes::RunBinary(
      info, voices, a, b, product, [](float x, float y) { return x * y; },
      [](const float* x, const float* y, float* z, uint32_t n) { VecMul(x, y, z, n); });
}

static AudioNodeRegistration<AudioMultNode> __audio_register_node__("Mult",
    "Product a * b: gain, amplitude or ring modulation");
