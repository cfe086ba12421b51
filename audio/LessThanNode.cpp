/*
 * Compares two signals sample by sample, and marks the result constant whenever it can. Two
 * constant inputs need one comparison; otherwise the whole block is compared while the loop tracks
 * whether every result equals the first. A NaN on either side compares false and gives 0.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioLessThanNode::AudioLessThanNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      less(AudioNodePtr(this), "less") {}

AudioLessThanNode::~AudioLessThanNode() {}

void AudioLessThanNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(a);
  const AudioVoiceInput y = voices.In(b);
  const AudioVoiceOutput z = voices.Out(less);
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (x.IsConstant(v) && y.IsConstant(v)) {
      z.FillConstant(v, x.Value(v) < y.Value(v) ? 1.0f : 0.0f);
      continue;
    }
    // An empty block has no comparison to agree on: it leaves the buffer
    // alone and reads as not constant.
    if (info.frames == 0) {
      z.SetConstant(v, false);
      continue;
    }
    const float* as = x.Buffer(v);
    const float* bs = y.Buffer(v);
    float* out = z.Buffer(v);
    // Safe to read sample 0 only because empty blocks have left the loop body above.
    float first = as[0] < bs[0] ? 1.0f : 0.0f;
    bool uniform = true;
    for (uint32_t i = 0; i < info.frames; i++) {
      float r = as[i] < bs[i] ? 1.0f : 0.0f;
      out[i] = r;
      uniform = uniform && r == first;
    }
    // Varying inputs can still agree: a = 0.1, 0.2 against b = 0.5, 0.5 gives 1, 1.
    if (uniform)
      z.FillConstant(v, first);
    else
      z.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioLessThanNode> __audio_register_node__("LessThan",
    "1 where a is less than b, else 0");
