// Whether a render of the standard patch (StandardPatch.h) sounds the
// pitches it should: the same check for our engine, the floor and every
// other system bench/engine-compare.sh runs (velbrin-pitch-check reads their
// files).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "StandardPatch.h"

namespace StandardPatch {

// The Hann-windowed power of `samples` (at kSampleRate) at `hz`.
inline double PowerAt(const std::vector<float>& samples, double hz) {
  const double w = 2 * M_PI * hz / kSampleRate, c = 2 * std::cos(w);
  const size_t n = samples.size();
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
    const double s0 = samples[i] * hann + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// What the check found.
struct PitchReport {
  double rms = 0;
  double lowest = 0;  // the power at Pitch(0) over the power at 0.9 * Pitch(0)
  bool ok = false;
  std::string text;  // one line saying what was found
};

// Checks about a second of output: finite, neither silent nor too loud, and
// sounding the lowest voice's pitch: the Hann-windowed power at Pitch(0)
// stands at least 10 times (10 dB) above the power a tenth below it, where
// neither a voice nor a harmonic lies. A render at 0 Hz, at the wrong rate
// or in the wrong tuning fails. (Voices a quarter tone apart, 1.6 Hz at
// 55 Hz, are too close for a one-second window to tell each apart, so the
// others are not checked one by one.)
inline PitchReport CheckPitches(const std::vector<float>& samples) {
  PitchReport r;
  double sum = 0;
  for (float x : samples) sum += double(x) * x;
  r.rms = samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
  const bool level = std::isfinite(r.rms) && r.rms > 1e-4 && r.rms <= 1;
  if (level) r.lowest = PowerAt(samples, Pitch(0)) / (PowerAt(samples, 0.9 * Pitch(0)) + 1e-30);
  r.ok = level && r.lowest > 10;
  char line[160];
  std::snprintf(line, sizeof line, "rms %.4g, power at %.2f Hz over the power at %.2f Hz %.3g: %s", r.rms,
                double(Pitch(0)), 0.9 * Pitch(0), r.lowest, r.ok ? "ok" : "wrong");
  r.text = line;
  return r;
}

}  // namespace StandardPatch
