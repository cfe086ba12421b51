#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

namespace {

// The lower bound is tested first; a NaN compares false and so is ignored.
inline float Limit(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (hi < x) return hi;
  return x;
}

}  // namespace

AudioRangeNode::AudioRangeNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), input(AudioNodePtr(this), "input", 0.0f), min(AudioNodePtr(this), "min", 0.0f),
      max(AudioNodePtr(this), "max", 0.0f), output(AudioNodePtr(this), "output") {}

AudioRangeNode::~AudioRangeNode() {}

void AudioRangeNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&input, &min, &max})) {
    audio_nodes::FillConstant(output, Limit(input.GetValue(), min.GetValue(), max.GetValue()));
    return;
  }
  const float* xs = input.GetBuffer();
  const float* los = min.GetBuffer();
  const float* his = max.GetBuffer();
  float* out = output.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) out[i] = Limit(xs[i], los[i], his[i]);
  output.SetConstant(false);
}

static AudioNodeRegistration<AudioRangeNode> __audio_register_node__("Range");
