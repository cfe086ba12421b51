#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioSubNode::AudioSubNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      difference(AudioNodePtr(this), "difference") {}

AudioSubNode::~AudioSubNode() {}

void AudioSubNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    audio_nodes::FillConstant(difference, a.GetValue() - b.GetValue());
    return;
  }
  VecSub(a.GetBuffer(), b.GetBuffer(), difference.GetBuffer(), info.frames);
  difference.SetConstant(false);
}

static AudioNodeRegistration<AudioSubNode> __audio_register_node__("Sub");
