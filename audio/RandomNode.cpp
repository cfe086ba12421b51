#include "audio/GeneratorNodes.h"
#include "audio/NodeFactory.h"

namespace {

using generator_kernels::RandomSequence;

// Eight states side by side: a lane steps eight places of the sequence at
// once with s' = s * A + C (mod 2^32, masked), where A and C compose eight
// single steps. Masking to 31 bits commutes with arithmetic modulo 2^32, so
// every lane stays bit for bit on the sequence.
constexpr int kLanes = 8;
struct Jump {
  uint32_t multiplier = 1, increment = 0;
};
constexpr Jump JumpOf(int steps) {
  Jump j;
  for (int i = 0; i < steps; i++) {
    j.multiplier *= RandomSequence::kMultiplier;
    j.increment = j.increment * RandomSequence::kMultiplier + RandomSequence::kIncrement;
  }
  return j;
}
constexpr Jump kJump = JumpOf(kLanes);

}  // namespace

void generator_kernels::RandomSequence::Fill(uint32_t& state, float* out, size_t n) {
  uint32_t s = state;
  size_t i = 0;
  if (n >= 2 * kLanes) {
    uint32_t lanes[kLanes];
    for (int k = 0; k < kLanes; k++) {
      s = Next(s);
      lanes[k] = s;
      out[k] = Value(s);
    }
    for (i = kLanes; i + kLanes <= n; i += kLanes) {
      for (int k = 0; k < kLanes; k++) {
        lanes[k] = (lanes[k] * kJump.multiplier + kJump.increment) & kMask;
        out[i + k] = Value(lanes[k]);
      }
    }
    s = lanes[kLanes - 1];
  }
  for (; i < n; i++) {
    s = Next(s);
    out[i] = Value(s);
  }
  state = s;
}

AudioRandomNode::AudioRandomNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), out(AudioNodePtr(this), "out") {}

AudioRandomNode::~AudioRandomNode() {}

void AudioRandomNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceOutput values = voices.Out(out);
  for (unsigned v = 0; v < voices.Count(); v++) RandomSequence::Fill(_generator, values.Buffer(v), info.frames);
}

static AudioNodeRegistration<AudioRandomNode> __audio_register_node__("Random",
    "White noise from 0 to 1");
