#include "audio/FilterNode.h"

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"

AudioFilterNode::AudioFilterNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      frequency(AudioNodePtr(this), "frequency", 0.0f),
      resonance(AudioNodePtr(this), "resonance", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _filter(BiQuad()) {}

AudioFilterNode::~AudioFilterNode() {}

void AudioFilterNode::Process(const StreamInfo& info) {
  BiQuad& state = _filter.Get();
  state.ResetIfNotFinite();
  if (state.IsSilent() && in.IsConstant() && in.GetValue() == 0.0f) {
    audio_nodes::FillConstant(out, 0.0f);
    return;
  }
  const uint32_t n = info.frames;
  if (n > 0)
    state.SetLowPass(frequency.GetBuffer()[0], resonance.GetBuffer()[0], float(info.sampleRate));
  // A local copy keeps the history in registers: the output buffer could
  // otherwise alias it for all the compiler knows.
  BiQuad q = state;
  const float* x = in.GetBuffer();
  float* y = out.GetBuffer();
  for (uint32_t i = 0; i < n; i++) y[i] = q.Step(x[i]);
  state = q;
  out.SetConstant(false);
}

static AudioNodeRegistration<AudioFilterNode> __audio_register_node__("Filter");
