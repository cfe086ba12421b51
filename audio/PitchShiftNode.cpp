/*
 * Sends each voice's block through the node's shifter straight into that voice's output buffer,
 * with a factor taken per voice, and registers the node type as "PitchShift".
 */
#include "audio/PitchShiftNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioPitchShiftNode::AudioPitchShiftNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      shift(AudioNodePtr(this), "shift", 1.0f) {}

AudioPitchShiftNode::~AudioPitchShiftNode() {}

std::string AudioPitchShiftNode::GetHelpString() const {
  return "Pitch shifts input to output according to shift.";
}

void AudioPitchShiftNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(in);
  // The sign is dropped before use, so -2 shifts exactly as 2 does, an octave up, while 0.5 shifts
  // an octave down.
  const AudioVoiceInput factor = voices.In(shift);
  const AudioVoiceOutput y = voices.Out(out);
  // The voices' blocks pass through the one shifter in voice order, each at
  // its own factor.
  for (unsigned v = 0; v < voices.Count(); v++)
    _shifter.Shift(std::fabs(factor.Value(v)), long(info.frames), 4, float(info.sampleRate), x.Buffer(v),
                   y.Buffer(v));
}

static AudioNodeRegistration<AudioPitchShiftNode> __audio_register_node__("PitchShift",
    "Raises or lowers the pitch of its input");
