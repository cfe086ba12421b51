// The standard benchmark patch, shared by every form of it we time: N voices
// of a band-limited sawtooth, each at its own pitch, through a resonant
// low-pass and an ADSR envelope with a held gate, mixed to mono and scaled.
// bench/engine-compare.sh renders the same patch with other systems; the
// numbers here and there must agree.
#pragma once

#include <cmath>

namespace StandardPatch {

constexpr int kSampleRate = 48000;
constexpr float kCutoff = 2000;     // hertz
constexpr float kResonance = 0.5f;  // damping 1 - 0.5, a Q of 2
constexpr float kAttack = 0.01f;    // seconds
constexpr float kDecay = 0.1f;      // seconds
constexpr float kSustain = 0.5f;    // fraction of the peak
constexpr float kRelease = 0.2f;    // seconds (the gate is held: never reached)
constexpr float kGate = 1;          // velocity of the held note

// Voice v plays 55 Hz raised by v quarter tones: 128 voices stay below 2.2 kHz.
inline float Pitch(int voice) { return 55.0f * std::exp2(voice / 24.0f); }

// The mono mix is scaled by 1 / N.
inline float Scale(int voices) { return 1.0f / float(voices); }

constexpr int kVoiceCounts[] = {1, 8, 32, 128};
constexpr int kBlockSizes[] = {64, 512};

}  // namespace StandardPatch
