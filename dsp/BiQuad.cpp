/*
 * Derives low-pass coefficients from a cutoff and a resonance, and clears filter histories that
 * have stopped being finite. The scalar and the four-lane filter go through the same clamping
 * helpers and the same formulas, so a change to one has to be repeated in the other for their
 * outputs to keep agreeing. Setting coefficients does not touch the history, so a cutoff can be
 * changed while a signal runs.
 */
#include "dsp/BiQuad.h"

#include <cmath>

namespace {

// The highest cutoff as a fraction of the sample rate.
constexpr float kTopCutoff = 0.49f;

float ClampCutoff(float cutoff, float sampleRate) {
  if (!(cutoff >= 20.0f)) return 20.0f;  // below 20 Hz, or NaN
  const float top = kTopCutoff * sampleRate;
  // At 44100 Hz the ceiling is 0.49 * 44100 = 21609 Hz.
  return cutoff < top ? cutoff : top;
}

float Damping(float resonance) {
  if (!(resonance > 0.0f)) return 1.0f;  // negative, zero or NaN
  if (resonance > 1.0f) return 0.0f;
  return 1.0f - resonance;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

void BiQuad::SetLowPass(float cutoff, float resonance, float sampleRate) {
  const float damping = Damping(resonance);
  const float fc = ClampCutoff(cutoff, sampleRate);
  const float angle = float(3.141592653589793 * double(fc) / double(sampleRate));
  const float c = 1.0f / std::tan(angle);
  const float d = c * c;
  // n scales the leading feedback coefficient to 1, which Step relies on. A cutoff of a quarter of
  // the rate gives c = d = 1; with resonance 0, n is 1/3, b1 is 2/3, a1 is 0 and a2 is 1/3. Both
  // b0 + b1 + b2 and 1 + a1 + a2 equal 4n, so a constant signal passes at gain 1.
  const float n = float(1.0 / (double(damping) * c + 1.0 + d));
  b0 = n;
  b1 = n + n;
  b2 = n;
  a1 = float(2.0 * (1.0 - double(d)) * n);
  a2 = float((1.0 - double(damping) * c + d) * n);
}

bool BiQuad::ResetIfNotFinite() {
  if (Finite(x0) && Finite(x1) && Finite(x2) && Finite(y1) && Finite(y2)) return false;
  // A NaN in y1 or y2 would feed back into each later output, so waiting for it to pass does not
  // help. The coefficients stay as they are.
  x0 = x1 = x2 = y1 = y2 = 0.0f;
  return true;
}

void BiQuad4::SetLowPass(Lanes cutoff, Lanes resonance, float sampleRate) {
  const float pi = 3.14159274f;
  for (int lane = 0; lane < 4; lane++) {
    const float damping = Damping(resonance[lane]);
    const float fc = ClampCutoff(cutoff[lane], sampleRate);
    const float angle = pi * fc / sampleRate;
    const float c = 1.0f / std::tan(angle);
    const float d = c * c;
    const float n = 1.0f / (damping * c + 1.0f + d);
    b0[lane] = n;
    b1[lane] = n + n;
    b2[lane] = n;
    a1[lane] = 2.0f * (1.0f - d) * n;
    a2[lane] = (1.0f - damping * c + d) * n;
  }
}

bool BiQuad4::ResetIfNotFinite() {
  bool finite = true;
  for (int lane = 0; lane < 4; lane++)
    finite = finite && Finite(x0[lane]) && Finite(x1[lane]) && Finite(x2[lane]) &&
             Finite(y1[lane]) && Finite(y2[lane]);
  if (finite) return false;
  x0 = x1 = x2 = y1 = y2 = Lanes{0, 0, 0, 0};
  return true;
}
