/*
 * Filters each voice by loading its last input and output into locals, running the recurrence over
 * the block and storing them back, so that the next block continues without a jump.
 */
#include "audio/HighPassNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioHighPassNode::AudioHighPassNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      alpha(AudioNodePtr(this), "alpha", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _previousInput(0.0f),
      _previousOutput(0.0f) {
  _UseVoiceState(_previousInput);
  _UseVoiceState(_previousOutput);
}

AudioHighPassNode::~AudioHighPassNode() {}

void AudioHighPassNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput alphas = voices.In(alpha);
  const AudioVoiceInput ins = voices.In(in);
  const AudioVoiceOutput outs = voices.Out(out);
  const AudioVoiceState<float> inputStates = voices.State(_previousInput);
  const AudioVoiceState<float> outputStates = voices.State(_previousOutput);
  for (unsigned v = 0; v < voices.Count(); v++) {
    float& inputState = inputStates[v];
    float& outputState = outputStates[v];
    float xp = inputState, yp = outputState;
    // Both are cleared together, since one bad value feeds every later output. The test runs only
    // here, so a value that goes bad mid-block lasts until the block ends.
    if (!std::isfinite(xp) || !std::isfinite(yp)) xp = yp = 0.0f;
    const float* a = alphas.Buffer(v);
    const float* x = ins.Buffer(v);
    float* y = outs.Buffer(v);
    for (uint32_t i = 0; i < info.frames; i++) {
      // With alpha 0.5 and an input stepping from 0 to a steady 1, the outputs are 0.5, 0.25,
      // 0.125.
      yp = ((yp + x[i]) - xp) * a[i];
      xp = x[i];
      y[i] = yp;
    }
    inputState = xp;
    outputState = yp;
    outs.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioHighPassNode> __audio_register_node__("HighPass",
    "One-pole high-pass filter whose coefficient is a signal");
