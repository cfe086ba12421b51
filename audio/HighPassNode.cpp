#include "audio/HighPassNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioHighPassNode::AudioHighPassNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      alpha(AudioNodePtr(this), "alpha", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _previousInput(0.0f),
      _previousOutput(0.0f) {}

AudioHighPassNode::~AudioHighPassNode() {}

void AudioHighPassNode::Process(const StreamInfo& info) {
  float& inputState = _previousInput.Get();
  float& outputState = _previousOutput.Get();
  float xp = inputState, yp = outputState;
  if (!std::isfinite(xp) || !std::isfinite(yp)) xp = yp = 0.0f;
  const float* a = alpha.GetBuffer();
  const float* x = in.GetBuffer();
  float* y = out.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) {
    yp = ((yp + x[i]) - xp) * a[i];
    xp = x[i];
    y[i] = yp;
  }
  inputState = xp;
  outputState = yp;
  out.SetConstant(false);
}

static AudioNodeRegistration<AudioHighPassNode> __audio_register_node__("HighPass");
