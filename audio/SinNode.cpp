/*
 * Writes the sine of theta for each voice, with a single sinf and a fill where the input is
 * constant and VecSin over the whole block otherwise.
 */
#include <cmath>

#include "audio/ArithmeticNodes.h"
#include "audio/NodeFactory.h"
#include "platform/VectorMath.h"

AudioSinNode::AudioSinNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch), theta(AudioNodePtr(this), "theta", 0.0f), out(AudioNodePtr(this), "out") {}

AudioSinNode::~AudioSinNode() {}

void AudioSinNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const AudioVoiceInput x = voices.In(theta);
  const AudioVoiceOutput z = voices.Out(out);
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (x.IsConstant(v)) {
      z.FillConstant(v, sinf(x.Value(v)));
      continue;
    }
    VecSin(x.Buffer(v), z.Buffer(v), info.frames);
    // These samples vary, and a reader that trusts the constant flag would take one value for all
    // frames.
    z.SetConstant(v, false);
  }
}

static AudioNodeRegistration<AudioSinNode> __audio_register_node__("Sin",
    "Sine of its input in radians");
