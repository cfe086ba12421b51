#include "audio/CoreNodes.h"

#include <cstring>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "audio/PolySplineNode.h"
#include "platform/VectorMath.h"
#include "util/TestRegistry.h"

namespace {
AudioNodeRegistration<AudioThruNode> thruRegistration("Thru");
AudioNodeRegistration<AudioPolyToMonoNode> polyToMonoRegistration("PolyToMono");

// Two voices that each carry the constant 1, mixed down, give 2.
void testAudioPolyToMonoNode() {
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  WeakPtr<AudioNode> mixer = patch->NewNode("PolyToMono");
  WeakPtr<AudioPolySplineNode> source = AudioPolySplineNode::New(patch);
  VB_ASSERT(mixer && source);
  AudioSpline s0, s1;
  s0.Insert(0, 1);
  s1.Insert(0, 1);
  VB_ASSERT(s0.Eval(0) == 1);
  VB_ASSERT(s1.Eval(0) == 1);
  source->SetSpline(0, s0);
  source->SetSpline(1, s1);
  source->x.SetFallback(0);
  mixer->GetInput("in")->Connect(source->GetOutput("y"));
  patch->TestProcessPolyphonic();
  WeakPtr<AudioOutput> out = mixer->GetOutput("out");
  VB_ASSERT_EQ(out->GetValue(), 2);
}

TestRegistration polyToMonoTestRegistration("testAudioPolyToMonoNode", testAudioPolyToMonoNode);

template <typename T>
WeakPtr<T> AddToPatch(const RefPtr<AudioPatch>& patch, T* node) {
  WeakPtr<T> weak(node);
  patch->AddNode(RefPtr<AudioNode>(node));
  return weak;
}
}  // namespace

AudioThruNode::AudioThruNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

WeakPtr<AudioThruNode> AudioThruNode::New(const RefPtr<AudioPatch>& patch) {
  return AddToPatch(patch, new AudioThruNode(patch));
}

void AudioThruNode::Process(const StreamInfo& info) {
  Array<float>& buffer = out.GetBufferArray();
  if (in.IsConstant()) {
    VecFill(in.GetValue(), buffer.data(), buffer.size());
    out.SetConstant(true);
    return;
  }
  size_t n = std::min<size_t>(info.frames, buffer.size());
  std::memcpy(buffer.data(), in.GetBuffer(), n * sizeof(float));
  out.SetConstant(false);
}

AudioPolyToMonoNode::AudioPolyToMonoNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

WeakPtr<AudioPolyToMonoNode> AudioPolyToMonoNode::New(const RefPtr<AudioPatch>& patch) {
  return AddToPatch(patch, new AudioPolyToMonoNode(patch));
}

// A one-pass test block reaches the node here: it mixes as in a block.
void AudioPolyToMonoNode::Process(const StreamInfo& info) { ProcessPolyphonic(info); }

std::string AudioPolyToMonoNode::GetHelpString() const {
  return "Mixes a polyphonic signal down to a monophonic one.";
}

void AudioPolyToMonoNode::ProcessPolyphonic(const StreamInfo& info) {
  // The scheduled count: the largest of the nodes feeding this one.
  unsigned n = std::max(1u, _activeVoices.load(std::memory_order_relaxed));
  Array<float>& buffer = out.GetBufferArray();
  float sum = 0.0f;
  bool constant = true;
  for (unsigned i = 0; i < n && constant; i++) {
    AudioVoiceScope voice{AudioVoice(i)};
    if (in.IsConstant()) {
      sum += in.GetValue();
    } else {
      constant = false;
    }
  }
  if (constant) {
    VecFill(sum, buffer.data(), buffer.size());
    out.SetConstant(true);
    return;
  }
  out.Clear();
  size_t frames = std::min<size_t>(info.frames, buffer.size());
  for (unsigned j = 0; j < n; j++) {
    AudioVoiceScope voice{AudioVoice(j)};
    VecAdd(buffer.data(), in.GetBuffer(), buffer.data(), frames);
  }
  out.SetConstant(false);
}

AudioPolyConstNode::AudioPolyConstNode(const RefPtr<AudioPatch>& patch, unsigned voices)
    : AudioNode(patch), out(AudioNodePtr(this), "out"), value(0.0f), _voices(std::max(1u, voices)) {}

WeakPtr<AudioPolyConstNode> AudioPolyConstNode::New(const RefPtr<AudioPatch>& patch, unsigned voices) {
  return AddToPatch(patch, new AudioPolyConstNode(patch, voices));
}

void AudioPolyConstNode::Process(const StreamInfo& info) {
  Array<float>& buffer = out.GetBufferArray();
  const float* v = value.Find(AudioStateBase::GetCurrentKey());
  VecFill(v ? *v : 0.0f, buffer.data(), std::min<size_t>(info.frames, buffer.size()));
}
