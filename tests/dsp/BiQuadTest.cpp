#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "dsp/BiQuad.h"

namespace {

using Lanes = BiQuad4::Lanes;

struct Coefficients {
  float b0, b1, b2, a1, a2;
  bool operator==(const Coefficients&) const = default;
};

Coefficients Of(const BiQuad& q) { return {q.b0, q.b1, q.b2, q.a1, q.a2}; }

Coefficients LowPass(float cutoff, float resonance, float rate) {
  BiQuad q;
  q.SetLowPass(cutoff, resonance, rate);
  return Of(q);
}

// Gain of a sine at hz through the filter, from the RMS of the output after
// the start-up transient over the RMS of the input.
double MeasuredGainDb(float hz, float cutoff, float rate, float resonance = 0) {
  BiQuad q;
  q.SetLowPass(cutoff, resonance, rate);
  const int settle = 4000, measure = 16000;
  double in2 = 0, out2 = 0;
  for (int i = 0; i < settle + measure; i++) {
    const float x = float(std::sin(2 * M_PI * hz * i / rate));
    const float y = q.Step(x);
    if (i >= settle) {
      in2 += double(x) * x;
      out2 += double(y) * y;
    }
  }
  return 10 * std::log10(out2 / in2);
}

// The clamps of the coefficient calculation, as equal coefficient sets.
TEST(BiQuad, CutoffAndResonanceClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Coefficients got, want;
    const char* what;
  } cases[] = {
      {LowPass(10, 0, 44100), LowPass(20, 0, 44100), "below 20 Hz reads as 20"},
      {LowPass(0, 0, 44100), LowPass(20, 0, 44100), "unconnected cutoff 0"},
      {LowPass(nan, 0, 44100), LowPass(20, 0, 44100), "NaN cutoff"},
      {LowPass(30000, 0, 44100), LowPass(0.49f * 44100, 0, 44100), "above 0.49 of the rate"},
      {LowPass(22050, 0, 44100), LowPass(0.49f * 44100, 0, 44100), "at half the rate"},
      {LowPass(1000, -3, 44100), LowPass(1000, 0, 44100), "negative resonance"},
      {LowPass(1000, nan, 44100), LowPass(1000, 0, 44100), "NaN resonance"},
      {LowPass(1000, 7, 44100), LowPass(1000, 1, 44100), "resonance above 1"},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.got == c.want) << c.what;

  const Coefficients c = LowPass(1000, 0, 44100);
  EXPECT_EQ(c.b1, c.b0 + c.b0);
  EXPECT_EQ(c.b2, c.b0);
  // Damping 0: the poles sit on the unit circle and the filter rings.
  EXPECT_FLOAT_EQ(LowPass(1000, 1, 44100).a2, 1.0f);
}

// The top cutoff stays stable: white noise through a filter at the highest
// cutoff stays bounded over a long run.
TEST(BiQuad, HighestCutoffIsStable) {
  BiQuad q;
  q.SetLowPass(1e9f, 0, 44100);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> noise(-1, 1);
  float peak = 0;
  for (int i = 0; i < 200000; i++) peak = std::max(peak, std::fabs(q.Step(noise(gen))));
  EXPECT_LT(peak, 4.0f);
}

// The -3 dB frequency the design puts the filter's edge at. The analog
// prototype is 1 / (s^2 + d s + 1) with damping d = 1 - resonance, whose
// gain at the cutoff is 1/d (0 dB for resonance 0), so the -3 dB point lies
// above the cutoff where |1 - W^2 + j d W|^2 = 2; the bilinear transform's
// prewarping maps W back to hertz.
double DesignedEdgeHz(float cutoff, float resonance, float rate) {
  const double d = 1.0 - resonance;
  const double b = 2.0 - d * d;
  const double w = std::sqrt((b + std::sqrt(b * b + 4.0)) / 2.0);
  return rate / M_PI * std::atan(w * std::tan(M_PI * cutoff / rate));
}

// The frequency where the measured gain crosses -3 dB, by bisection.
double MeasuredEdgeHz(float cutoff, float resonance, float rate) {
  double lo = cutoff * 0.5, hi = rate * 0.45;
  for (int i = 0; i < 30; i++) {
    const double mid = 0.5 * (lo + hi);
    (MeasuredGainDb(float(mid), cutoff, rate, resonance) > -3.0103 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Measured at 1 kHz: the -3 dB point lies within 2 % of where the design
// puts it, the stop band falls by about 12 dB per octave, and measured
// gains match the response computed from the coefficients.
TEST(BiQuad, MeasuredResponseAt1kHz) {
  const float rate = 44100, cutoff = 1000;
  for (float resonance : {0.0f, 0.5f}) {
    const double edge = MeasuredEdgeHz(cutoff, resonance, rate);
    const double want = DesignedEdgeHz(cutoff, resonance, rate);
    std::printf("cutoff 1000 Hz, resonance %.1f: -3 dB at %.1f Hz (designed %.1f Hz)\n",
                resonance, edge, want);
    EXPECT_NEAR(edge, want, 0.02 * want) << resonance;
  }
  const double slope = MeasuredGainDb(6000, cutoff, rate) - MeasuredGainDb(3000, cutoff, rate);
  std::printf("stop band 3-6 kHz: %.2f dB per octave\n", slope);
  EXPECT_NEAR(slope, -12.0, 1.5);

  const Coefficients c = LowPass(cutoff, 0, rate);
  for (float hz : {100.0f, 1000.0f, 4000.0f}) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / rate);
    const double h = std::abs((double(c.b0) + double(c.b1) * z + double(c.b2) * z * z) /
                              (1.0 + double(c.a1) * z + double(c.a2) * z * z));
    EXPECT_NEAR(MeasuredGainDb(hz, cutoff, rate), 20 * std::log10(h), 0.05) << hz;
  }
}

// Each of four lanes with its own cutoff and resonance follows the scalar
// filter set the same way.
TEST(BiQuad4, LanesFollowTheScalarFilter) {
  const Lanes cutoff = {10, 440, 5000, 30000};
  const Lanes resonance = {0, 0.5f, 0.9f, 0.3f};
  BiQuad4 lanes;
  lanes.SetLowPass(cutoff, resonance, 44100);
  BiQuad scalar[4];
  for (int k = 0; k < 4; k++) scalar[k].SetLowPass(cutoff[k], resonance[k], 44100);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> noise(-1, 1);
  for (int i = 0; i < 2000; i++) {
    Lanes x;
    for (int k = 0; k < 4; k++) x[k] = noise(gen);
    const Lanes y = lanes.Step(x);
    for (int k = 0; k < 4; k++) ASSERT_NEAR(y[k], scalar[k].Step(x[k]), 1e-4) << k << " " << i;
  }
}

// A history that went NaN or infinite is zeroed; the coefficients stay.
TEST(BiQuad, NonFiniteHistoryResets) {
  BiQuad q;
  q.SetLowPass(1000, 0.5f, 44100);
  q.Step(1);
  EXPECT_FALSE(q.ResetIfNotFinite());
  EXPECT_FALSE(q.IsSilent());
  q.Step(std::numeric_limits<float>::infinity());
  q.Step(0);
  EXPECT_TRUE(q.ResetIfNotFinite());
  EXPECT_TRUE(q.IsSilent());
  EXPECT_TRUE(Of(q) == LowPass(1000, 0.5f, 44100));
  EXPECT_TRUE(std::isfinite(q.Step(1)));

  BiQuad4 v;
  v.SetLowPass(Lanes{1000, 1000, 1000, 1000}, Lanes{0, 0, 0, 0}, 44100);
  v.Step(Lanes{1, 1, std::numeric_limits<float>::quiet_NaN(), 1});
  EXPECT_TRUE(v.ResetIfNotFinite());
  for (int k = 0; k < 4; k++) EXPECT_EQ(v.y1[k], 0.0f);
  EXPECT_FALSE(v.ResetIfNotFinite());
}

}  // namespace
