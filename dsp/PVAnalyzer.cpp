#include "dsp/PVAnalyzer.h"

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

void PVAnalyzer::Resize(size_t m) {
  const size_t bins = m / 2 + 1;
  frequencies.resize(bins, 0.0f);
  magnitudes.resize(bins, 0.0f);
  lastPhases.resize(bins, 0.0f);
}

void PVAnalyzer::Analyze(const Array<std::complex<float> >& spectrum, float sampleRate) {
  if (spectrum.empty()) return;
  const size_t m = spectrum.size() - 1;
  // The phase advance of bin 1 over one hop of M/4 samples (pi / 2 for every
  // M divisible by 4), and the bins' spacing in hertz.
  const float expected = float(double(float(m / 4)) * kTwoPi / double(float(m)));
  const float binWidth = sampleRate / float(m);
  Resize(m);
  const std::complex<float>* bins = spectrum.data();
  float* freq = frequencies.data();
  float* mag = magnitudes.data();
  float* last = lastPhases.data();
  const size_t count = m / 2 + 1;
  for (size_t k = 0; k < count; k++) {
    const float magnitude = std::abs(bins[k]);
    const float phase = std::arg(bins[k]);
    float d = phase - last[k];
    last[k] = phase;
    mag[k] = magnitude + magnitude;
    d = float(double(d) - double(k) * double(expected));
    // Wrap into [-pi, pi] by an even number of half turns.
    if (std::isfinite(d)) {
      long q = long(double(d) / kPi);
      if (q % 2 != 0) q += q > 0 ? 1 : -1;
      d = float(double(d) - double(q) * kPi);
    } else {
      d = 0.0f;
    }
    d = float(double(d * 4.0f) / kTwoPi);  // bins off centre; 4 is the overlap
    freq[k] = float(double(k) * double(binWidth) + double(d * binWidth));
  }
}
