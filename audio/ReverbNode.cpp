#include "audio/ReverbNode.h"

#include <stk/NRev.h>

#include <cmath>

#include "audio/NodeFactory.h"

namespace {

const uint32_t kDefaultRate = 44100;

// STK keeps its sample rate process-wide and reads it when a reverberator
// is built and when its T60 is set. Warnings would be formatted and printed
// on the audio thread: the node hands STK only values it accepts.
void UseRate(uint32_t rate) {
  stk::Stk::showWarnings(false);
  stk::Stk::setSampleRate(double(rate));
}

}  // namespace

AudioReverbNode::AudioReverbNode(const RefPtr<AudioPatch>& patch)
    : AudioNode(patch),
      decay(AudioNodePtr(this), "decay", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      mix(AudioNodePtr(this), "mix", 0.0f),
      outLeft(AudioNodePtr(this), "outLeft"),
      outRight(AudioNodePtr(this), "outRight"),
      _rate(kDefaultRate) {
  UseRate(_rate);
  _reverb.reset(new stk::NRev(1.0));
}

AudioReverbNode::~AudioReverbNode() {}

void AudioReverbNode::Process(const StreamInfo& info) {
  const uint32_t rate = info.sampleRate > 0 ? info.sampleRate : kDefaultRate;
  UseRate(rate);
  if (rate != _rate) {
    _reverb.reset(new stk::NRev(1.0));
    _rate = rate;
  }
  stk::NRev& reverb = *_reverb;
  const stk::StkFrames& last = reverb.lastFrame();
  if (!std::isfinite(last[0]) || !std::isfinite(last[1])) reverb.clear();

  float t60 = decay.GetValue();
  if (!(t60 >= 0.01f)) t60 = 0.01f;
  reverb.setT60(double(t60));
  float m = info.frames > 0 ? mix.GetBuffer()[0] : 0.0f;
  if (!(m > 0.0f)) m = 0.0f;
  if (m > 1.0f) m = 1.0f;
  reverb.setEffectMix(double(m));

  const float* x = in.GetBuffer();
  float* left = outLeft.GetBuffer();
  float* right = outRight.GetBuffer();
  for (uint32_t i = 0; i < info.frames; i++) {
    reverb.tick(double(x[i]), 0);
    left[i] = float(last[0]);
    right[i] = float(last[1]);
  }
}

static AudioNodeRegistration<AudioReverbNode> __audio_register_node__("Reverb");
