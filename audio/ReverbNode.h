// "Reverb": a mono input turned into a stereo reverberated pair.
#pragma once

#include <memory>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"

class AudioReverbTank;

// One reverberator serves the node: with a polyphonic input every voice's
// block in turn passes through it, so the voices share one tail. "decay" is
// the reverberation time T60 in seconds (at least 0.01; NaN counts as 0.01)
// and "mix" the share of the reverberated signal (held to [0, 1]; NaN
// counts as 0); both are read once per block, from the block's first
// sample. The reverberator runs at the block's sample rate. It is built for
// the rate its patch is prepared for (AudioPatch::PrepareRate: the engine's
// stream rate), and again on the editing side when that changes; a block at
// a rate nobody prepared rebuilds it on the audio thread (an allocation, in
// that block only). The audio thread never touches STK's process-wide
// settings: the decay is set for the node's own rate, so instances at
// different rates render side by side. A reverberator whose output became NaN or infinite is
// cleared at the start of the next block. The outputs are never flagged
// constant.
class AudioReverbNode : public AudioVoiceNode {
public:
  explicit AudioReverbNode(const RefPtr<AudioPatch>& patch);
  ~AudioReverbNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  void _PrepareRate(uint32_t rate) override;

  AudioInput decay;
  AudioInput in;
  AudioInput mix;
  AudioOutput outLeft;
  AudioOutput outRight;
  std::unique_ptr<AudioReverbTank> _reverb;
  uint32_t _rate;  // the sample rate _reverb was built for
};
