/*
 * Quantizes a signal to multiples of a per-sample step, voice by voice and without state.
 */
#include <cmath>

#include "audio/NodeFactory.h"
#include "audio/ShapingNodes.h"

void shaping_kernels::Degrade(const float* in, const float* amount, float* out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const float step = amount[i];
    // floorf goes down, not to the nearest step: with a step of 0.25, 0.7 becomes 0.5 and -0.1
    // becomes -0.25. A negative step rounds up instead, so -0.25 takes 0.7 to 0.75. A step of 0
    // passes the input through, which avoids dividing by zero.
    out[i] = step != 0.0f ? step * floorf(in[i] / step) : in[i];
  }
}

AudioDegradeNode::AudioDegradeNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      amount(AudioNodePtr(this), "amount", 0.0f) {}

AudioDegradeNode::~AudioDegradeNode() {}

// No shortcut: every sample is computed even on constant inputs, and the
// output's constant flag is left at its initial false.
void AudioDegradeNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceInput step = voices.In(amount);
  const AudioVoiceOutput y = voices.Out(out);
  for (unsigned v = 0; v < voices.Count(); v++) shaping_kernels::Degrade(x.Buffer(v), step.Buffer(v), y.Buffer(v), info.frames);
}

static AudioNodeRegistration<AudioDegradeNode> __audio_register_node__("Degrade",
    "Rounds its input to steps of the amount (bit crushing)");
