// "OctaveUp": a cheap octave-up effect.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"

// "OctaveUp": each block played twice at double speed, neighbouring samples
// averaged: out[0] = (last + x[0]) / 2 bridges from the previous block, then
// out[i] = (x[(2i - 1) mod n] + x[2i mod n]) / 2. The last sample is shared
// by all voices. A block of no frames does nothing.
class AudioOctaveUpNode : public AudioVoiceNode {
public:
  explicit AudioOctaveUpNode(const RefPtr<AudioPatch>& patch);
  ~AudioOctaveUpNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  float _last = 0.0f;
};
