/*
 * Shapes a signal along a curve set by three control values, evaluating each sample on its own
 * through shaping_kernels::BezierValue, both for single values and for whole buffers.
 */
#include "audio/NodeFactory.h"
#include "audio/ShapingNodes.h"

void shaping_kernels::Bezier(const float* in, const float* c0, const float* c1, const float* c2, float* out,
                             size_t n) {
  // The controls are read per sample, so the curve itself may move within a block.
  for (size_t i = 0; i < n; i++) out[i] = BezierValue(in[i], c0[i], c1[i], c2[i]);
}

AudioBezierNode::AudioBezierNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      c0(AudioNodePtr(this), "c0", 0.0f),
      c1(AudioNodePtr(this), "c1", 0.0f),
      c2(AudioNodePtr(this), "c2", 0.0f) {}

AudioBezierNode::~AudioBezierNode() {}

void AudioBezierNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  // This order fixes the indices used below: the controls are x[0] to x[2] and the signal is x[3].
  // Reordering the array means changing both callables.
  const AudioInput* const inputs[] = {&c0, &c1, &c2, &in};
  shaping_kernels::RunPointwise(
      info, voices, inputs, out,
      [](const float (&x)[4]) { return shaping_kernels::BezierValue(x[3], x[0], x[1], x[2]); },
      [](const float* const (&x)[4], float* y, uint32_t n) { shaping_kernels::Bezier(x[3], x[0], x[1], x[2], y, n); });
}

static AudioNodeRegistration<AudioBezierNode> __audio_register_node__("Bezier",
    "Bends its input along a curve of three control values");
