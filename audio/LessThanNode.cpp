#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioLessThanNode::AudioLessThanNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      less(AudioNodePtr(this), "less") {}

AudioLessThanNode::~AudioLessThanNode() {}

void AudioLessThanNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    audio_nodes::FillConstant(less, a.GetValue() < b.GetValue() ? 1.0f : 0.0f);
    return;
  }
  // An empty block has no comparison to agree on: it leaves the buffer
  // alone and reads as not constant.
  if (info.frames == 0) {
    less.SetConstant(false);
    return;
  }
  const float* as = a.GetBuffer();
  const float* bs = b.GetBuffer();
  float* out = less.GetBuffer();
  float first = as[0] < bs[0] ? 1.0f : 0.0f;
  bool uniform = true;
  for (uint32_t i = 0; i < info.frames; i++) {
    float r = as[i] < bs[i] ? 1.0f : 0.0f;
    out[i] = r;
    uniform = uniform && r == first;
  }
  if (uniform)
    audio_nodes::FillConstant(less, first);
  else
    less.SetConstant(false);
}

static AudioNodeRegistration<AudioLessThanNode> __audio_register_node__("LessThan");
