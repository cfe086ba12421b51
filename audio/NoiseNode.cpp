#include <algorithm>
#include <cmath>

#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"

namespace {

// Filters `lanes` voices in step: each voice's chain of roundings is a long
// dependency, so several chains side by side keep the arithmetic busy.
template <unsigned lanes>
void Filter(float* const* memory, const float* alpha, float* const* out, size_t n) {
  double keep[lanes], take[lanes];
  float y[lanes];
  float* buffer[lanes];
  for (unsigned l = 0; l < lanes; l++) {
    keep[l] = alpha[l];
    take[l] = 1.0 - double(alpha[l]);
    y[l] = *memory[l];
    buffer[l] = out[l];
  }
  for (size_t i = 0; i < n; i++) {
    for (unsigned l = 0; l < lanes; l++) {
      y[l] = float(double(buffer[l][i]) * take[l] + double(y[l]) * keep[l]);
      buffer[l][i] = y[l];
    }
  }
  for (unsigned l = 0; l < lanes; l++) *memory[l] = y[l];
}

}  // namespace

void generator_kernels::Noise(uint32_t& state, float* const* memory, const float* alpha, float* const* out,
                              unsigned count, size_t n) {
  for (unsigned v = 0; v < count; v++) RandomSequence::Fill(state, out[v], n);
  unsigned v = 0;
  for (; v + 4 <= count; v += 4) Filter<4>(memory + v, alpha + v, out + v, n);
  for (; v + 2 <= count; v += 2) Filter<2>(memory + v, alpha + v, out + v, n);
  for (; v < count; v++) Filter<1>(memory + v, alpha + v, out + v, n);
}

NoiseNode::NoiseNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), out(AudioNodePtr(this), "out"), alpha(AudioNodePtr(this), "alpha", 0.0f) {
  _UseVoiceState(_memory);
}

NoiseNode::~NoiseNode() {}

void NoiseNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput a = voices.In(alpha);
  const AudioVoiceOutput y = voices.Out(out);
  const AudioVoiceState<float> memory = voices.State(_memory);
  // Voices in groups small enough for the stack; each group continues the
  // sequence where the one before ended, as voice after voice would.
  constexpr unsigned kGroup = 16;
  for (unsigned first = 0; first < voices.Count(); first += kGroup) {
    const unsigned count = std::min(kGroup, voices.Count() - first);
    float* memories[kGroup];
    float alphas[kGroup];
    float* buffers[kGroup];
    for (unsigned k = 0; k < count; k++) {
      const unsigned v = first + k;
      // A NaN alpha, or one above 1 that ran the filter away, would
      // otherwise keep the voice infinite or NaN for good.
      if (!std::isfinite(memory[v])) memory[v] = 0.0f;
      memories[k] = &memory[v];
      alphas[k] = info.frames > 0 ? a.Buffer(v)[0] : 0.0f;  // read once per block
      buffers[k] = y.Buffer(v);
    }
    generator_kernels::Noise(_generator, memories, alphas, buffers, count, info.frames);
  }
}

static AudioNodeRegistration<NoiseNode> __audio_register_node__("Noise",
    "Filtered white noise");
