/*
 * Adds four signals per voice without scaling or clipping, so four inputs at 1 give 4. The sum is
 * written twice, as a function of four values and as a loop over blocks, and RunPointwise is
 * handed both.
 */
#include "audio/NodeFactory.h"
#include "audio/ShapingNodes.h"

void shaping_kernels::Mix4(const float* in1, const float* in2, const float* in3, const float* in4, float* out,
                           size_t n) {
  // The grouping fixes the order of the float additions and must match the one in the lambda
  // below; another order can round differently, and the two forms would then disagree.
  for (size_t i = 0; i < n; i++) out[i] = ((in1[i] + in2[i]) + in3[i]) + in4[i];
}

AudioMixer4x1Node::AudioMixer4x1Node(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in1(AudioNodePtr(this), "in1", 0.0f),
      in2(AudioNodePtr(this), "in2", 0.0f),
      in3(AudioNodePtr(this), "in3", 0.0f),
      in4(AudioNodePtr(this), "in4", 0.0f),
      out(AudioNodePtr(this), "out") {}

AudioMixer4x1Node::~AudioMixer4x1Node() {}

std::string AudioMixer4x1Node::GetHelpString() const { return "Mixes four channels down to one"; }

void AudioMixer4x1Node::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioInput* const inputs[] = {&in1, &in2, &in3, &in4};
  shaping_kernels::RunPointwise(
      info, voices, inputs, out, [](const float (&x)[4]) { return ((x[0] + x[1]) + x[2]) + x[3]; },
      [](const float* const (&x)[4], float* sum, uint32_t n) { shaping_kernels::Mix4(x[0], x[1], x[2], x[3], sum, n); });
}

static AudioNodeRegistration<AudioMixer4x1Node> __audio_register_node__("Mixer4x1",
    "Mixes four channels down to one");
