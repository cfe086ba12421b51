/*
 * Saturates a signal through a fixed curve, shaping_kernels::DistortionValue, applied to each
 * sample independently of its neighbours. The node passes RunPointwise a single-value form and a
 * buffer form of that same curve. The check sweeps small sine values through a node and tests that
 * the output stays bounded.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "audio/ShapingNodes.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

void shaping_kernels::Distortion(const float* in, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = DistortionValue(in[i]);
}

AudioDistortionNode::AudioDistortionNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

AudioDistortionNode::~AudioDistortionNode() {}

WeakPtr<AudioDistortionNode> AudioDistortionNode::New(const RefPtr<AudioPatch>& patch) {
  return audio_nodes::NewInPatch<AudioDistortionNode>(patch);
}

void AudioDistortionNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // One input still goes in as an array, because RunPointwise hands the callables an array with
  // one entry per input.
  const AudioInput* const inputs[] = {&in};
  shaping_kernels::RunPointwise(
      info, voices, inputs, out, [](const float (&x)[1]) { return shaping_kernels::DistortionValue(x[0]); },
      [](const float* const (&x)[1], float* y, uint32_t n) { shaping_kernels::Distortion(x[0], y, n); });
}

void testDistortionNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioDistortionNode> node = AudioDistortionNode::New(patch);
  VB_ASSERT(node);
  const AudioNode::StreamInfo info = AudioNode::StreamInfo::OneFrame(44100);
  const float step = 0.0122718466f;  // pi / 256: 1024 steps make two periods
  float theta = 0.0f;
  for (int i = 0; i < 1024; i++, theta += step) {
    for (float amplitude = 0.01f; amplitude <= 0.1f; amplitude += 0.01f) {
      // The input stays unconnected, so this fallback value, at most about 0.1 in magnitude,
      // stands for the whole block.
      node->in.SetFallback(amplitude * sinf(theta));
      node->Process(info);
      // A single input value for the block must come out as a block flagged constant.
      VB_ASSERT(node->out.IsConstant());
      const float value = node->out.GetReadBuffer()[0];
      // A NaN fails both comparisons, so this catches it as well as values out of range.
      VB_ASSERT(value >= -1.0f && value <= 1.0f);
    }
  }
}

static AudioNodeRegistration<AudioDistortionNode> __audio_register_node__("Distortion",
    "Saturates its input on a steep S-curve");

namespace {
TestRegistration distortionRegistration("testDistortionNode", testDistortionNode);
}  // namespace
