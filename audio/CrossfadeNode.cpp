/*
 * Blends two signals by a per-sample control, computing each output from the same sample of its
 * three inputs, with no state between blocks.
 */
#include "audio/NodeFactory.h"
#include "audio/ShapingNodes.h"

void shaping_kernels::Crossfade(const float* a, const float* b, const float* c, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // This product is rounded to single precision before the rest is summed in double, so
    // regrouping the terms can change the last bits. With a = 2, b = 4 and c = 0.25 the result is
    // 1.5 + 1 = 2.5. c is not clamped: c = 2 gives 2b - a.
    const float cb = c[i] * b[i];
    out[i] = float(double(a[i]) * (1.0 - double(c[i])) + double(cb));
  }
}

AudioCrossfadeNode::AudioCrossfadeNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      a(AudioNodePtr(this), "a", 0.0f),
      b(AudioNodePtr(this), "b", 0.0f),
      c(AudioNodePtr(this), "c", 0.0f),
      result(AudioNodePtr(this), "result") {}

AudioCrossfadeNode::~AudioCrossfadeNode() {}

void AudioCrossfadeNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioInput* const inputs[] = {&a, &b, &c};
  shaping_kernels::RunPointwise(
      info, voices, inputs, result,
      [](const float (&x)[3]) { return shaping_kernels::CrossfadeValue(x[0], x[1], x[2]); },
      [](const float* const (&x)[3], float* out, uint32_t n) { shaping_kernels::Crossfade(x[0], x[1], x[2], out, n); });
}

static AudioNodeRegistration<AudioCrossfadeNode> __audio_register_node__("Crossfade",
    "Blends a into b as the control goes from 0 to 1");
