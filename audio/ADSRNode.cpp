#include "audio/ADSRNode.h"

#include <cmath>

#include "audio/NodeFactory.h"
#include "audio/Patch.h"
#include "platform/VectorMath.h"
#include "util/Error.h"
#include "util/TestRegistry.h"

namespace {

// The gate threshold. Velocities are compared in double precision, so a
// single-precision 0.001 (slightly above the double 0.001) counts as held.
constexpr double kGate = 0.001;

inline bool Held(float v) { return double(v) > kGate; }
inline bool Released(float v) { return double(v) < kGate; }

// 1 / (rate * seconds) in single precision: the fraction of the peak one
// sample moves. A zero time gives an infinite step, which the clamps turn
// into a segment that ends on its first sample.
inline float Step(float rate, float seconds) { return 1.0f / (rate * seconds); }

}  // namespace

AudioADSRNode::AudioADSRNode(const RefPtr<AudioPatch>& patch)
    : AudioVoiceNode(patch),
      a(AudioNodePtr(this), "a", 0.5f),
      d(AudioNodePtr(this), "d", 0.5f),
      s(AudioNodePtr(this), "s", 0.5f),
      r(AudioNodePtr(this), "r", 0.5f),
      in(AudioNodePtr(this), "in", 0.0f),
      velocity(AudioNodePtr(this), "velocity", 0.0f),
      out(AudioNodePtr(this), "out"),
      value(AudioNodePtr(this), "value"),
      _envelope(ADSR()),
      _lastVelocity(0.0f) {
  _UseVoiceState(_envelope);
  _UseVoiceState(_lastVelocity);
}

AudioADSRNode::~AudioADSRNode() {}

RefPtr<AudioADSRNode> AudioADSRNode::New(const RefPtr<AudioPatch>& patch) {
  return RefPtr<AudioADSRNode>(new AudioADSRNode(patch));
}

void AudioADSRNode::ProcessVoices(const StreamInfo& info, const AudioVoices& voices) {
  const uint32_t n = info.frames;
  const AudioVoiceInput gates = voices.In(velocity);
  const AudioVoiceInput signal = voices.In(in);
  const AudioVoiceInput attack = voices.In(a);
  const AudioVoiceInput decay = voices.In(d);
  const AudioVoiceInput sustainLevel = voices.In(s);
  const AudioVoiceInput release = voices.In(r);
  const AudioVoiceOutput outs = voices.Out(out);
  const AudioVoiceOutput levels = voices.Out(value);
  const AudioVoiceState<ADSR> envelopes = voices.State(_envelope);
  const AudioVoiceState<float> lastVelocities = voices.State(_lastVelocity);
  for (unsigned voice = 0; voice < voices.Count(); voice++) {
    const float* gate = gates.Buffer(voice);
    const float* src = signal.Buffer(voice);

    // Without a gate there is no envelope: the signal passes unchanged.
    if (!gates.IsConnected()) {
      VecCopy(src, outs.Buffer(voice), n);
      outs.SetConstant(voice, false);
      continue;
    }

    ADSR& env = envelopes[voice];
    float& previous = lastVelocities[voice];

    // A level that went infinite or NaN (an infinite velocity, a NaN time)
    // would stay so for good; the voice starts over from silence instead.
    if (!std::isfinite(env.level)) {
      env.level = 0;
      env.peak = 0;
      env.stage = kIdle;
    }

    const bool gateConstant = gates.IsConstant(voice);
    if (gateConstant && env.stage == kIdle && gates.Value(voice) == 0.0f) {
      levels.FillConstant(voice, 0.0f);
      outs.FillConstant(voice, 0.0f);
      previous = 0.0f;  // the gate's samples were all 0, so the next note is an edge
      continue;
    }

    const int32_t sampleRate = int32_t(info.sampleRate);
    const float rate = float(sampleRate);
    const float at = attack.Value(voice), dt = decay.Value(voice), rt = release.Value(voice);
    // NaN never equals itself, so a NaN time is applied every block.
    if (sampleRate != env.sampleRate || at != env.attackTime) env.attackStep = Step(rate, at);
    if (sampleRate != env.sampleRate || dt != env.decayTime) env.decayStep = Step(rate, dt);
    if (sampleRate != env.sampleRate || rt != env.releaseTime) env.releaseStep = Step(rate, rt);
    env.sampleRate = sampleRate;
    env.attackTime = at, env.decayTime = dt, env.releaseTime = rt;
    env.sustain = sustainLevel.Value(voice);

    float* values = levels.Buffer(voice);
    float* dst = outs.Buffer(voice);

    // A constant gate can only change the stage on its first sample; in the
    // sustain and idle stages the level then holds for the whole block.
    if (gateConstant && n > 0) {
      const float v = gate[0];
      const bool edge = (Held(v) && Released(previous)) || (Released(v) && Held(previous));
      if (!edge && (env.stage == kSustain || env.stage == kIdle)) {
        previous = v;
        VecFill(env.level, values, n);
        VecScale(src, env.level, dst, n);
        levels.SetConstant(voice, false);
        outs.SetConstant(voice, false);
        continue;
      }
    }

    int32_t stage = env.stage;
    float level = env.level;
    float peak = env.peak;
    float last = previous;
    const float attackStep = env.attackStep, decayStep = env.decayStep;
    const float sustain = env.sustain, releaseStep = env.releaseStep;
    for (uint32_t i = 0; i < n; i++) {
      const float v = gate[i];
      if (Held(v) && Released(last)) {
        stage = kAttack;  // from wherever the level is
        peak = v;
      } else if (Released(v) && Held(last)) {
        stage = kRelease;
      }
      last = v;
      switch (stage) {
        case kAttack:
          level += attackStep * peak;
          if (level >= peak) {
            level = peak;
            stage = kDecay;
          }
          break;
        case kDecay:
          level -= decayStep * peak;
          if (peak * sustain >= level) {
            level = peak * sustain;
            stage = kSustain;
          }
          break;
        case kRelease:
          level -= releaseStep * peak;
          if (level <= 0) {
            level = 0;
            stage = kIdle;
          }
          break;
        default:
          break;
      }
      values[i] = level;
      dst[i] = level * src[i];
    }
    env.stage = stage;
    env.level = level;
    env.peak = peak;
    previous = last;
    levels.SetConstant(voice, false);
    outs.SetConstant(voice, false);
  }
}

void testADSRNode() {
  typedef AudioNode::StreamInfo StreamInfo;
  VB_TRACE();
  RefPtr<AudioPatch> patch = AudioPatch::New();
  RefPtr<AudioADSRNode> node = AudioADSRNode::New(patch);
  VB_ASSERT(node);
  node->a.SetFallback(0.3f);
  node->in.SetFallback(1.0f);
  StreamInfo info = StreamInfo::OneFrame(10);
  const float gates[] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  for (float gate : gates) {
    node->velocity.SetFallback(gate);
    node->ProcessPolyphonicWithProfiling(info, false);
    // With "velocity" unconnected the node passes "in" through.
    VB_ASSERT_EQ(node->out.GetReadBuffer()[0], 1.0f);
  }
}

static AudioNodeRegistration<AudioADSRNode> __audio_register_node__("ADSR",
    "Envelope on its input: attack, decay, sustain, release, by a gate");

namespace {
TestRegistration adsrRegistration("testADSRNode", testADSRNode);
}  // namespace
