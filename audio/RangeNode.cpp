/*
 * Clamps each voice's input between two bounds that are signals themselves. When input and bounds
 * are all constant for a voice, one comparison fills its block; otherwise the bounds are applied
 * frame by frame.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

namespace {

// The lower bound is tested first; a NaN compares false and so is ignored.
inline float Limit(float x, float lo, float hi) {
  // With crossed bounds the order decides: for lo 5 and hi 2, an x of 3 gives 5, while an x of 6
  // passes the first test and gives 2.
  if (lo > x) return lo;
  if (hi < x) return hi;
  return x;
}

}  // namespace

AudioRangeNode::AudioRangeNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), input(AudioNodePtr(this), "input", 0.0f), min(AudioNodePtr(this), "min", 0.0f),
      max(AudioNodePtr(this), "max", 0.0f), output(AudioNodePtr(this), "output") {}

AudioRangeNode::~AudioRangeNode() {}

void AudioRangeNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(input);
  const AudioVoiceInput lo = voices.In(min);
  const AudioVoiceInput hi = voices.In(max);
  const AudioVoiceOutput z = voices.Out(output);
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (x.IsConstant(v) && lo.IsConstant(v) && hi.IsConstant(v)) {
      z.FillConstant(v, Limit(x.Value(v), lo.Value(v), hi.Value(v)));
      continue;
    }
    const float* xs = x.Buffer(v);
    const float* los = lo.Buffer(v);
    const float* his = hi.Buffer(v);
    float* out = z.Buffer(v);
    for (uint32_t i = 0; i < info.frames; i++) out[i] = Limit(xs[i], los[i], his[i]);
    // The frames were computed one by one and may differ.
    z.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioRangeNode> __audio_register_node__("Range",
    "Holds its input between a minimum and a maximum");
