/*
 * Writes each sample's transport time in seconds, the same ramp for each voice.
 */
#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"

void generator_kernels::Time(uint32_t playhead, uint32_t sampleRate, float* out, size_t n) {
  const double period = 1.0 / double(sampleRate);
  // The index is added in 32 bits, so it wraps to 0 past 4294967295. Each time is computed afresh
  // in double, so rounding does not build up: playhead 10, i = 5, rate 10 gives 1.5.
  for (size_t i = 0; i < n; i++) out[i] = float(double(uint32_t(playhead + uint32_t(i))) * period);
}

AudioTimeNode::AudioTimeNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), time(AudioNodePtr(this), "time") {}

AudioTimeNode::~AudioTimeNode() {}

void AudioTimeNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceOutput out = voices.Out(time);
  for (unsigned v = 0; v < voices.Count(); v++)
    generator_kernels::Time(info.playhead, info.sampleRate, out.Buffer(v), info.frames);
}

static AudioNodeRegistration<AudioTimeNode> __audio_register_node__("Time",
    "The transport time of each sample in seconds");
