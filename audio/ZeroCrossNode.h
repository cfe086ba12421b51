// "ZeroCross": the frequency of its input in hertz, from the spacing of its
// upward zero crossings.
#pragma once

#include <cstdint>

#include "audio/Input.h"
#include "audio/Node.h"
#include "audio/Output.h"
#include "audio/VoiceNode.h"
#include "util/RefPtr.h"
#include "util/WeakPtr.h"

// An upward crossing is a sample above 0 after one at or below 0; it happened
// the fraction f = prev / (prev - x) of that sample interval after the
// earlier sample. The time between two crossings is n + 1 + f - f_prev
// samples, n counting the samples between the two crossing samples; the
// first crossing has no predecessor and reads n + f (so a new node fed 0,
// then 1, at rate 10 reads 10). A period not above 0 (a new node whose first
// sample is above 0, or a non-finite input) leaves the estimate unchanged.
// The output is 0 until the first crossing and holds the last estimate
// between crossings.
//
// The counter is shared by all voices: with a polyphonic input every
// voice's block in turn passes through it. It lives as long as the node and
// is never reset. The output is never flagged constant.
class AudioZeroCrossNode : public AudioVoiceNode {
public:
  explicit AudioZeroCrossNode(const RefPtr<AudioPatch>& patch);
  // Makes the node and hands it to the patch, which then owns it.
  static WeakPtr<AudioZeroCrossNode> New(const RefPtr<AudioPatch>& patch);
  ~AudioZeroCrossNode() override;
  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput in;
  AudioOutput out;
  float _previous = 0.0f;        // the last sample seen
  uint32_t _count = 0;           // samples since the last crossing sample
  float _estimate = 0.0f;        // hertz
  float _fraction = 0.0f;        // where in its sample interval the last crossing fell
  bool _crossed = false;         // whether a crossing has been seen
};

// Feeds a new node 0, then 1, one frame at a time at rate 10: the output
// must read 0, then 10.
void testAudioZeroCrossNode();
