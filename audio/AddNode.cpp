#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"

void audio_nodes::FillConstant(AudioOutput& out, float value) {
  Array<float>& buffer = out.GetBufferArray();
  VecFill(value, buffer.data(), buffer.size());
  out.SetConstant(true);
}

AudioAddNode::AudioAddNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), a(AudioNodePtr(this), "a", 0.0f), b(AudioNodePtr(this), "b", 0.0f),
      sum(AudioNodePtr(this), "sum") {}

AudioAddNode::~AudioAddNode() {}

WeakPtr<AudioAddNode> AudioAddNode::New(const RefPtr<AudioPatch>& patch) {
  AudioAddNode* node = new AudioAddNode(patch);
  WeakPtr<AudioAddNode> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}

void AudioAddNode::Process(const StreamInfo& info) {
  if (audio_nodes::AllConstant({&a, &b})) {
    audio_nodes::FillConstant(sum, a.GetValue() + b.GetValue());
    return;
  }
  VecAdd(a.GetBuffer(), b.GetBuffer(), sum.GetBuffer(), info.frames);
  sum.SetConstant(false);
}

static AudioNodeRegistration<AudioAddNode> __audio_register_node__("Add");
