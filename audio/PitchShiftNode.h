// "PitchShift": the input raised or lowered in pitch by a phase vocoder.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "dsp/PitchShifter.h"

// "PitchShift": the input through a phase-vocoder shifter by the factor
// |shift|, read once per block from the block's first sample. The output
// lags the input by 1024 samples and is 1.5 times its level; a shift of 0,
// or one that is not finite, passes the signal unshifted. One shifter
// serves the node: with a polyphonic input every voice's block in turn
// passes through it. Nothing is allocated after construction; the output
// is never flagged constant.
class AudioPitchShiftNode : public AudioVoiceNode {
public:
  explicit AudioPitchShiftNode(const RefPtr<AudioPatch>& patch);
  ~AudioPitchShiftNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;
  std::string GetHelpString() const override;

  AudioInput in;
  AudioOutput out;
  AudioInput shift;
  PitchShifter _shifter;
};
