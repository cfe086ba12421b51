#include "audio/ReverbNode.h"

#include <stk/NRev.h>

#include <cmath>
#include <mutex>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"

namespace {

const uint32_t kDefaultRate = 44100;

// STK keeps its sample rate and warning switch process-wide and reads the
// rate when a reverberator is built. Builds are serialised here, so two
// threads building for different rates cannot mix them up; warnings stay
// off, so nothing is ever formatted or printed.
std::mutex gStkSettings;

}  // namespace

// The reverberator with its decay set for a rate given, never read from
// STK's process-wide setting: each comb's gain gives -60 dB after T60
// seconds of its own delay.
class AudioReverbTank : public stk::NRev {
public:
  AudioReverbTank() : stk::NRev(1.0) {}
  void SetT60(double t60, double rate) {
    for (int i = 0; i < 6; i++)
      combCoefficient_[i] = std::pow(10.0, (-3.0 * combDelays_[i].getDelay() / (t60 * rate)));
  }
};

namespace {

std::unique_ptr<AudioReverbTank> BuildTank(uint32_t rate) {
  std::lock_guard<std::mutex> lock(gStkSettings);
  stk::Stk::showWarnings(false);
  stk::Stk::setSampleRate(double(rate));
  return std::make_unique<AudioReverbTank>();
}

}  // namespace

AudioReverbNode::AudioReverbNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      decay(AudioNodePtr(this), "decay", 0.0f),
      in(AudioNodePtr(this), "in", 0.0f),
      mix(AudioNodePtr(this), "mix", 0.0f),
      outLeft(AudioNodePtr(this), "outLeft"),
      outRight(AudioNodePtr(this), "outRight"),
      _rate(patch->GetPreparedRate() ? patch->GetPreparedRate() : kDefaultRate) {
  _reverb = BuildTank(_rate);
}

AudioReverbNode::~AudioReverbNode() {}

void AudioReverbNode::_PrepareRate(uint32_t rate) {
  if (rate == _rate) return;
  _reverb = BuildTank(rate);
  _rate = rate;
}

void AudioReverbNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const uint32_t rate = info.sampleRate > 0 ? info.sampleRate : kDefaultRate;
  if (rate != _rate) {
    _reverb = BuildTank(rate);
    _rate = rate;
  }
  AudioReverbTank& reverb = *_reverb;
  const stk::StkFrames& last = reverb.lastFrame();
  const AudioVoiceInput t60s = voices.In(decay);
  const AudioVoiceInput x = voices.In(in);
  const AudioVoiceInput mixes = voices.In(mix);
  const AudioVoiceOutput left = voices.Out(outLeft);
  const AudioVoiceOutput right = voices.Out(outRight);
  // The voices' blocks pass through the one reverberator in voice order,
  // each with its own decay and mix.
  for (unsigned v = 0; v < voices.Count(); v++) {
    if (!std::isfinite(last[0]) || !std::isfinite(last[1])) reverb.clear();
    float t60 = t60s.Value(v);
    if (!(t60 >= 0.01f)) t60 = 0.01f;
    reverb.SetT60(double(t60), double(rate));
    float m = info.frames > 0 ? mixes.Buffer(v)[0] : 0.0f;
    if (!(m > 0.0f)) m = 0.0f;
    if (m > 1.0f) m = 1.0f;
    reverb.setEffectMix(double(m));
    const float* in_ = x.Buffer(v);
    float* l = left.Buffer(v);
    float* r = right.Buffer(v);
    for (uint32_t i = 0; i < info.frames; i++) {
      reverb.tick(double(in_[i]), 0);
      l[i] = float(last[0]);
      r[i] = float(last[1]);
    }
  }
}

static AudioNodeRegistration<AudioReverbNode> __audio_register_node__("Reverb",
    "Stereo reverberation of a mono input");
