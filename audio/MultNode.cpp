#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

AudioMultNode::AudioMultNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      product(AudioNodePtr(this), "product") {}

AudioMultNode::~AudioMultNode() {}

WeakPtr<AudioMultNode> AudioMultNode::New(const RefPtr<AudioPatch>& patch) {
  AudioMultNode* node = new AudioMultNode(patch);
  WeakPtr<AudioMultNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioMultNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    audio_nodes::FillConstant(product, a.GetValue() * b.GetValue());
    return;
  }
  VecMul(a.GetBuffer(), b.GetBuffer(), product.GetBuffer(), info.frames);
  product.SetConstant(false);
}

static AudioNodeRegistration<AudioMultNode> __audio_register_node__("Mult");
