#include "audio/OctaveUpNode.h"

#include "audio/NodeFactory.h"

AudioOctaveUpNode::AudioOctaveUpNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), in(AudioNodePtr(this), "in", 0.0f), out(AudioNodePtr(this), "out") {}

AudioOctaveUpNode::~AudioOctaveUpNode() {}

void AudioOctaveUpNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const uint32_t n = info.frames;
  if (n == 0) return;
  const AudioVoiceInput in_ = voices.In(in);
  const AudioVoiceOutput out_ = voices.Out(out);
  // The last sample is shared: each voice's block bridges from the block
  // before it in voice order.
  for (unsigned v = 0; v < voices.Count(); v++) {
    const float* x = in_.Buffer(v);
    float* y = out_.Buffer(v);
    const float last = x[n - 1];
    y[0] = (_last + x[0]) * 0.5f;
    // out[i] averages x[(2i - 1) mod n] and x[2i mod n]: read straight
    // while 2i is inside the block, across its end where 2i = n, and from
    // its start again after that. The input and output buffers are never
    // the same.
    uint32_t i = 1;
    for (; 2 * i < n; i++) y[i] = (x[2 * i - 1] + x[2 * i]) * 0.5f;
    if (i < n && 2 * i == n) y[i++] = (x[n - 1] + x[0]) * 0.5f;
    for (; i < n; i++) y[i] = (x[2 * i - 1 - n] + x[2 * i - n]) * 0.5f;
    _last = last;
  }
}

static AudioNodeRegistration<AudioOctaveUpNode> __audio_register_node__("OctaveUp",
    "A cheap octave-up effect");
