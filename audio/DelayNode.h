// "Delay": a feedback delay line with a fractional, signal-controlled delay
// time and a dry/wet mix, one ring per voice.
#pragma once

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "dsp/DelayLine.h"

// "time" is the delay in seconds, read between ring slots by linear
// interpolation; anything under one sample (0, the default, or NaN) reads
// one sample back, and the longest delay is the ring's 1,000,000 samples.
// "mix" runs from dry (0) to wet (1); "feedback" scales what goes back into
// the ring. Every voice gets its own copy of the prototype ring (and write
// position) on its first block; the copy is the one allocation the node
// makes on the audio thread. A ring that took a NaN or infinity is cleared
// at the start of the next block. The output is never flagged constant.
class AudioDelayNode : public AudioVoiceNode {
public:
  explicit AudioDelayNode(const RefPtr<AudioPatch>& patch);
  ~AudioDelayNode() override;
  static WeakPtr<AudioDelayNode> New(const RefPtr<AudioPatch>& patch);
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  // Scripts see the inputs in the order "in", "mix", "time", "feedback".
  AudioInput in;
  AudioOutput out;
  AudioInput mix;
  AudioInput time;
  AudioInput feedback;
  AudioState<DelayLine> _line;
};

// Sets a node's "time" to 10 ms and feeds it one-frame blocks of a sine of
// growing amplitude at 44100 Hz; with "mix" at 0 every output sample must
// equal its input.
void testDelayNode();
