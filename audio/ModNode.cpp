#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioModNode::AudioModNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      remainder(AudioNodePtr(this), "remainder") {}

AudioModNode::~AudioModNode() {}

void AudioModNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    audio_nodes::FillConstant(remainder, fmodf(a.GetValue(), b.GetValue()));
    return;
  }
  const float* as = a.GetBuffer();
  const float* bs = b.GetBuffer();
  float* out = remainder.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) out[i] = fmodf(as[i], bs[i]);
  remainder.SetConstant(false);
}

static AudioNodeRegistration<AudioModNode> __audio_register_node__("Mod");
