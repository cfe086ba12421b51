#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioDivNode::AudioDivNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      quotient(AudioNodePtr(this), "quotient") {}

AudioDivNode::~AudioDivNode() {}

void AudioDivNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    float divisor = b.GetValue();
    audio_nodes::FillConstant(quotient, divisor == 0.0f ? 0.0f : a.GetValue() / divisor);
    return;
  }
  const float* bs = b.GetBuffer();
  float* out = quotient.GetBuffer();
  VecDiv(a.GetBuffer(), bs, out, info.frames);
  for (uint32_t i = 0; i < info.frames; i++)
    if (bs[i] == 0.0f) out[i] = 0.0f;
  quotient.SetConstant(false);
}

static AudioNodeRegistration<AudioDivNode> __audio_register_node__("Div");
