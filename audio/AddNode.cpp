/*
 * Adds two signals sample by sample for each active voice, leaving the voice loop and the constant
 * shortcut to audio_nodes::RunBinary.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

AudioAddNode::AudioAddNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      sum(AudioNodePtr(this), "sum") {}

AudioAddNode::~AudioAddNode() {}

WeakPtr<AudioAddNode> AudioAddNode::New(const RefPtr<AudioPatch>& patch) {
  return audio_nodes::NewInPatch<AudioAddNode>(patch);
}

void AudioAddNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // Both callables must compute the same sum: constant inputs 0.25 and 0.5 take the first and give
  // a constant block of 0.75, while a varying input takes the second.
  audio_nodes::RunBinary(
      info, voices, a, b, sum, [](float x, float y) { return x + y; },
      [](const float* x, const float* y, float* z, uint32_t n) { VecAdd(x, y, z, n); });
}

static AudioNodeRegistration<AudioAddNode> __audio_register_node__("Add",
    "Sum of two signals: a + b");
