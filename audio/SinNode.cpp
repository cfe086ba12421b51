#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioSinNode::AudioSinNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), theta(AudioNodePtr(this), "theta", 0.0f), out(AudioNodePtr(this), "out") {}

AudioSinNode::~AudioSinNode() {}

void AudioSinNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&theta})) {
    audio_nodes::FillConstant(out, sinf(theta.GetValue()));
    return;
  }
  VecSin(theta.GetBuffer(), out.GetBuffer(), info.frames);
  out.SetConstant(false);
}

static AudioNodeRegistration<AudioSinNode> __audio_register_node__("Sin");
