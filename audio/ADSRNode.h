// "ADSR": a linear attack, decay, sustain and release envelope per voice,
// driven by a gate-and-velocity signal and applied to an audio input.
#pragma once

#include <cstdint>

#include "audio/Input.h"
#include "audio/Output.h"
#include "audio/State.h"
#include "audio/VoiceNode.h"
#include "util/RefPtr.h"

// "velocity" above 0.001 holds the note; its value at the rising edge is the
// envelope's peak, and every segment moves by a fixed fraction of that peak
// per sample (so a release from half the peak takes half of "r"). A rising
// edge in any stage restarts the attack from the current level. "a", "d",
// "s" and "r" are read once per block. With "velocity" unconnected the node
// passes "in" through to "out" and leaves "value" alone.
class AudioADSRNode : public AudioVoiceNode {
public:
  enum Stage : int32_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3, kIdle = 4 };

  // One voice's envelope.
  struct ADSR {
    int32_t sampleRate = 44100;  // of the block last processed
    int32_t stage = kIdle;
    float attackStep = 0;   // fraction of the peak added per sample
    float decayStep = 0;    // fraction of the peak removed per sample
    float sustain = 0;      // sustain level as a fraction of the peak
    float releaseStep = 0;  // fraction of the peak removed per sample
    float peak = 0;         // velocity at the last rising edge
    float level = 0;        // current envelope value
    // The times the steps were made from (NaN until the first block): the
    // steps are made again only when a time or the rate changed.
    float attackTime = __builtin_nanf("");
    float decayTime = __builtin_nanf("");
    float releaseTime = __builtin_nanf("");
  };

  explicit AudioADSRNode(const RefPtr<AudioPatch>& patch);
  ~AudioADSRNode() override;

  // A node for `patch` that is not added to it; the caller holds the only
  // reference.
  static RefPtr<AudioADSRNode> New(const RefPtr<AudioPatch>& patch);

  void ProcessVoices(const StreamInfo& info, const AudioVoices& voices) override;

  AudioInput a;         // attack time in seconds
  AudioInput d;         // decay time in seconds
  AudioInput s;         // sustain level as a fraction of the peak
  AudioInput r;         // release time in seconds
  AudioInput in;        // the signal the envelope is applied to
  AudioInput velocity;  // gate and velocity
  AudioOutput out;      // envelope times "in"
  AudioOutput value;    // the envelope itself

  AudioState<ADSR> _envelope;
  AudioState<float> _lastVelocity;
};

// Runs a node with "velocity" unconnected over ten one-frame blocks at sample
// rate 10 and checks that "out" follows "in".
void testADSRNode();
