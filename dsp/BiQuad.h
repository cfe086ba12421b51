// Second-order low-pass filter records: BiQuad for one signal and BiQuad4
// for four independent lanes in four-float vectors. Both keep the direct
// form I history next to the coefficients; Step runs one sample.
#pragma once

class BiQuad {
public:
  BiQuad() = default;

  // Coefficients of a resonant low-pass at cutoff hertz. The cutoff is
  // clamped to [20, 0.49 * sampleRate] (NaN reads as 20; at half the rate
  // the poles would sit on the unit circle) and the resonance to [0, 1]
  // (NaN reads as 0); the damping is 1 - resonance. Leaves the history alone.
  void SetLowPass(float cutoff, float resonance, float sampleRate);

  // Filters one sample.
  float Step(float x) {
    x0 = x;
    const float y = (b2 * x2 + (b0 * x0 + b1 * x1)) - (a2 * y2 + a1 * y1);
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y;
    return y;
  }

  // Whether the history is all zero (the filter is at rest).
  bool IsSilent() const {
    return x0 == 0.0f && x1 == 0.0f && x2 == 0.0f && y1 == 0.0f && y2 == 0.0f;
  }
  // Zeroes the history when any of it is NaN or infinite; true when it did.
  bool ResetIfNotFinite();

  float b0 = 0, b1 = 0, b2 = 0;  // feed-forward coefficients
  float a1 = 0, a2 = 0;          // feedback coefficients (subtracted; a0 is 1)
  float x0 = 0;                  // the newest input
  float x1 = 0, x2 = 0;          // the two previous inputs
  float y1 = 0, y2 = 0;          // the two previous outputs
};

class BiQuad4 {
public:
  typedef float Lanes __attribute__((vector_size(16)));

  BiQuad4() = default;

  // The same coefficients per lane as BiQuad::SetLowPass, in single
  // precision throughout; lane outputs agree with BiQuad's within 1e-4.
  void SetLowPass(Lanes cutoff, Lanes resonance, float sampleRate);

  Lanes Step(Lanes x) {
    x0 = x;
    const Lanes y = (b2 * x2 + (b0 * x0 + b1 * x1)) - (a2 * y2 + a1 * y1);
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y;
    return y;
  }

  // Zeroes the history of every lane when any of it is NaN or infinite.
  bool ResetIfNotFinite();

  alignas(16) Lanes b0 = {}, b1 = {}, b2 = {};
  alignas(16) Lanes a1 = {}, a2 = {};
  alignas(16) Lanes x0 = {};
  alignas(16) Lanes x1 = {}, x2 = {};
  alignas(16) Lanes y1 = {}, y2 = {};
};
