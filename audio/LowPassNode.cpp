#include "audio/LowPassNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioLowPassNode::AudioLowPassNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      alpha(AudioNodePtr(this), "alpha", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _previousOutput(0.0f) {}

AudioLowPassNode::~AudioLowPassNode() {}

void AudioLowPassNode::Process(const StreamInfo& info) {
  float& state = _previousOutput.Get();
  float yp = std::isfinite(state) ? state : 0.0f;
  const float* a = alpha.GetBuffer();
  const float* x = in.GetBuffer();
  float* y = out.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) {
    yp = float(double(yp) * double(a[i]) + double(x[i]) * (1.0 - double(a[i])));
    y[i] = yp;
  }
  state = yp;
  out.SetConstant(false);
}

static AudioNodeRegistration<AudioLowPassNode> __audio_register_node__("LowPass");
