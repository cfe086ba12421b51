// "PitchTrack": the pitch of its input in hertz, with the confidence of each
// estimate, from a PitchTracker.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "dsp/PitchTracker.h"

// One tracker serves the node: with a polyphonic input every voice's block
// in turn passes through it. The tracker analyses a frame of 1024 samples
// after every 256 input samples, at the block's sample rate; "out" and
// "confidence" hold the latest estimate (0 before the first, on the first
// 255 samples) and change only on the sample that completes a frame. The
// tracker's state lives as long as the node and is never reset. The outputs
// are never flagged constant. Nothing is allocated after construction.
class AudioPitchTrackNode : public AudioVoiceNode {
public:
  explicit AudioPitchTrackNode(const RefPtr<AudioPatch>& patch);
  ~AudioPitchTrackNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  AudioOutput confidence;
  PitchTracker _tracker;
};
