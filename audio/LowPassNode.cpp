/*
 * Runs the filter recursion per voice and carries the last output from block to block in the
 * voice's state.
 */
#include "audio/LowPassNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioLowPassNode::AudioLowPassNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      alpha(AudioNodePtr(this), "alpha", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      _previousOutput(0.0f) {
  _UseVoiceState(_previousOutput);
}

AudioLowPassNode::~AudioLowPassNode() {}

void AudioLowPassNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput alphas = voices.In(alpha);
  const AudioVoiceInput ins = voices.In(in);
  const AudioVoiceOutput outs = voices.Out(out);
  const AudioVoiceState<float> previous = voices.State(_previousOutput);
  for (unsigned v = 0; v < voices.Count(); v++) {
    float& state = previous[v];
    // Without this, one NaN would feed back through the recursion into every later block.
    float yp = std::isfinite(state) ? state : 0.0f;
    const float* a = alphas.Buffer(v);
    const float* x = ins.Buffer(v);
    float* y = outs.Buffer(v);
    for (uint32_t i = 0; i < info.frames; i++) {
      // Rounded to float at each sample, like the stored state, so where a block ends does not
      // alter finite results. From 1 with alpha 0.5 and input 0: 0.5, then 0.25.
      yp = float(double(yp) * double(a[i]) + double(x[i]) * (1.0 - double(a[i])));
      y[i] = yp;
    }
    state = yp;
    outs.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioLowPassNode> __audio_register_node__("LowPass",
    "One-pole low-pass filter whose coefficient is a signal");
