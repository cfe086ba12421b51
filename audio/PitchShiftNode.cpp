#include "audio/PitchShiftNode.h"

#include <cmath>

#include "audio/NodeFactory.h"

AudioPitchShiftNode::AudioPitchShiftNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      in(AudioNodePtr(this), "in", 0.0f),
      out(AudioNodePtr(this), "out"),
      shift(AudioNodePtr(this), "shift", 1.0f) {}

AudioPitchShiftNode::~AudioPitchShiftNode() {}

std::string AudioPitchShiftNode::GetHelpString() const {
  return "Pitch shifts input to output according to shift.";
}

void AudioPitchShiftNode::Process(const StreamInfo& info) {
  _shifter.Shift(std::fabs(shift.GetValue()), long(info.frames), 4, float(info.sampleRate), in.GetBuffer(),
                 out.GetBuffer());
}

static AudioNodeRegistration<AudioPitchShiftNode> __audio_register_node__("PitchShift");
